/*
 * Produces raw image samples and encodes them as deflate, JPEG or JPEG 2000 data for test
 * fixtures. Most generators return one byte per sample, row by row with the components
 * interleaved, which is the layout that pack_samples and the JPEG encoders read; bilevel_samples
 * packs its bits itself. The padding functions take a finished JPEG and lengthen it with comment
 * segments until it, or its deflated form, has an exact size. Calls share no state, and encoding
 * failures are thrown as std::runtime_error.
 */
#include "image_data.h"

#include <openjpeg.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "test_tools.h"

namespace sheafly::test {
namespace {

// A tiny deterministic generator, so fixtures are the same on every machine.
struct Lcg {
  std::uint32_t state;
  // Returns a value from -amplitude to amplitude. With amplitude 2 the remainder modulo 5 is 0 to
  // 4, and subtracting 2 gives -2 to 2. The upper 16 bits are used because the low bits of such a
  // generator repeat after short periods.
  int next(int amplitude) {
    state = state * 1664525u + 1013904223u;
    if (amplitude == 0) return 0;
    return static_cast<int>((state >> 16) % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude;
  }
};

}  // namespace

std::string smooth_samples(int width, int height, int components, unsigned seed, int noise) {
  std::string out(static_cast<std::size_t>(width) * height * components, '\0');
  // The multiplication spreads neighbouring seeds far apart, and the added 17 gives seed 0 a
  // non-zero start. Unsigned overflow simply wraps.
  Lcg rng{seed * 2654435761u + 17};
  std::size_t k = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Runs from 0 at the left edge to 1 at the right. The lower bound of 1 avoids dividing by
      // zero in an image one pixel wide.
      const double u = static_cast<double>(x) / std::max(1, width - 1);
      const double v = static_cast<double>(y) / std::max(1, height - 1);
      for (int c = 0; c < components; ++c) {
        const double phase = seed * 0.7 + c * 2.1;
        // The ramp stays between 40 and 190 and the wave adds at most 30 either way, so without
        // noise the value lies within 10 to 220. The clamp below matters only once strong noise is
        // added.
        double value = 40 + 150 * (0.5 * u + 0.3 * v + 0.2 * c / std::max(1, components));
        value += 30 * std::sin(6.0 * u + 4.0 * v + phase) * std::cos(3.0 * v - phase);
        value += rng.next(noise);
        out[k++] = static_cast<char>(std::clamp(static_cast<int>(value), 0, 255));
      }
    }
  }
  return out;
}

std::string bilevel_samples(int width, int height, unsigned seed) {
  // Rows are rounded up to whole bytes: a width of 10 takes 2 bytes, and the six spare bits stay
  // zero.
  const int row_bytes = (width + 7) / 8;
  std::string out(static_cast<std::size_t>(row_bytes) * height, '\0');
  // The centre moves from 0.3 to 0.5 of the width as seed % 5 goes from 0 to 4, so seeds that
  // differ by 5 give the same picture.
  const double cx = width * (0.3 + 0.05 * (seed % 5));
  const double cy = height * 0.5;
  const double r = std::min(width, height) * 0.35;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - cx, dy = y - cy;
      // The shape is a disc plus diagonal bands of 8 by 8 pixel cells; its pixels keep the bit 0
      // and the surroundings get 1.
      const bool inside = dx * dx + dy * dy < r * r || (x / 8 + y / 8) % 5 == 0;
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in the row's second byte.
      if (!inside) out[static_cast<std::size_t>(y) * row_bytes + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
  }
  return out;
}

// Takes samples of one byte each and repacks them at 1, 2, 4, 8 or 16 bits. Other depths do not
// work, because a byte is written only when exactly 8 bits have gathered.
std::string pack_samples(const std::string& samples, int width, int height, int components, int bits) {
  if (bits == 8) return samples;
  std::string out;
  const std::size_t row = static_cast<std::size_t>(width) * components;
  for (int y = 0; y < height; ++y) {
    unsigned acc = 0;
    int filled = 0;
    for (std::size_t i = 0; i < row; ++i) {
      const auto v = static_cast<unsigned char>(samples[y * row + i]);
      if (bits == 16) {
        // Writing the byte twice multiplies it by 257, so 0 stays 0 and 255 becomes 65535, full
        // scale at 16 bits.
        out += static_cast<char>(v);
        out += static_cast<char>(v);
        continue;
      }
      // Keeps the top bits of each sample: at 4 bits, 0xAB followed by 0xCD becomes the byte 0xAC.
      acc = (acc << bits) | (v >> (8 - bits));
      filled += bits;
      if (filled == 8) out += static_cast<char>(acc), acc = 0, filled = 0;
    }
    // Every row starts on a byte boundary, so a partial byte is filled with zeros on the right.
    // Three samples of 2 bits leave 6 bits, shifted up by 2.
    if (filled) out += static_cast<char>(acc << (8 - filled));
  }
  return out;
}

std::string flat_samples(int width, int height, int components, unsigned seed) {
  std::string out(static_cast<std::size_t>(width) * height * components, '\0');
  std::size_t k = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Five column bands, reduced modulo 3, and four row bands give cell numbers 0 to 11, hence
      // at most twelve flat colours. With seed 0, columns 0 and 3 of a row look alike.
      const int cell = (x * 5 / width + seed) % 3 + (y * 4 / height) * 3;
      for (int c = 0; c < components; ++c) out[k++] = static_cast<char>((cell * 37 + c * 90) % 256);
    }
  return out;
}

// A sine with a period of 32 pixels, between 68 and 188, shifted by one radian per component. All
// rows are the same, so the picture varies only horizontally.
std::string wave_samples(int width, int height, int components) {
  std::string row;
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < components; ++c)
      row += static_cast<char>(128 + static_cast<int>(60 * std::sin(2 * M_PI * x / 32 + c)));
  std::string out;
  for (int y = 0; y < height; ++y) out += row;
  return out;
}

std::string jpegtran(const std::vector<std::string>& options, const std::string& jpeg_bytes) {
  TempDir dir;
  write_bytes(dir / "in.jpg", jpeg_bytes);
  std::vector<std::string> argv = {"jpegtran"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-outfile", dir / "out.jpg", dir / "in.jpg"});
  const RunResult r = run(argv);
  if (r.exit_code != 0) throw std::runtime_error("jpegtran failed: " + r.err);
  return read_bytes(dir / "out.jpg");
}

std::string flate(const std::string& data, int level) {
  // compressBound is the worst case for this input, so the buffer cannot be too short. compress2
  // then overwrites size with the real length, to which the string is cut.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), data.size(), level) != Z_OK)
    throw std::runtime_error("zlib compress2 failed");
  out.resize(size);
  return out;
}

std::string jpeg(const std::string& samples, int width, int height, int components, int quality) {
  tjhandle handle = tjInitCompress();
  if (!handle) throw std::runtime_error("tjInitCompress failed");
  // A null buffer makes TurboJPEG allocate the output itself, so it has to be released with
  // tjFree.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int format = components == 1 ? TJPF_GRAY : components == 4 ? TJPF_CMYK : TJPF_RGB;
  const int subsampling = components == 1 ? TJSAMP_GRAY : TJSAMP_420;
  const int rc = tjCompress2(handle, reinterpret_cast<const unsigned char*>(samples.data()), width,
                             0, height, format, &buffer, &size, subsampling, quality, 0);
  std::string out;
  // The bytes are copied before the buffer is freed, and the error is thrown only after both
  // releases, so a failed encode leaks nothing.
  if (rc == 0) out.assign(reinterpret_cast<const char*>(buffer), size);
  tjFree(buffer);
  tjDestroy(handle);
  if (rc != 0) throw std::runtime_error("tjCompress2 failed");
  return out;
}

namespace {

struct MemoryStream {
  std::string bytes;
  std::size_t pos = 0;
};

// Writes at pos and not at the end, because the JP2 encoder seeks back to fill in box lengths it
// learns later. After the resize, replace overwrites the same number of bytes and leaves the
// length alone.
OPJ_SIZE_T stream_write(void* data, OPJ_SIZE_T size, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (m->bytes.size() < m->pos + size) m->bytes.resize(m->pos + size);
  m->bytes.replace(m->pos, size, static_cast<const char*>(data), size);
  m->pos += size;
  return size;
}

// A forward skip past the end leaves zero bytes in the gap. A negative n also works: the unsigned
// addition wraps and moves pos back.
OPJ_OFF_T stream_skip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  m->pos += static_cast<std::size_t>(n);
  if (m->bytes.size() < m->pos) m->bytes.resize(m->pos);
  return n;
}

OPJ_BOOL stream_seek(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  m->pos = static_cast<std::size_t>(n);
  if (m->bytes.size() < m->pos) m->bytes.resize(m->pos);
  return OPJ_TRUE;
}

}  // namespace

std::string jpeg2000(const std::string& samples, int width, int height, int components, bool alpha) {
  std::vector<opj_image_cmptparm_t> params(components);
  for (opj_image_cmptparm_t& p : params) {
    p = {};
    p.dx = p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(width);
    p.h = static_cast<OPJ_UINT32>(height);
    p.prec = 8;
  }
  const OPJ_COLOR_SPACE space = components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
  opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(components), params.data(), space);
  if (!image) throw std::runtime_error("opj_image_create failed");
  // opj_image_create sets up the components but not the image area, so its right and bottom edges
  // are given here.
  image->x1 = static_cast<OPJ_UINT32>(width);
  image->y1 = static_cast<OPJ_UINT32>(height);
  // OpenJPEG keeps one plane per component, so the interleaved samples are pulled apart: with
  // three components, pixel 2 of component 1 is sample 7.
  for (int c = 0; c < components; ++c)
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
      image->comps[c].data[i] = static_cast<unsigned char>(samples[i * components + c]);
  if (alpha) image->comps[components - 1].alpha = 1;

  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
  MemoryStream memory;
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  // No release function is passed, since memory is a local object that outlives the stream.
  opj_stream_set_user_data(stream, &memory, nullptr);
  opj_stream_set_write_function(stream, stream_write);
  opj_stream_set_skip_function(stream, stream_skip);
  opj_stream_set_seek_function(stream, stream_seek);
  // The steps must run in this order, and the first failure skips the rest. Stream, codec and
  // image are destroyed either way before the error is thrown.
  const bool ok = opj_setup_encoder(codec, &parameters, image) && opj_start_compress(codec, image, stream) &&
                  opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) throw std::runtime_error("JPEG 2000 encoding failed");
  return memory.bytes;
}

namespace {

std::string pad_jpeg_with(const std::string& jpeg_bytes, std::size_t size, bool noise) {
  // The smallest segment takes 4 bytes, so a JPEG that already has the wanted size is refused as
  // well.
  if (jpeg_bytes.size() + 4 > size) throw std::runtime_error("JPEG too large to pad");
  std::size_t missing = size - jpeg_bytes.size();
  std::string segments;
  unsigned state = 1;  // one run of noise, so that a longer padding only adds bytes
  while (missing > 0) {
    // A segment is 4 bytes of marker and length plus up to 65533 of payload;
    // never leave fewer than 4 bytes for the next one.
    std::size_t take = std::min<std::size_t>(missing, 65537);
    // With 65539 bytes missing, a full segment would leave 2; taking 65533 leaves 6, enough for
    // another segment.
    if (missing - take != 0 && missing - take < 4) take -= 4;
    const std::size_t length = take - 2;  // the length field counts itself
    segments += "\xFF\xFE";
    segments += static_cast<char>(length >> 8);
    segments += static_cast<char>(length & 0xFF);
    if (noise) {
      for (std::size_t i = 0; i + 4 < take; ++i)
        segments += static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    } else {
      segments.append(take - 4, 'x');
    }
    missing -= take;
  }
  // The segments go directly behind the two-byte start marker and everything after it is kept, so
  // the decoded picture does not change.
  return jpeg_bytes.substr(0, 2) + segments + jpeg_bytes.substr(2);
}

}  // namespace

std::string pad_jpeg(const std::string& jpeg_bytes, std::size_t size) {
  return pad_jpeg_with(jpeg_bytes, size, false);
}

std::string flate_padded_jpeg(const std::string& jpeg_bytes, std::size_t size) {
  // Noise does not deflate, so the stream grows with the padding nearly byte
  // for byte. Whole corrections first, then single bytes, since a block
  // boundary can make a whole one overshoot.
  std::size_t padded = size;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string stored = flate(pad_jpeg_with(jpeg_bytes, padded, true));
    if (stored.size() == size) return stored;
    const bool too_big = stored.size() > size;
    const std::size_t gap = too_big ? stored.size() - size : size - stored.size();
    // If 50000 is wanted and 50017 comes out, the next try pads to 49983. From the eleventh
    // attempt on it moves by one byte, so that a jump over the exact size cannot repeat itself
    // forever.
    const std::size_t step = attempt < 10 ? gap : 1;
    padded = too_big ? padded - step : padded + step;
  }
  throw std::runtime_error("cannot pad the JPEG to a deflated size of " + std::to_string(size));
}

}  // namespace sheafly::test

// jpeg-limit FILE.pdf: the physical limit of compress on FILE. Every image that
// compress would re-encode is read into memory first (untimed); then, on one
// thread, each is decoded to 8-bit RGB and encoded by libjpeg-turbo at quality
// 55 with 4:2:0 sampling, as compress does. Prints the time of that work alone.
// JPEG is decoded by tjDecompress2, 8-bit grey/RGB Flate by compress's own
// decoder (zlib and a PNG-row unfilter), the rest by MuPDF; --mupdf-decode sends all through MuPDF,
// --yuv takes 4:2:0 JPEGs through YCbCr planes (no colour conversion).
#include <turbojpeg.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_plan.h"
#include "operations/codecs/flate_image.h"
#include "operations/memory/large_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Rgb {
  std::vector<unsigned char> pixels;
  int width = 0, height = 0, stride = 0;
  const unsigned char *view = nullptr;  // pixels held elsewhere, when set
  const unsigned char *data() const { return view ? view : pixels.data(); }
};

// Inflates a Flate stream and undoes PNG row filters, then widens grey to RGB:
// compress's own decoder (zlib and a pixel-at-a-time SSE2 row unfilter), the
// fastest we have.
Rgb decode_flate(const PlannedImage &img) {
  Rgb out{{}, img.width, img.height, img.width * 3};
  const unsigned char *samples = sheafly::decode_flate_samples(
      img.stored.data(), img.stored.size(), img.width, img.height, img.colors, img.predictor);
  if (img.colors == 3) {
    out.view = samples;
    return out;
  }
  out.pixels.resize(static_cast<size_t>(img.width) * img.height * 3);
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = samples[i / 3];
  return out;
}

// Returns false for JPEGs turbojpeg cannot turn into RGB (CMYK, YCCK).
bool decode_jpeg(tjhandle tj, const PlannedImage &img, Rgb &out) {
  int w, h, sub, cs;
  if (tjDecompressHeader3(tj, img.stored.data(), img.stored.size(), &w, &h, &sub, &cs) != 0)
    return false;
  if (cs == TJCS_CMYK || cs == TJCS_YCCK) return false;
  out = Rgb{std::vector<unsigned char>(static_cast<size_t>(w) * h * 3), w, h, w * 3};
  return tjDecompress2(tj, img.stored.data(), img.stored.size(), out.pixels.data(), w, out.stride,
                       h, TJPF_RGB, 0) == 0;
}

// MuPDF's own decode and RGB conversion, for every other kind of image.
bool decode_mupdf(fz_context *ctx, fz_image *image, Rgb &out) {
  fz_pixmap *pix = nullptr, *rgb = nullptr;
  fz_var(pix);
  fz_var(rgb);
  bool ok = true;
  fz_try(ctx) {
    pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    if (fz_pixmap_alpha(ctx, pix) || fz_pixmap_components(ctx, pix) != 3)
      rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr,
                              fz_default_color_params, 0);
    fz_pixmap *p = rgb ? rgb : pix;
    int w = fz_pixmap_width(ctx, p), h = fz_pixmap_height(ctx, p);
    int stride = fz_pixmap_stride(ctx, p);
    out.width = w;
    out.height = h;
    out.stride = stride;
    out.pixels.assign(fz_pixmap_samples(ctx, p), fz_pixmap_samples(ctx, p) + stride * h);
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, rgb);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) ok = false;
  return ok;
}

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

bool decode_mupdf_bytes(fz_context *ctx, const std::vector<unsigned char> &bytes, Rgb &out) {
  fz_buffer *buf = nullptr;
  fz_image *image = nullptr;
  fz_var(buf);
  fz_var(image);
  bool loaded = true;
  fz_try(ctx) {
    buf = fz_new_buffer_from_copied_data(ctx, bytes.data(), bytes.size());
    image = fz_new_image_from_buffer(ctx, buf);
  }
  fz_always(ctx) fz_drop_buffer(ctx, buf);
  fz_catch(ctx) loaded = false;
  bool ok = loaded && decode_mupdf(ctx, image, out);
  fz_drop_image(ctx, image);
  return ok;
}

// The shortcut for 4:2:0 YCbCr JPEGs: decode to planes and encode from them,
// with no colour conversion or resampling either way. False for other JPEGs.
bool reencode_yuv420(tjhandle dec, tjhandle enc, const PlannedImage &img,
                     std::vector<unsigned char> &planes, unsigned long &jpeg_size, int &w, int &h,
                     double &t_decode, double &t_encode) {
  int sub, cs;
  auto t0 = Clock::now();
  if (tjDecompressHeader3(dec, img.stored.data(), img.stored.size(), &w, &h, &sub, &cs) != 0 ||
      sub != TJSAMP_420 || cs != TJCS_YCbCr)
    return false;
  planes.resize(tjBufSizeYUV2(w, 1, h, TJSAMP_420));
  if (tjDecompressToYUV2(dec, img.stored.data(), img.stored.size(), planes.data(), w, 1, h, 0))
    return false;
  auto t1 = Clock::now();
  unsigned char *jpeg = nullptr;
  if (tjCompressFromYUV(enc, planes.data(), w, 1, h, TJSAMP_420, &jpeg, &jpeg_size, 55, 0)) {
    tjFree(jpeg);
    return false;
  }
  tjFree(jpeg);
  t_decode += seconds(t0, t1);
  t_encode += seconds(t1, Clock::now());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  sheafly::keep_freed_memory();  // as sheafly-cli does
  bool all_through_mupdf = false, yuv = false;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--mupdf-decode") {
      all_through_mupdf = true;
    } else if (flag == "--yuv") {
      yuv = true;
    } else {
      argc = 0;
    }
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: jpeg-limit [--mupdf-decode] [--yuv] FILE.pdf\n");
    return 2;
  }
  const char *path = argv[argc - 1];
  fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_set_warning_callback(ctx, [](void *, const char *) {}, nullptr);
  ImagePlan plan;
  try {
    plan = plan_images(ctx, path, all_through_mupdf);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "jpeg-limit: %s\n", e.what());
    return 1;
  }

  tjhandle dec = tjInitDecompress(), enc = tjInitCompress();
  double t_decode = 0, t_encode = 0, megapixels = 0;
  size_t bytes_in = 0, bytes_out = 0;
  int done = 0, smaller = 0, failed = 0;
  Rgb rgb;
  std::vector<unsigned char> planes;
  for (auto &img : plan.images) {
    auto t0 = Clock::now();
    if (yuv && img.source == Source::jpeg) {
      unsigned long jpeg_size = 0;
      int w = 0, h = 0;
      if (reencode_yuv420(dec, enc, img, planes, jpeg_size, w, h, t_decode, t_encode)) {
        ++done;
        megapixels += w * static_cast<double>(h) / 1e6;
        bytes_in += img.stored.size();
        bytes_out += jpeg_size;
        if (jpeg_size < img.stored.size()) ++smaller;
        continue;
      }
    }
    bool ok = true;
    rgb.view = nullptr;
    try {
      if (img.source == Source::flate) {
        rgb = decode_flate(img);
      } else if (img.source == Source::jpeg) {
        ok = decode_jpeg(dec, img, rgb);
        if (!ok) ok = decode_mupdf_bytes(ctx, img.stored, rgb);  // CMYK: as MuPDF would
      } else {
        ok = decode_mupdf(ctx, img.image, rgb);
      }
    } catch (const std::exception &) {
      ok = false;
    }
    auto t1 = Clock::now();
    t_decode += seconds(t0, t1);
    if (!ok) {
      ++failed;
      continue;
    }
    unsigned char *jpeg = nullptr;
    unsigned long jpeg_size = 0;
    int rc = tjCompress2(enc, rgb.data(), rgb.width, rgb.stride, rgb.height, TJPF_RGB,
                         &jpeg, &jpeg_size, TJSAMP_420, 55, 0);
    auto t2 = Clock::now();
    t_encode += seconds(t1, t2);
    if (rc != 0) {
      ++failed;
      continue;
    }
    tjFree(jpeg);
    ++done;
    megapixels += rgb.width * static_cast<double>(rgb.height) / 1e6;
    bytes_in += img.stored.size();
    bytes_out += jpeg_size;
    if (jpeg_size < img.stored.size()) ++smaller;
  }
  double total = t_decode + t_encode;
  std::printf("pages=%d listed=%d reencoded=%d smaller=%d failed=%d megapixels=%.1f "
              "decode_s=%.3f encode_s=%.3f total_s=%.3f mpix_per_s=%.1f bytes_in=%zu "
              "bytes_out=%zu\n",
              plan.pages, plan.listed, done, smaller, failed, megapixels, t_decode, t_encode, total,
              total > 0 ? megapixels / total : 0.0, bytes_in, bytes_out);
  tjDestroy(dec);
  tjDestroy(enc);
  for (auto &img : plan.images) fz_drop_image(ctx, img.image);
  fz_drop_context(ctx);
  return 0;
}

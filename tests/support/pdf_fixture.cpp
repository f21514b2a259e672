/*
 * Builds PDF test files from a PdfSpec. build_pdf reserves numbers for the catalog and the page
 * tree, adds the images, writes the content stream of every page, and then adds the page objects
 * and fills in the reserved ones. add_image generates pixels, encodes them and puts together the
 * matching dictionary, while Forms wraps images in nested form XObjects. All of them append to one
 * RawPdf, and the object numbers it hands out are what ties the pieces together.
 */
#include "pdf_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

#include "image_data.h"
#include "raw_pdf.h"

namespace sheafly::test {
namespace {

// Read only when an image asks for an ICC colour space, so a machine without these files fails
// just the specs that use them.
constexpr const char* kIccRgbProfile = "/usr/share/color/icc/ghostscript/srgb.icc";
constexpr const char* kIccAdobeRgbProfile = "/usr/share/color/icc/ghostscript/a98.icc";
constexpr const char* kIccCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
constexpr const char* kIccGrayProfile = "/usr/share/color/icc/ghostscript/sgray.icc";

// Fixed notation, because PDF numbers may not have an exponent: 758 becomes "758.00".
std::string fmt(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// Produces a PDF hex string. Its closing > is also the end marker of ASCIIHexDecode, which
// add_image makes use of.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + ">";
}

// RunLengthDecode's coding: a run of 2 to 128 equal bytes as its length byte
// (257 - n) and the byte, anything else as literal stretches of up to 128.
std::string run_length(const std::string& bytes) {
  std::string out;
  std::size_t literal = 0;  // where the pending literal stretch starts
  auto flush_literal = [&](std::size_t end) {
    // Emits the pending bytes in pieces of at most 128, each after a length byte of n - 1: 300
    // bytes become pieces of 128, 128 and 44 with length bytes 127, 127 and 43.
    for (; literal < end; literal += std::min<std::size_t>(128, end - literal)) {
      const std::size_t n = std::min<std::size_t>(128, end - literal);
      out += static_cast<char>(n - 1);
      out.append(bytes, literal, n);
    }
  };
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t run = 1;
    while (i + run < bytes.size() && run < 128 && bytes[i + run] == bytes[i]) ++run;
    // A lone byte stays in the pending stretch, which begins at `literal` and is written out when
    // a run or the end of the data is reached.
    if (run < 2) {
      ++i;
      continue;
    }
    flush_literal(i);
    // A run of 2 is coded as 255 and a run of 128 as 129, so a run never produces 128, the end
    // marker appended below.
    out += static_cast<char>(257 - run);
    out += bytes[i];
    i += run;
    // The next stretch starts behind the run; otherwise the run's bytes would be written a second
    // time as literals.
    literal = i;
  }
  flush_literal(bytes.size());
  return out + '\x80';
}

// Escapes parentheses and backslashes, which would otherwise end or alter the string: a(b) becomes
// (a\(b\)).
std::string pdf_string(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Indexed images have one component, the palette index, even when the palette itself is CMYK.
int components_of(ColorSpace cs) {
  switch (cs) {
    case ColorSpace::gray:
    case ColorSpace::icc_gray:
    case ColorSpace::cal_gray: return 1;
    case ColorSpace::cmyk:
    case ColorSpace::icc_cmyk: return 4;
    case ColorSpace::indexed:
    case ColorSpace::indexed_cmyk: return 1;
    case ColorSpace::rgb:
    case ColorSpace::icc_rgb:
    case ColorSpace::icc_adobe_rgb:
    case ColorSpace::lab:
    case ColorSpace::cal_rgb: return 3;
  }
  return 3;
}

// Returns the value for /ColorSpace. The ICC cases also add the profile to `w` as a stream of its
// own, so the call can create an object.
std::string color_space_entry(RawPdf& w, const ImageSpec& img) {
  switch (img.color_space) {
    case ColorSpace::gray: return "/DeviceGray";
    case ColorSpace::cmyk: return "/DeviceCMYK";
    case ColorSpace::rgb: return "/DeviceRGB";
    case ColorSpace::lab: return "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]";
    case ColorSpace::cal_rgb: return "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1.8 1.8 1.8] >>]";
    case ColorSpace::cal_gray: return "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]";
    case ColorSpace::indexed:
    case ColorSpace::indexed_cmyk: {
      const bool cmyk = img.color_space == ColorSpace::indexed_cmyk;
      // The highest palette index: 3 for 2 bits, 15 for 4 bits, 255 from 8 bits on.
      const int hival = img.bits >= 8 ? 255 : (1 << img.bits) - 1;
      std::string palette;
      for (int i = 0; i <= hival; ++i) {
        // Spreads the entries evenly over 0 to 255. With 4 bits, entry 5 has t = 5 * 255 / 15 = 85
        // and the bytes 85, 170 and 106, plus 28 for CMYK.
        const int t = i * 255 / hival;
        palette += static_cast<char>(t);
        palette += static_cast<char>(255 - t);
        palette += static_cast<char>(64 + t / 2);
        if (cmyk) palette += static_cast<char>(t / 3);
      }
      return std::string("[/Indexed ") + (cmyk ? "/DeviceCMYK " : "/DeviceRGB ") + std::to_string(hival) + " " +
             hex(palette) + "]";
    }
    case ColorSpace::icc_rgb:
    case ColorSpace::icc_adobe_rgb: {
      const char* file = img.color_space == ColorSpace::icc_rgb ? kIccRgbProfile : kIccAdobeRgbProfile;
      const int profile = w.add_stream("/N 3 /Alternate /DeviceRGB /Filter /FlateDecode", flate(read_file(file)));
      return "[/ICCBased " + ref(profile) + "]";
    }
    case ColorSpace::icc_cmyk: {
      const int profile = w.add_stream("/N 4 /Alternate /DeviceCMYK /Filter /FlateDecode",
                                       flate(read_file(kIccCmykProfile)));
      return "[/ICCBased " + ref(profile) + "]";
    }
    case ColorSpace::icc_gray: {
      const int profile = w.add_stream("/N 1 /Alternate /DeviceGray /Filter /FlateDecode",
                                       flate(read_file(kIccGrayProfile)));
      return "[/ICCBased " + ref(profile) + "]";
    }
  }
  return "/DeviceRGB";
}

// Rows of `row_bytes` each, PNG-filtered (a filter byte before each row; None,
// Sub, Up, Average and Paeth in turn) or TIFF-differenced (8 bits only).
std::string predict(const std::string& rows, std::size_t row_bytes, int bytes_per_pixel, int predictor) {
  std::string out;
  const std::size_t height = rows.size() / row_bytes;
  // Reads a sample as 0 to 255; a plain char could be negative and would upset the averages and
  // Paeth distances.
  const auto at = [&](std::size_t y, std::size_t x) -> int {
    return static_cast<unsigned char>(rows[y * row_bytes + x]);
  };
  const std::size_t bpp = static_cast<std::size_t>(bytes_per_pixel);
  for (std::size_t y = 0; y < height; ++y) {
    // -1 stands for the TIFF predictor, which writes no filter byte. Otherwise the filter follows
    // from the row number, so row 7 uses 2 (Up), and five rows cover all the filters.
    const int type = predictor == 2 ? -1 : static_cast<int>(y % 5);
    if (type >= 0) out += static_cast<char>(type);
    for (std::size_t x = 0; x < row_bytes; ++x) {
      // a is the sample one pixel to the left, b the one above and c the one above a. Neighbours
      // outside the image count as 0, as the decoder assumes too.
      const int a = x >= bpp ? at(y, x - bpp) : 0, b = y > 0 ? at(y - 1, x) : 0;
      const int c = x >= bpp && y > 0 ? at(y - 1, x - bpp) : 0;
      int predicted = 0;
      if (type == -1 || type == 1) predicted = a;
      if (type == 2) predicted = b;
      if (type == 3) predicted = (a + b) / 2;
      if (type == 4) {
        // Paeth picks the neighbour closest to a + b - c. For a = 10, b = 20, c = 12 that is 18,
        // with distances 8, 2 and 6, so b is chosen. Ties go to a, then b, and must do so for the
        // decoder to make the same choice.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      // Differences are taken from the unfiltered rows and wrap modulo 256: 3 - 5 is stored as
      // 254, and the decoder's addition wraps back to 3.
      out += static_cast<char>(at(y, x) - predicted);
    }
  }
  return out;
}

// Works in a fixed order: the start of the dictionary, pixels, encoding with its filter entries,
// then the optional corruption, decode array and masks. Returns the image's object number.
// Combinations that an encoding cannot express throw std::runtime_error.
int add_image(RawPdf& w, const ImageSpec& img) {
  // A stencil mask is one component of one bit by definition, whatever the spec says about colour
  // space and bits.
  const int comps = img.stencil ? 1 : components_of(img.color_space);
  const int bits = img.stencil ? 1 : img.bits;
  const bool indexed = img.color_space == ColorSpace::indexed || img.color_space == ColorSpace::indexed_cmyk;
  std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(img.width) +
                     " /Height " + std::to_string(img.height);
  if (img.stencil)
    dict += " /ImageMask true /BitsPerComponent 1";
  else
    dict += " /ColorSpace " + color_space_entry(w, img) + " /BitsPerComponent " + std::to_string(bits);

  std::string picture = img.flat ? flat_samples(img.width, img.height, comps, img.seed)
                                 : smooth_samples(img.width, img.height, comps, img.seed, img.noise);
  // Writes the value 10 into every component of the chosen pixels, in bands nine rows high: rows 0
  // to 8 get strokes, rows 9 to 17 keep the picture.
  if (img.text_strokes) {
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        if ((y / 9) % 2 == 0 && (x % 5 == 0 || (x + 2 * y) % 7 == 0))
          std::fill_n(picture.begin() + (static_cast<std::ptrdiff_t>(y) * img.width + x) * comps, comps, '\x0a');
  }
  if (img.grain) {
    for (std::size_t k = 0; k < picture.size(); ++k) {
      const std::size_t pixel = k / comps;
      const int x = static_cast<int>(pixel % img.width), y = static_cast<int>(pixel / img.width);
      // One pixel in three goes up by `grain` and the other two down by half of it, so the average
      // brightness stays about the same: +12, -6 and -6 add up to 0. Results are clamped below so
      // they cannot wrap around.
      const int value = static_cast<unsigned char>(picture[k]) + ((x + 2 * y) % 3 == 0 ? img.grain : -img.grain / 2);
      picture[k] = static_cast<char>(std::clamp(value, 0, 255));
    }
  }
  // Wave comes first, then 1-bit depth; only the last choice uses `picture` with its strokes and
  // grain. Wave samples are 8-bit and are not repacked, so they belong with 8 bits per component.
  std::string samples = img.wave  ? wave_samples(img.width, img.height, comps)
                        : bits == 1 ? bilevel_samples(img.width, img.height, img.seed)
                                    : pack_samples(picture, img.width, img.height, comps, bits);
  std::string data;
  switch (img.filter) {
    case Filter::flate: {
      // The array forms below need an entry for every filter, so "null" fills the place when there
      // are no parameters; the plain form leaves the key out.
      std::string parms = "null";
      if (img.predictor != 1) {
        if (img.predictor == 2 && bits != 8) throw std::runtime_error("TIFF predictor fixtures are 8-bit");
        // Rounds a row up to whole bytes: 5 pixels of one 4-bit component are 20 bits and take 3
        // bytes.
        const std::size_t row_bytes = (static_cast<std::size_t>(img.width) * comps * bits + 7) / 8;
        // The predictor looks back a whole number of bytes, at least one: a single 4-bit component
        // would give 0 and is raised to 1.
        samples = predict(samples, row_bytes, std::max(1, comps * bits / 8), img.predictor);
        parms = "<< /Predictor " + std::to_string(img.predictor) + " /Colors " + std::to_string(comps) +
                " /BitsPerComponent " + std::to_string(bits) + " /Columns " + std::to_string(img.width) + " >>";
      }
      data = flate(samples, img.flate_level);
      if (img.filter_form == FilterForm::plain) {
        dict += " /Filter /FlateDecode";
        if (parms != "null") dict += " /DecodeParms " + parms;
      } else if (img.filter_form == FilterForm::arrays) {
        dict += " /Filter [/FlateDecode] /DecodeParms [" + parms + "]";
      } else {
        // The stream holds the digits without the opening < but keeps the final > as end marker.
        // /Filter lists the filters in decoding order, so the hex step, applied last here, is
        // named first.
        data = hex(data).substr(1);
        dict += " /Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [null " + parms + "]";
      }
      break;
    }
    case Filter::dct:
      // JPEG takes 8-bit samples, and its loss would turn palette indexes into other colours
      // altogether.
      if (bits != 8 || indexed) throw std::runtime_error("DCT fixtures are 8-bit grey, RGB or CMYK");
      // Bytes given in the spec are stored in place of the generated picture, so width, height and
      // colour space have to describe them.
      data = img.jpeg_bytes.empty() ? jpeg(samples, img.width, img.height, comps, img.jpeg_quality)
                                    : img.jpeg_bytes;
      if (img.jpeg_size) data = pad_jpeg(data, img.jpeg_size);
      dict += " /Filter /DCTDecode";
      break;
    case Filter::flate_dct:
      if (bits != 8 || indexed) throw std::runtime_error("DCT fixtures are 8-bit grey, RGB or CMYK");
      data = jpeg(samples, img.width, img.height, comps, img.jpeg_quality);
      // Here jpeg_size is the length of the deflated stream, not of the JPEG inside it.
      data = img.jpeg_size ? flate_padded_jpeg(data, img.jpeg_size) : flate(data);
      dict += " /Filter [/FlateDecode /DCTDecode]";
      break;
    case Filter::jpx: {
      // JPEG 2000 carries its own colour space; the dictionary names none.
      if (bits != 8 || (comps != 1 && comps != 3)) throw std::runtime_error("JPX fixtures are 8-bit grey or RGB");
      // At this point the colour space and bit depth are the last entries, so the first erase
      // removes the one and the second cuts off the rest. An entry added to the dictionary before
      // the switch and after these would be lost.
      const std::size_t cut = dict.find(" /ColorSpace");
      dict.erase(cut, dict.find(" /BitsPerComponent") - cut);
      dict.erase(dict.find(" /BitsPerComponent"));
      if (img.jpx_alpha) {
        // The opacity has a seed of its own, so it does not simply repeat the picture.
        const std::string opacity = smooth_samples(img.width, img.height, 1, img.seed + 200, 2);
        std::string with_alpha;
        // Appends one opacity byte to the samples of each pixel, which makes 4 bytes per pixel for
        // RGB and 2 for grey.
        for (std::size_t i = 0; i < opacity.size(); ++i)
          with_alpha += samples.substr(i * comps, comps) + opacity[i];
        data = jpeg2000(with_alpha, img.width, img.height, comps + 1, true);
        // Tells the reader to take the soft mask from the image data itself.
        dict += " /SMaskInData 1";
      } else {
        data = jpeg2000(samples, img.width, img.height, comps, false);
      }
      dict += " /Filter /JPXDecode";
      break;
    }
    case Filter::none:
      data = samples;
      break;
    case Filter::run_length:
      data = run_length(samples);
      dict += " /Filter /RunLengthDecode";
      break;
  }

  // Replaces every byte with pseudo-random data but keeps the length, so the PDF around it stays
  // well formed and just the image data is broken. The top byte of the state is used because the
  // low bits of such a generator repeat quickly.
  if (img.corrupt) {
    unsigned state = img.seed;
    for (char& c : data) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  }

  // /Decode maps samples to 0 to 1 for ordinary colour spaces but to palette indexes for indexed
  // ones, so the reversed array is "1 0" per component, or "15 0" for a 4-bit palette.
  const int range = indexed ? (1 << bits) - 1 : 1;
  if (img.decode_array) {
    dict += " /Decode [";
    for (int c = 0; c < comps; ++c) dict += std::string(c ? " " : "") + std::to_string(range) + " 0";
    dict += "]";
  }
  // Each component gets a range of raw sample values, and a pixel is left unpainted when all its
  // components fall inside: RGB gets "0 100 0 100 0 100".
  if (img.color_key) {
    const int high = indexed ? 60 : 100;
    dict += " /Mask [";
    for (int c = 0; c < comps; ++c) dict += std::string(c ? " " : "") + "0 " + std::to_string(high);
    dict += "]";
  }
  // The mask is a separate image and is added first, because the dictionary needs its number.
  if (img.soft_mask) {
    const int mask = w.add_stream(
        "/Type /XObject /Subtype /Image /Width " + std::to_string(img.width) + " /Height " +
            std::to_string(img.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
        flate(smooth_samples(img.width, img.height, 1, img.seed + 100, 2)));
    dict += " /SMask " + ref(mask);
  }
  return w.add_stream(dict, data);
}

// Resource entries and drawing operators are built in different places; taking the names from
// these two functions keeps them equal. Image 3 is Im3, and its form at depth 2 is Fm3x2.
std::string image_name(int index) { return "Im" + std::to_string(index); }
std::string form_name(int index, int depth) {
  return "Fm" + std::to_string(index) + "x" + std::to_string(depth);
}

// Draws image `index` into the unit square through `depth` nested forms.
class Forms {
 public:
  // Keeps references to the writer and the list of image objects, so both must outlive it.
  Forms(RawPdf& w, const std::vector<int>& image_objects, bool self_listing)
      : w_(w), images_(image_objects), self_listing_(self_listing) {}

  // Builds from the inside out: get(3, 2) first makes Fm3x1, which draws Im3, and then a form that
  // draws Fm3x1. Results are remembered, so placements with the same index and depth share one
  // object. Depth starts at 1; for 0 build_pdf uses the image directly.
  int get(int index, int depth) {
    const auto key = std::make_pair(index, depth);
    if (auto it = made_.find(key); it != made_.end()) return it->second;
    const std::string inner = depth == 1 ? image_name(index) : form_name(index, depth - 1);
    const int inner_obj = depth == 1 ? images_.at(index) : get(index, depth - 1);
    // The number is taken before the form is written, since the form's own resources may refer to
    // it.
    const int num = w_.reserve();
    // A form may list itself among its resources without drawing itself.
    const std::string self = self_listing_ ? " /Self " + ref(num) : "";
    w_.set_stream(num,
                  "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /" + inner + " " +
                      ref(inner_obj) + self + " >> >>",
                  "q /" + inner + " Do Q");
    made_[key] = num;
    return num;
  }

 private:
  RawPdf& w_;
  const std::vector<int>& images_;
  bool self_listing_;
  std::map<std::pair<int, int>, int> made_;
};

}  // namespace

PdfSpec text_pdf(int pages, const std::string& prefix) {
  PdfSpec spec;
  for (int i = 1; i <= pages; ++i) spec.pages.push_back({prefix + " " + std::to_string(i), {}});
  return spec;
}

// Page i shows image i alone. The seed i + 1 gives every page a different picture.
PdfSpec photo_pages(int pages, int width, int height) {
  PdfSpec spec;
  for (int i = 0; i < pages; ++i) {
    ImageSpec image{width, height};
    image.seed = static_cast<unsigned>(i + 1);
    spec.images.push_back(image);
    spec.pages.push_back({"photo " + std::to_string(i + 1), {{i}}});
  }
  return spec;
}

std::string build_pdf(const PdfSpec& spec) {
  RawPdf w;
  // Both are reserved up front because their contents, the list of pages above all, are known only
  // at the end.
  const int catalog = w.reserve();
  const int pages = w.reserve();
  const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");

  std::vector<int> image_objects;
  for (const ImageSpec& img : spec.images) image_objects.push_back(add_image(w, img));
  Forms forms(w, image_objects, spec.self_listing_forms);

  std::string kids, all_xobjects;
  std::vector<std::string> page_xobjects, page_patterns;
  std::vector<int> contents;
  for (std::size_t p = 0; p < spec.pages.size(); ++p) {
    const PageSpec& page = spec.pages[p];
    // With inheritance, the shared node carries the first page's box, so all pages are laid out
    // for that size.
    const PageSpec& box = spec.inherited ? spec.pages[0] : page;
    const std::string label = page.label.empty() ? "Page " + std::to_string(p + 1) : page.label;
    std::string content = "BT /F1 24 Tf 12 " + fmt(box.height - 34) + " Td " + pdf_string(label) + " Tj ET\n";
    std::string xobjects, patterns;
    const int n = static_cast<int>(page.images.size());
    for (int k = 0; k < n; ++k) {
      const Placement& place = page.images[k];
      // Pages share their width evenly between images. With width 612, height 792 and two images a
      // slot is 296 wide, the size is 292, and the images start at x = 10 and x = 306.
      const double slot = (box.width - 20) / n;
      const double size = std::min(slot - 4, box.height - 60);
      const std::string name =
          place.form_depth == 0 ? image_name(place.image) : form_name(place.image, place.form_depth);
      const int obj = place.form_depth == 0 ? image_objects.at(place.image)
                                            : forms.get(place.image, place.form_depth);
      const std::string entry = " /" + name + " " + ref(obj);
      // An image placed twice is listed once, as dictionary keys must be unique. The space after
      // the name keeps Im1 from matching inside Im12.
      if (xobjects.find(entry) == std::string::npos) xobjects += entry;
      if (all_xobjects.find(entry) == std::string::npos) all_xobjects += entry;
      const double pw = place.width > 0 ? place.width : size, ph = place.height > 0 ? place.height : size;
      const std::string x = fmt(10 + k * slot);
      // The image is already in the resources by now, so a placement that matches neither branch
      // leaves it listed but not drawn. The red fill colour matters for stencil masks, which are
      // painted with it; other images ignore it.
      if (place.how == Placement::How::drawn) {
        content += "q 0.8 0.1 0.1 rg " + fmt(pw) + " 0 0 " + fmt(ph) + " " + x + " 10 cm /" + name + " Do Q\n";
      } else if (place.how == Placement::How::pattern_tile) {
        // "P" + to_string(...) trips GCC 12's -Wrestrict (a false alarm).
        const std::string pattern = std::string("P").append(std::to_string(place.image));
        // The pattern's matrix puts its origin at the corner of the filled rectangle, and the
        // rectangle is two steps wide, so the image appears twice. A tiling pattern draws with its
        // own resources, hence the entry in its dictionary.
        const int tile = w.add_stream(
            "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 " + fmt(pw) + " " + fmt(ph) +
                "] /XStep " + fmt(pw) + " /YStep " + fmt(ph) + " /Matrix [1 0 0 1 " + x +
                " 10] /Resources << /XObject <<" + entry + " >> >>",
            "q " + fmt(pw) + " 0 0 " + fmt(ph) + " 0 0 cm /" + name + " Do Q");
        patterns += " /" + pattern + " " + ref(tile);
        content += "q /Pattern cs /" + pattern + " scn " + x + " 10 " + fmt(2 * pw) + " " + fmt(ph) + " re f Q\n";
      }
    }
    // These three vectors run parallel to spec.pages; the loop that writes the page objects reads
    // them by the same index.
    contents.push_back(w.add_stream("", content));
    page_xobjects.push_back(xobjects);
    page_patterns.push_back(patterns);
  }

  auto resources = [&](const std::string& xobjects, const std::string& patterns = "") {
    return "<< /Font << /F1 " + ref(font) + " >> /XObject <<" + xobjects + " >>" +
           (patterns.empty() ? "" : " /Pattern <<" + patterns + " >>") + " >>";
  };
  auto box_and_rotation = [&](const PageSpec& page) {
    std::string out = "/MediaBox [0 0 " + fmt(page.width) + " " + fmt(page.height) + "]";
    if (page.rotate) out += " /Rotate " + std::to_string(page.rotate);
    return out;
  };
  // The inherited form puts an extra node between the root and the pages. Its number is needed now
  // because the pages name it as /Parent before it is written.
  const int parent = spec.inherited && !spec.pages.empty() ? w.reserve() : pages;
  for (std::size_t p = 0; p < spec.pages.size(); ++p) {
    std::string dict = "<< /Type /Page /Parent " + ref(parent);
    // When inheriting, a page has no box, rotation or resources of its own, so a reader has to
    // find them on the parent.
    if (!spec.inherited) dict += " " + box_and_rotation(spec.pages[p]) + " /Resources " + resources(page_xobjects[p], page_patterns[p]);
    const int page_obj = w.add(dict + " /Contents " + ref(contents[p]) + " >>");
    kids += (kids.empty() ? "" : " ") + ref(page_obj);
  }
  const std::string count = std::to_string(spec.pages.size());
  if (spec.inherited && !spec.pages.empty()) {
    w.set(parent, "<< /Type /Pages /Parent " + ref(pages) + " /Kids [" + kids + "] /Count " + count + " " +
                      box_and_rotation(spec.pages[0]) + " /Resources " + resources(all_xobjects) + " >>");
    // The root now has the extra node as its one child. /Count stays the same on both levels
    // because it counts pages, not direct children.
    kids = ref(parent);
  }
  w.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + count + " >>");
  w.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return w.bytes(catalog);
}

void write_pdf(const std::string& path, const PdfSpec& spec) {
  // Built before the file is opened, so a spec that throws leaves an existing file as it was.
  const std::string bytes = build_pdf(spec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Writes are buffered, so an error such as a full disk may not show until the flush.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace sheafly::test

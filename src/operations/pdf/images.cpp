// Finding a page's images, looking at them, decoding them and replacing their
// streams: what compress needs from MuPDF.
#include <algorithm>
#include <cstring>
#include <set>

#include "operations/pdf/call.h"

namespace sheafly::pdf {
namespace {

// Decoded images larger than this are left alone rather than allocated.
constexpr long long MAX_DECODED_PIXELS = 200'000'000;

pdf_obj* get(fz_context* c, pdf_obj* dict, pdf_obj* key) { return call(c, pdf_dict_get, dict, key); }

bool is_name(fz_context* c, pdf_obj* obj, pdf_obj* name) { return call(c, pdf_name_eq, obj, name); }

// The keys that replace_with_jpeg rewrites, in the order it writes them.
pdf_obj* const REWRITTEN_KEYS[] = {PDF_NAME(Filter), PDF_NAME(ColorSpace),
                                   PDF_NAME(BitsPerComponent), PDF_NAME(Width),
                                   PDF_NAME(Height), PDF_NAME(Length)};

// Colour spaces whose RGB look every viewer agrees on: device RGB and grey,
// ICC-based ones of 1 or 3 components, and palettes over those. Calibrated,
// Lab, CMYK, separation and DeviceN colours are converted differently from
// viewer to viewer, so an RGB copy would change how the image looks somewhere.
bool has_agreed_rgb_look(fz_context* c, pdf_obj* cs, int depth = 0) {
  if (!cs || depth > 4) return cs == nullptr;  // no colour space: JPX carries its own
  if (call(c, pdf_is_name, cs))
    return is_name(c, cs, PDF_NAME(DeviceRGB)) || is_name(c, cs, PDF_NAME(DeviceGray)) ||
           is_name(c, cs, PDF_NAME(RGB)) || is_name(c, cs, PDF_NAME(G));
  if (!call(c, pdf_is_array, cs)) return false;
  pdf_obj* family = call(c, pdf_array_get, cs, 0);
  if (is_name(c, family, PDF_NAME(ICCBased))) {
    const int n = call(c, pdf_to_int, get(c, call(c, pdf_array_get, cs, 1), PDF_NAME(N)));
    return n == 1 || n == 3;
  }
  if (is_name(c, family, PDF_NAME(Indexed)) || is_name(c, family, PDF_NAME(I)))
    return has_agreed_rgb_look(c, call(c, pdf_array_get, cs, 1), depth + 1);
  return false;
}

// How many components a JPEG holds for an image in colour space `cs` when its
// samples go in as they are and the dictionary keeps `cs` (so that whichever
// profile or calibration applied, applies as before): 1 for grey, 4 for CMYK.
// 0 for every other colour space: device and ICC-based RGB take the RGB path;
// the samples of palettes, separations, DeviceN and Lab are no colours a JPEG
// may blur or subsample; and CalRGB's gamma makes JPEG's loss show several
// times more in poppler and Ghostscript than in plain RGB.
int own_colour_components(fz_context* c, pdf_obj* cs) {
  if (call(c, pdf_is_name, cs)) {
    if (is_name(c, cs, PDF_NAME(DeviceGray)) || is_name(c, cs, PDF_NAME(G))) return 1;
    if (is_name(c, cs, PDF_NAME(DeviceCMYK)) || is_name(c, cs, PDF_NAME(CMYK))) return 4;
    return 0;
  }
  if (!call(c, pdf_is_array, cs)) return 0;
  pdf_obj* family = call(c, pdf_array_get, cs, 0);
  if (is_name(c, family, PDF_NAME(ICCBased))) {
    const int n = call(c, pdf_to_int, get(c, call(c, pdf_array_get, cs, 1), PDF_NAME(N)));
    return n == 1 || n == 4 ? n : 0;
  }
  return is_name(c, family, PDF_NAME(CalGray)) ? 1 : 0;
}

// The last filter of an image's chain, which decides what kind of image it is.
pdf_obj* last_filter(fz_context* c, pdf_obj* filter) {
  if (!call(c, pdf_is_array, filter)) return filter;
  const int n = call(c, pdf_array_len, filter);
  return n > 0 ? call(c, pdf_array_get, filter, n - 1) : nullptr;
}

bool lossless_filter(fz_context* c, pdf_obj* name) {
  return is_name(c, name, PDF_NAME(FlateDecode)) || is_name(c, name, PDF_NAME(Fl)) ||
         is_name(c, name, PDF_NAME(LZWDecode)) || is_name(c, name, PDF_NAME(LZW)) ||
         is_name(c, name, PDF_NAME(ASCII85Decode)) || is_name(c, name, PDF_NAME(A85)) ||
         is_name(c, name, PDF_NAME(ASCIIHexDecode)) || is_name(c, name, PDF_NAME(AHx));
}

// Whether undoing the filters gives the stream's content exactly (no filter
// at all included), as the final write decodes it before deflating anew.
bool only_lossless_filters(fz_context* c, pdf_obj* filter) {
  if (!filter || call(c, pdf_is_null, filter)) return true;
  if (!call(c, pdf_is_array, filter)) return lossless_filter(c, filter);
  const int n = call(c, pdf_array_len, filter);
  for (int i = 0; i < n; ++i)
    if (!lossless_filter(c, call(c, pdf_array_get, filter, i))) return false;
  return true;
}

bool is_palette(fz_context* c, pdf_obj* cs) {
  if (!call(c, pdf_is_array, cs)) return false;
  pdf_obj* family = call(c, pdf_array_get, cs, 0);
  return is_name(c, family, PDF_NAME(Indexed)) || is_name(c, family, PDF_NAME(I));
}

}  // namespace

std::vector<int> Document::page_image_numbers(int index) {
  fz_context* c = ctx_->raw();
  pdf_obj* page = call(c, pdf_lookup_page_obj, doc_, index);
  std::vector<int> images;
  std::set<int> seen;  // images and forms met on this page; also breaks form cycles
  std::vector<pdf_obj*> pending_resources{call(c, pdf_dict_get_inheritable, page, PDF_NAME(Resources))};
  while (!pending_resources.empty()) {
    pdf_obj* resources = pending_resources.back();
    pending_resources.pop_back();
    pdf_obj* xobjects = get(c, resources, PDF_NAME(XObject));
    const int count = call(c, pdf_dict_len, xobjects);
    for (int k = 0; k < count; ++k) {
      pdf_obj* xobject = call(c, pdf_dict_get_val, xobjects, k);
      const int num = call(c, pdf_to_num, xobject);
      if (num <= 0 || !seen.insert(num).second) continue;
      pdf_obj* subtype = get(c, xobject, PDF_NAME(Subtype));
      if (is_name(c, subtype, PDF_NAME(Image)))
        images.push_back(num);
      else if (is_name(c, subtype, PDF_NAME(Form)))
        pending_resources.push_back(get(c, xobject, PDF_NAME(Resources)));
    }
  }
  return images;
}

ImageInfo Document::image_info(int num) {
  fz_context* c = ctx_->raw();
  HeldObj image(c, call(c, pdf_new_indirect, doc_, num, 0));
  pdf_obj* dict = image.get();
  ImageInfo info;
  info.width = call(c, pdf_to_int, get(c, dict, PDF_NAME(Width)));
  info.height = call(c, pdf_to_int, get(c, dict, PDF_NAME(Height)));

  pdf_obj* filter = get(c, dict, PDF_NAME(Filter));
  info.is_jpeg = is_name(c, last_filter(c, filter), PDF_NAME(DCTDecode));
  if (call(c, pdf_is_array, filter) && call(c, pdf_array_len, filter) == 1)
    filter = call(c, pdf_array_get, filter, 0);
  pdf_obj* colorspace = get(c, dict, PDF_NAME(ColorSpace));
  const int own_components = own_colour_components(c, colorspace);
  info.own_colours = own_components != 0;
  const int components = info.own_colours                              ? own_components
                         : is_name(c, colorspace, PDF_NAME(DeviceRGB)) ? 3
                                                                       : 0;
  pdf_obj* bits = get(c, dict, PDF_NAME(BitsPerComponent));
  pdf_obj* parms = get(c, dict, PDF_NAME(DecodeParms));
  if (components && call(c, pdf_to_int, bits) == 8) {
    if (is_name(c, filter, PDF_NAME(DCTDecode)) && call(c, pdf_is_null, parms)) {
      info.plain = ImageInfo::Plain::jpeg;
    } else if (is_name(c, filter, PDF_NAME(FlateDecode))) {
      // Without a predictor the other parameters do not matter; with a PNG
      // one they must describe the image exactly (their defaults do not).
      const int predictor = call(c, pdf_dict_get_int, parms, PDF_NAME(Predictor));
      if (predictor <= 1) {
        info.plain = ImageInfo::Plain::flate;
      } else if (predictor >= 10 && predictor <= 15 &&
                 call(c, pdf_dict_get_int, parms, PDF_NAME(Colors)) == components &&
                 call(c, pdf_dict_get_int, parms, PDF_NAME(Columns)) == info.width &&
                 (call(c, pdf_is_null, get(c, parms, PDF_NAME(BitsPerComponent))) ||
                  call(c, pdf_dict_get_int, parms, PDF_NAME(BitsPerComponent)) == 8)) {
        info.plain = ImageInfo::Plain::flate;
        info.predictor = predictor;
      }
    }
  }
  if (info.plain != ImageInfo::Plain::none || info.own_colours) info.components = components;
  info.lone_jpeg = is_name(c, filter, PDF_NAME(DCTDecode)) && call(c, pdf_is_null, parms);
  info.samples_are_content = call(c, pdf_to_int, bits) == 8 && only_lossless_filters(c, filter) &&
                             !is_palette(c, colorspace);

  info.must_keep =
      call(c, pdf_to_bool, get(c, dict, PDF_NAME(ImageMask))) ||
      call(c, pdf_is_array, get(c, dict, PDF_NAME(Decode))) ||
      call(c, pdf_is_array, get(c, dict, PDF_NAME(Mask))) ||
      (call(c, pdf_is_jpx_image, dict) && call(c, pdf_to_int, get(c, dict, PDF_NAME(SMaskInData))) != 0) ||
      !(info.own_colours || has_agreed_rgb_look(c, colorspace)) ||
      static_cast<long long>(info.width) * info.height > MAX_DECODED_PIXELS;

  // The declared length spares reading the stream here; images decoded from
  // their stored bytes measure those exactly later. Only a missing length
  // costs a read.
  info.stored_size = static_cast<std::size_t>(
      std::max<int64_t>(0, call(c, pdf_to_int64, get(c, dict, PDF_NAME(Length)))));
  if (info.stored_size == 0) {
    HeldBuffer stored(c, call(c, pdf_load_raw_stream_number, doc_, num));
    info.stored_size = call(c, fz_buffer_storage, stored.get(), static_cast<unsigned char**>(nullptr));
  }
  return info;
}

std::vector<int> Document::mask_numbers(const std::vector<int>& images) {
  fz_context* c = ctx_->raw();
  std::vector<int> masks;
  for (int num : images) {
    HeldObj image(c, call(c, pdf_new_indirect, doc_, num, 0));
    for (pdf_obj* key : {PDF_NAME(SMask), PDF_NAME(Mask)}) {
      pdf_obj* mask = call(c, pdf_dict_get, image.get(), key);
      if (call(c, pdf_is_indirect, mask)) masks.push_back(call(c, pdf_to_num, mask));
    }
  }
  return masks;
}

Image Document::load_image(int num) {
  fz_context* c = ctx_->raw();
  HeldObj ref(c, call(c, pdf_new_indirect, doc_, num, 0));
  return Image(*ctx_, call(c, pdf_load_image, doc_, ref.get()));
}

Image::Image(Image&& other) noexcept : owner_(other.owner_), image_(other.image_) {
  other.image_ = nullptr;
}

Image::~Image() { fz_drop_image(owner_->raw(), image_); }

namespace {

// The image decoded at full size as MuPDF gives it, in its own colour space;
// nothing when MuPDF had to fill in damaged data (it warns then).
std::optional<HeldPixmap> decode(Context& ctx, fz_image* image) {
  fz_context* c = ctx.raw();
  const int warnings_before = ctx.warning_count();
  HeldPixmap decoded(c, call(c, fz_get_pixmap_from_image, image, static_cast<const fz_irect*>(nullptr),
                             static_cast<fz_matrix*>(nullptr), static_cast<int*>(nullptr),
                             static_cast<int*>(nullptr)));
  if (ctx.warning_count() != warnings_before) return std::nullopt;
  return decoded;
}

}  // namespace

std::optional<Pixels> Image::to_rgb(Context& ctx) const {
  fz_context* c = ctx.raw();
  std::optional<HeldPixmap> decoded = decode(ctx, image_);
  if (!decoded) return std::nullopt;
  fz_colorspace* cs = fz_pixmap_colorspace(c, decoded->get());
  if (!cs || fz_colorspace_is_device_n(c, cs) || fz_colorspace_is_indexed(c, cs) ||
      fz_colorspace_type(c, cs) == FZ_COLORSPACE_CMYK)
    return std::nullopt;
  if (!fz_pixmap_alpha(c, decoded->get()) && fz_colorspace_type(c, cs) == FZ_COLORSPACE_RGB &&
      fz_pixmap_components(c, decoded->get()) == 3)
    return Pixels(ctx, decoded->release(), true);

  // Grey, Lab or anything with alpha goes through MuPDF's colour
  // conversion, which also drops the alpha channel.
  return Pixels(ctx, call(c, fz_convert_pixmap, static_cast<const fz_pixmap*>(decoded->get()),
                          fz_device_rgb(c), static_cast<fz_colorspace*>(nullptr),
                          static_cast<fz_default_colorspaces*>(nullptr), fz_default_color_params, 0),
                false);
}

std::optional<Pixels> Image::in_own_colours(Context& ctx, int components) const {
  fz_context* c = ctx.raw();
  std::optional<HeldPixmap> decoded = decode(ctx, image_);
  if (!decoded) return std::nullopt;
  fz_pixmap* pixmap = decoded->get();
  fz_colorspace* cs = fz_pixmap_colorspace(c, pixmap);
  const enum fz_colorspace_type expected = components == 1 ? FZ_COLORSPACE_GRAY : FZ_COLORSPACE_CMYK;
  if (!cs || fz_colorspace_type(c, cs) != expected || fz_pixmap_alpha(c, pixmap) ||
      fz_pixmap_components(c, pixmap) != components || fz_pixmap_spots(c, pixmap) != 0)
    return std::nullopt;
  return Pixels(ctx, decoded->release(), true);
}

Pixels::Pixels(Pixels&& other) noexcept
    : ctx_(other.ctx_), pixmap_(other.pixmap_), as_decoded_(other.as_decoded_) {
  other.pixmap_ = nullptr;
}
Pixels::~Pixels() { fz_drop_pixmap(ctx_->raw(), pixmap_); }
int Pixels::width() const { return fz_pixmap_width(ctx_->raw(), pixmap_); }
int Pixels::height() const { return fz_pixmap_height(ctx_->raw(), pixmap_); }
int Pixels::components() const { return fz_pixmap_components(ctx_->raw(), pixmap_); }
int Pixels::stride() const { return static_cast<int>(fz_pixmap_stride(ctx_->raw(), pixmap_)); }
const unsigned char* Pixels::samples() const { return fz_pixmap_samples(ctx_->raw(), pixmap_); }

std::optional<std::pair<std::size_t, std::size_t>> Document::stream_in_file(int num) {
  if (!bytes_.data || doc_->crypt) return std::nullopt;
  fz_context* c = ctx_->raw();
  const pdf_xref_entry* entry = call(c, pdf_cache_object, doc_, num);
  if (!entry || entry->type != 'n' || entry->stm_buf || entry->stm_ofs <= 0) return std::nullopt;
  HeldObj ref(c, call(c, pdf_new_indirect, doc_, num, 0));
  const int64_t length = call(c, pdf_to_int64, get(c, ref.get(), PDF_NAME(Length)));
  const auto start = static_cast<std::size_t>(entry->stm_ofs);
  if (length <= 0 || start > bytes_.size || static_cast<std::size_t>(length) > bytes_.size - start)
    return std::nullopt;
  // A /Length that is right ends where "endstream" begins; anything else is
  // left to MuPDF, which finds the real end.
  std::size_t end = start + static_cast<std::size_t>(length);
  const unsigned char* b = bytes_.data.get();
  while (end < bytes_.size && (b[end] == '\r' || b[end] == '\n' || b[end] == ' ' || b[end] == '\t'))
    ++end;
  static constexpr char KEYWORD[] = "endstream";
  if (bytes_.size - end < sizeof KEYWORD - 1 || std::memcmp(b + end, KEYWORD, sizeof KEYWORD - 1) != 0)
    return std::nullopt;
  return std::make_pair(start, static_cast<std::size_t>(length));
}

StoredBytes Document::stored_bytes(int num) {
  if (auto where = stream_in_file(num)) return StoredBytes(bytes_.data.get() + where->first, where->second);
  fz_context* c = ctx_->raw();
  HeldBuffer stored(c, call(c, pdf_load_raw_stream_number, doc_, num));
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(c, stored.get(), &data);
  return StoredBytes(std::vector<unsigned char>(data, data + len));
}

void Document::replace_with_jpeg(int num, const std::vector<unsigned char>& jpeg, int width, int height,
                                 bool keep_colour_space) {
  fz_context* c = ctx_->raw();
  HeldObj image(c, call(c, pdf_new_indirect, doc_, num, 0));
  pdf_obj* dict = image.get();

  // What to put back if any step fails: the file's own bytes are not copied.
  const auto where = stream_in_file(num);
  HeldBuffer old_stream(c, where ? call(c, fz_new_buffer_from_shared_data,
                                        bytes_.data.get() + where->first, where->second)
                                 : call(c, pdf_load_raw_stream_number, doc_, num));
  std::vector<HeldObj> old_values;
  for (pdf_obj* key : REWRITTEN_KEYS)
    old_values.emplace_back(c, call(c, pdf_keep_obj, call(c, pdf_dict_get, dict, key)));

  HeldBuffer new_stream(c, call(c, fz_new_buffer_from_copied_data, jpeg.data(), jpeg.size()));
  try {
    call(c, pdf_update_stream, doc_, dict, new_stream.get(), 1);
    call(c, pdf_dict_put, dict, PDF_NAME(Filter), PDF_NAME(DCTDecode));
    if (!keep_colour_space) call(c, pdf_dict_put, dict, PDF_NAME(ColorSpace), PDF_NAME(DeviceRGB));
    call(c, pdf_dict_put_int, dict, PDF_NAME(BitsPerComponent), int64_t{8});
    call(c, pdf_dict_put_int, dict, PDF_NAME(Width), int64_t{width});
    call(c, pdf_dict_put_int, dict, PDF_NAME(Height), int64_t{height});
    call(c, pdf_dict_put_int, dict, PDF_NAME(Length), static_cast<int64_t>(jpeg.size()));
  } catch (const Error&) {
    call(c, pdf_update_stream, doc_, dict, old_stream.get(), 1);
    for (std::size_t k = 0; k < old_values.size(); ++k) {
      if (old_values[k].get())
        call(c, pdf_dict_put, dict, REWRITTEN_KEYS[k], old_values[k].get());
      else
        call(c, pdf_dict_del, dict, REWRITTEN_KEYS[k]);
    }
    throw;
  }
  // The JPEG needs no decode parameters; failing to say so leaves a valid image.
  try {
    call(c, pdf_dict_put, dict, PDF_NAME(DecodeParms), PDF_NULL);
  } catch (const Error&) {
  }
}

void Document::replace_encoded_stream(int num, const std::vector<unsigned char>& bytes) {
  fz_context* c = ctx_->raw();
  HeldObj ref(c, call(c, pdf_new_indirect, doc_, num, 0));
  HeldBuffer stream(c, call(c, fz_new_buffer_from_copied_data, bytes.data(), bytes.size()));
  call(c, pdf_update_stream, doc_, ref.get(), stream.get(), 1);
}

}  // namespace sheafly::pdf

// Finding a page's images, looking at them, decoding them and replacing their
// streams: what compress needs from MuPDF.
#include <algorithm>
#include <cstring>
#include <set>

#include "operations/pdf/access/call.h"
#include "operations/pdf/access/page_object.h"
#include "operations/pdf/images/image_rules.h"
#include "operations/pdf/write/deflate_batch.h"
#include "operations/pdf/write/spilled_streams.h"

namespace sheafly::pdf {
namespace {

// Decoded images larger than this are left alone rather than allocated.
constexpr long long MAX_DECODED_PIXELS = 200'000'000;

pdf_obj* get(fz_context* c, pdf_obj* dict, pdf_obj* key) { return call(c, pdf_dict_get, dict, key); }

bool is_name(fz_context* c, pdf_obj* obj, pdf_obj* name) { return call(c, pdf_name_eq, obj, name); }

// The keys that replace_with_jpeg rewrites, in the order it writes them.
pdf_obj* const REWRITTEN_KEYS[] = {PDF_NAME(Filter), PDF_NAME(ColorSpace),
                                   PDF_NAME(BitsPerComponent), PDF_NAME(Width),
                                   PDF_NAME(Height), PDF_NAME(Length), PDF_NAME(Decode)};

bool is_palette(fz_context* c, pdf_obj* cs) {
  if (!call(c, pdf_is_array, cs)) return false;
  pdf_obj* family = call(c, pdf_array_get, cs, 0);
  return is_name(c, family, PDF_NAME(Indexed)) || is_name(c, family, PDF_NAME(I));
}

// What a lossless rewrite needs to know: whether the stream is a JPEG alone
// (its coding can change, its dictionary stays), and whether the decoded
// samples are the stream's content (which the final write deflates anew).
void lossless_facts(fz_context* c, pdf_obj* dict, bool has_decode, ImageInfo& info) {
  pdf_obj* filter = get(c, dict, PDF_NAME(Filter));
  pdf_obj* parms = get(c, dict, PDF_NAME(DecodeParms));
  if (call(c, pdf_is_array, filter) && call(c, pdf_array_len, filter) == 1) {
    filter = call(c, pdf_array_get, filter, 0);
    if (call(c, pdf_is_array, parms)) parms = call(c, pdf_array_get, parms, 0);
  }
  info.lone_jpeg = is_name(c, filter, PDF_NAME(DCTDecode)) && call(c, pdf_is_null, parms);
  info.samples_are_content = call(c, pdf_to_int, get(c, dict, PDF_NAME(BitsPerComponent))) == 8 &&
                             !has_decode && only_lossless_filters(c, dict) &&
                             !is_palette(c, get(c, dict, PDF_NAME(ColorSpace)));
}

}  // namespace

std::vector<int> Document::page_image_numbers(int index) {
  fz_context* c = ctx_->raw();
  const HeldObj page = page_object(c, doc_, index);
  std::vector<int> images;
  std::set<int> seen;  // images and forms met on this page; also breaks form cycles
  std::vector<pdf_obj*> pending_resources{call(c, pdf_dict_get_inheritable, page.get(), PDF_NAME(Resources))};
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

  const std::optional<std::vector<FilterStep>> chain = filter_chain(c, dict);
  const std::optional<CarriedColours> colours = carried_colours(c, get(c, dict, PDF_NAME(ColorSpace)));
  const bool jpx = call(c, pdf_is_jpx_image, dict);
  const bool has_decode = !call(c, pdf_is_null, get(c, dict, PDF_NAME(Decode)));
  lossless_facts(c, dict, has_decode, info);
  info.must_keep =
      !chain || !colours || (colours->components == 0 && !jpx) ||
      call(c, pdf_to_bool, get(c, dict, PDF_NAME(ImageMask))) ||
      // Colour-key masking picks exact sample values, which JPEG does not keep.
      call(c, pdf_is_array, get(c, dict, PDF_NAME(Mask))) ||
      // A bilevel image turns grey at its edges, and is stored far smaller anyway.
      (!jpx && call(c, pdf_to_int, get(c, dict, PDF_NAME(BitsPerComponent))) == 1) ||
      (jpx && (has_decode || call(c, pdf_to_int, get(c, dict, PDF_NAME(SMaskInData))) != 0)) ||
      static_cast<long long>(info.width) * info.height > MAX_DECODED_PIXELS;
  pdf_obj* soft_mask = get(c, dict, PDF_NAME(SMask));
  if (call(c, pdf_is_indirect, soft_mask) && call(c, pdf_is_stream, soft_mask)) {
    info.soft_mask = call(c, pdf_to_num, soft_mask);
    info.soft_mask_matte = !call(c, pdf_is_null, get(c, soft_mask, PDF_NAME(Matte)));
  }
  info.stencil_masked = call(c, pdf_is_stream, get(c, dict, PDF_NAME(Mask)));
  if (chain && !chain->empty()) info.is_jpeg = is_filter(c, chain->back(), PDF_NAME(DCTDecode));
  if (!info.must_keep) {
    info.components = colours->components;
    const FastPath fast = colours->indexed ? FastPath{} : fast_path(c, dict, *chain, info.components);
    info.plain = fast.plain;
    info.predictor = fast.predictor;
  }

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

std::optional<Pixels> Image::samples(Context& ctx, int components) const {
  fz_context* c = ctx.raw();
  std::optional<HeldPixmap> decoded = decode(ctx, image_);
  if (!decoded) return std::nullopt;
  fz_pixmap* pixmap = decoded->get();
  fz_colorspace* cs = fz_pixmap_colorspace(c, pixmap);
  if (!cs || fz_pixmap_alpha(c, pixmap) || fz_pixmap_spots(c, pixmap) != 0) return std::nullopt;
  const int n = fz_pixmap_components(c, pixmap);
  if (components == 0) {
    // No colour space named: only plain device grey or RGB can be named after it.
    if (cs != fz_device_gray(c) && cs != fz_device_rgb(c)) return std::nullopt;
  } else {
    const enum fz_colorspace_type expected = components == 1   ? FZ_COLORSPACE_GRAY
                                             : components == 3 ? FZ_COLORSPACE_RGB
                                                               : FZ_COLORSPACE_CMYK;
    if (n != components || fz_colorspace_type(c, cs) != expected) return std::nullopt;
  }
  return Pixels(ctx, decoded->release());
}

Pixels::Pixels(Pixels&& other) noexcept : ctx_(other.ctx_), pixmap_(other.pixmap_) {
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

std::array<unsigned char, 32> content_digest(const unsigned char* data, std::size_t size) {
  fz_sha256 state;
  fz_sha256_init(&state);
  fz_sha256_update(&state, data, size);
  std::array<unsigned char, 32> digest;
  fz_sha256_final(&state, digest.data());
  return digest;
}

StoredBytes Document::stored_bytes(int num) {
  if (auto where = stream_in_file(num)) return StoredBytes(bytes_.data.get() + where->first, where->second);
  fz_context* c = ctx_->raw();
  // A stream already replaced may wait in the spill file.
  HeldBuffer stored(c, spilled_ ? spilled_->load(c, doc_, num) : call(c, pdf_load_raw_stream_number, doc_, num));
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(c, stored.get(), &data);
  return StoredBytes(std::vector<unsigned char>(data, data + len));
}

namespace {

// The colour space an image's re-encoded samples of `components` are labelled
// with: its own, a palette's base, or the device space a JPEG 2000 image
// without one decoded into. Throws when that would not describe them.
HeldObj colour_space_for_samples(fz_context* c, pdf_obj* dict, int components) {
  pdf_obj* current = get(c, dict, PDF_NAME(ColorSpace));
  const std::optional<CarriedColours> colours = carried_colours(c, current);
  if (colours && colours->space && colours->components == components)
    return HeldObj(c, call(c, pdf_deep_copy_obj, colours->space));
  if (colours && !colours->space && (components == 1 || components == 3))
    return HeldObj(c, components == 1 ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB));
  throw Error("the image's colour space does not describe its samples");
}

}  // namespace

namespace {

// Changes an image's dictionary and stream through `change`; on failure puts
// the keys it may have changed back as they were and throws.
template <typename Change>
void all_or_nothing(fz_context* c, pdf_obj* dict, const Change& change) {
  std::vector<HeldObj> old_values;
  for (pdf_obj* key : REWRITTEN_KEYS)
    old_values.emplace_back(c, call(c, pdf_keep_obj, call(c, pdf_dict_get, dict, key)));
  try {
    change();
  } catch (const OperationError&) {
    for (std::size_t k = 0; k < old_values.size(); ++k) {
      if (old_values[k].get())
        call(c, pdf_dict_put, dict, REWRITTEN_KEYS[k], old_values[k].get());
      else
        call(c, pdf_dict_del, dict, REWRITTEN_KEYS[k]);
    }
    throw;
  }
  // The new stream needs no decode parameters; failing to say so leaves a valid image.
  try {
    call(c, pdf_dict_put, dict, PDF_NAME(DecodeParms), PDF_NULL);
  } catch (const Error&) {
  }
}

}  // namespace

void Document::replace_with_jpeg(int num, const std::vector<unsigned char>& jpeg, int width, int height,
                                 int components) {
  replace_samples(num, jpeg, width, height, components, PDF_NAME(DCTDecode));
}

void Document::replace_with_flate(int num, const std::vector<unsigned char>& deflated, int width, int height,
                                  int components) {
  replace_samples(num, deflated, width, height, components, PDF_NAME(FlateDecode));
}

void Document::replace_samples(int num, const std::vector<unsigned char>& bytes, int width, int height,
                               int components, pdf_obj* filter) {
  fz_context* c = ctx_->raw();
  HeldObj image(c, call(c, pdf_new_indirect, doc_, num, 0));
  pdf_obj* dict = image.get();
  const HeldObj colour_space = colour_space_for_samples(c, dict, components);
  // The stream goes in last.
  all_or_nothing(c, dict, [&] {
    call(c, pdf_dict_put, dict, PDF_NAME(Filter), filter);
    call(c, pdf_dict_put, dict, PDF_NAME(ColorSpace), colour_space.get());
    call(c, pdf_dict_put_int, dict, PDF_NAME(BitsPerComponent), int64_t{8});
    call(c, pdf_dict_put_int, dict, PDF_NAME(Width), int64_t{width});
    call(c, pdf_dict_put_int, dict, PDF_NAME(Height), int64_t{height});
    call(c, pdf_dict_put_int, dict, PDF_NAME(Length), static_cast<int64_t>(bytes.size()));
    // The samples were decoded through it: applied again, it would invert them.
    call(c, pdf_dict_del, dict, PDF_NAME(Decode));
    store_stream(num, bytes.data(), bytes.size());
  });
}

void Document::replace_encoded_stream(int num, const std::vector<unsigned char>& bytes) {
  fz_context* c = ctx_->raw();
  HeldObj ref(c, call(c, pdf_new_indirect, doc_, num, 0));
  store_stream(num, bytes.data(), bytes.size());
  call(c, pdf_dict_put_int, ref.get(), PDF_NAME(Length), static_cast<int64_t>(bytes.size()));
}

}  // namespace sheafly::pdf

/*
 * Walks a PDF's pages to find the image objects they use, then sorts each one by how it can be
 * decoded and reads its data into memory. plan_images opens the document and gathers distinct
 * object numbers through collect; plan_one then drops an image or appends it to the plan with its
 * source and stored bytes. MuPDF reports errors by jumping to the nearest fz_catch, so one
 * unreadable image costs only itself, while a failure outside plan_one ends the whole plan.
 */
#include "image_plan.h"

#include <set>
#include <stdexcept>

extern "C" {
#include <mupdf/pdf.h>
}

namespace {

bool is_name(fz_context *ctx, pdf_obj *obj, const char *name) {
  return pdf_is_name(ctx, obj) && !strcmp(pdf_to_name(ctx, obj), name);
}

// Image XObjects of a resource dictionary, looking into forms once each.
void collect(fz_context *ctx, pdf_obj *res, std::set<int> &images, std::set<int> &forms) {
  pdf_obj *xobjs = pdf_dict_get(ctx, res, PDF_NAME(XObject));
  int n = pdf_dict_len(ctx, xobjs);
  for (int i = 0; i < n; ++i) {
    pdf_obj *x = pdf_dict_get_val(ctx, xobjs, i);
    int num = pdf_to_num(ctx, x);
    pdf_obj *sub = pdf_dict_get(ctx, x, PDF_NAME(Subtype));
    if (is_name(ctx, sub, "Image") && num > 0) {
      images.insert(num);
    } else if (is_name(ctx, sub, "Form") && forms.insert(num).second) {
      collect(ctx, pdf_dict_get(ctx, x, PDF_NAME(Resources)), images, forms);
    }
  }
}

// Images whose look a JPEG re-encoding cannot keep are left alone.
bool kept_as_is(fz_context *ctx, pdf_obj *dict) {
  if (pdf_to_bool(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ImageMask)))) return true;
  if (pdf_is_array(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Decode)))) return true;
  // An array here is a colour key: samples within its ranges are transparent, and lossy coding
  // would move samples in or out of them. A Mask that is a stream does not count.
  if (pdf_is_array(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Mask)))) return true;
  // Only presence is tested, so even a value of 0 keeps the image.
  if (pdf_dict_get(ctx, dict, PDF_NAME(SMaskInData))) return true;
  return false;
}

// Returns 0 for any colour space other than plain or ICC-based grey and RGB, for example ICCBased
// with N = 4; plan_one then leaves a Flate image to MuPDF.
int colour_count(fz_context *ctx, pdf_obj *cs) {
  if (is_name(ctx, cs, "DeviceRGB")) return 3;
  if (is_name(ctx, cs, "DeviceGray")) return 1;
  if (pdf_is_array(ctx, cs) && is_name(ctx, pdf_array_get(ctx, cs, 0), "ICCBased")) {
    int n = pdf_dict_get_int(ctx, pdf_array_get(ctx, cs, 1), PDF_NAME(N));
    if (n == 1 || n == 3) return n;
  }
  return 0;
}

std::vector<unsigned char> raw_stream(fz_context *ctx, pdf_document *doc, int num) {
  // Raw means still compressed: the filters are not undone, so the size is that of the stored
  // stream.
  fz_buffer *buf = pdf_load_raw_stream_number(ctx, doc, num);
  unsigned char *data = nullptr;
  size_t len = fz_buffer_storage(ctx, buf, &data);
  std::vector<unsigned char> bytes(data, data + len);
  fz_drop_buffer(ctx, buf);
  return bytes;
}

void plan_one(fz_context *ctx, pdf_document *doc, int num, bool all_through_mupdf, ImagePlan &plan) {
  pdf_obj *ref = pdf_new_indirect(ctx, doc, num, 0);
  pdf_obj *dict = pdf_resolve_indirect(ctx, ref);
  PlannedImage img;
  img.object = num;
  img.width = pdf_dict_get_int(ctx, dict, PDF_NAME(Width));
  img.height = pdf_dict_get_int(ctx, dict, PDF_NAME(Height));
  pdf_obj *filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
  // A filter array of one is the same as a bare name. A longer chain stays an array, matches
  // neither name below and so goes to MuPDF.
  if (pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 1)
    filter = pdf_array_get(ctx, filter, 0);
  pdf_obj *parms = pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms));
  if (pdf_is_array(ctx, parms)) parms = pdf_array_get(ctx, parms, 0);
  int bpc = pdf_dict_get_int(ctx, dict, PDF_NAME(BitsPerComponent));
  int colors = colour_count(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace)));

  if (kept_as_is(ctx, dict) || img.width < 50 || img.height < 50) {
    pdf_drop_obj(ctx, ref);
    return;
  }
  if (is_name(ctx, filter, "DCTDecode")) {
    img.stored = raw_stream(ctx, doc, num);
    // Small JPEGs are dropped whatever all_through_mupdf says, since this comes before the
    // override.
    if (img.stored.size() < 50000) {
      pdf_drop_obj(ctx, ref);
      return;
    }
    img.source = Source::jpeg;
  } else if (is_name(ctx, filter, "FlateDecode") && bpc == 8 && colors != 0) {
    int pred = parms ? pdf_dict_get_int(ctx, parms, PDF_NAME(Predictor)) : 1;
    int pcolors = parms ? pdf_dict_get_int(ctx, parms, PDF_NAME(Colors)) : 0;
    int pcols = parms ? pdf_dict_get_int(ctx, parms, PDF_NAME(Columns)) : 0;
    // A missing Predictor reads as 0 and counts as none. Predictor 2 is neither plain nor PNG
    // rows, so such an image keeps the default source, mupdf.
    bool plain = pred <= 1;
    bool png_rows = pred >= 10 && (pcolors == 0 || pcolors == colors) &&
                    (pcols == 0 || pcols == img.width);
    if (plain || png_rows) {
      img.source = Source::flate;
      img.colors = colors;
      img.predictor = plain ? 1 : pred;
      img.stored = raw_stream(ctx, doc, num);
    }
  }
  if (all_through_mupdf) img.source = Source::mupdf;
  if (img.source == Source::mupdf) {
    // The caller owns this reference and must drop it before the context goes.
    img.image = pdf_load_image(ctx, doc, ref);
    img.stored = raw_stream(ctx, doc, num);
  }
  pdf_drop_obj(ctx, ref);
  // Appended last, so an error above leaves no half-filled entry in the plan.
  plan.images.push_back(std::move(img));
}

}  // namespace

ImagePlan plan_images(fz_context *ctx, const std::string &path, bool all_through_mupdf) {
  ImagePlan plan;
  pdf_document *doc = nullptr;
  // Keeps doc's value intact across MuPDF's jump, so that fz_always drops the document that was
  // opened.
  fz_var(doc);
  bool failed = false;
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path.c_str());
    plan.pages = pdf_count_pages(ctx, doc);
    // Sets shared by all pages: an image used on ten pages is planned once, and the plan follows
    // object numbers, not page order.
    std::set<int> images, forms;
    for (int i = 0; i < plan.pages; ++i) {
      pdf_obj *page = pdf_lookup_page_obj(ctx, doc, i);
      // Resources may sit on a parent node of the page tree instead of the page itself.
      collect(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)), images, forms);
    }
    // Counted before plan_one filters, so it can exceed plan.images.size().
    plan.listed = static_cast<int>(images.size());
    for (int num : images) {
      fz_try(ctx) plan_one(ctx, doc, num, all_through_mupdf, plan);
      fz_catch(ctx) {}  // compress skips an image it cannot read; so do we
    }
  }
  fz_always(ctx) pdf_drop_document(ctx, doc);
  fz_catch(ctx) failed = true;
  if (failed) throw std::runtime_error(fz_caught_message(ctx));
  return plan;
}

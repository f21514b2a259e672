// How sharply the pages show each image: every page's content (with its forms
// and soft-mask groups) and its annotations' appearances run through MuPDF's
// interpreter into a device that notes the transformation of each image drawn.
//
// The device is handed an fz_image, not an object. The interpreter loads an
// image XObject with pdf_load_image, which keeps it in MuPDF's store under
// the reference that named it, and holds it while it is drawn; so the image
// of each `Do` is traced back to its object by asking the store, for the
// references found in the resource dictionaries, which image it holds. A draw
// that cannot be traced, a page that cannot be run through, and images that
// pattern tiles or Type 3 glyphs draw (which this device does not follow
// faithfully) leave their images unmeasured, and so never resampled.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "operations/pdf/access/call.h"
#include "operations/pdf/access/page_object.h"

namespace sheafly::pdf {
namespace {

using HeldProcessor = Held<pdf_processor, pdf_drop_processor>;
using HeldDevice = Held<fz_device, fz_drop_device>;

// Resources nested deeper than this are taken to be a loop.
constexpr int MAX_DEPTH = 32;

pdf_obj* get(fz_context* c, pdf_obj* dict, pdf_obj* key) { return call(c, pdf_dict_get, dict, key); }

bool is_name(fz_context* c, pdf_obj* obj, pdf_obj* name) { return call(c, pdf_name_eq, obj, name); }

using DoImage = void (*)(fz_context*, pdf_processor*, const char*, fz_image*);
using InlineImage = void (*)(fz_context*, pdf_processor*, fz_image*, const char*);

// What one scan gathers. The device and the interpreter's hooks reach it from
// inside MuPDF, where nothing may throw: what they do with it never does.
struct Scan {
  // The image XObjects the resources name: each reference as the resources
  // hold it (the store's key), by resource name.
  std::vector<HeldObj> held;
  std::vector<pdf_obj*> references;
  std::unordered_map<std::string, std::vector<pdf_obj*>> by_name;
  std::unordered_map<pdf_obj*, int> numbers;
  // Images some pattern tile or Type 3 glyph may draw.
  std::unordered_set<int> unmeasured;
  std::unordered_map<int, double> lowest_ppi;
  // The references whose images the page being run loaded into the store.
  std::vector<pdf_obj*> loaded;

  // The image of the `Do` being drawn, and its object (0: not traced).
  fz_image* drawing = nullptr;
  int drawing_number = 0;
  bool inline_image = false;
  int tile_depth = 0;
  bool lost = false;  // some draw could not be traced to its object
  DoImage run_do_image = nullptr;
  InlineImage run_inline_image = nullptr;

  const std::vector<pdf_obj*>* named(const char* name) const noexcept {
    try {
      const auto found = by_name.find(name ? name : "");
      return found == by_name.end() ? nullptr : &found->second;
    } catch (...) {
      return nullptr;
    }
  }

  // An image draw of `image` (a w x h image) through `ctm`, in points.
  void note(fz_image* image, fz_matrix ctm) noexcept {
    if (inline_image) return;
    if (!drawing || (image != drawing && image != drawing->mask)) {
      lost = true;
      return;
    }
    if (image != drawing || drawing_number == 0) return;  // its mask goes with it
    try {
      if (tile_depth > 0) {
        unmeasured.insert(drawing_number);
        return;
      }
      const double width_in = std::hypot(ctm.a, ctm.b) / 72.0;
      const double height_in = std::hypot(ctm.c, ctm.d) / 72.0;
      if (!(width_in > 0) || !(height_in > 0)) return;  // shows nothing
      // The smaller of the two: an image squeezed along one side only shows
      // its detail along the other, and resampling keeps the aspect ratio,
      // so only the coarser direction may decide how far it can shrink.
      const double ppi = std::min(drawing->w / width_in, drawing->h / height_in);
      const auto [at, inserted] = lowest_ppi.emplace(drawing_number, ppi);
      if (!inserted) at->second = std::min(at->second, ppi);
    } catch (...) {
      lost = true;
    }
  }
};

thread_local Scan* current_scan = nullptr;

// The object whose stored image `image` is, among those of `candidates`; 0
// when none. pdf_find_item only looks into the store.
int traced(fz_context* c, Scan& scan, const std::vector<pdf_obj*>& candidates, fz_image* image) {
  for (pdf_obj* reference : candidates) {
    void* stored = pdf_find_item(c, fz_drop_image_imp, reference);
    if (!stored) continue;
    fz_drop_image(c, static_cast<fz_image*>(stored));
    if (stored != image) continue;
    try {
      scan.loaded.push_back(reference);
    } catch (...) {
      scan.lost = true;
    }
    return scan.numbers.find(reference)->second;
  }
  return 0;
}

// The interpreter's `Do` of an image, with its object found first: among
// the references of its name, else (named otherwise where it was drawn than
// in the resources walked) among all.
void trace_do_image(fz_context* c, pdf_processor* proc, const char* name, fz_image* image) {
  Scan& scan = *current_scan;
  scan.inline_image = false;
  scan.drawing = image;
  const std::vector<pdf_obj*>* named = scan.named(name);
  int number = named ? traced(c, scan, *named, image) : 0;
  if (number == 0) number = traced(c, scan, scan.references, image);
  if (number == 0) scan.lost = true;
  scan.drawing_number = number;
  scan.run_do_image(c, proc, name, image);
  scan.drawing = nullptr;
  scan.drawing_number = 0;
}

void trace_inline_image(fz_context* c, pdf_processor* proc, fz_image* image, const char* colorspace) {
  Scan& scan = *current_scan;
  scan.drawing = nullptr;
  scan.inline_image = true;
  scan.run_inline_image(c, proc, image, colorspace);
  scan.inline_image = false;
}

// The device: only image draws and pattern tiles matter.
struct PlacementDevice {
  fz_device super;
  Scan* scan;
};

Scan& scan_of(fz_device* dev) { return *reinterpret_cast<PlacementDevice*>(dev)->scan; }

void fill_image(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params) {
  scan_of(dev).note(image, ctm);
}
void fill_image_mask(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace*, const float*,
                     float, fz_color_params) {
  scan_of(dev).note(image, ctm);
}
void clip_image_mask(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect) {
  scan_of(dev).note(image, ctm);
}
// A tile is drawn once and repeated: run through, it is drawn again each time.
int begin_tile(fz_context*, fz_device* dev, fz_rect, fz_rect, float, float, fz_matrix, int) {
  ++scan_of(dev).tile_depth;
  return 0;
}
void end_tile(fz_context*, fz_device* dev) { --scan_of(dev).tile_depth; }

// Walks the resources that pages, forms, patterns, soft masks, Type 3 fonts
// and annotation appearances name, noting every image XObject's reference by
// name, and the images that patterns and Type 3 glyphs reach.
class ResourceWalk {
 public:
  ResourceWalk(fz_context* c, Scan& scan) : c_(c), scan_(scan) {}

  void resources(pdf_obj* res, bool unmeasured, int depth) {
    if (!call(c_, pdf_is_dict, res) || depth > MAX_DEPTH) return;
    const int num = call(c_, pdf_to_num, res);
    if (num > 0 && !visited_.insert({num, unmeasured}).second) return;
    pdf_obj* xobjects = get(c_, res, PDF_NAME(XObject));
    for (int k = 0, n = call(c_, pdf_dict_len, xobjects); k < n; ++k) {
      pdf_obj* xobject = call(c_, pdf_dict_get_val, xobjects, k);
      pdf_obj* subtype = get(c_, xobject, PDF_NAME(Subtype));
      if (is_name(c_, subtype, PDF_NAME(Image)))
        image(call(c_, pdf_to_name, call(c_, pdf_dict_get_key, xobjects, k)), xobject, unmeasured);
      else if (is_name(c_, subtype, PDF_NAME(Form)))
        form(xobject, unmeasured, depth);
    }
    pdf_obj* patterns = get(c_, res, PDF_NAME(Pattern));
    for (int k = 0, n = call(c_, pdf_dict_len, patterns); k < n; ++k) {
      pdf_obj* pattern = call(c_, pdf_dict_get_val, patterns, k);
      if (call(c_, pdf_dict_get_int, pattern, PDF_NAME(PatternType)) == 1)
        form(pattern, true, depth);
    }
    pdf_obj* states = get(c_, res, PDF_NAME(ExtGState));
    for (int k = 0, n = call(c_, pdf_dict_len, states); k < n; ++k) {
      pdf_obj* soft_mask = get(c_, call(c_, pdf_dict_get_val, states, k), PDF_NAME(SMask));
      if (call(c_, pdf_is_dict, soft_mask)) form(get(c_, soft_mask, PDF_NAME(G)), unmeasured, depth);
    }
    pdf_obj* fonts = get(c_, res, PDF_NAME(Font));
    for (int k = 0, n = call(c_, pdf_dict_len, fonts); k < n; ++k) {
      pdf_obj* font = call(c_, pdf_dict_get_val, fonts, k);
      if (is_name(c_, get(c_, font, PDF_NAME(Subtype)), PDF_NAME(Type3)))
        resources(get(c_, font, PDF_NAME(Resources)), true, depth + 1);
    }
  }

  void form(pdf_obj* xobject, bool unmeasured, int depth) {
    resources(get(c_, xobject, PDF_NAME(Resources)), unmeasured, depth + 1);
  }

 private:
  void image(const char* name, pdf_obj* reference, bool unmeasured) {
    const int num = call(c_, pdf_to_num, reference);
    if (num <= 0) return;
    if (unmeasured) scan_.unmeasured.insert(num);
    if (!scan_.numbers.count(reference)) {
      scan_.held.emplace_back(c_, call(c_, pdf_keep_obj, reference));
      scan_.references.push_back(reference);
      scan_.numbers.emplace(reference, num);
    }
    std::vector<pdf_obj*>& named = scan_.by_name[name ? name : ""];
    if (std::find(named.begin(), named.end(), reference) == named.end()) named.push_back(reference);
  }

  fz_context* c_;
  Scan& scan_;
  std::set<std::pair<int, bool>> visited_;
};

// The appearance streams of annotation `annot`: every state of its normal,
// rollover and down appearances, any of which a viewer may show.
std::vector<pdf_obj*> appearances(fz_context* c, pdf_obj* annot) {
  std::vector<pdf_obj*> streams;
  pdf_obj* ap = get(c, annot, PDF_NAME(AP));
  for (pdf_obj* key : {PDF_NAME(N), PDF_NAME(R), PDF_NAME(D)}) {
    pdf_obj* entry = get(c, ap, key);
    if (call(c, pdf_is_stream, entry)) {
      streams.push_back(entry);
    } else if (call(c, pdf_is_dict, entry)) {
      for (int k = 0, n = call(c, pdf_dict_len, entry); k < n; ++k) {
        pdf_obj* state = call(c, pdf_dict_get_val, entry, k);
        if (call(c, pdf_is_stream, state)) streams.push_back(state);
      }
    }
  }
  return streams;
}

// Where an annotation's appearance `ap` is drawn: its bounding box, through
// its matrix, fitted to the annotation's rectangle.
fz_matrix appearance_matrix(fz_context* c, pdf_obj* annot, pdf_obj* ap) {
  const fz_rect rect = call(c, pdf_dict_get_rect, annot, PDF_NAME(Rect));
  const fz_rect box = fz_transform_rect(call(c, pdf_xobject_bbox, ap), call(c, pdf_xobject_matrix, ap));
  const float w = box.x1 == box.x0 ? 0 : (rect.x1 - rect.x0) / (box.x1 - box.x0);
  const float h = box.y1 == box.y0 ? 0 : (rect.y1 - rect.y0) / (box.y1 - box.y0);
  return fz_pre_scale(fz_translate(rect.x0 - box.x0 * w, rect.y0 - box.y0 * h), w, h);
}

// A run processor for `device` whose image draws are traced first.
HeldProcessor traced_processor(fz_context* c, fz_device* device, fz_matrix ctm, Scan& scan) {
  HeldProcessor proc(c, call(c, pdf_new_run_processor, device, ctm, "View", static_cast<pdf_gstate*>(nullptr),
                             static_cast<fz_default_colorspaces*>(nullptr), static_cast<fz_cookie*>(nullptr)));
  scan.run_do_image = proc.get()->op_Do_image;
  scan.run_inline_image = proc.get()->op_BI;
  proc.get()->op_Do_image = trace_do_image;
  proc.get()->op_BI = trace_inline_image;
  return proc;
}

void run_page(fz_context* c, pdf_document* doc, int index, fz_device* device, Scan& scan, ResourceWalk& walk) {
  const HeldObj page = page_object(c, doc, index);
  fz_rect box;
  fz_matrix page_ctm;
  call(c, pdf_page_obj_transform, page.get(), &box, &page_ctm);
  pdf_obj* resources = call(c, pdf_dict_get_inheritable, page.get(), PDF_NAME(Resources));
  walk.resources(resources, false, 0);
  pdf_obj* annots = get(c, page.get(), PDF_NAME(Annots));
  std::vector<std::pair<pdf_obj*, pdf_obj*>> drawn;  // annotation, appearance
  for (int k = 0, n = call(c, pdf_array_len, annots); k < n; ++k) {
    pdf_obj* annot = call(c, pdf_array_get, annots, k);
    for (pdf_obj* ap : appearances(c, annot)) {
      walk.form(ap, false, 0);
      drawn.emplace_back(annot, ap);
    }
  }

  const HeldProcessor proc = traced_processor(c, device, page_ctm, scan);
  call(c, pdf_process_contents, proc.get(), doc, resources, get(c, page.get(), PDF_NAME(Contents)),
       static_cast<fz_cookie*>(nullptr));
  call(c, pdf_close_processor, proc.get());
  for (const auto& [annot, ap] : drawn) {
    const HeldProcessor annot_proc = traced_processor(c, device, page_ctm, scan);
    pdf_processor* p = annot_proc.get();
    const fz_matrix m = appearance_matrix(c, annot, ap);
    call(c, p->op_q, p);
    call(c, p->op_cm, p, m.a, m.b, m.c, m.d, m.e, m.f);
    call(c, p->op_Do_form, p, static_cast<const char*>(nullptr), ap, resources);
    call(c, p->op_Q, p);
    call(c, pdf_close_processor, p);
  }
}

// Puts the scan in reach of the hooks while it runs.
struct CurrentScan {
  explicit CurrentScan(Scan& scan) { current_scan = &scan; }
  ~CurrentScan() { current_scan = nullptr; }
};

}  // namespace

std::map<int, double> Document::shown_resolutions(const std::vector<int>& images,
                                                  const std::function<void()>& between_pages) {
  fz_context* c = ctx_->raw();
  Scan scan;
  const CurrentScan in_reach(scan);
  HeldDevice device(c, call(c, fz_new_device_of_size, static_cast<int>(sizeof(PlacementDevice))));
  auto* placement = reinterpret_cast<PlacementDevice*>(device.get());
  placement->scan = &scan;
  placement->super.fill_image = fill_image;
  placement->super.fill_image_mask = fill_image_mask;
  placement->super.clip_image_mask = clip_image_mask;
  placement->super.begin_tile = begin_tile;
  placement->super.end_tile = end_tile;

  // The interpreter warns of much that does no harm to what it draws (fonts,
  // operators it does not know); only this scan hears of that. What the file
  // itself lacks is met again by the final write.
  const int warnings = ctx_->warning_count();
  std::map<int, double> shown;
  try {
    ResourceWalk walk(c, scan);
    for (int i = 0, n = page_count(); i < n; ++i) {
      if (between_pages) between_pages();
      run_page(c, doc_, i, device.get(), scan, walk);
      // The store keeps each image loaded, stored bytes and all: a photo
      // book's would fill it while the images wait to be encoded.
      for (pdf_obj* reference : scan.loaded) call(c, pdf_remove_item, fz_drop_image_imp, reference);
      scan.loaded.clear();
      if (scan.lost) break;
    }
    call(c, fz_close_device, device.get());
    if (!scan.lost) {
      for (int num : images) {
        const auto found = scan.lowest_ppi.find(num);
        if (found != scan.lowest_ppi.end() && !scan.unmeasured.count(num)) shown.emplace(num, found->second);
      }
    }
  } catch (const Error&) {
    shown.clear();  // a page that cannot be run through leaves every image as it is
  }
  ctx_->forget_warnings(warnings);
  return shown;
}

}  // namespace sheafly::pdf

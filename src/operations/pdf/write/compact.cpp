// The compact save of compress: equal objects merged, objects nothing uses
// left out, every stream that only lossless filters encode deflated anew
// where that is smaller (deflate_batch.h), and the other objects packed into
// object streams.
//
// The file is written a stream at a time: each is read from the input (or
// from the spill file that holds re-encoded images) when its turn comes, so
// memory holds the document's objects and one batch of streams, never the
// output. Streams are deflated in batches on every core.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "operations/pdf/access/call.h"
#include "operations/pdf/write/deduplicate.h"
#include "operations/pdf/write/deflate_batch.h"
#include "operations/pdf/access/file_output.h"
#include "operations/pdf/access/page_object.h"
#include "operations/pdf/write/object_stream_writer.h"
#include "operations/pdf/write/reachable.h"
#include "operations/pdf/write/spilled_streams.h"

namespace sheafly::pdf {
namespace {

// Object streams are small next to the file: the highest level costs little.
constexpr int OBJECT_STREAM_LEVEL = 12;

// A page's content array may name objects that are not streams (lost in a
// damaged file: readers skip them). Written out in a sound file they would be
// errors, so they are left out; they drew nothing.
void drop_lost_content(fz_context* c, pdf_document* doc) {
  const int pages = call(c, pdf_count_pages, doc);
  for (int i = 0; i < pages; ++i) {
    const HeldObj held = page_object(c, doc, i);
    pdf_obj* page = held.get();
    pdf_obj* contents = call(c, pdf_dict_get, page, PDF_NAME(Contents));
    if (!call(c, pdf_is_array, contents)) continue;
    const int n = call(c, pdf_array_len, contents);
    HeldObj streams(c, call(c, pdf_new_array, doc, n));
    for (int k = 0; k < n; ++k) {
      pdf_obj* item = call(c, pdf_array_get, contents, k);
      if (call(c, pdf_is_stream, item)) call(c, pdf_array_push, streams.get(), item);
    }
    const int kept = call(c, pdf_array_len, streams.get());
    if (kept == n) continue;
    if (kept == 0)
      call(c, pdf_dict_del, page, PDF_NAME(Contents));
    else
      call(c, pdf_dict_put, page, PDF_NAME(Contents), streams.get());
  }
}

// Streams that pages draw. Forms and tiling patterns say so in their own
// dictionaries; a page's content does not.
std::vector<bool> page_contents(fz_context* c, pdf_document* doc) {
  std::vector<bool> marked(call(c, pdf_xref_len, doc), false);
  auto mark = [&](pdf_obj* ref) {
    const int num = pdf_to_num(c, ref);
    if (num > 0 && static_cast<std::size_t>(num) < marked.size()) marked[num] = true;
  };
  const int pages = call(c, pdf_count_pages, doc);
  for (int i = 0; i < pages; ++i) {
    const HeldObj page = page_object(c, doc, i);
    pdf_obj* contents = call(c, pdf_dict_get, page.get(), PDF_NAME(Contents));
    if (!call(c, pdf_is_array, contents)) {
      mark(contents);
      continue;
    }
    const int n = call(c, pdf_array_len, contents);
    for (int k = 0; k < n; ++k) mark(call(c, pdf_array_get, contents, k));
  }
  return marked;
}

Kind stream_kind(fz_context* c, pdf_obj* dict, bool page_content) {
  if (page_content || call(c, pdf_name_eq, call(c, pdf_dict_get, dict, PDF_NAME(Subtype)), PDF_NAME(Form)) ||
      call(c, pdf_dict_get_int, dict, PDF_NAME(PatternType)) == 1)
    return Kind::CONTENT;
  // ICC profiles and sampled functions: rows of binary numbers
  if ((call(c, pdf_dict_get, dict, PDF_NAME(N)) && !call(c, pdf_dict_get, dict, PDF_NAME(Subtype))) ||
      (call(c, pdf_dict_get, dict, PDF_NAME(FunctionType)) &&
       call(c, pdf_dict_get_int, dict, PDF_NAME(FunctionType)) == 0))
    return Kind::TABLE;
  return Kind::OTHER;
}

}  // namespace

void Document::save_compact(const std::string& path, const std::function<void(double)>& progress) {
  fz_context* c = ctx_->raw();
  const std::function<HeldBuffer(int)> load_stored = [&](int num) {
    return HeldBuffer(c, spilled_ ? spilled_->load(c, doc_, num) : call(c, pdf_load_raw_stream_number, doc_, num));
  };
  index_pages();
  merge_equal_objects(c, doc_, load_stored);
  drop_lost_content(c, doc_);
  const std::vector<bool> used = reachable(c, doc_);
  const std::vector<bool> contents = page_contents(c, doc_);

  HeldOutput out = output_to_file(c, path);
  ObjectStreamWriter writer(c, doc_, out.get(), OBJECT_STREAM_LEVEL);
  DeflateBatch batch(c, writer, load_stored);
  const std::vector<int> order = write_order(c, doc_);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int num = order[i];
    if (static_cast<std::size_t>(num) >= used.size() || !used[num]) continue;
    // An object or stream that cannot be read is left out: references to it
    // then read as null, as readers take them in the damaged input.
    HeldObj obj(c);
    HeldBuffer stored(c), content(c);
    try {
      obj = HeldObj(c, call(c, pdf_load_object, doc_, num));
      if (call(c, pdf_obj_num_is_stream, doc_, num)) {
        stored = load_stored(num);
        if (!(spilled_ && spilled_->holds(num)) && only_lossless_filters(c, obj.get())) {
          // Where MuPDF fills in damaged data, the stream stays as it was.
          const int warnings = ctx_->warning_count();
          content = HeldBuffer(c, call(c, pdf_load_stream_number, doc_, num));
          if (ctx_->warning_count() != warnings) content = HeldBuffer(c);
        }
      }
    } catch (const Error&) {
      if (!obj.get() || !stored.get()) continue;
    }
    if (content.get()) {
      const std::size_t stored_size = call(c, fz_buffer_storage, stored.get(), static_cast<unsigned char**>(nullptr));
      stored = HeldBuffer(c);  // read again if deflating does not pay
      const Kind kind = stream_kind(c, obj.get(), static_cast<std::size_t>(num) < contents.size() && contents[num]);
      batch.add(num, std::move(obj), std::move(content), stored_size, kind);
      if (batch.full()) batch.flush();
    } else if (stored.get()) {
      unsigned char* data = nullptr;
      const std::size_t size = fz_buffer_storage(c, stored.get(), &data);
      writer.add_stream(num, obj.get(), data, size);
    } else {
      writer.add_object(num, obj.get());
    }
    if (progress) progress(static_cast<double>(i + 1) / order.size());
  }
  batch.flush();
  writer.finish();
  call(c, fz_close_output, out.get());
}

void Document::save_compact_encrypted(const std::string& path, const Password& scratch_key) {
  fz_context* c = ctx_->raw();
  merge_equal_objects(c, doc_, [&](int num) { return HeldBuffer(c, call(c, pdf_load_raw_stream_number, doc_, num)); });
  drop_lost_content(c, doc_);
  pdf_write_options base = pdf_default_write_options;
  base.do_garbage = 2;  // collect and renumber; duplicates are already merged
  // Deflating is left to the final write. Content cleaning stays off: MuPDF's
  // can drop a page's fonts and images (content split across streams). The
  // input's own encryption is put back by the final write.
  base.do_encrypt = PDF_ENCRYPT_NONE;
  const ScratchEncryption opts(base, scratch_key);
  HeldOutput out = output_to_file(c, path);
  call(c, pdf_write_document, doc_, out.get(), opts.get());
  call(c, fz_close_output, out.get());
}

}  // namespace sheafly::pdf

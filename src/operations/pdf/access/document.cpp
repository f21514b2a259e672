// Opening, creating, copying pages between and saving documents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "operations/pdf/access/call.h"
#include "operations/pdf/access/file_input.h"
#include "operations/pdf/access/file_output.h"
#include "operations/pdf/access/page_object.h"
#include "operations/pdf/copy/named_destinations.h"
#include "operations/pdf/write/spilled_streams.h"

namespace sheafly::pdf {
namespace {

// Object 0 heads the free list with generation 65535. MuPDF 1.21's writer
// (without garbage collection) adds one to the generation of every free entry
// it writes, object 0's too (a new document starts it at 0, a loaded one at
// 65535): set to 65534, it comes out right.
void free_list_head_for_writing(fz_context* c, pdf_document* doc) {
  pdf_xref_entry* head = call(c, pdf_get_xref_entry_no_null, doc, 0);
  head->type = 'f';
  head->gen = 65534;
}

}  // namespace

Document::Document(Context& ctx, pdf_document* doc, FileBytes bytes, InputFile file)
    : ctx_(&ctx), doc_(doc), bytes_(std::move(bytes)), file_(std::move(file)) {}

Document::Document(Document&& other) noexcept
    : ctx_(other.ctx_),
      doc_(other.doc_),
      bytes_(std::move(other.bytes_)),
      file_(std::move(other.file_)),
      spilled_(std::move(other.spilled_)),
      named_dests_(std::move(other.named_dests_)),
      pages_indexed_(other.pages_indexed_),
      decrypted_copy_(other.decrypted_copy_) {
  other.doc_ = nullptr;
  other.pages_indexed_ = false;
}

Document::~Document() {
  named_dests_.reset();
  if (pages_indexed_) pdf_drop_page_tree(ctx_->raw(), doc_);
  pdf_drop_document(ctx_->raw(), doc_);
}

Document Document::open(Context& ctx, const std::string& path, const Password& password) {
  InputFile file = open_input_file(path);  // a file that is not there is no damage: not a pdf::Error
  fz_context* c = ctx.raw();
  // The document keeps its own reference to the stream; the file outlives both.
  HeldStream stream(c, call(c, open_descriptor_stream, fileno(file.get())));
  Document doc(ctx, call(c, pdf_open_document_with_stream, stream.get()), FileBytes{}, std::move(file));
  doc.unlock(path, password);
  return doc;
}

Document Document::open_bytes(Context& ctx, FileBytes bytes, const std::string& path,
                              const Password& password) {
  fz_context* c = ctx.raw();
  // Moving the bytes into the Document keeps them where MuPDF reads them.
  HeldStream stream(c, call(c, fz_open_memory, static_cast<const unsigned char*>(bytes.data.get()),
                            bytes.size));
  Document doc(ctx, call(c, pdf_open_document_with_stream, stream.get()), std::move(bytes));
  doc.unlock(path, password);
  return doc;
}

// A file with an empty user password opens without asking; a password given
// for a file that needs none is not used.
void Document::unlock(const std::string& path, const Password& password) {
  fz_context* c = ctx_->raw();
  if (!call(c, pdf_needs_password, doc_)) return;
  if (password.empty()) throw PasswordNeededError(path);
  if (!call(c, pdf_authenticate_password, doc_, password.c_str())) throw WrongPasswordError(path);
}

Document Document::create(Context& ctx) {
  return Document(ctx, call(ctx.raw(), pdf_create_document));
}

int Document::page_count() { return call(ctx_->raw(), pdf_count_pages, doc_); }

bool Document::was_repaired() { return call(ctx_->raw(), pdf_was_repaired, doc_) != 0; }

bool Document::is_encrypted() { return doc_->crypt != nullptr || decrypted_copy_; }

int Document::pages_in_tree() {
  fz_context* c = ctx_->raw();
  pdf_obj* root = call(c, pdf_dict_getp, call(c, pdf_trailer, doc_), "Root/Pages");
  std::vector<pdf_obj*> todo{root};  // borrowed: the document holds every node
  std::unordered_set<int> nodes;
  int pages = 0;
  while (!todo.empty()) {
    pdf_obj* node = todo.back();
    todo.pop_back();
    pdf_obj* type = call(c, pdf_dict_get, node, PDF_NAME(Type));
    if (call(c, pdf_name_eq, type, PDF_NAME(Page))) {
      ++pages;
      continue;
    }
    if (!call(c, pdf_name_eq, type, PDF_NAME(Pages))) throw Error("non-page object in page tree");
    const int num = call(c, pdf_to_num, node);  // 0 for a node written in place, which cannot loop
    if (num && !nodes.insert(num).second) throw Error("page tree node met twice");
    pdf_obj* kids = call(c, pdf_dict_get, node, PDF_NAME(Kids));
    for (int k = call(c, pdf_array_len, kids) - 1; k >= 0; --k) todo.push_back(call(c, pdf_array_get, kids, k));
  }
  return pages;
}

void Document::index_pages() {
  if (pages_indexed_) return;
  // MuPDF sizes its page map by /Count as the file states it and fills it by
  // walking the tree: with fewer pages in the tree the rest of the map would
  // be left as it was allocated, and a negative count would ask malloc for
  // nearly 2^64 bytes. Without pages there is nothing to index anyway.
  const int pages = page_count();
  if (pages > 0) {
    if (pages_in_tree() != pages) throw Error("page tree does not hold the pages it counts");
    call(ctx_->raw(), pdf_load_page_tree, doc_);
  }
  pages_indexed_ = true;
}

HeldObj page_object(fz_context* c, pdf_document* doc, int index) {
  pdf_obj* page = call(c, pdf_lookup_page_obj, doc, index);
  if (!doc->fwd_page_map) return HeldObj(c, call(c, pdf_keep_obj, page));
  const HeldObj loaded(c, page);
  return HeldObj(c, call(c, pdf_new_indirect, doc, doc->fwd_page_map[index], 0));
}

NamedDestinations& Document::named_destinations() {
  if (!named_dests_) named_dests_ = std::make_unique<NamedDestinations>();
  return *named_dests_;
}

void Document::keep_streams_in(SpillFile& file) { spilled_ = std::make_unique<SpilledStreams>(file); }

void Document::stop_spilling() {
  if (spilled_) spilled_->stop_taking();
}

void Document::store_stream(int num, const unsigned char* data, std::size_t size) {
  fz_context* c = ctx_->raw();
  if (spilled_ && spilled_->taking()) {
    spilled_->store(c, doc_, num, data, size);
    return;
  }
  HeldObj ref(c, call(c, pdf_new_indirect, doc_, num, 0));
  HeldBuffer stream(c, call(c, fz_new_buffer_from_copied_data, data, size));
  call(c, pdf_update_stream, doc_, ref.get(), stream.get(), 1);
}

void Document::save(const std::string& path, const Password& scratch_key) {
  fz_context* c = ctx_->raw();
  // MuPDF's writer knows only the streams it holds itself.
  if (spilled_) {
    spilled_->restore_all(c, doc_);
    spilled_.reset();
  }
  const ScratchEncryption opts(pdf_default_write_options, scratch_key);
  HeldOutput out = output_to_file(c, path);
  free_list_head_for_writing(c, doc_);
  call(c, pdf_write_document, doc_, out.get(), opts.get());
  call(c, fz_close_output, out.get());
}

}  // namespace sheafly::pdf

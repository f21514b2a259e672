/*
 * Appends a stream's bytes to the spill file, notes the piece under its object number and gives
 * the document an empty buffer instead. Loading looks for a piece first and falls back to MuPDF.
 * Restoring loads each piece and puts it back before forgetting it.
 */
#include "operations/pdf/write/spilled_streams.h"

#include <algorithm>
#include <utility>

namespace sheafly::pdf {
namespace {

void set_stream(fz_context* c, pdf_document* doc, int num, fz_buffer* bytes) {
  HeldObj ref(c, call(c, pdf_new_indirect, doc, num, 0));
  call(c, pdf_update_stream, doc, ref.get(), bytes, 1);
}

}  // namespace

void SpilledStreams::store(fz_context* c, pdf_document* doc, int num, const unsigned char* data,
                           std::size_t size) {
  // Append comes first: from store_new, `data` points into the buffer that set_stream replaces.
  const SpillFile::Piece piece = file_.append(data, size);
  HeldBuffer empty(c, call(c, fz_new_buffer, static_cast<size_t>(1)));
  set_stream(c, doc, num, empty.get());
  pieces_[num] = piece;
  HeldObj ref(c, call(c, pdf_new_indirect, doc, num, 0));
  // The update set /Length to the empty buffer's 0; the real size goes back here.
  call(c, pdf_dict_put_int, ref.get(), PDF_NAME(Length), static_cast<int64_t>(size));
}

void SpilledStreams::store_new(fz_context* c, pdf_document* doc) {
  if (!taking_) return;
  const int count = call(c, pdf_xref_len, doc);
  // With the mark at 1 and 50 entries this visits 1 to 49; a later call with 60 visits 50 to 59.
  for (int num = std::exchange(looked_at_, std::max(looked_at_, count)); num < count; ++num) {
    // A new object's stream is the buffer MuPDF holds, read here in place.
    const pdf_xref_entry* entry = call(c, pdf_get_xref_entry_no_null, doc, num);
    // A held stream's buffer is the empty one, and storing that would overwrite the piece with the
    // real bytes.
    if (holds(num) || !entry->stm_buf) continue;
    unsigned char* data = nullptr;
    const std::size_t size = fz_buffer_storage(c, entry->stm_buf, &data);
    store(c, doc, num, data, size);
  }
}

void SpilledStreams::restore_all(fz_context* c, pdf_document* doc) {
  for (auto it = pieces_.begin(); it != pieces_.end(); it = pieces_.erase(it)) {
    HeldBuffer bytes(c, load(c, doc, it->first));
    set_stream(c, doc, it->first, bytes.get());
  }
}

fz_buffer* SpilledStreams::load(fz_context* c, pdf_document* doc, int num) const {
  const auto found = pieces_.find(num);
  if (found == pieces_.end()) return call(c, pdf_load_raw_stream_number, doc, num);
  HeldBuffer bytes(c, call(c, fz_new_buffer, found->second.size + 1));
  file_.read(found->second, bytes.get()->data);
  bytes.get()->len = found->second.size;
  return bytes.release();
}

}  // namespace sheafly::pdf

// Streams of a document kept in a spill file instead of memory: images that
// compress re-encoded, and the streams merge copied from its inputs. MuPDF
// keeps an empty stream in their place, so the document still knows them as
// streams; our writers take their bytes from here. Private to this folder.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "operations/output/spill_file.h"
#include "operations/pdf/access/call.h"

namespace sheafly::pdf {

class SpilledStreams {
 public:
  explicit SpilledStreams(SpillFile& file) : file_(file) {}

  /// Stores `size` bytes, still encoded, as the stream of `num`; MuPDF is
  /// left an empty stream with the same dictionary.
  void store(fz_context* c, pdf_document* doc, int num, const unsigned char* data, std::size_t size);
  /// Moves the streams of the objects made since the last call (all, the
  /// first time) from MuPDF's memory into the file.
  void store_new(fz_context* c, pdf_document* doc);
  /// Gives MuPDF every stream back, for its own writer.
  void restore_all(fz_context* c, pdf_document* doc);

  bool holds(int num) const { return pieces_.count(num) != 0; }
  /// Whether streams given from now on go into the file.
  bool taking() const { return taking_; }
  void stop_taking() { taking_ = false; }
  /// The stream of `num` still encoded, as a save writes it: from the file,
  /// or as MuPDF holds it (decrypted). A new reference.
  fz_buffer* load(fz_context* c, pdf_document* doc, int num) const;

 private:
  SpillFile& file_;
  std::unordered_map<int, SpillFile::Piece> pieces_;
  int looked_at_ = 1;  // store_new has seen the objects below this number
  bool taking_ = true;
};

}  // namespace sheafly::pdf

// Writing a PDF with object streams, which MuPDF 1.21's writer cannot do:
// every object that is not a stream goes into a deflated object stream, and a
// cross-reference stream replaces the xref table. On documents of many small
// objects (fonts, links, annotations, page dictionaries) this takes a fifth
// or more off the file. Streams are written as they are handed over, one at a
// time, so the output never sits in memory. Objects are printed by
// object_text.h into object streams of about 128 KB, which a pool of workers
// deflates while the next ones fill; they are written in order. Private to
// this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "operations/pdf/access/call.h"
#include "operations/work_pool.h"

namespace sheafly::pdf {

class ObjectStreamWriter {
 public:
  /// Writes objects of `doc` (their numbers kept, all of generation 0, as
  /// every reference then says) to `out`, object streams deflated at
  /// libdeflate's `deflate_level` (after the first few megabytes of them at 9
  /// at most). Only an unencrypted document's objects, or an
  /// encrypted one's as MuPDF decrypted them, are written.
  /// `threads`: the workers that deflate; none for a small document, whose
  /// object streams are then deflated on the calling thread.
  ObjectStreamWriter(fz_context* c, pdf_document* doc, fz_output* out, int deflate_level,
                     unsigned threads = WorkPool::default_threads());
  ~ObjectStreamWriter();
  ObjectStreamWriter(const ObjectStreamWriter&) = delete;
  ObjectStreamWriter& operator=(const ObjectStreamWriter&) = delete;

  /// Object `num`, not a stream, into the object stream being filled.
  void add_object(int num, pdf_obj* obj);
  /// Stream `num` with `dict` (its /Length set to `size` on the way out) and
  /// the `size` bytes of `data` as stored.
  void add_stream(int num, pdf_obj* dict, const unsigned char* data, std::size_t size);
  /// Ends the object stream being filled: the objects added next start another.
  void end_object_stream() { queue_object_stream(); }
  /// The last object streams, and the cross-reference stream with the
  /// trailer's /Root, /Info and /ID; the output is then complete.
  void finish();
  /// The writer's workers, for others of the same write to share (their
  /// threads keep the compressors they made).
  WorkPool& pool() { return pool_; }

 private:
  struct XrefEntry {
    int type = 0;  // 0 free, 1 at an offset, 2 inside an object stream
    std::uint64_t field2 = 0;
    std::uint64_t field3 = 0;
  };
  struct ObjectStream;

  std::uint64_t offset();
  void text(const std::string& s);
  void queue_object_stream();
  void write_next_object_stream();
  int new_object();
  void write_xref_stream();

  fz_context* c_;
  pdf_document* doc_;
  fz_output* out_;
  const int level_;
  std::vector<XrefEntry> xref_;
  std::size_t text_queued_ = 0;  // object text handed to the workers so far
  std::unique_ptr<ObjectStream> filling_;
  std::deque<std::unique_ptr<ObjectStream>> deflating_;
  // Last, so that its threads are joined before what they work on goes.
  WorkPool pool_;
};

/// The order to hand a document's objects to the writer in: the catalog, the
/// page tree (each node before its kids, in page order), then the rest by
/// kind (/Type and /Subtype, or the first keys of a dictionary without them)
/// and by number within a kind. Opening the file and finding its pages then
/// parses only its first object streams, and objects alike sit together,
/// which deflates their object streams smaller. Every object number of the
/// document is listed once.
std::vector<int> write_order(fz_context* c, pdf_document* doc);

}  // namespace sheafly::pdf

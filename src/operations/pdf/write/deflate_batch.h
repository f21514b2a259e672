// The compact save's deflating of streams: their content collected in
// batches, deflated anew on the writer's workers (content streams and CMaps written
// tighter first, tables under a PNG predictor where that is smaller still;
// stream_coding.h), then handed to the object-stream writer in order, the
// stored bytes where deflating anew does not pay. Private to this folder, but
// for only_lossless_filters, which compress's image rules ask too.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "operations/pdf/access/call.h"
#include "operations/pdf/write/object_stream_writer.h"

struct libdeflate_compressor;

namespace sheafly::pdf {

/// Whether undoing every filter of the stream `dict` gives its content exactly
/// (no filter at all included): the streams the final write deflates anew.
bool only_lossless_filters(fz_context* c, pdf_obj* dict);

// What a stream holds, as far as its coding goes.
enum class Kind { OTHER, CONTENT, TABLE };

// Streams whose content is deflated anew, collected until the batch is large
// enough to share between the workers, then written in order.
class DeflateBatch {
 public:
  DeflateBatch(fz_context* c, ObjectStreamWriter& writer, const std::function<HeldBuffer(int)>& load_stored)
      : c_(c), writer_(writer), load_stored_(load_stored) {}

  bool full() const;
  void add(int num, HeldObj dict, HeldBuffer content, std::size_t stored_size, Kind kind);
  void flush();

 private:
  struct Job {
    int num;
    HeldObj dict;
    HeldBuffer content;
    // The content's bytes, taken on the operation's thread: the workers read
    // them without touching MuPDF, whose context belongs to that thread.
    const unsigned char* data;
    std::size_t size;
    std::size_t stored_size;
    Kind kind;
    bool large_image;
    std::vector<unsigned char> deflated;  // empty when it does not pay
    int colors, columns;                  // of the PNG predictor under the deflate, if any
  };

  void deflate_on_workers(int level);
  static void predict(Job& job, const unsigned char* data, std::size_t size, libdeflate_compressor* compressor,
                      libdeflate_compressor* trial);

  fz_context* c_;
  ObjectStreamWriter& writer_;
  const std::function<HeldBuffer(int)>& load_stored_;
  std::vector<Job> jobs_;
  std::size_t bytes_ = 0;
  std::size_t done_bytes_ = 0;
};

}  // namespace sheafly::pdf

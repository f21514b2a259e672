// One image of compress's image pass: what the calling thread prepares from
// the document, and what a worker makes of it. Private to the image pass.
#pragma once

#include <cstddef>
#include <future>
#include <optional>
#include <vector>

#include "operations/pdf/engine.h"
#include "operations/progress.h"

namespace sheafly {

/// One image of the list: prepared on the calling thread, encoded by a worker.
struct ImageJob {
  int num = 0;
  std::size_t stored_size = 0;
  // Only its JPEG coded anew, losslessly: a JPEG too small or too odd to
  // re-encode, or a mask.
  bool rewrite_only = false;
  bool samples_are_content = false;  // deflated anew, its samples are its lossless form
  // What the worker decodes: the stored bytes when they can be decoded without
  // MuPDF, else the image as MuPDF loaded it; neither when it is skipped.
  pdf::ImageInfo::Plain plain = pdf::ImageInfo::Plain::none;
  pdf::StoredBytes stored;
  int components = 0;  // of the samples; set by the worker when the image names no colour space
  int predictor = 1;
  std::optional<pdf::Image> image;
  bool skipped = true;
  std::future<void> encoded;        // valid once it is handed to a worker
  std::vector<unsigned char> jpeg;  // empty when decoding or encoding failed
  std::vector<unsigned char> lossless;  // a smaller rewrite of the stored JPEG, or empty
  // The smallest the final write can store the image without loss: a JPEG
  // must come in under this to replace it.
  std::size_t lossless_size = 0;
  int width = 0;
  int height = 0;
  std::size_t decode_bytes = 0;  // what decoding it is expected to hold
  // Shrunk to this size before it is encoded (0: kept at its size), when the
  // pages show it far sharper than print needs; its soft mask (`soft_mask`,
  // 0: none) is shrunk alike and kept lossless, deflated.
  int target_width = 0;
  int target_height = 0;
  int soft_mask = 0;
  std::optional<pdf::Image> mask_image;
  std::vector<unsigned char> mask_deflated;
  bool jpeg_shrunk = false;  // `jpeg` is of the target size
  // Shrunk graphics that no JPEG keeps clean: their samples deflated, to be
  // weighed against a JPEG of the image at its own size.
  std::vector<unsigned char> flate;
  // An earlier image of the list that this one repeats (0: none): it is not
  // encoded, but takes what the earlier one became.
  int repeats = 0;
  // The job's stop, seen between codings and inside them, between bands of
  // rows: a stopped job's image is left as it is (its jpeg empty).
  const StopToken* stop = nullptr;
};

/// Runs on a worker, with a MuPDF context of its own for an image only MuPDF
/// decodes: the JPEG its kind takes (compress_image_job.cpp), and a smaller lossless
/// rewrite of its stored JPEG where that may win. Any failure, and a stop,
/// leave job.jpeg empty: the image then stays as it is.
void encode_image(ImageJob& job);

}  // namespace sheafly

#include "operations/pdf/write/deflate_batch.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "operations/codecs/deflate_levels.h"
#include "operations/codecs/lossless_filters.h"
#include "operations/codecs/thread_compressor.h"
#include "operations/pdf/write/stream_coding.h"

namespace sheafly::pdf {
namespace {

// Predictor forms of a table are compared at this quicker level; the chosen
// one is then deflated as the others are.
constexpr int TRIAL_LEVEL = 6;

// A large stream is deflated at a quick level first: the highest level makes
// it a few percent smaller than that (4-8 % on photographs, which take it up
// to a second each), never a fifth, so one that the quick level leaves a
// quarter larger than its stored bytes (an image stored under a PNG
// predictor) stays as it is without the slow try.
constexpr std::size_t QUICK_TEST_BYTES = std::size_t{1} << 20;
constexpr int QUICK_TEST_LEVEL = 6;
// A large image is deflated at level 10: 2-4 % larger than at the highest
// level, in a quarter of the time. One libdeflate call cannot be stopped, and
// at the highest level a photograph's or a large drawing's takes up to a
// second.
constexpr int LARGE_IMAGE_LEVEL = 10;

// The zlib stream of `data` if it is shorter than `limit` bytes, else nothing.
std::vector<unsigned char> deflate_below(libdeflate_compressor* compressor, const unsigned char* data,
                                         std::size_t size, std::size_t limit) {
  std::vector<unsigned char> out(std::min(limit - 1, libdeflate_zlib_compress_bound(compressor, size)));
  out.resize(libdeflate_zlib_compress(compressor, data, size, out.data(), out.size()));
  return out;
}

}  // namespace

bool only_lossless_filters(fz_context* c, pdf_obj* dict) {
  pdf_obj* filter = call(c, pdf_dict_get, dict, PDF_NAME(Filter));
  if (!call(c, pdf_is_array, filter))
    return !filter || call(c, pdf_is_null, filter) || is_lossless_filter(call(c, pdf_to_name, filter));
  const int n = call(c, pdf_array_len, filter);
  for (int i = 0; i < n; ++i)
    if (!is_lossless_filter(call(c, pdf_to_name, call(c, pdf_array_get, filter, i)))) return false;
  return true;
}

bool DeflateBatch::full() const { return bytes_ >= DEFLATE_BATCH_BYTES; }

void DeflateBatch::add(int num, HeldObj dict, HeldBuffer content, std::size_t stored_size, Kind kind) {
  unsigned char* data = nullptr;
  const std::size_t size = call(c_, fz_buffer_storage, content.get(), &data);
  const bool large_image = size >= QUICK_TEST_BYTES &&
                           call(c_, pdf_name_eq, call(c_, pdf_dict_get, dict.get(), PDF_NAME(Subtype)),
                                PDF_NAME(Image));
  bytes_ += size;
  jobs_.push_back({num, std::move(dict), std::move(content), data, size, stored_size, kind, large_image, {}, 0, 0});
}

void DeflateBatch::flush() {
  if (jobs_.empty()) return;
  deflate_on_workers(final_deflate_level(done_bytes_));
  done_bytes_ += bytes_;
  for (Job& job : jobs_) {
    if (!job.deflated.empty()) {
      HeldObj dict(c_, call(c_, pdf_copy_dict, job.dict.get()));
      call(c_, pdf_dict_put, dict.get(), PDF_NAME(Filter), PDF_NAME(FlateDecode));
      call(c_, pdf_dict_del, dict.get(), PDF_NAME(DecodeParms));
      if (job.colors) {
        pdf_obj* parms = call(c_, pdf_dict_put_dict, dict.get(), PDF_NAME(DecodeParms), 4);
        call(c_, pdf_dict_put_int, parms, PDF_NAME(Predictor), 15);
        call(c_, pdf_dict_put_int, parms, PDF_NAME(Colors), job.colors);
        call(c_, pdf_dict_put_int, parms, PDF_NAME(BitsPerComponent), 8);
        call(c_, pdf_dict_put_int, parms, PDF_NAME(Columns), job.columns);
      }
      writer_.add_stream(job.num, dict.get(), job.deflated.data(), job.deflated.size());
    } else {
      job.content = HeldBuffer(c_);  // not held beside the stored bytes
      HeldBuffer stored = load_stored_(job.num);
      unsigned char* data = nullptr;
      const std::size_t size = fz_buffer_storage(c_, stored.get(), &data);
      writer_.add_stream(job.num, job.dict.get(), data, size);
    }
  }
  jobs_.clear();
  bytes_ = 0;
}

// The table's predictor form that deflates smallest, where it beats the
// plain deflate (or the stored bytes).
void DeflateBatch::predict(Job& job, const unsigned char* data, std::size_t size, libdeflate_compressor* compressor,
                           libdeflate_compressor* trial) {
  const std::vector<PredictedRows> forms = predicted_forms(data, size);
  const PredictedRows* best = nullptr;
  std::size_t best_size = 0;
  for (const PredictedRows& form : forms) {
    const std::size_t s = deflate_below(trial, form.bytes.data(), form.bytes.size(), SIZE_MAX).size();
    if (s && (!best || s < best_size)) best = &form, best_size = s;
  }
  if (!best) return;
  const std::size_t limit = job.deflated.empty() ? job.stored_size : job.deflated.size();
  std::vector<unsigned char> predicted = deflate_below(compressor, best->bytes.data(), best->bytes.size(), limit);
  if (predicted.empty()) return;
  job.deflated = std::move(predicted);
  job.colors = best->colors;
  job.columns = best->columns;
}

// Only a result smaller than the stream as stored is of use: the output
// buffer is no larger, whatever the content's size.
void DeflateBatch::deflate_on_workers(int level) {
  std::atomic<std::size_t> next{0};
  writer_.pool().run_in_parallel([&] {
    for (std::size_t i; (i = next++) < jobs_.size();) {
      Job& job = jobs_[i];
      if (job.stored_size <= 1) continue;
      const unsigned char* data = job.data;
      std::size_t size = job.size;
      std::optional<std::string> tighter;
      const std::string_view text(reinterpret_cast<const char*>(data), size);
      if ((job.kind == Kind::CONTENT || (job.kind == Kind::OTHER && is_cmap(text))) &&
          (tighter = tighter_content(text))) {
        data = reinterpret_cast<const unsigned char*>(tighter->data());
        size = tighter->size();
      }
      int job_level = level;
      if (size >= QUICK_TEST_BYTES && job.kind != Kind::TABLE) {
        libdeflate_compressor* quick = thread_compressor(QUICK_TEST_LEVEL);
        if (!quick) continue;  // the stream stays as it is
        const std::size_t quick_size =
            deflate_below(quick, data, size, job.stored_size + job.stored_size / 4 + 1).size();
        if (quick_size == 0) continue;
        if (job.large_image) job_level = std::min(level, LARGE_IMAGE_LEVEL);
      }
      libdeflate_compressor* compressor = thread_compressor(job_level);
      if (!compressor) continue;  // the stream stays as it is
      job.deflated = deflate_below(compressor, data, size, job.stored_size);
      if (job.kind != Kind::TABLE) continue;
      if (libdeflate_compressor* trial = thread_compressor(TRIAL_LEVEL)) predict(job, data, size, compressor, trial);
    }
  });
}

}  // namespace sheafly::pdf

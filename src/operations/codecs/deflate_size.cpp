#include "operations/codecs/deflate_size.h"

#include <libdeflate.h>

#include <memory>

#include "operations/memory/scratch_buffer.h"

namespace sheafly {
namespace {

// The fastest level first: samples it cannot bring under four times the limit
// the highest level does not bring under the limit either (it gains a few
// tens of percent on it, never a factor of four, on images). Only what is
// left goes through the slow level.
constexpr int QUICK_LEVEL = 1;
constexpr int FINAL_LEVEL = 12;
constexpr std::size_t QUICK_FACTOR = 4;
// Deflated, the first half of the samples is no larger than the whole: a
// photograph whose first half already fails the quick test is settled at half
// its cost, and only an image that may pass pays for the whole.
constexpr std::size_t HALF_TEST_BYTES = std::size_t{256} << 10;

// The compressed size when it fits in `room` bytes, else 0.
std::size_t deflated_within(const unsigned char* data, std::size_t size, int level, std::size_t room) {
  thread_local ScratchBuffer out;
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (!compressor || room == 0) return 0;
  return libdeflate_zlib_compress(compressor.get(), data, size, out.at_least(room), room);
}

}  // namespace

bool deflates_below(const unsigned char* data, std::size_t size, std::size_t limit) {
  if (limit <= 1) return false;
  if (size >= HALF_TEST_BYTES && deflated_within(data, size / 2, QUICK_LEVEL, limit * QUICK_FACTOR) == 0) return false;
  if (deflated_within(data, size, QUICK_LEVEL, limit * QUICK_FACTOR) == 0) return false;
  return deflated_within(data, size, FINAL_LEVEL, limit - 1) != 0;
}

}  // namespace sheafly

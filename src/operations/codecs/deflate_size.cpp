#include "operations/codecs/deflate_size.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "operations/memory/scratch_buffer.h"
#include "operations/progress.h"

namespace sheafly {
namespace {

// The fastest level first: samples it cannot bring under four times the limit
// the highest level does not bring under the limit either (it gains a few
// tens of percent on it, never a factor of four, on images). Only what is
// left goes through the slow level.
constexpr int QUICK_LEVEL = 1;
constexpr int FINAL_LEVEL = 12;
constexpr std::size_t QUICK_FACTOR = 4;
// The quick level goes a piece at a time, and stops once the pieces come to
// more than it may: a photograph is settled after its first piece or two.
// Deflate looks back 32 KB at most, so pieces this large deflate to what the
// whole does, give or take a few hundred bytes each.
constexpr std::size_t QUICK_PIECE_BYTES = std::size_t{512} << 10;

using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

Compressor compressor_at(int level) { return {libdeflate_alloc_compressor(level), libdeflate_free_compressor}; }

// Whether the quick level brings the samples under `room` bytes.
bool quickly_within(const unsigned char* data, std::size_t size, std::size_t room, unsigned char* out,
                    const StopToken* stop) {
  const Compressor compressor = compressor_at(QUICK_LEVEL);
  if (!compressor) return false;
  for (std::size_t at = 0; at < size;) {
    if (stop) stop->check();
    const std::size_t piece = std::min(QUICK_PIECE_BYTES, size - at);
    const std::size_t written = libdeflate_zlib_compress(compressor.get(), data + at, piece, out, room);
    if (written == 0) return false;
    room -= written;
    at += piece;
  }
  return true;
}

}  // namespace

bool deflates_below(const unsigned char* data, std::size_t size, std::size_t limit, const StopToken* stop) {
  if (limit <= 1) return false;
  thread_local ScratchBuffer out;
  const std::size_t quick_room = limit * QUICK_FACTOR;
  if (!quickly_within(data, size, quick_room, out.at_least(quick_room), stop)) return false;
  if (stop) stop->check();
  const Compressor compressor = compressor_at(FINAL_LEVEL);
  return compressor && libdeflate_zlib_compress(compressor.get(), data, size, out.at_least(limit - 1), limit - 1) != 0;
}

}  // namespace sheafly

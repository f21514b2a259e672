// How small the final write's Flate would make an image's samples: the
// measure a JPEG must beat before an image is made lossy.
#pragma once

#include <cstddef>

namespace sheafly {

class StopToken;

/// Whether `size` bytes deflated as the final write deflates them (libdeflate
/// at its highest level) come to fewer than `limit` bytes. Throws JobStopped
/// between pieces once `stop` (if any) is asked for.
bool deflates_below(const unsigned char* data, std::size_t size, std::size_t limit,
                    const StopToken* stop = nullptr);

}  // namespace sheafly

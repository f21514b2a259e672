// Shrinking an image by area averaging: each new pixel is the mean of the
// source pixels it covers, partly covered ones by their share. For the large
// reductions compress makes (well beyond 1.5 times) it keeps detail as far as
// the new size can, without the ringing of sharper filters.
#pragma once

#include <vector>

namespace sheafly {

class StopToken;

/// `width` x `height` pixels of `components` 8-bit samples (rows `stride`
/// bytes apart) shrunk to `new_width` x `new_height` (no larger than the
/// source), as rows of new_width * components bytes. Throws JobStopped
/// between rows once `stop` (if any) is asked for.
std::vector<unsigned char> area_average(const unsigned char* samples, int width, int height, int stride,
                                        int components, int new_width, int new_height,
                                        const StopToken* stop = nullptr);

}  // namespace sheafly

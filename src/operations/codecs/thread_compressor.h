// libdeflate compressors kept by the thread that uses them, for the final
// write's workers. Its highest levels (10 to 12) take 4.5 MB each, so a
// thread keeps one of those at a time, replaced when another of them is
// asked for, besides one of each quicker level it has used. They go with the
// thread.
#pragma once

struct libdeflate_compressor;

namespace sheafly {

/// The calling thread's compressor for `level`, or null when libdeflate
/// cannot make one. Valid until the thread asks for another level from 10 to
/// 12 (when this is one of those), or ends.
libdeflate_compressor* thread_compressor(int level);

}  // namespace sheafly

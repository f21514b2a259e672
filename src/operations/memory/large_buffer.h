// Memory for buffers of many megabytes (whole input files, decoded images).
// Asked of the kernel in 2 MB pages where it allows: filling such a buffer then
// costs a dozen page faults instead of one per 4 KB page, and on a virtual
// machine each fault is dear (reading a 25 MB file took 80 ms instead of 10).
#pragma once

#include <cstddef>
#include <memory>

namespace sheafly {

struct LargeBufferRelease {
  std::size_t mapped_size = 0;  // 0: allocated with new[]
  void operator()(unsigned char* data) const;
};

using LargeBuffer = std::unique_ptr<unsigned char[], LargeBufferRelease>;

/// `size` bytes, contents undefined. Throws std::bad_alloc.
LargeBuffer allocate_large_buffer(std::size_t size);

/// Lets malloc keep freed blocks of up to 32 MB for reuse instead of handing
/// each back to the kernel at once (the image codecs allocate and free such
/// blocks for every image; getting the memory again costs page faults, which
/// stall the other encoder threads), and lays the calling thread's heap out in
/// 2 MB pages. For the start of a program, on its main thread.
void keep_freed_memory();
/// Hands what malloc kept back to the kernel: for a long-running program
/// after each job.
void return_freed_memory();

}  // namespace sheafly

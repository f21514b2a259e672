// A buffer a thread keeps while it works on one image: decoding and encoding
// an image take several buffers of tens of megabytes, asked for again at each
// step. Between images they are given back (release_all), so that what the
// threads hold stays within what the jobs running on them declared.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "operations/memory/large_buffer.h"

namespace sheafly {

class ScratchBuffer {
 public:
  ScratchBuffer() { buffers().push_back(this); }
  ~ScratchBuffer() {
    auto& all = buffers();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  /// At least `size` bytes, contents undefined; valid until the next call.
  unsigned char* at_least(std::size_t size) {
    if (capacity_ < size) {
      data_.reset();  // the old one goes first: both at once may not fit
      data_ = allocate_large_buffer(size);
      capacity_ = size;
    }
    return data_.get();
  }

  /// Frees every scratch buffer of the calling thread.
  static void release_all() {
    for (ScratchBuffer* buffer : buffers()) {
      buffer->data_.reset();
      buffer->capacity_ = 0;
    }
  }

 private:
  // Made inside the first buffer's constructor, so it outlives every buffer
  // of the thread.
  static std::vector<ScratchBuffer*>& buffers() {
    thread_local std::vector<ScratchBuffer*> all;
    return all;
  }

  LargeBuffer data_;
  std::size_t capacity_ = 0;
};

}  // namespace sheafly

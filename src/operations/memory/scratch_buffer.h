// A buffer kept by a thread for the next image. Decoded images need tens of
// megabytes; a fresh buffer each time would be zeroed and faulted in again.
#pragma once

#include <cstddef>

#include "operations/memory/large_buffer.h"

namespace sheafly {

class ScratchBuffer {
 public:
  /// At least `size` bytes, contents undefined; valid until the next call.
  unsigned char* at_least(std::size_t size) {
    if (capacity_ < size) {
      data_.reset();  // the old one goes first: both at once may not fit
      data_ = allocate_large_buffer(size);
      capacity_ = size;
    }
    return data_.get();
  }

 private:
  LargeBuffer data_;
  std::size_t capacity_ = 0;
};

}  // namespace sheafly

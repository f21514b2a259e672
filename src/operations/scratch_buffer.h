// A buffer kept by a thread for the next image. Decoded images need tens of
// megabytes; a fresh buffer each time would be zeroed and faulted in again.
#pragma once

#include <cstddef>
#include <memory>

namespace sheafly {

class ScratchBuffer {
 public:
  /// At least `size` bytes, contents undefined; valid until the next call.
  unsigned char* at_least(std::size_t size) {
    if (capacity_ < size) {
      data_ = std::make_unique_for_overwrite<unsigned char[]>(size);
      capacity_ = size;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t capacity_ = 0;
};

}  // namespace sheafly

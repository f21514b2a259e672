// libFuzzer entry; FUZZ_OP picks the operation at build time (0 merge, 1 split, 2 compress).
#include "fuzz/fuzz_operation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sheafly::fuzz::run_one(static_cast<sheafly::fuzz::Op>(FUZZ_OP), data, size);
  return 0;
}

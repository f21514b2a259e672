// Shared by the libFuzzer targets and the replay of kept findings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sheafly::fuzz {

enum class Op { merge, split, compress };

/// Runs `op` on the bytes as an input file. Returns normally when the
/// operation succeeded or failed with an OperationError and left no temporary
/// file; anything else ends the process (which is what the fuzzer looks for).
void run_one(Op op, const std::uint8_t* data, std::size_t size);

}  // namespace sheafly::fuzz

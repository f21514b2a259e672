// The spill file behind the streams a job sets aside: pieces on either side of
// its 1 MB buffer and of the size it reads without its window, each read back
// as it was, whether still in the buffer or long written out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "operations/output/spill_file.h"
#include "support/test_tools.h"

namespace sheafly {
namespace {

using namespace test;

constexpr std::size_t MB = std::size_t{1} << 20;  // the file's buffer

std::vector<unsigned char> piece_bytes(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (unsigned char& b : bytes) b = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 23);
  return bytes;
}

TEST(SpillFile, PiecesAroundItsBufferReadBackAsTheyWere) {
  const std::size_t sizes[] = {1,      MB - 1,     1,          0,  MB,      3,           MB + 1,
                               MB / 4 - 1, MB / 4, MB / 4 + 1, 2,  MB - 2,  5,           2 * MB + 7};
  TempDir dir;
  SpillFile file(dir.path());
  std::vector<std::vector<unsigned char>> kept;
  std::vector<SpillFile::Piece> pieces;
  std::uint64_t end = 0;
  auto read_back = [&](std::size_t i) {
    std::vector<unsigned char> out(pieces[i].size);
    file.read(pieces[i], out.data());
    return out == kept[i];
  };
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    kept.push_back(piece_bytes(sizes[i], static_cast<unsigned>(i)));
    pieces.push_back(file.append(kept[i].data(), kept[i].size()));
    EXPECT_EQ(pieces[i].offset, end);  // laid end to end
    EXPECT_EQ(pieces[i].size, sizes[i]);
    end += sizes[i];
    // The newest piece may still be in the buffer; the first is long written.
    EXPECT_TRUE(read_back(i)) << "piece " << i << " of " << sizes[i] << " bytes, just appended";
    EXPECT_TRUE(read_back(0)) << "the first piece after piece " << i;
  }
  for (std::size_t i = std::size(sizes); i-- > 0;)
    EXPECT_TRUE(read_back(i)) << "piece " << i << " of " << sizes[i] << " bytes, read last";
  for (std::size_t i = 0; i < std::size(sizes); ++i)
    EXPECT_TRUE(read_back(i)) << "piece " << i << " of " << sizes[i] << " bytes, in order";
}

}  // namespace
}  // namespace sheafly

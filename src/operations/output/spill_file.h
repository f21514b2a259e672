// Bytes a job sets aside until its final write, kept on disk rather than in
// memory: a photo book's re-encoded images would otherwise stay in memory
// until the end. The file is made in the output folder (not /tmp, often
// memory itself) and has no name from the start, so it never shows and is
// gone with the job however that ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sheafly {

class SpillFile {
 public:
  struct Piece {
    std::uint64_t offset = 0;
    std::size_t size = 0;
  };

  /// Throws OutputError naming the folder when `dir` takes no file.
  explicit SpillFile(const std::string& dir);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  /// Adds `size` bytes at the end; throws OutputError on a failed write.
  Piece append(const unsigned char* data, std::size_t size);
  /// Reads `piece` into `out` (piece.size bytes); throws OutputError.
  void read(const Piece& piece, unsigned char* out);

 private:
  // Documents have thousands of small streams, stored and read back in about
  // the same order: both go through a buffer rather than a system call each.
  static constexpr std::size_t BUFFER = std::size_t{1} << 20;
  void flush();
  void write_at(std::uint64_t offset, const unsigned char* data, std::size_t size);
  void read_at(std::uint64_t offset, unsigned char* out, std::size_t size);

  int fd_;
  std::string dir_;  // for messages
  std::uint64_t written_ = 0;  // bytes in the file; those after it wait in `pending_`
  std::vector<unsigned char> pending_;
  std::uint64_t window_start_ = 0;  // where `window_` was read from
  std::vector<unsigned char> window_;
};

}  // namespace sheafly

/*
 * Keeps an append-only file with a buffer on each side. Appended bytes gather in memory and go to
 * disk in large writes, and small reads are served from a window loaded at the piece last missed.
 * A Piece's offset counts the unwritten bytes too, so it stays valid whether or not its data has
 * reached the file; reading flushes first when it has not.
 */
#include "operations/output/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>

#include "operations/error.h"
#include "operations/failure_texts.h"
#include "operations/output/output_file.h"

namespace sheafly {
namespace {

// The spill file lies in the output folder: its failures are the output's.
[[noreturn]] void fail(int err, const std::string& dir) {
  throw OutputError(err, output_failure_text(err, "", dir.empty() ? std::string(".") : dir));
}

// O_TMPFILE where the file system has it; else a named file, unlinked at once.
int open_nameless(const std::string& dir) {
  const std::string folder = dir.empty() ? std::string(".") : dir;
  // Any failure here leads to the named file; if the folder takes no file at all, that attempt
  // fails too and supplies the error.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = folder + "/.sheafly-XXXXXX.spill";
  fd = mkostemps(pattern.data(), 6, O_CLOEXEC);
  if (fd < 0) fail(errno, folder);
  // The open descriptor keeps the data reachable until it is closed.
  unlink(pattern.c_str());
  return fd;
}

}  // namespace

SpillFile::SpillFile(const std::string& dir) : fd_(open_nameless(dir)), dir_(dir) {}

SpillFile::~SpillFile() { ::close(fd_); }

SpillFile::Piece SpillFile::append(const unsigned char* data, std::size_t size) {
  // Taken before any flush, which moves bytes from `pending_` to `written_` but leaves their sum
  // alone.
  const Piece piece{written_ + pending_.size(), size};
  if (pending_.size() + size > BUFFER) flush();
  if (size >= BUFFER) {
    // `pending_` is empty here: with anything in it, a piece this large would have caused the
    // flush above. So `written_` is the true end.
    write_at(written_, data, size);
    written_ += size;
  } else {
    pending_.insert(pending_.end(), data, data + size);
  }
  return piece;
}

void SpillFile::read(const Piece& piece, unsigned char* out) {
  if (piece.size == 0) return;  // an empty stream: there may be no window to copy from
  if (piece.offset + piece.size > written_) flush();
  // Pieces of 256 KiB or more go straight to the caller and leave the window as it was.
  if (piece.size >= BUFFER / 4) {
    read_at(piece.offset, out, piece.size);
    return;
  }
  if (piece.offset < window_start_ || piece.offset + piece.size > window_start_ + window_.size()) {
    // The window stops at the end of the written bytes but still covers the piece. It never goes
    // stale, since written bytes are not changed later.
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(BUFFER, written_ - piece.offset)));
    window_start_ = piece.offset;
    read_at(window_start_, window_.data(), window_.size());
  }
  std::memcpy(out, window_.data() + (piece.offset - window_start_), piece.size);
}

void SpillFile::flush() {
  write_at(written_, pending_.data(), pending_.size());
  // Counted only after the write succeeded; a throw leaves both fields as they were.
  written_ += pending_.size();
  pending_.clear();
}

void SpillFile::write_at(std::uint64_t offset, const unsigned char* data, std::size_t size) {
  if (const int err = write_all_bytes(fd_, data, size, static_cast<off_t>(offset))) fail(err, dir_);
}

void SpillFile::read_at(std::uint64_t offset, unsigned char* out, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the file ended before the piece did, reported as EIO.
    if (n <= 0) fail(n < 0 ? errno : EIO, dir_);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace sheafly

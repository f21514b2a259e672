/*
 * Gives MuPDF's writer a buffered output over a descriptor opened and emptied here, and prepares
 * write options that may carry a password. MuPDF hands the FileState back to each callback; one
 * that fails notes its errno on the context and then throws, which call() turns into OutputError.
 * Closing is separate from dropping because only close_file reports a failed close.
 */
#include "operations/pdf/access/file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "operations/output/output_file.h"

namespace sheafly::pdf {
namespace {

constexpr int OUTPUT_BUFFER = 1 << 20;

struct FileState {
  // -1 once close_file has run, which tells drop that nothing is left to close.
  int fd;
  std::string path;
};

// Marked as a failed write: call() throws it as OutputError, never as damage.
[[noreturn]] void throw_write_error(fz_context* ctx, const FileState& file, int err) {
  // Noted first, since fz_throw jumps away and does not return; the callbacks therefore hold no
  // local with a destructor.
  note_output_failure(ctx, err);
  fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write file '%s': %s", file.path.c_str(), std::strerror(err));
}

void write_all(fz_context* ctx, void* state, const void* data, size_t size) {
  auto& file = *static_cast<FileState*>(state);
  if (const int err = write_all_bytes(file.fd, data, size)) throw_write_error(ctx, file, err);
}

void seek(fz_context* ctx, void* state, int64_t offset, int whence) {
  auto& file = *static_cast<FileState*>(state);
  if (lseek(file.fd, offset, whence) < 0) throw_write_error(ctx, file, errno);
}

int64_t tell(fz_context* ctx, void* state) {
  auto& file = *static_cast<FileState*>(state);
  const off_t at = lseek(file.fd, 0, SEEK_CUR);
  if (at < 0) throw_write_error(ctx, file, errno);
  return at;
}

void close_file(fz_context* ctx, void* state) {
  auto& file = *static_cast<FileState*>(state);
  const int fd = file.fd;
  // Cleared before the close, even one that fails: drop still runs later, and by then the number
  // may belong to another file.
  file.fd = -1;
  if (::close(fd) != 0) throw_write_error(ctx, file, errno);
}

void drop(fz_context*, void* state) {
  auto* file = static_cast<FileState*>(state);
  if (file->fd >= 0) ::close(file->fd);
  delete file;
}

// The output owns `file` from here on: should fz_new_output fail, it has
// dropped the state already, descriptor and all.
fz_output* new_file_output(fz_context* ctx, FileState* file) {
  fz_output* out = fz_new_output(ctx, OUTPUT_BUFFER, file, write_all, close_file, drop);
  out->seek = seek;
  out->tell = tell;
  return out;
}

}  // namespace

HeldOutput output_to_file(fz_context* ctx, const std::string& path) {
  const int fd = open_emptied(path, O_NOFOLLOW);
  if (fd < 0) throw OutputError(errno, "cannot open file '" + path + "': " + std::strerror(errno));
  note_output_failure(ctx, 0);  // a mark left by an earlier output is no news of this one
  FileState* file = nullptr;
  try {
    // Until the FileState exists nothing owns the descriptor, so a failed allocation or path copy
    // has to close it here.
    file = new FileState{fd, path};
  } catch (...) {
    ::close(fd);
    throw;
  }
  return HeldOutput(ctx, call(ctx, new_file_output, file));
}

ScratchEncryption::ScratchEncryption(const pdf_write_options& base, const Password& scratch_key)
    : opts_(base) {
  // Without a key the options stay an exact copy of `base`.
  if (scratch_key.empty()) return;
  opts_.do_encrypt = PDF_ENCRYPT_AES_256;
  opts_.permissions = ~0;
  // The same key serves as owner and user password, so it opens the file in either role.
  fz_strlcpy(opts_.opwd_utf8, scratch_key.c_str(), sizeof opts_.opwd_utf8);
  fz_strlcpy(opts_.upwd_utf8, scratch_key.c_str(), sizeof opts_.upwd_utf8);
}

ScratchEncryption::~ScratchEncryption() {
  // A plain memset on an object about to die could be optimized away.
  explicit_bzero(opts_.opwd_utf8, sizeof opts_.opwd_utf8);
  explicit_bzero(opts_.upwd_utf8, sizeof opts_.upwd_utf8);
}

}  // namespace sheafly::pdf

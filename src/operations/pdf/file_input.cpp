// MuPDF calls next and seek from inside its own try frames: they hold nothing
// with a destructor and report failures with fz_throw.
#include "operations/pdf/file_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sheafly::pdf {
namespace {

// Large enough that the objects of a page, read one after another, mostly
// come from one read; small enough that a seek far away costs little.
constexpr std::size_t BUFFER_SIZE = 64 * 1024;

struct DescriptorStream {
  int fd;
  std::int64_t start;  // file offset of buffer[0]
  unsigned char buffer[BUFFER_SIZE];
};

// MuPDF keeps stm->pos at the file offset of stm->wp.
int next_bytes(fz_context* ctx, fz_stream* stm, std::size_t) {
  auto* state = static_cast<DescriptorStream*>(stm->state);
  ssize_t got;
  do got = pread(state->fd, state->buffer, BUFFER_SIZE, stm->pos);
  while (got < 0 && errno == EINTR);
  if (got < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
  state->start = stm->pos;
  stm->rp = state->buffer;
  stm->wp = state->buffer + got;
  stm->pos += got;
  if (got == 0) return EOF;
  return *stm->rp++;
}

// fz_seek hands over only SEEK_SET and SEEK_END.
void seek_to(fz_context* ctx, fz_stream* stm, std::int64_t offset, int whence) {
  auto* state = static_cast<DescriptorStream*>(stm->state);
  if (whence == SEEK_END) {
    struct stat st;
    if (fstat(state->fd, &st) < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
    offset += st.st_size;
  }
  if (offset < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(EINVAL));
  const std::int64_t filled = stm->wp - state->buffer;
  if (offset >= state->start && offset <= state->start + filled) {
    stm->rp = state->buffer + (offset - state->start);  // already read: no system call
    return;
  }
  stm->rp = stm->wp = state->buffer;
  state->start = offset;
  stm->pos = offset;
}

void drop_state(fz_context* ctx, void* state) { fz_free(ctx, state); }

}  // namespace

fz_stream* open_descriptor_stream(fz_context* ctx, int fd) {
  auto* state = static_cast<DescriptorStream*>(fz_malloc(ctx, sizeof(DescriptorStream)));
  state->fd = fd;
  state->start = 0;
  fz_stream* stm = fz_new_stream(ctx, state, next_bytes, drop_state);  // drops the state if it fails
  stm->seek = seek_to;
  stm->rp = stm->wp = state->buffer;
  return stm;
}

}  // namespace sheafly::pdf

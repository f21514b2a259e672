// MuPDF calls next and seek from inside its own try frames: they hold nothing
// with a destructor and report failures with fz_throw.
#include "operations/pdf/access/file_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sheafly::pdf {
namespace {

// A few blocks of the file stay read: copying pages goes back again and again
// to the same shared objects (fonts, resources, object streams), while the
// page's own objects lie elsewhere. 1 MB for each open file.
constexpr std::int64_t BLOCK_SIZE = 64 * 1024;
constexpr int BLOCKS = 16;

struct Block {
  std::int64_t start;  // file offset of data[0], a multiple of BLOCK_SIZE; -1 while empty
  std::int64_t size;   // bytes read, short at the end of the file
  std::uint64_t last_use;
  unsigned char data[BLOCK_SIZE];
};

struct DescriptorStream {
  int fd;
  std::uint64_t uses;
  Block blocks[BLOCKS];
};

// The block holding `offset`, read now if no block holds it.
Block* block_at(fz_context* ctx, DescriptorStream* state, std::int64_t offset) {
  const std::int64_t start = offset - offset % BLOCK_SIZE;
  Block* oldest = &state->blocks[0];
  for (Block& block : state->blocks) {
    if (block.start == start) {
      block.last_use = ++state->uses;
      return &block;
    }
    if (block.last_use < oldest->last_use) oldest = &block;
  }
  oldest->start = -1;  // stays empty should the read fail
  ssize_t got;
  do got = pread(state->fd, oldest->data, BLOCK_SIZE, start);
  while (got < 0 && errno == EINTR);
  if (got < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
  oldest->start = start;
  oldest->size = got;
  oldest->last_use = ++state->uses;
  return oldest;
}

// MuPDF keeps stm->pos at the file offset of stm->wp: the stream shows the
// rest of the block that holds the position.
void show(Block* block, fz_stream* stm, std::int64_t offset) {
  stm->rp = block->data + std::min(offset - block->start, block->size);
  stm->wp = block->data + block->size;
  stm->pos = block->start + block->size;
}

int next_bytes(fz_context* ctx, fz_stream* stm, std::size_t) {
  auto* state = static_cast<DescriptorStream*>(stm->state);
  const std::int64_t offset = stm->pos;  // everything before it has been read
  show(block_at(ctx, state, offset), stm, offset);
  if (stm->rp == stm->wp) {
    stm->pos = offset;  // the end of the file: stay there
    return EOF;
  }
  return *stm->rp++;
}

// fz_seek hands over only SEEK_SET and SEEK_END. No reading happens here:
// the next read fetches the block, if it is not one of those kept.
void seek_to(fz_context* ctx, fz_stream* stm, std::int64_t offset, int whence) {
  auto* state = static_cast<DescriptorStream*>(stm->state);
  if (whence == SEEK_END) {
    struct stat st;
    if (fstat(state->fd, &st) < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
    offset += st.st_size;
  }
  if (offset < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(EINVAL));
  stm->rp = stm->wp = nullptr;
  stm->pos = offset;
}

void drop_state(fz_context* ctx, void* state) { fz_free(ctx, state); }

}  // namespace

fz_stream* open_descriptor_stream(fz_context* ctx, int fd) {
  auto* state = static_cast<DescriptorStream*>(fz_malloc(ctx, sizeof(DescriptorStream)));
  state->fd = fd;
  state->uses = 0;
  for (Block& block : state->blocks) {
    block.start = -1;
    block.last_use = 0;
  }
  fz_stream* stm = fz_new_stream(ctx, state, next_bytes, drop_state);  // drops the state if it fails
  stm->seek = seek_to;
  return stm;
}

}  // namespace sheafly::pdf

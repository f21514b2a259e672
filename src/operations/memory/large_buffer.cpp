#include "operations/memory/large_buffer.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace sheafly {
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// Below this the few faults saved are not worth a mapping of its own.
constexpr std::size_t MAPPED_FROM = 2 * HUGE_PAGE;

}  // namespace

void LargeBufferRelease::operator()(unsigned char* data) const {
  if (mapped_size)
    munmap(data, mapped_size);
  else
    delete[] data;
}

LargeBuffer allocate_large_buffer(std::size_t size) {
  if (size < MAPPED_FROM)
    return LargeBuffer(new unsigned char[size], LargeBufferRelease{0});
  // Huge pages need 2 MB alignment: map one page more and trim both ends.
  const std::size_t mapped = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  void* raw = mmap(nullptr, mapped + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<unsigned char*>(raw);
  const std::size_t head = (HUGE_PAGE - reinterpret_cast<std::uintptr_t>(start) % HUGE_PAGE) % HUGE_PAGE;
  if (head) munmap(start, head);
  if (HUGE_PAGE - head) munmap(start + head + mapped, HUGE_PAGE - head);
  madvise(start + head, mapped, MADV_HUGEPAGE);  // only a wish: ordinary pages work too
  return LargeBuffer(start + head, LargeBufferRelease{mapped});
}

namespace {

// Documents are millions of small objects: the heap grows by a reserve laid
// out in 2 MB pages, so that they are faulted in by the hundred rather than
// one 4 KB page at a time. Only address space is taken until it is used.
void reserve_heap_in_huge_pages() {
  constexpr std::size_t BLOCK = 31 << 20, BLOCKS = 8;  // each below the mapping threshold
  void* blocks[BLOCKS] = {};
  for (void*& b : blocks) b = std::malloc(BLOCK);
  if (blocks[0] && blocks[BLOCKS - 1]) {
    auto first = reinterpret_cast<std::uintptr_t>(blocks[0]);
    auto last = reinterpret_cast<std::uintptr_t>(blocks[BLOCKS - 1]) + BLOCK;
    if (last > first && last - first < 2 * BLOCKS * BLOCK) {  // one contiguous heap
      first = (first + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
      last = last / HUGE_PAGE * HUGE_PAGE;
      if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
  }
  for (void* b : blocks) std::free(b);
}

}  // namespace

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // The calling thread's heap only: sharing it with the worker threads would
  // make the window wait whenever a worker is preempted holding its lock.
  reserve_heap_in_huge_pages();
}

void return_freed_memory() { malloc_trim(0); }

}  // namespace sheafly

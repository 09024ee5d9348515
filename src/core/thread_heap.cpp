#include "core/thread_heap.h"

#include <algorithm>
#include <cstdlib>
#if defined(__GLIBC__)
#include <unistd.h>
#endif
#include <vector>

namespace anvilo {

void reserveThreadHeap(size_t bytes) {
#if defined(__GLIBC__)
  // The main thread's heap grows through brk with room to spare already.
  if (gettid() == getpid()) return;
  // Below glibc's smallest mmap threshold, so the blocks come from the heap;
  // a thread's heap is at most 64 MB, and a reader larger than that grows a
  // second one as before.
  constexpr size_t kStep = 120 * 1024;
  constexpr size_t kMost = 48 * 1024 * 1024;
  const size_t count = std::min(bytes, kMost) / kStep;
  if (count < 2) return;
  std::vector<void*> blocks;
  blocks.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    void* block = std::malloc(kStep);
    if (!block) break;
    blocks.push_back(block);
  }
  // In order: the last block joins all the others to the heap's top at once.
  for (void* block : blocks) std::free(block);
#else
  (void)bytes;
#endif
}

}  // namespace anvilo

#pragma once

#include <cstddef>

namespace anvilo {

// Makes room in the calling thread's malloc heap for about `bytes` of small
// blocks before a reader builds thousands of records there. glibc grows the
// heap of a thread other than the main one by each request, page-rounded,
// with one mprotect call apiece: reading a long run history made thousands of
// them, a quarter of the worker's start. Grown here in a few large steps, the
// heap keeps its size for the reader once these blocks are freed (their pages
// go back, the access does not). Does nothing where the C library differs.
void reserveThreadHeap(size_t bytes);

}  // namespace anvilo

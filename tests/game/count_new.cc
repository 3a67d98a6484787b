// The replaced global operator new and delete of a test binary that counts allocations
// (count_new.h). In a file of their own, so that no caller sees malloc and free inlined.
#include <cstdlib>
#include <new>

#include "count_new.h"

namespace {
long g_news = 0;
}  // namespace

long news_so_far() { return __atomic_load_n(&g_news, __ATOMIC_RELAXED); }

void* operator new(std::size_t n) {
  __atomic_fetch_add(&g_news, 1, __ATOMIC_RELAXED);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

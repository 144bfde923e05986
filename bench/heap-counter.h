// A true peak of the heap: the benchmark that includes this replaces malloc and its sisters with
// counting wrappers around the C library's own, so that every allocation of every library counts,
// not just the moments someone samples. Include it in one source file of a benchmark only.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstring>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace bench {

inline std::atomic<long long> heap_now{0};
inline std::atomic<long long> heap_peak{0};

inline void heap_add(void *p) {
  if (p == nullptr) return;
  const long long now = heap_now.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                        static_cast<long long>(malloc_usable_size(p));
  long long peak = heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
inline void heap_sub(void *p) {
  if (p != nullptr) heap_now.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}

// Starts a new peak from what is allocated now; returns that base.
inline long long heap_reset_peak() {
  const long long now = heap_now.load();
  heap_peak.store(now);
  return now;
}

}  // namespace bench

extern "C" {
void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  bench::heap_add(p);
  return p;
}
void *calloc(size_t n, size_t m) {
  void *p = __libc_calloc(n, m);
  bench::heap_add(p);
  return p;
}
void *realloc(void *old, size_t n) {
  bench::heap_sub(old);
  void *p = __libc_realloc(old, n);
  // A failed realloc leaves the old block in place.
  bench::heap_add(p != nullptr || n == 0 ? p : old);
  return p;
}
void free(void *p) {
  bench::heap_sub(p);
  __libc_free(p);
}
void *memalign(size_t align, size_t n) {
  void *p = __libc_memalign(align, n);
  bench::heap_add(p);
  return p;
}
void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void **out, size_t align, size_t n) {
  void *p = memalign(align, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void *valloc(size_t n) { return memalign(4096, n); }
}

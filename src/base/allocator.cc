#include "base/allocator.h"

#include <cstdlib>  // defines __GLIBC__ where it is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zolva {

#if defined(__GLIBC__)
namespace {
// Each arena reserves 64 MiB of address space, and glibc makes up to eight
// per core, one for each thread that allocates: a hundred lookup workers
// would reserve more than six GiB, past a CI runner's address-space limit.
constexpr int kArenas = 8;
}  // namespace
#endif

void TuneAllocator() {
#if defined(__GLIBC__)
  ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_ARENA_MAX, kArenas);
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace zolva

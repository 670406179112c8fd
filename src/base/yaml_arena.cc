#include "base/yaml_arena.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/parse_budget.h"

namespace zolva::yaml {
namespace {

thread_local ParseArena* current = nullptr;

constexpr uint32_t kLive = 0x4c495645;  // "LIVE"
constexpr uint32_t kFree = 0x46524545;  // "FREE"
constexpr size_t kAlign = 16;
// Blocks of up to 1 KiB come in steps of 16 bytes, larger ones in powers of
// two; a block a quarter of a chunk or more has a chunk of its own.
constexpr size_t kSmallMax = 1024;
constexpr uint32_t kSmallClasses = kSmallMax / kAlign;
constexpr size_t kFirstChunk = size_t{64} << 10;
constexpr size_t kLargestChunk = size_t{8} << 20;
constexpr int kLargestShift = 60;

uint32_t sizeClassOf(size_t size) {
  if (size <= kSmallMax) return static_cast<uint32_t>((std::max<size_t>(size, 1) + kAlign - 1) / kAlign - 1);
  return kSmallClasses + static_cast<uint32_t>(std::bit_width(size - 1)) - 11;
}

size_t capacityOf(uint32_t sizeClass) {
  if (sizeClass < kSmallClasses) return (size_t{sizeClass} + 1) * kAlign;
  return size_t{1} << (sizeClass - kSmallClasses + 11);
}

bool tooLarge(size_t size) { return size > (size_t{1} << kLargestShift); }

}  // namespace

struct alignas(16) ParseArena::Header {
  ParseArena* owner;  // null: taken from the heap outside a read
  size_t size;        // as asked
  uint32_t sizeClass;
  uint32_t state;
  uint64_t unused;
};
static_assert(sizeof(ParseArena::Header) % kAlign == 0);

namespace {

using Header = ParseArena::Header;

void* payloadOf(Header* h) { return h + 1; }
Header* headerOf(void* block) { return static_cast<Header*>(block) - 1; }

// The block's bytes past its size stay poisoned for AddressSanitizer, and
// all of a freed one, so a sanitized build sees the library overrun a
// block or use one freed.
void markInUse(Header* h) {
  char* p = static_cast<char*>(payloadOf(h));
  ASAN_UNPOISON_MEMORY_REGION(p, h->size);
  ASAN_POISON_MEMORY_REGION(p + h->size, capacityOf(h->sizeClass) - h->size);
}

void markFree(Header* h) { ASAN_POISON_MEMORY_REGION(payloadOf(h), capacityOf(h->sizeClass)); }

// A live block's header, or null for a pointer freed already or not ours.
Header* liveHeader(void* block) {
  if (block == nullptr) return nullptr;
  Header* h = headerOf(block);
  return h->state == kLive ? h : nullptr;
}

// Outside a read (no arena on the thread) the library's blocks come from
// the heap, with the same header so that free and realloc tell them apart.
void* heapAllocate(size_t size) {
  if (tooLarge(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  uint32_t sizeClass = sizeClassOf(size);
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + capacityOf(sizeClass)));
  if (h == nullptr) return nullptr;
  *h = Header{nullptr, size, sizeClass, kLive, 0};
  return payloadOf(h);
}

void* allocate(size_t size) {
  ParseArena* arena = ParseArena::Current();
  return arena != nullptr ? arena->Allocate(size) : heapAllocate(size);
}

void release(void* block) {
  Header* h = liveHeader(block);
  if (h == nullptr) return;
  if (h->owner != nullptr) {
    h->owner->Release(block);
    return;
  }
  h->state = kFree;
  std::free(h);
}

void* resize(void* block, size_t size) {
  if (block == nullptr) return allocate(size);
  Header* h = liveHeader(block);
  if (h == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  if (h->owner != nullptr) return h->owner->Resize(block, size);
  void* moved = heapAllocate(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(size, h->size));
  release(block);
  return moved;
}

char* duplicate(const char* s, size_t length) {
  auto* copy = static_cast<char*>(allocate(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, s, length);
  copy[length] = '\0';
  return copy;
}

int formatInto(char** out, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  if (length >= 0) {
    *out = static_cast<char*>(allocate(static_cast<size_t>(length) + 1));
    if (*out == nullptr) length = -1;
    else std::vsnprintf(*out, static_cast<size_t>(length) + 1, format, again);
  }
  va_end(again);
  return length;
}

}  // namespace

ParseArena::ParseArena() : previous_(current), free_(kSmallClasses + kLargestShift) {
  current = this;
}

ParseArena::~ParseArena() {
  current = previous_;
  for (void* chunk : chunks_) BudgetedFree(chunk);
}

ParseArena* ParseArena::Current() { return current; }

void* ParseArena::carve(size_t capacity) noexcept {
  size_t need = sizeof(Header) + capacity;
  size_t chunkSize = std::clamp(reserved_ / 2, kFirstChunk, kLargestChunk);
  bool own = need > chunkSize / 4;
  if (own || need > left_) {
    if (own) chunkSize = need;
    try {
      chunks_.reserve(chunks_.size() + 1);
    } catch (const std::bad_alloc&) {
      exhausted_ = true;
      errno = ENOMEM;
      return nullptr;
    }
    void* chunk = BudgetedMalloc(chunkSize);
    if (chunk == nullptr) {
      exhausted_ = true;
      errno = ENOMEM;
      return nullptr;
    }
    chunks_.push_back(chunk);
    reserved_ += chunkSize;
    ASAN_POISON_MEMORY_REGION(chunk, chunkSize);
    if (own) {
      ASAN_UNPOISON_MEMORY_REGION(chunk, sizeof(Header));
      return chunk;
    }
    next_ = static_cast<char*>(chunk);
    left_ = chunkSize;
  }
  char* block = next_;
  next_ += need;
  left_ -= need;
  ASAN_UNPOISON_MEMORY_REGION(block, sizeof(Header));
  return block;
}

void* ParseArena::Allocate(size_t size) noexcept {
  if (tooLarge(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  uint32_t sizeClass = sizeClassOf(size);
  Header* h = nullptr;
  std::vector<Header*>& freed = free_[sizeClass];
  if (!freed.empty()) {
    h = freed.back();
    freed.pop_back();
  } else {
    h = static_cast<Header*>(carve(capacityOf(sizeClass)));
    if (h == nullptr) return nullptr;
  }
  h->owner = this;
  h->size = size;
  h->sizeClass = sizeClass;
  h->state = kLive;
  markInUse(h);
  return payloadOf(h);
}

void ParseArena::Release(void* block) noexcept {
  Header* h = liveHeader(block);
  if (h == nullptr || h->owner != this) return;
  h->state = kFree;
  markFree(h);
  try {
    free_[h->sizeClass].push_back(h);
  } catch (const std::bad_alloc&) {
    // Not kept for reuse: it goes with the arena.
  }
}

void* ParseArena::Resize(void* block, size_t size) noexcept {
  Header* h = liveHeader(block);
  if (h == nullptr || h->owner != this || tooLarge(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  if (size <= capacityOf(h->sizeClass)) {
    h->size = size;
    markInUse(h);
    return block;
  }
  void* moved = Allocate(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, h->size);
  Release(block);
  return moved;
}

}  // namespace zolva::yaml

// The names the library's allocation calls are bound to.
extern "C" {

void* zolva_fyaml_malloc(size_t size) { return zolva::yaml::allocate(size); }

void* zolva_fyaml_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = zolva::yaml::allocate(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

void* zolva_fyaml_realloc(void* block, size_t size) { return zolva::yaml::resize(block, size); }

void* zolva_fyaml_reallocarray(void* block, size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  return zolva::yaml::resize(block, count * size);
}

void zolva_fyaml_free(void* block) { zolva::yaml::release(block); }

char* zolva_fyaml_strdup(const char* s) { return zolva::yaml::duplicate(s, std::strlen(s)); }

char* zolva_fyaml_strndup(const char* s, size_t most) { return zolva::yaml::duplicate(s, strnlen(s, most)); }

int zolva_fyaml_vasprintf(char** out, const char* format, va_list args) {
  return zolva::yaml::formatInto(out, format, args);
}

int zolva_fyaml_asprintf(char** out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = zolva::yaml::formatInto(out, format, args);
  va_end(args);
  return length;
}

// The fortified forms glibc's headers turn them into (the flag only asks
// for checks of the format, which vsnprintf makes anyway).
int zolva_fyaml_vasprintf_chk(char** out, int, const char* format, va_list args) {
  return zolva::yaml::formatInto(out, format, args);
}

int zolva_fyaml_asprintf_chk(char** out, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = zolva::yaml::formatInto(out, format, args);
  va_end(args);
  return length;
}

}  // extern "C"

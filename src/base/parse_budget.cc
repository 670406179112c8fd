#include "base/parse_budget.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>  // defines __GLIBC__ where it is glibc
#include <limits>
#include <mutex>
#include <new>

#include <fmt/format.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zolva {
namespace {

thread_local ParseBudget* current = nullptr;

// Once a budget refused a block, the read may still take this much more on
// its way out: the error it returns and the unwinding of what it built.
constexpr size_t kWayOut = size_t{1} << 20;
constexpr size_t kLargeBlock = size_t{64} << 10;

// What a block holds: what the heap gave it (its usable size) and the word
// the heap keeps before it, which a tree of many small blocks spends
// megabytes on; else the bytes asked for.
size_t heldBy(void* block, size_t asked) {
#if defined(__GLIBC__)
  (void)asked;
  return ::malloc_usable_size(block) + sizeof(size_t);
#else
  (void)block;
  return asked;
#endif
}

int64_t signedBytes(size_t bytes) {
  return static_cast<int64_t>(std::min<size_t>(bytes, std::numeric_limits<int64_t>::max() / 2));
}

// The process's base: the read that holds it, null while none does. A
// read takes it only while it needs more than its own base, and keeps it
// to its end; it waits for nothing while it holds it.
struct Base {
  std::mutex mu;
  std::condition_variable freed;
  const ParseBudget* holder = nullptr;
};

// In storage of its own: made without the heap (whose blocks it guards)
// and never destroyed, as reads may end while the process exits.
Base& processBase() {
  alignas(Base) static unsigned char storage[sizeof(Base)];
  static Base* base = new (storage) Base;
  return *base;
}

}  // namespace

size_t ParseBudget::LimitFor(size_t inputBytes) {
  constexpr size_t kMost = std::numeric_limits<size_t>::max() / 4;
  return kBase + std::min(inputBytes, kMost / kPerInputByte) * kPerInputByte;
}

ParseBudget::ParseBudget(size_t inputBytes) : ParseBudget(Limit{LimitFor(inputBytes)}) {}

// A read inside another is bounded by the one around it, which holds the
// base for both; one alone holds its own base until it needs the whole.
ParseBudget::ParseBudget(Limit limit)
    : full_(limit.bytes),
      limit_(current == nullptr && limit.bytes >= kBase ? limit.bytes - kBase + kOwnBase : limit.bytes),
      outer_(current) {
  current = this;
}

// What the read still holds stays charged to the budgets around it, as it
// was from the start.
ParseBudget::~ParseBudget() {
  current = outer_;
  if (!holdsBase_) return;
  Base& base = processBase();
  {
    std::lock_guard<std::mutex> lock(base.mu);
    base.holder = nullptr;
  }
  base.freed.notify_all();
}

void ParseBudget::takeBase() noexcept {
  Base& base = processBase();
  std::unique_lock<std::mutex> lock(base.mu);
  base.freed.wait(lock, [&] { return base.holder == nullptr; });
  base.holder = this;
  holdsBase_ = true;
  limit_ = full_;
}

ParseBudget* ParseBudget::Current() { return current; }

void ParseBudget::Allow(size_t bytes) noexcept {
  for (ParseBudget* b = this; b != nullptr; b = b->outer_) {
    const size_t before = std::min(b->ahead_, bytes);
    b->ahead_ -= before;
    b->full_ += bytes - before;
    b->limit_ += bytes - before;
  }
}

void ParseBudget::AllowAhead(size_t bytes) noexcept {
  for (ParseBudget* b = this; b != nullptr; b = b->outer_) {
    b->full_ += bytes;
    b->limit_ += bytes;
    b->ahead_ += bytes;
  }
}

Error ParseBudget::Refusal(std::string_view what, const Error& cause) const {
  std::string text = fmt::format("{} needs more memory than {} to read", what,
                                 MemoryText(refusedLimit_ != 0 ? refusedLimit_ : full_));
  return cause ? WrapText(cause, std::move(text)) : NewError(std::move(text));
}

inline bool ParseBudget::fits(size_t bytes) noexcept {
  size_t limit = refusedLimit_ == 0 ? limit_ : limit_ + kWayOut;
  if (held_ + signedBytes(bytes) <= signedBytes(limit)) return true;
  if (limit_ < full_) {
    takeBase();
    return fits(bytes);
  }
  if (refusedLimit_ == 0) refusedLimit_ = limit_;
  return false;
}

bool ParseBudget::Fits(size_t bytes) noexcept {
  for (ParseBudget* b = current; b != nullptr; b = b->outer_) {
    if (b->fits(bytes)) continue;
    // Every read inside the one that refused ends for it too, the
    // innermost under its own name.
    if (b != current) b->refusedWithin_ = true;
    for (ParseBudget* inner = current; inner != b; inner = inner->outer_) {
      if (inner->refusedLimit_ == 0) inner->refusedLimit_ = b->limit_;
      if (inner != current) inner->refusedWithin_ = true;
    }
    return false;
  }
  return true;
}

bool ParseBudget::Charge(size_t bytes) noexcept {
  ParseBudget* b = current;
  // A read alone, the common case: one check and one count. The block it
  // refuses stays refused (asked again, it would fit the way out's room).
  if (b != nullptr && b->outer_ == nullptr) {
    if (!b->fits(bytes)) return false;
    b->held_ += signedBytes(bytes);
    b->peak_ = std::max(b->peak_, b->held_);
    return true;
  }
  if (!Fits(bytes)) return false;
  for (; b != nullptr; b = b->outer_) {
    b->held_ += signedBytes(bytes);
    b->peak_ = std::max(b->peak_, b->held_);
  }
  return true;
}

void ParseBudget::Credit(size_t bytes) noexcept {
  for (ParseBudget* b = current; b != nullptr; b = b->outer_) b->held_ -= signedBytes(bytes);
}

void ParseBudget::hold(size_t bytes) noexcept {
  for (ParseBudget* b = current; b != nullptr; b = b->outer_) {
    b->held_ += signedBytes(bytes);
    b->peak_ = std::max(b->peak_, b->held_);
  }
}

void ParseBudget::Replacement::Moved(size_t bytes) noexcept {
  bytes = std::min(bytes, owed_);
  owed_ -= bytes;
  hold(bytes);
}

void* BudgetedMalloc(size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  if (current == nullptr) return std::malloc(bytes);
  // A large block is asked for first, so one far past the budget is never
  // taken at all.
  if (bytes >= kLargeBlock && !ParseBudget::Fits(bytes)) return nullptr;
  void* block = std::malloc(bytes);
  if (block == nullptr) return nullptr;
  if (!ParseBudget::Charge(heldBy(block, bytes))) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void BudgetedFree(void* block) noexcept {
  if (block == nullptr) return;
  if (current != nullptr) ParseBudget::Credit(heldBy(block, 0));
  std::free(block);
}

std::string MemoryText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20, kGiB = size_t{1} << 30;
  if (bytes >= kGiB) return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  if (bytes >= kMiB) return fmt::format("{} MiB", (bytes + kMiB / 2) / kMiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace zolva

// The program's operator new and delete: the heap, through the thread's
// budget. A refusal for the budget throws at once; a full heap asks the
// new-handler first, as the library's own operator new does.
namespace {

void* allocateOrThrow(size_t bytes) {
  for (;;) {
    if (void* block = zolva::BudgetedMalloc(bytes)) return block;
    zolva::ParseBudget* budget = zolva::ParseBudget::Current();
    if (budget != nullptr && budget->Exhausted()) throw std::bad_alloc();
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocateOrNull(size_t bytes) noexcept {
  try {
    return allocateOrThrow(bytes);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(size_t bytes) { return allocateOrThrow(bytes); }
void* operator new[](size_t bytes) { return allocateOrThrow(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes); }
void operator delete(void* block) noexcept { zolva::BudgetedFree(block); }
void operator delete[](void* block) noexcept { zolva::BudgetedFree(block); }
void operator delete(void* block, size_t) noexcept { zolva::BudgetedFree(block); }
void operator delete[](void* block, size_t) noexcept { zolva::BudgetedFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { zolva::BudgetedFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { zolva::BudgetedFree(block); }

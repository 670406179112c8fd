// The memory a read of outside bytes may take, counted where it is spent.
// A read of YAML, JSON or TOML a user, a repository or a server chose runs
// under a budget of a fixed base and a few dozen bytes per input byte: the
// program's own allocations (operator new, replaced in parse_budget.cc) and
// the YAML library's (its arena, base/yaml_arena.h) are charged to the
// budget of the thread while it lives and credited when freed, and one past
// it fails as on a full heap (std::bad_alloc, or null for the C library).
// The read then ends with the budget's refusal, whatever the shape of the
// text that cost it. Budgets nest: a read inside another (a stream read a
// document at a time) is charged to both.
//
// The base is the process's, not each read's: reads on several threads at
// once (images discover's workers) each hold a small base of their own and
// their bytes per byte, and the one that needs more takes the whole base
// while it reads, the others that need more waiting for it, so their limits
// are those of a read alone and the process keeps one base in all. A read
// under a budget must therefore never wait for another thread's read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zolva {

class ParseBudget {
 public:
  // Together with the program itself (some 23 MiB at most) and the text as
  // read, a read stays within 64 MiB and 40 bytes per input byte. The
  // allowance admits the densest valid trees the reader builds (a flow
  // list of digits, 69 bytes a byte, up to 1 MiB; tiny keys, 29 bytes a
  // byte, at any size).
  static constexpr size_t kBase = size_t{36} << 20;
  static constexpr size_t kPerInputByte = 38;
  // What a read on one of several threads holds of the base until it
  // takes the whole of it: small files need less.
  static constexpr size_t kOwnBase = size_t{256} << 10;
  static size_t LimitFor(size_t inputBytes);

  // Becomes the thread's budget until destroyed, for a read of
  // `inputBytes` (LimitFor); the one before it comes back then.
  explicit ParseBudget(size_t inputBytes);
  struct Limit {
    size_t bytes;
  };
  explicit ParseBudget(Limit limit);
  ~ParseBudget();
  ParseBudget(const ParseBudget&) = delete;
  ParseBudget& operator=(const ParseBudget&) = delete;

  // The budget of the read running on this thread, null outside one.
  static ParseBudget* Current();
  // Raises the limit by `bytes`, and that of each budget around it, for
  // work after the read that its text does not measure (resolving a
  // configuration's checks): what the work makes is allowed in whichever
  // budget goes on holding it.
  void Allow(size_t bytes) noexcept;
  // Raises the limit by `bytes` as Allow does, ahead of work a read inside
  // this budget allows again as it makes its records (a draft's checks,
  // which reading the draft back resolves): the allowances given after it
  // are counted against it first, so the same records are allowed once.
  void AllowAhead(size_t bytes) noexcept;

  size_t LimitBytes() const { return full_; }
  // The most bytes held at once since the budget began.
  size_t Peak() const { return peak_ > 0 ? static_cast<size_t>(peak_) : 0; }
  // Whether an allocation was refused, here or by a budget around it.
  bool Exhausted() const { return refusedLimit_ != 0; }
  // Whether it was refused while a read inside this one ran, which then
  // ended with the refusal under its own name.
  bool RefusedWithinARead() const { return refusedWithin_; }

  // "<what> needs more memory than N to read", N the limit that refused
  // (wrapping `cause` when given, so callers can tell the refusal).
  Error Refusal(std::string_view what, const Error& cause = Error()) const;

  // What an allocator asks before it takes `bytes` from the heap: false
  // when this budget or one around it cannot hold them (each notes it).
  // Charge counts them as held, Credit as given back.
  static bool Fits(size_t bytes) noexcept;
  static bool Charge(size_t bytes) noexcept;
  static void Credit(size_t bytes) noexcept;

  // A block that takes the place of others a part at a time (an array
  // the chunks of a collection move into, each freed as it goes) counts
  // as much of it as the moves have written, not all of it beside all of
  // them: the pages of the block not yet written are not in use. Made
  // before the block is taken; Moved as each part comes in.
  class Replacement {
   public:
    explicit Replacement(size_t bytes) noexcept : owed_(bytes) { Credit(bytes); }
    void Moved(size_t bytes) noexcept;
    ~Replacement() { Moved(owed_); }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

   private:
    size_t owed_;
  };

 private:
  // Counts `bytes` as held whatever the limit: what a Replacement owes.
  static void hold(size_t bytes) noexcept;

  bool fits(size_t bytes) noexcept;
  void takeBase() noexcept;

  size_t full_;   // the limit, with the whole base
  size_t limit_;  // the limit now: its own base until it takes the whole
  int64_t held_ = 0;  // below 0 when the read freed more than it took
  int64_t peak_ = 0;
  size_t ahead_ = 0;  // allowed ahead, not yet allowed again
  size_t refusedLimit_ = 0;
  bool refusedWithin_ = false;
  bool holdsBase_ = false;
  ParseBudget* outer_;
};

// Runs `read` (returning a Result or a Status) under a budget for
// `inputBytes`: a read the budget refused, however it ended, ends with the
// budget's refusal of `what`, or the refusal a read inside it ended with.
// A full heap's std::bad_alloc goes on.
template <class Read>
auto ReadWithinBudget(ParseBudget::Limit limit, std::string_view what, Read&& read) -> decltype(read()) {
  ParseBudget budget(limit);
  try {
    auto got = read();
    if (!budget.Exhausted()) return got;
    // A read inside this one ended with the refusal, naming what it read.
    if (budget.RefusedWithinARead() && !got.ok()) return got;
  } catch (const std::bad_alloc&) {
    if (!budget.Exhausted()) throw;
  }
  return budget.Refusal(what);
}
template <class Read>
auto ReadWithinBudget(size_t inputBytes, std::string_view what, Read&& read) -> decltype(read()) {
  return ReadWithinBudget(ParseBudget::Limit{ParseBudget::LimitFor(inputBytes)}, what, std::forward<Read>(read));
}

// The heap through the thread's budget: null when the budget refuses the
// block (or the heap has none); freeing credits what the block held.
// operator new and the YAML library's arena take their memory here.
void* BudgetedMalloc(size_t bytes) noexcept;
void BudgetedFree(void* block) noexcept;

// "64 MiB", "1.5 GiB": a limit as messages name it.
std::string MemoryText(size_t bytes);

}  // namespace zolva

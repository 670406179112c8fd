// The memory that attestation answers may hold at once across the workers
// of one verification. The registry client reads an answer whole before it
// hands it over, so a request reserves the most one answer may hold while
// it is in flight, and then keeps only what the answer it got holds, until
// the package is verified: a registry that answers 64 MiB to every request
// makes the workers wait for each other instead of holding the read limit
// once per worker.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/context.h"
#include "base/result.h"
#include "libraries/ecosystems/client.h"

namespace zolva::analyzer {

// All answers together.
inline constexpr int64_t kAttestationAnswerBudget = int64_t{128} << 20;
// The most one answer holds: the registry client's read limit of a JSON
// answer.
inline constexpr int64_t kAttestationAnswerBytes = ecosystems::kJSONLimit;

class AnswerBudget {
 public:
  explicit AnswerBudget(int64_t total = kAttestationAnswerBudget) : total_(total), free_(total) {}
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;

  // Bytes taken from the budget, given back when it goes.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept { *this = std::move(other); }
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { Keep(0); }
    // Gives back all but `bytes` of what it holds.
    void Keep(int64_t bytes);
    int64_t held() const { return held_; }

   private:
    friend class AnswerBudget;
    AnswerBudget* budget_ = nullptr;
    int64_t held_ = 0;
  };

  // Waits until `bytes` (at most the whole budget) are free and takes them;
  // the context's error when it is done first.
  zolva::Result<Hold> Reserve(const Context& ctx, int64_t bytes);

  int64_t available() const;

 private:
  void giveBack(int64_t bytes);

  const int64_t total_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  int64_t free_;
};

}  // namespace zolva::analyzer

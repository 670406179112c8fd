/*
 * Lends bytes out of a fixed total: Reserve blocks until enough are free, and the returned Hold
 * gives them back through giveBack, which wakes the waiters.
 */
#include "libraries/verify/answer_budget.h"

#include <algorithm>
#include <chrono>

namespace zolva::analyzer {

AnswerBudget::Hold& AnswerBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // Bytes already held go back first; overwriting held_ would lose them to the budget.
    Keep(0);
    budget_ = other.budget_;
    held_ = other.held_;
    other.budget_ = nullptr;
    other.held_ = 0;
  }
  return *this;
}

void AnswerBudget::Hold::Keep(int64_t bytes) {
  if (budget_ == nullptr || bytes >= held_) return;
  budget_->giveBack(held_ - std::max<int64_t>(bytes, 0));
  held_ = std::max<int64_t>(bytes, 0);
}

zolva::Result<AnswerBudget::Hold> AnswerBudget::Reserve(const Context& ctx, int64_t bytes) {
  // A request above the total is cut to it, so it waits for the whole budget instead of forever.
  bytes = std::clamp<int64_t>(bytes, 0, total_);
  std::unique_lock<std::mutex> lock(mu_);
  // A cancelled wait looks at the context between releases, and at least
  // every 100 ms.
  while (free_ < bytes) {
    if (ctx.Done()) return ctx.Err();
    freed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  if (ctx.Done()) return ctx.Err();
  free_ -= bytes;
  Hold h;
  h.budget_ = this;
  h.held_ = bytes;
  return h;
}

int64_t AnswerBudget::available() const {
  std::lock_guard<std::mutex> lock(mu_);
  return free_;
}

void AnswerBudget::giveBack(int64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    free_ += bytes;
  }
  // Waiters want different amounts, so all must recheck.
  freed_.notify_all();
}

}  // namespace zolva::analyzer

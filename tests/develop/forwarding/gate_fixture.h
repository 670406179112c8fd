// A manual clock, a queue asker, a recorder that keeps what it was told
// and a scratch approvals file, for driving the consent gate without
// waiting for real time; and the catalog the forwarding tests read.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "develop/forwarding/gate.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding::testing {

// Seconds times a billion, as NowNanos() counts in nanoseconds. The LL suffixes keep the product
// in 64 bits: about 1.77e18, below the limit of about 9.22e18.
inline constexpr int64_t kStart = 1765000000LL * 1000000000LL;
// The session the gate answers for.
inline constexpr char kSessionName[] = "instances/g1/sessions/S1";

inline const Catalog& cat() { return Catalog::Default(); }

// Time stands still until a test calls Advance(), which fires the timers that have come due. The
// mutex lets gate threads set timers while the test moves the clock.
class ManualClock final : public GateClock {
 public:
  int64_t NowNanos() const override {
    std::lock_guard<std::mutex> held(mu_);
    return now_;
  }
  // The returned context is cancelled once the clock reaches now plus `d`. Even a zero wait fires
  // only at the next Advance().
  std::pair<Context, CancelFunc> After(std::chrono::nanoseconds d) const override {
    auto [c, cancel] = WithCancel(Context::Background());
    std::lock_guard<std::mutex> held(mu_);
    timers_.push_back({now_ + d.count(), cancel});
    return {c, cancel};
  }
  void Advance(std::chrono::nanoseconds d) {
    std::vector<CancelFunc> due;
    {
      std::lock_guard<std::mutex> held(mu_);
      now_ += d.count();
      // A timer set for 5 seconds survives an advance of 4 and fires after 1 more, since reaching
      // the exact time counts. Erasing it here ensures it fires from the clock only once.
      std::erase_if(timers_, [&](const Timer& t) {
        if (t.at > now_) return false;
        due.push_back(t.fire);
        return true;
      });
    }
    // Fired after the lock is released, because cancelling may run code that reads this clock or
    // sets a timer, and the mutex is not recursive.
    for (auto& fire : due) fire();
  }

 private:
  struct Timer {
    int64_t at;
    CancelFunc fire;
  };
  mutable std::mutex mu_;
  int64_t now_ = kStart;
  // Mutable, like the mutex, because After() is const in the interface yet has to record a timer.
  mutable std::vector<Timer> timers_;
};

// A session record that takes every answer.
class OkRecorder final : public Recorder {
 public:
  Status SetSource(const Context&, const std::string&, sv1::EndpointConsent::Source) override { return OkStatus(); }
  Status UpsertBinding(const Context&, const std::string&, const Binding&, sv1::ConsentChange::Via) override {
    return OkStatus();
  }
};

// Keeps prompts without answering them; the test picks one up with WaitFor() and decides itself.
class QueueAsker final : public Asker {
 public:
  void Ask(PromptPtr p) override {
    std::lock_guard<std::mutex> held(mu_);
    asked_.push_back(std::move(p));
    cv_.notify_all();
  }
  // The n-th prompt asked (from 1), once it is.
  PromptPtr WaitFor(size_t n) {
    std::unique_lock<std::mutex> held(mu_);
    EXPECT_TRUE(cv_.wait_for(held, std::chrono::seconds(10), [&] { return asked_.size() >= n; }))
        << "prompt " << n << " never asked";
    // On a timeout the test has already been marked as failed and gets null, so it must check
    // before using the prompt.
    return asked_.size() >= n ? asked_[n - 1] : nullptr;
  }
  size_t count() {
    std::lock_guard<std::mutex> held(mu_);
    return asked_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PromptPtr> asked_;
};

class Narrations {
 public:
  Narrator narrator() {
    // The lambda holds a pointer to this object, which must outlive everything that keeps the
    // narrator.
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> held(mu_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> held(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zolva-gate-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Waits until `pred` holds, yielding; false after 10 seconds.
template <class Pred>
bool eventually(Pred pred) {
  // Measured in real time, not by ManualClock, so waiting for another thread ends even while the
  // test's clock stands still.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

inline GateKey githubKey(const std::string& repo, const std::string& op) { return {kGitHubHostname, repo, op}; }
// Use of a host has no repository, so that part of the key stays empty.
inline GateKey useKey(const std::string& host) { return {host, "", kOpUse}; }

}  // namespace zolva::forwarding::testing

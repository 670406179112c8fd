// The consent gate's asker during an interactive attach: the queue of open
// credential questions, shown one at a time as prompt pages of the session
// menu's screen and answered with one key.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "develop/forwarding/gate.h"

namespace zolva::develop::attach {

class Screen;
struct List;

class PromptQueue final : public forwarding::Asker {
 public:
  // Never blocks and never answers; wakes whoever waits for input.
  void Ask(forwarding::PromptPtr prompt) override;
  // The first prompt still open, dropping resolved ones; none when empty.
  forwarding::PromptPtr next();
  std::vector<forwarding::PromptPtr> drain();
  // Answers "no" to every queued prompt.
  void declineQueued();
  // True once after one or more arrivals.
  bool takeWake() { return wake_.exchange(false); }
  bool waiting();
  // Called after each arrival (the stdin pump's wake).
  void setWake(std::function<void()> f);

 private:
  std::mutex mu_;
  std::deque<forwarding::PromptPtr> items_;
  std::function<void()> onWake_;
  std::atomic<bool> wake_{false};
};

std::string promptSubject(const forwarding::Prompt& p);
std::string promptTitle(const forwarding::Prompt& p);
std::vector<std::string> promptBody(const forwarding::Prompt& p);
std::vector<std::string> orgPromptBody(const forwarding::Prompt& p);
List promptList(const forwarding::Prompt& p);

}  // namespace zolva::develop::attach

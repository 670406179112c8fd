#include "frame/spinnerctx.h"

#include <memory>
#include <mutex>
#include <thread>

#include "ui/line_spinner.h"

namespace zolva::spinnerctx {

namespace {

const char kSpinnerKey = 0;

std::shared_ptr<ui::LineSpinner> spinnerOf(const Context& ctx) {
  auto* s = ctx.ValueAs<std::shared_ptr<ui::LineSpinner>>(&kSpinnerKey);
  return s ? *s : nullptr;
}

// The delayed start's task; left to finish on its own when nobody stops it.
struct Waiter {
  std::mutex mu;
  std::thread task;
  ~Waiter() {
    if (task.joinable()) task.detach();
  }
  void join() {
    std::lock_guard<std::mutex> lock(mu);
    if (task.joinable()) task.join();
  }
};

}  // namespace

std::pair<Context, StopFunc> WithSpinner(const Context& ctx, printable::Writer out) {
  auto spinner = std::make_shared<ui::LineSpinner>(std::vector<std::string>{"|", "/", "-", "\\"},
                                                   std::chrono::milliseconds(100));
  spinner->SetWriter(&printable::ToolkitStream(out));
  Context next = ctx.WithValue(&kSpinnerKey, spinner);
  return {next, [spinner] {
            if (spinner->Active()) spinner->Stop();
          }};
}

ui::LineSpinner* GetSpinner(const Context& ctx) { return spinnerOf(ctx).get(); }

StopFunc StartWithDelay(const Context& ctx, std::chrono::milliseconds delay) {
  std::shared_ptr<ui::LineSpinner> spinner = spinnerOf(ctx);
  if (!spinner) return [] {};
  // Not derived from the command's context: cancelling the command does not
  // end the wait, only the stop operation does.
  auto [wait, cancel] = WithCancel(Context::Background());
  auto waiter = std::make_shared<Waiter>();
  waiter->task = std::thread([wait = wait, spinner, delay] {
    if (!wait.WaitFor(delay)) spinner->Start();
  });
  return [waiter, cancel = cancel, spinner] {
    cancel();
    waiter->join();
    if (spinner->Active()) spinner->Stop();
  };
}

StopFunc Start(const Context& ctx) { return StartWithDelay(ctx, kDefaultDelay); }

}  // namespace zolva::spinnerctx

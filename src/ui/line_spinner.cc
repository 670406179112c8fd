/*
 * Draws the frames from a background thread that Start launches and Stop ends. The mutex guards
 * the writer, the suffix and the active flag and is held while a frame is drawn, so a new suffix
 * shows from the next frame on.
 */
#include "ui/line_spinner.h"

#include <ostream>

#include "base/printable.h"
#include "ui/program.h"

namespace zolva::ui {

LineSpinner::LineSpinner(std::vector<std::string> frames, std::chrono::milliseconds delay)
    : frames_(std::move(frames)), delay_(delay) {}

LineSpinner::~LineSpinner() { Stop(); }

void LineSpinner::SetWriter(std::ostream* out) {
  std::lock_guard<std::mutex> lock(mu_);
  out_ = out;
}

void LineSpinner::SetSuffix(std::string suffix) {
  std::lock_guard<std::mutex> lock(mu_);
  suffix_ = std::move(suffix);
}

void LineSpinner::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  // A reserved standard error carries no progress, a terminal's included.
  if (active_ || !out_ || !IsTTY() || printable::StderrReserved()) return;
  active_ = true;
  *out_ << "\033[?25l" << std::flush;
  task_ = std::thread([this] { spin(); });
}

void LineSpinner::spin() {
  std::unique_lock<std::mutex> lock(mu_);
  for (size_t i = 0; active_; i = (i + 1) % frames_.size()) {
    *out_ << "\r\033[K" << frames_[i] << suffix_ << std::flush;
    // The wait gives up mu_ between frames, and Stop's notify ends it before the delay is over.
    cv_.wait_for(lock, delay_, [this] { return !active_; });
  }
}

void LineSpinner::Stop() {
  std::thread task;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!active_) return;
    active_ = false;
    task.swap(task_);
  }
  cv_.notify_all();
  // Joined with mu_ released: spin must take it again to see active_ false, so joining under the
  // lock would deadlock.
  if (task.joinable()) task.join();
  std::lock_guard<std::mutex> lock(mu_);
  *out_ << "\r\033[K\033[?25h" << std::flush;
}

bool LineSpinner::Active() {
  std::lock_guard<std::mutex> lock(mu_);
  return active_;
}

}  // namespace zolva::ui

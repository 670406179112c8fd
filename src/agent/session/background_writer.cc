/*
 * Runs posted jobs in order on one worker thread, which the first post starts. Posters, the worker
 * and whoever drains or stops share one mutex and one condition variable, so a change of state
 * wakes them all and each rechecks its own condition.
 */
#include "agent/session/background_writer.h"

namespace zolva::agent::session {

BackgroundWriter::~BackgroundWriter() { Stop(); }

void BackgroundWriter::Post(size_t bytes, std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mu_);
  if (stopped_) {
    lock.unlock();
    job();
    return;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  // A job larger than the limit still goes, alone.
  changed_.wait(lock, [&] { return waiting_ == 0 || waiting_ + bytes <= limit_; });
  waiting_ += bytes;
  jobs_.push_back({bytes, std::move(job)});
  changed_.notify_all();
}

void BackgroundWriter::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return jobs_.empty() && !running_; });
}

void BackgroundWriter::Stop() {
  {
    std::lock_guard<std::mutex> held(mu_);
    if (stopped_) return;
    stopped_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void BackgroundWriter::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return !jobs_.empty() || stopped_; });
    if (jobs_.empty()) return;  // stopped with nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    job.run();
    job.run = nullptr;  // what it held goes before room is made for more
    lock.lock();
    running_ = false;
    // A job's bytes count until it has run, not until it leaves the queue: with a limit of 4 MiB
    // and a 3 MiB job running, a 2 MiB post waits here.
    waiting_ -= job.bytes;
    changed_.notify_all();
  }
}

}  // namespace zolva::agent::session

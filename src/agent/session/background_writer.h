// The session folder's log writes on a thread of their own. The stream log
// and the tool records copy every payload to disk, several times the bytes
// the session itself moves; done on the loop's thread, the loop waited for
// the page cache while the agent waited for it. Jobs run one at a time in
// the order posted, so stream.jsonl keeps its order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zolva::agent::session {

class BackgroundWriter {
 public:
  // At most `limit` bytes of posted work wait at once; a post beyond it waits
  // for room, so memory stays flat when the disk is slower than the stream.
  explicit BackgroundWriter(size_t limit = 4u << 20) : limit_(limit) {}
  // Runs what is still waiting, then stops the thread.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // `bytes` is what the job holds until it has run. After Stop, jobs run on
  // the caller's thread.
  void Post(size_t bytes, std::function<void()> job);
  // Returns once every job posted before it has run.
  void Drain();
  // Drains and stops the thread.
  void Stop();

 private:
  struct Job {
    size_t bytes;
    std::function<void()> run;
  };
  void loop();

  const size_t limit_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  size_t waiting_ = 0;  // bytes held by queued jobs
  bool running_ = false;  // a job is being run
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace zolva::agent::session

// The one writer of an attach stream. Every sender queues its request by the
// priority of its kind and waits until it was written or the stream failed,
// so keystrokes and window sizes overtake workspace chunks and forwarded
// bodies, and a keystroke waits for at most the one request being written.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/result.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

// What the scheduler writes to: one request at a time, from its writer only.
class AttachSender {
 public:
  virtual ~AttachSender() = default;
  virtual Status Send(const sv1::AttachRequest& request) = 0;
};

// "attach stream closed": what senders get once the stream was cleaned up.
const Error& ErrStreamClosed();

// 0 resize; 1 open, stdin, stdin_eof, resume, pty_control and no kind;
// 2 credentials, grants and the begin and end of forwarded responses;
// 3 workspace and share chunks and forwarded bodies.
int sendPriority(const sv1::AttachRequest& request);

class SendScheduler {
 public:
  // Starts the writer task; `sender` must outlive the scheduler's stop.
  explicit SendScheduler(AttachSender* sender);
  ~SendScheduler();
  SendScheduler(const SendScheduler&) = delete;
  SendScheduler& operator=(const SendScheduler&) = delete;

  // Returns once the request was written, its write failed, or the
  // scheduler failed (its first error).
  Status send(const sv1::AttachRequest& request);
  Status sendForward(const sv1::ForwardResponse& response);
  // Queues the request in order without waiting; the returned function
  // waits for its write. For callers holding a lock of their own: queue
  // under it, release, then wait.
  std::function<Status()> queue(sv1::AttachRequest request);
  // Stops with an error; the first error stays.
  void fail(Error err);
  // Fails with "attach stream closed" and waits for the writer. Never from
  // the writer task.
  void stop();

 private:
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Error err;
    void set(Error e);
    Error wait();
  };
  struct Queued {
    const sv1::AttachRequest* req;
    std::shared_ptr<Answer> res;
    std::shared_ptr<const sv1::AttachRequest> owned;  // a queued copy
  };
  void run();

  AttachSender* sender_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool woken_ = false;
  std::deque<Queued> queues_[4];
  Error err_;
  std::thread writer_;
};

}  // namespace zolva::develop::attach

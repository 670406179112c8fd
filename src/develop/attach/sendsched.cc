/*
 * Serialises the requests of many threads onto one sender through four priority queues and a
 * single writer thread. Callers push an item with a shared Answer, the writer takes the first item
 * of the lowest-numbered non-empty queue, sends it and settles the Answer. The first error is kept
 * for good: it answers what is still queued and refuses later requests.
 */
#include "develop/attach/sendsched.h"

#include "develop/attach/guard.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

const Error& ErrStreamClosed() {
  static const Error e = NewError("attach stream closed");
  return e;
}

// Order holds only within one priority. A caller whose requests must arrive in order across
// priorities has to wait for each write before queuing the next.
int sendPriority(const sv1::AttachRequest& r) {
  switch (r.input_case()) {
    case sv1::AttachRequest::kResize:
      return 0;
    case sv1::AttachRequest::kGrant:
    case sv1::AttachRequest::kModelCredential:
    case sv1::AttachRequest::kGoogleCredential:
      return 2;
    case sv1::AttachRequest::kForwardResponse:
      return r.forward_response().has_body() ? 3 : 2;
    case sv1::AttachRequest::kWorkspaceChunk:
    case sv1::AttachRequest::kShare:
      return 3;
    default:
      return 1;
  }
}

void SendScheduler::Answer::set(Error e) {
  std::lock_guard<std::mutex> l(mu);
  err = std::move(e);
  done = true;
  cv.notify_all();
}

Error SendScheduler::Answer::wait() {
  std::unique_lock<std::mutex> l(mu);
  cv.wait(l, [&] { return done; });
  return err;
}

SendScheduler::SendScheduler(AttachSender* sender) : sender_(sender) {
  writer_ = std::thread([this] { guarded([this] { run(); }); });
}

SendScheduler::~SendScheduler() { stop(); }

Status SendScheduler::send(const sv1::AttachRequest& request) {
  auto answer = std::make_shared<Answer>();
  {
    std::lock_guard<std::mutex> l(mu_);
    // Checked under the lock that fail holds while draining, so no item can slip in after the
    // drain and wait forever.
    if (err_) return err_;
    // A borrowed pointer is enough here, because this call does not return before the writer is
    // done with the request.
    queues_[sendPriority(request)].push_back({&request, answer, nullptr});
    woken_ = true;
  }
  wake_.notify_one();
  Error e = answer->wait();
  if (e) return e;
  return OkStatus();
}

std::function<Status()> SendScheduler::queue(sv1::AttachRequest request) {
  auto owned = std::make_shared<const sv1::AttachRequest>(std::move(request));
  auto answer = std::make_shared<Answer>();
  {
    std::lock_guard<std::mutex> l(mu_);
    if (err_) return [e = err_]() -> Status { return e; };
    queues_[sendPriority(*owned)].push_back({owned.get(), answer, owned});
    woken_ = true;
  }
  wake_.notify_one();
  // The function holds only the answer; the queue item owns the request, so dropping the function
  // does not cancel the write.
  return [answer]() -> Status {
    Error e = answer->wait();
    if (e) return e;
    return OkStatus();
  };
}

Status SendScheduler::sendForward(const sv1::ForwardResponse& response) {
  sv1::AttachRequest r;
  *r.mutable_forward_response() = response;
  return send(r);
}

void SendScheduler::fail(Error err) {
  std::deque<Queued> answered;
  Error first;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!err_) err_ = std::move(err);
    first = err_;
    for (auto& q : queues_) {
      for (auto& item : q) answered.push_back(std::move(item));
      q.clear();
    }
    woken_ = true;
  }
  wake_.notify_one();
  // Answered outside the lock. An item already being written is no longer in a queue and gets its
  // own result from run.
  for (auto& item : answered) item.res->set(first);
}

// Can be called again, as the destructor does: the first error stays and the join is skipped once
// done.
void SendScheduler::stop() {
  fail(ErrStreamClosed());
  if (writer_.joinable()) writer_.join();
}

void SendScheduler::run() {
  for (;;) {
    Queued item{nullptr, nullptr, nullptr};
    {
      std::unique_lock<std::mutex> l(mu_);
      for (;;) {
        if (err_) return;
        for (auto& q : queues_) {
          if (!q.empty()) {
            item = std::move(q.front());
            q.pop_front();
            break;
          }
        }
        if (item.res) break;
        wake_.wait(l, [&] { return woken_; });
        woken_ = false;
      }
    }
    // Sent without the lock, so other threads can queue meanwhile and the next scan sees their
    // priorities.
    Status s = sender_->Send(*item.req);
    item.res->set(s.ok() ? Error() : s.error());
    if (!s.ok()) {
      fail(s.error());
      return;
    }
  }
}

}  // namespace zolva::develop::attach

/*
 * Moves one share from the waiting caller to the attach stream and its answer back. Do registers a
 * waiter under mu_, sends the chunks without holding the lock, then sleeps on the waiter until
 * result, a stream change or the context wakes it. Locks nest in one order, mu_ before a waiter's
 * mu, so Do lets go of the waiter's lock before it calls clearIfMine.
 */
#include "develop/workspace/share_slot.h"

#include <algorithm>

#include "develop/workspace/workspace.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

const Error& errNoShareStream() {
  static const Error e = NewError("no attach stream is open to share on");
  return e;
}
const Error& errShareInFlight() {
  static const Error e = NewError("a share is already in flight");
  return e;
}
const Error& errShareStreamEnded() {
  static const Error e = NewError("the attach stream ended before the share's result arrived");
  return e;
}

void shareSlot::waiter::put(const sv1::AttachResponse::ShareResult& r) {
  std::lock_guard<std::mutex> lock(mu);
  got = r;
  cv.notify_all();
}

void shareSlot::waiter::close() {
  std::lock_guard<std::mutex> lock(mu);
  closed = true;
  cv.notify_all();
}

void shareSlot::abandonLocked() {
  if (wait_) wait_->close();
  wait_.reset();
}

void shareSlot::opened(SendFunc send) {
  std::lock_guard<std::mutex> lock(mu_);
  send_ = std::move(send);
  abandonLocked();
}

void shareSlot::ended() {
  std::lock_guard<std::mutex> lock(mu_);
  send_ = nullptr;
  abandonLocked();
}

void shareSlot::result(const sv1::AttachResponse::ShareResult& r) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!wait_ || r.id() != id_) return;  // late for an abandoned share
  wait_->put(r);
  wait_.reset();
}

// Compares pointers, so a caller giving up late cannot drop the waiter of a newer share.
void shareSlot::clearIfMine(const std::shared_ptr<waiter>& w) {
  std::lock_guard<std::mutex> lock(mu_);
  if (wait_ == w) wait_.reset();
}

Result<sv1::AttachResponse::ShareResult> shareSlot::Do(const Context& ctx, const sv1::Share& share) {
  std::string encoded = share.SerializeAsString();
  if (encoded.size() > kMaxShareBytes) {
    return Errorf("the share is {}, over the {} a share may be", HumanBytes(static_cast<int64_t>(encoded.size())),
                  HumanBytes(static_cast<int64_t>(kMaxShareBytes)));
  }
  SendFunc send;
  auto w = std::make_shared<waiter>();
  // Ids count up from 1 and are not reused by this slot, which lets result drop an answer to an
  // earlier share.
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!send_) return errNoShareStream();
    if (wait_) return errShareInFlight();
    wait_ = w;
    id = id_ = ++last_;
    send = send_;
  }
  size_t off = 0;
  // The body runs at least once, so an empty share still sends a chunk marked last. 70000 bytes go
  // as 32768, 32768 and 4464.
  do {
    size_t n = std::min(kShareChunkBytes, encoded.size() - off);
    sv1::AttachRequest req;
    auto* chunk = req.mutable_share();
    chunk->set_data(encoded.substr(off, n));
    off += n;
    chunk->set_last(off == encoded.size());
    chunk->set_id(id);
    if (Status st = send(req); !st.ok()) {
      clearIfMine(w);
      return Wrap(st.error(), "sending the share");
    }
  } while (off < encoded.size());

  // Taking the lock before notifying keeps a cancellation from falling between the predicate's
  // check and the sleep, where the wakeup would be lost.
  CancelFunc unhook = ctx.OnDone([w] {
    std::lock_guard<std::mutex> lock(w->mu);
    w->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(w->mu);
  w->cv.wait(lock, [&] { return w->got.has_value() || w->closed || ctx.Done(); });
  std::optional<sv1::AttachResponse::ShareResult> got = w->got;
  bool closed = w->closed;
  lock.unlock();
  unhook();
  if (got) return *got;
  if (closed) return errShareStreamEnded();
  clearIfMine(w);
  return ctx.Err();
}

}  // namespace zolva::develop

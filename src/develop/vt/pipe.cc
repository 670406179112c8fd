/*
 * Passes bytes between threads without a buffer of its own: Write publishes a view of the caller's
 * data, and Read copies straight out of that view under the shared mutex.
 */
#include "develop/vt/pipe.h"

#include <cstring>

namespace zolva::vt {

const Error& ErrEOF() {
  static const Error e = NewError("EOF");
  return e;
}

const Error& ErrClosedPipe() {
  static const Error e = NewError("io: read/write on closed pipe");
  return e;
}

Result<size_t> SyncPipe::Write(std::string_view data) {
  std::unique_lock lock(mu_);
  // One writer at a time: wait for an earlier write to drain.
  cv_.wait(lock, [&] { return closed_ || pending_.empty(); });
  if (closed_) return ErrClosedPipe();
  if (data.empty()) return size_t(0);
  // Only borrowed, so the caller's bytes must stay alive while Write blocks.
  pending_ = data;
  cv_.notify_all();
  cv_.wait(lock, [&] { return closed_ || pending_.empty(); });
  size_t left = pending_.size();
  pending_ = {};
  if (left > 0) return ErrClosedPipe();
  return data.size();
}

Result<size_t> SyncPipe::Read(char* buf, size_t len) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !pending_.empty(); });
  if (closed_) return ErrEOF();
  // A short buffer leaves the rest pending: with 5 bytes and len 3, two reads return 3 and 2.
  size_t n = std::min(len, pending_.size());
  std::memcpy(buf, pending_.data(), n);
  pending_.remove_prefix(n);
  cv_.notify_all();
  return n;
}

void SyncPipe::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

}  // namespace zolva::vt

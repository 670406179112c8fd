// One share at a time over the attach stream: the menu's task sends a
// share in chunks and waits; the attach engine's receive loop hands over
// its result, or ends the wait when the stream goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/result.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

inline constexpr size_t kMaxShareBytes = 16777216;
inline constexpr size_t kShareChunkBytes = 32768;

const Error& errNoShareStream();     // "no attach stream is open to share on"
const Error& errShareInFlight();     // "a share is already in flight"
const Error& errShareStreamEnded();  // "the attach stream ended before the share's result arrived"

class shareSlot {
 public:
  using SendFunc = std::function<Status(const sv1::AttachRequest&)>;

  void opened(SendFunc send);
  void ended();
  void result(const sv1::AttachResponse::ShareResult& r);
  Result<sv1::AttachResponse::ShareResult> Do(const Context& ctx, const sv1::Share& share);

 private:
  // The queue of one place a share's result arrives in.
  struct waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<sv1::AttachResponse::ShareResult> got;
    bool closed = false;
    void put(const sv1::AttachResponse::ShareResult& r);
    void close();
  };
  void abandonLocked();
  void clearIfMine(const std::shared_ptr<waiter>& w);

  std::mutex mu_;
  SendFunc send_;
  std::shared_ptr<waiter> wait_;
  uint64_t id_ = 0, last_ = 0;
};

}  // namespace zolva::develop

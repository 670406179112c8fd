#include "develop/forwarding/forwarder.h"

#include <algorithm>
#include <cstring>

namespace zolva::forwarding {

Result<size_t> StringBody::Read(char* buf, size_t n) {
  size_t take = std::min(n, text_.size() - at_);
  std::memcpy(buf, text_.data() + at_, take);
  at_ += take;
  return take;
}

const Error& ErrHelperFailed() {
  static const Error e = NewError("laptop: credential helper failed");
  return e;
}

const Error& ErrUpstreamUnreachable() {
  static const Error e = NewError("laptop: upstream unreachable");
  return e;
}

const Error& ErrRequestFailed() {
  static const Error e = NewError("laptop: request failed");
  return e;
}

std::string EndMessage(const Error& err) {
  if (!err) return "";
  if (Is(err, ErrHelperFailed())) return ErrHelperFailed().Message();
  if (Is(err, ErrUpstreamUnreachable())) return ErrUpstreamUnreachable().Message();
  return ErrRequestFailed().Message();
}

}  // namespace zolva::forwarding

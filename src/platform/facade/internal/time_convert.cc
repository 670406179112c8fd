/*
 * Carries seconds and nanoseconds between the two time forms.
 */
#include "platform/facade/internal/time_convert.h"

#include <google/protobuf/timestamp.pb.h>

namespace zolva::platform::facade {

Time timeFromProto(const google::protobuf::Timestamp& t) { return TimeFromUnix(t.seconds(), t.nanos()); }

void timeToProto(const Time& t, google::protobuf::Timestamp* out) {
  out->set_seconds(t.sec);
  out->set_nanos(t.nsec);
}

bool timeToProto(const std::optional<Time>& t, google::protobuf::Timestamp* out) {
  // An empty optional and an unset time both count as absent; `out` then stays untouched.
  if (!t || !t->set) return false;
  timeToProto(*t, out);
  return true;
}

}  // namespace zolva::platform::facade

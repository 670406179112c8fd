// Protobuf timestamps as our points in time, and back.
#pragma once

#include <optional>

#include <google/protobuf/timestamp.pb.h>

#include "base/timefmt.h"

namespace zolva::platform::facade {

inline Time timeFromProto(const google::protobuf::Timestamp& t) { return TimeFromUnix(t.seconds(), t.nanos()); }

inline void timeToProto(const Time& t, google::protobuf::Timestamp* out) {
  out->set_seconds(t.sec);
  out->set_nanos(t.nsec);
}

// Only a time that is set is written; says whether it was.
inline bool timeToProto(const std::optional<Time>& t, google::protobuf::Timestamp* out) {
  if (!t || !t->set) return false;
  timeToProto(*t, out);
  return true;
}

}  // namespace zolva::platform::facade

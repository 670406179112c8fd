// Protobuf timestamps as our points in time, and back.
#pragma once

#include <optional>

#include "base/timefmt.h"

namespace google::protobuf {
class Timestamp;
}  // namespace google::protobuf

namespace zolva::platform::facade {

Time timeFromProto(const google::protobuf::Timestamp& t);

void timeToProto(const Time& t, google::protobuf::Timestamp* out);

// Only a time that is set is written; says whether it was.
bool timeToProto(const std::optional<Time>& t, google::protobuf::Timestamp* out);

}  // namespace zolva::platform::facade

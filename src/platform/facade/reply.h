// A reply the facade keeps as received, so that a command can print it in
// the platform's own JSON form (protobuf's JSON mapping) without naming its
// generated type.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zolva::platform::facade {

using ReplyMessage = std::shared_ptr<const google::protobuf::Message>;

// The reply in the platform's JSON form, on one line.
Result<std::string> ReplyJSON(const google::protobuf::Message& reply);

}  // namespace zolva::platform::facade

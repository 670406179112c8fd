/*
 * Renders a protobuf message as JSON text through protobuf's own JSON mapping, and turns a failed
 * conversion into an error prefixed "protojson:".
 */
#include "platform/facade/reply.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

namespace zolva::platform::facade {

Result<std::string> ReplyJSON(const google::protobuf::Message& reply) {
  std::string encoded;
  auto status = google::protobuf::util::MessageToJsonString(reply, &encoded);
  if (!status.ok()) return Errorf("protojson: {}", status.ToString());
  return encoded;
}

}  // namespace zolva::platform::facade

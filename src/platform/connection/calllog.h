// How calls and requests appear in the log: method names, messages with
// their secret fields replaced, masked credential headers and URLs.
#pragma once

#include <string>
#include <string_view>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zolva::platform::connection {

// "/pkg.Service/Method" -> "pkg.Service.Method".
std::string formatMethod(std::string_view method);

// The message on one line in the text format, secrets redacted on a copy,
// double quotes turned into single ones; "<nil>" for none.
std::string protoToString(const google::protobuf::Message* message);

// Replaces the fields bearing our redaction option: strings and bytes by
// "[REDACTED]", other kinds cleared; also inside nested messages, lists,
// maps and Any values. Unknown fields are dropped.
void redactDebugFields(google::protobuf::Message& message);

// The value of a header as logged: credential headers are masked, an
// Authorization value keeps its bearer/basic/negotiate scheme.
std::string maskValue(std::string_view name, std::string_view value);

// A URL as logged: user information becomes the user "[REDACTED]", the query
// is dropped.
std::string redactURL(std::string_view url);

}  // namespace zolva::platform::connection

// The CloudEvents hooks of the platform's event-bearing messages: the value
// of an extension attribute, the subject, the data that may be published in
// place of the message, and whether the event is asynchronous. Nothing in
// the program publishes events; the hooks travel with the definitions for
// servers and tools built on them. One table says, per message type, how
// each value is derived.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace zolva::platform::cloudevents {

struct Extension {
  std::string value;
  bool present = false;
};

// Whether messages of this type answer the hooks at all.
bool HasHooks(const google::protobuf::Descriptor& type);

// The extension attribute `name` (compared exactly) of `message`, which may
// be null for an absent message of `type`.
Extension CloudEventsExtension(const google::protobuf::Descriptor& type,
                               const google::protobuf::Message* message, std::string_view name);
Extension CloudEventsExtension(const google::protobuf::Message& message, std::string_view name);

std::string CloudEventsSubject(const google::protobuf::Descriptor& type,
                               const google::protobuf::Message* message);
std::string CloudEventsSubject(const google::protobuf::Message& message);

enum class Redaction {
  kNotOffered,  // the type has no redaction hook
  kNothing,     // no data of the message may be published
  kCopy,        // publish `copy`: only the fields that may leave the platform
};
struct Redacted {
  Redaction kind = Redaction::kNotOffered;
  std::unique_ptr<google::protobuf::Message> copy;
};

// Never changes `message`.
Redacted CloudEventsRedact(const google::protobuf::Message& message);

// True for the types whose events are asynchronous.
bool CloudEventsAsync(const google::protobuf::Descriptor& type);

}  // namespace zolva::platform::cloudevents

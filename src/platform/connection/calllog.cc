/*
 * Turns gRPC method names, protobuf messages, header values and URLs into text for the log.
 * protoToString copies a message and gives the copy to redactDebugFields, which walks the set
 * fields and hands nested messages to redactChildMessage; that one opens Any values and calls
 * redactDebugFields again, so the two recurse through the whole tree. Redaction works in place, so
 * a caller that still needs the message must pass a copy.
 */
#include "platform/connection/calllog.h"

#include <algorithm>
#include <memory>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include "base/gotext.h"
#include "frame/redact.h"
#include "primitives/annotations/annotations.h"
#include "protoreg/deferred.h"

namespace zolva::platform::connection {

namespace {

namespace pb = google::protobuf;

constexpr char kRedacted[] = "[REDACTED]";
constexpr char kMasked[] = "<masked>";

// Any holds its message as serialized bytes, where field options cannot be seen, so it is parsed,
// redacted and packed again. Reflection by field number also serves an Any that is a dynamic
// message.
void redactChildMessage(pb::Message& message) {
  if (message.GetDescriptor()->full_name() != "google.protobuf.Any") {
    redactDebugFields(message);
    return;
  }
  const pb::Reflection* r = message.GetReflection();
  const pb::Descriptor* d = message.GetDescriptor();
  const pb::FieldDescriptor* type_url = d->FindFieldByNumber(1);
  const pb::FieldDescriptor* value = d->FindFieldByNumber(2);
  std::string url = r->GetString(message, type_url);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name;
  // "host/pkg.M" gives "pkg.M".
  std::string name = url.substr(url.rfind('/') + 1);
  zolva::protoreg::RegisterAll();
  const pb::Descriptor* carried = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  const pb::Message* prototype = carried ? pb::MessageFactory::generated_factory()->GetPrototype(carried) : nullptr;
  std::unique_ptr<pb::Message> inner(prototype ? prototype->New() : nullptr);
  // Bytes of an unknown type or that do not parse cannot be checked for secrets, so they are
  // dropped; the type URL stays.
  if (!inner || !inner->ParseFromString(r->GetString(message, value))) {
    r->SetString(&message, value, "");
    return;
  }
  redactDebugFields(*inner);
  std::string packed;
  if (!inner->SerializeToString(&packed)) packed.clear();
  r->SetString(&message, value, packed);
}

}  // namespace

void redactDebugFields(pb::Message& message) {
  const pb::Reflection* r = message.GetReflection();
  // An unknown field has no descriptor to tell whether it is secret.
  r->MutableUnknownFields(&message)->Clear();
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(message, &fields);
  for (const pb::FieldDescriptor* f : fields) {
    if (annotations::IsSecret(*f)) {
      bool text = f->type() == pb::FieldDescriptor::TYPE_STRING || f->type() == pb::FieldDescriptor::TYPE_BYTES;
      // The marker shows that a value was set; a repeated field is cleared whole, which hides even
      // its count.
      if (text && !f->is_repeated()) {
        r->SetString(&message, f, kRedacted);
      } else {
        r->ClearField(&message, f);
      }
      continue;
    }
    if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      // Map entries are repeated messages too: their values are visited.
      for (int i = 0, n = r->FieldSize(message, f); i < n; ++i) {
        redactChildMessage(*r->MutableRepeatedMessage(&message, f, i));
      }
    } else {
      redactChildMessage(*r->MutableMessage(&message, f));
    }
  }
}

// Outer slashes go first so that they do not become dots: "//a/B/" gives "a.B", "/" an empty
// string.
std::string formatMethod(std::string_view method) {
  while (!method.empty() && method.front() == '/') method.remove_prefix(1);
  while (!method.empty() && method.back() == '/') method.remove_suffix(1);
  std::string out(method);
  std::replace(out.begin(), out.end(), '/', '.');
  return out;
}

std::string protoToString(const pb::Message* message) {
  if (!message) return "<nil>";
  std::unique_ptr<pb::Message> copy(message->New());
  copy->CopyFrom(*message);
  redactDebugFields(*copy);
  pb::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string out;
  if (!printer.PrintToString(*copy, &out)) return "<nil>";
  while (!out.empty() && out.back() == ' ') out.pop_back();
  std::replace(out.begin(), out.end(), '"', '\'');
  return out;
}

std::string maskValue(std::string_view name, std::string_view value) {
  std::string lower = gotext::ToLower(name);
  if (lower == "cookie" || lower == "x-api-key" || lower == "proxy-authorization") {
    return value.empty() ? std::string() : kMasked;
  }
  if (lower != "authorization") return std::string(value);
  if (value.empty()) return std::string();
  size_t space = value.find(' ');
  // With no space, or a leading one, the whole value stands as the scheme, so a bare token "abc"
  // fails the check below and is masked whole.
  std::string_view scheme = space == std::string_view::npos || space == 0 ? value : value.substr(0, space);
  std::string s = gotext::ToLower(scheme);
  if (s != "bearer" && s != "basic" && s != "negotiate") return kMasked;
  // "Bearer abc" gives "Bearer <masked>"; "Bearer " has nothing after the space and gives
  // "Bearer".
  if (space != std::string_view::npos && space + 1 < value.size()) return std::string(scheme) + " " + kMasked;
  return std::string(scheme);
}

std::string redactURL(std::string_view text) { return redact::FlagURLCredentials(text); }

}  // namespace zolva::platform::connection

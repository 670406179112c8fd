#include "platform/sandbox/redact.h"

#include <memory>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include "primitives/annotations/annotations.h"

namespace zolva::platform::sandbox {

namespace pb = ::google::protobuf;

namespace {

constexpr char kRedacted[] = "REDACTED";

}  // namespace

bool DebugRedact(const pb::FieldDescriptor& field) { return annotations::IsSecret(field); }

void Redact(pb::Message& message) {
  const pb::Reflection* r = message.GetReflection();
  // Set fields only: a oneof counts with its member, defaults are skipped.
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(message, &fields);
  for (const pb::FieldDescriptor* f : fields) {
    if (DebugRedact(*f)) {
      if (f->type() == pb::FieldDescriptor::TYPE_STRING && !f->is_repeated()) {
        r->SetString(&message, f, kRedacted);
      } else {
        r->ClearField(&message, f);
      }
      continue;
    }
    if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      // Map entries are repeated messages: their values are visited.
      for (int i = 0, n = r->FieldSize(message, f); i < n; ++i) Redact(*r->MutableRepeatedMessage(&message, f, i));
    } else {
      Redact(*r->MutableMessage(&message, f));
    }
  }
}

std::string RedactedText(const pb::Message* message) {
  if (!message) return "<nil>";
  std::unique_ptr<pb::Message> copy(message->New());
  copy->CopyFrom(*message);
  Redact(*copy);
  // The debug form: one line, unknown fields after the known ones, bytes
  // and invalid UTF-8 escaped rather than refused.
  pb::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.SetExpandAny(true);
  std::string out;
  (void)printer.PrintToString(*copy, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace zolva::platform::sandbox

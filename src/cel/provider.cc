/*
 * Walks protobuf descriptors into two maps keyed by name, one of messages and one of enum values,
 * and turns message fields into CEL types. Register fills both maps and has to run before the
 * lookups, which answer an unregistered name with nullopt or null. Message types go through
 * wellKnown first, so a Timestamp field and a lookup of Timestamp by name give the same type. The
 * registry keeps raw descriptor pointers, so the descriptors must outlive it.
 */
#include "cel/provider.h"

#include <vector>

#include <google/protobuf/descriptor.pb.h>

namespace zolva::cel {

namespace pb = google::protobuf;

namespace {

// The well-known messages CEL reads as values of its own types.
std::optional<Type> wellKnown(const std::string& name) {
  // Built on the first call and never freed, so it stays usable while other statics are destroyed.
  // Narrow and wide wrappers share a kind: Int32Value and Int64Value both become wrapper(int).
  static const std::map<std::string, Type>* kTypes = new std::map<std::string, Type>{
      {"google.protobuf.Timestamp", Type::Of(TypeKind::kTimestamp)},
      {"google.protobuf.Duration", Type::Of(TypeKind::kDuration)},
      {"google.protobuf.Any", Type::Dyn()},
      {"google.protobuf.Value", Type::Dyn()},
      {"google.protobuf.Struct", Type::Map(Type::Of(TypeKind::kString), Type::Dyn())},
      {"google.protobuf.ListValue", Type::List(Type::Dyn())},
      {"google.protobuf.BoolValue", Type::Wrapper(TypeKind::kBool)},
      {"google.protobuf.BytesValue", Type::Wrapper(TypeKind::kBytes)},
      {"google.protobuf.DoubleValue", Type::Wrapper(TypeKind::kDouble)},
      {"google.protobuf.FloatValue", Type::Wrapper(TypeKind::kDouble)},
      {"google.protobuf.Int32Value", Type::Wrapper(TypeKind::kInt)},
      {"google.protobuf.Int64Value", Type::Wrapper(TypeKind::kInt)},
      {"google.protobuf.UInt32Value", Type::Wrapper(TypeKind::kUint)},
      {"google.protobuf.UInt64Value", Type::Wrapper(TypeKind::kUint)},
      {"google.protobuf.StringValue", Type::Wrapper(TypeKind::kString)},
  };
  auto it = kTypes->find(name);
  if (it == kTypes->end()) return std::nullopt;
  return it->second;
}

// Looks at the element alone and ignores repetition; FieldCelType adds the list or map around it.
Type singleType(const pb::FieldDescriptor& f) {
  using CT = pb::FieldDescriptor::CppType;
  switch (f.cpp_type()) {
    case CT::CPPTYPE_BOOL: return Type::Of(TypeKind::kBool);
    case CT::CPPTYPE_INT32: case CT::CPPTYPE_INT64: return Type::Of(TypeKind::kInt);
    case CT::CPPTYPE_UINT32: case CT::CPPTYPE_UINT64: return Type::Of(TypeKind::kUint);
    case CT::CPPTYPE_FLOAT: case CT::CPPTYPE_DOUBLE: return Type::Of(TypeKind::kDouble);
    case CT::CPPTYPE_STRING:
      // Strings and bytes share one C++ type in protobuf, so the declared type has to tell them
      // apart.
      return Type::Of(f.type() == pb::FieldDescriptor::TYPE_BYTES ? TypeKind::kBytes : TypeKind::kString);
    case CT::CPPTYPE_ENUM:
      if (f.enum_type()->full_name() == "google.protobuf.NullValue") return Type::Of(TypeKind::kNull);
      return Type::Of(TypeKind::kInt);
    case CT::CPPTYPE_MESSAGE: {
      if (auto t = wellKnown(f.message_type()->full_name())) return *t;
      return Type::Message(f.message_type()->full_name());
    }
  }
  return Type::Dyn();
}

}  // namespace

Type FieldCelType(const pb::FieldDescriptor& f) {
  // Map fields also count as repeated, so this test must come first. A map<string, int32> gives
  // map(string, int), a repeated int32 gives list(int).
  if (f.is_map()) {
    const pb::Descriptor* entry = f.message_type();
    return Type::Map(singleType(*entry->map_key()), singleType(*entry->map_value()));
  }
  if (f.is_repeated()) return Type::List(singleType(f));
  return singleType(f);
}

void DescriptorRegistry::Register(const pb::Descriptor* root) {
  std::vector<const pb::Descriptor*> pending{root};
  while (!pending.empty()) {
    const pb::Descriptor* d = pending.back();
    pending.pop_back();
    // A name already present is skipped, which keeps messages that refer to themselves or to each
    // other from looping forever.
    if (!messages_.emplace(d->full_name(), d).second) continue;
    for (int i = 0; i < d->enum_type_count(); ++i) registerEnum(d->enum_type(i));
    for (int i = 0; i < d->nested_type_count(); ++i) pending.push_back(d->nested_type(i));
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      if (f->message_type()) pending.push_back(f->message_type());
      if (f->enum_type()) registerEnum(f->enum_type());
    }
  }
}

void DescriptorRegistry::registerEnum(const pb::EnumDescriptor* e) {
  for (int i = 0; i < e->value_count(); ++i) {
    // The key includes the enum's own name, pkg.Enum.VALUE, whereas protobuf's full name for the
    // value is pkg.VALUE. Reaching an enum twice changes nothing, since emplace keeps the first
    // entry.
    enum_values_.emplace(e->full_name() + "." + e->value(i)->name(), e->value(i)->number());
  }
}

const pb::Descriptor* DescriptorRegistry::FindMessage(std::string_view name) const {
  auto it = messages_.find(name);
  return it == messages_.end() ? nullptr : it->second;
}

std::optional<Type> DescriptorRegistry::FindStructType(std::string_view name) const {
  const pb::Descriptor* d = FindMessage(name);
  // Register also stores the entry messages protobuf generates for map fields; they are not types
  // an expression can name.
  if (!d || d->options().map_entry()) return std::nullopt;
  if (auto t = wellKnown(d->full_name())) return *t;
  return Type::Message(d->full_name());
}

std::optional<FieldType> DescriptorRegistry::FindStructFieldType(std::string_view message,
                                                                 std::string_view field) const {
  const pb::Descriptor* d = FindMessage(message);
  if (!d) return std::nullopt;
  const pb::FieldDescriptor* f = d->FindFieldByName(std::string(field));
  if (!f) return std::nullopt;
  FieldType out;
  out.type = FieldCelType(*f);
  out.json_name = f->has_json_name();
  out.has_presence_test = true;
  out.has_getter = true;
  // Maps count as repeated too, so lists and maps leave the pointer null even when their elements
  // are messages.
  if (f->message_type() && !f->is_repeated()) out.message = f->message_type();
  return out;
}

std::optional<int64_t> DescriptorRegistry::FindEnumValue(std::string_view name) const {
  auto it = enum_values_.find(name);
  if (it == enum_values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zolva::cel

// Type lookups the checker asks of its environment, and the registry that
// answers them from protobuf descriptors: messages with every message they
// reference, enums as int, repeated and map fields, the well-known types
// (timestamps, durations, wrappers, Struct, Value, ListValue, Any).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>

#include "cel/types.h"

namespace zolva::cel {

struct FieldType {
  Type type;
  bool json_name = false;           // the field is also known by its JSON name
  bool has_presence_test = false;   // has() can be asked of it
  bool has_getter = false;          // an evaluator could read it
  // The message of a singular message field, when known to the process.
  const google::protobuf::Descriptor* message = nullptr;
};

class TypeProvider {
 public:
  virtual ~TypeProvider() = default;
  // The type of a message by full name.
  virtual std::optional<Type> FindStructType(std::string_view name) const = 0;
  virtual std::optional<FieldType> FindStructFieldType(std::string_view message, std::string_view field) const = 0;
  // An enum value by its qualified name ("pkg.Enum.VALUE").
  virtual std::optional<int64_t> FindEnumValue(std::string_view name) const = 0;
};

// The CEL type of a protobuf field (repeated and map included).
Type FieldCelType(const google::protobuf::FieldDescriptor& field);

class DescriptorRegistry : public TypeProvider {
 public:
  // Registers a message with every message and enum it references.
  void Register(const google::protobuf::Descriptor* message);

  std::optional<Type> FindStructType(std::string_view name) const override;
  std::optional<FieldType> FindStructFieldType(std::string_view message, std::string_view field) const override;
  std::optional<int64_t> FindEnumValue(std::string_view name) const override;

  const google::protobuf::Descriptor* FindMessage(std::string_view name) const;

 private:
  void registerEnum(const google::protobuf::EnumDescriptor* e);
  std::map<std::string, const google::protobuf::Descriptor*, std::less<>> messages_;
  std::map<std::string, int64_t, std::less<>> enum_values_;
};

}  // namespace zolva::cel

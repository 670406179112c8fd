// The types of the checker: primitives, lists, maps, messages by full name,
// wrappers, the two abstract time types, type values, type parameters and
// `dyn`; with their CEL names and the unification the checker relies on.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zolva::cel {

enum class TypeKind {
  kDyn, kNull, kBool, kInt, kUint, kDouble, kString, kBytes,
  kList, kMap, kMessage, kWrapper, kTimestamp, kDuration, kType, kParam, kError,
};

struct Type {
  TypeKind kind = TypeKind::kDyn;
  std::string name;          // message full name or parameter name
  std::vector<Type> params;  // list element; map key, value; wrapped; type of a type

  static Type Dyn() { return {}; }
  static Type Of(TypeKind kind) { return Type{kind, {}, {}}; }
  static Type List(Type elem) { return Type{TypeKind::kList, {}, {std::move(elem)}}; }
  static Type Map(Type key, Type value) { return Type{TypeKind::kMap, {}, {std::move(key), std::move(value)}}; }
  static Type Message(std::string name) { return Type{TypeKind::kMessage, std::move(name), {}}; }
  static Type Wrapper(TypeKind wrapped) { return Type{TypeKind::kWrapper, {}, {Of(wrapped)}}; }
  static Type TypeOf(Type t) { return Type{TypeKind::kType, {}, {std::move(t)}}; }
  static Type Param(std::string name) { return Type{TypeKind::kParam, std::move(name), {}}; }
  static Type Error() { return Of(TypeKind::kError); }

  bool is(TypeKind k) const { return kind == k; }
  friend bool operator==(const Type& a, const Type& b) {
    return a.kind == b.kind && a.name == b.name && a.params == b.params;
  }
};

// The CEL name: "int", "list(string)", "map(string, dyn)", "wrapper(int)",
// "google.protobuf.Timestamp", "type(int)", a message's full name.
std::string TypeName(const Type& t);

// Bindings of type parameters found while unifying.
using Substitution = std::map<std::string, Type>;

// Whether a value of type `actual` may stand where `expected` is wanted,
// binding parameters on either side into `subst` (left unchanged when the
// answer is no).
bool IsAssignable(const Type& expected, const Type& actual, Substitution& subst);

// `t` with every bound parameter replaced; unbound ones become dyn when
// `free_to_dyn`.
Type Substitute(const Type& t, const Substitution& subst, bool free_to_dyn);

}  // namespace zolva::cel

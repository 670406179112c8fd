// The types of the checker: primitives, lists, maps, messages by full name,
// wrappers, the two abstract time types, type values, type parameters and
// `dyn`; with their CEL names and the unification the checker relies on.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zolva::cel {

enum class TypeKind {
  kDyn, kNull, kBool, kInt, kUint, kDouble, kString, kBytes,
  kList, kMap, kMessage, kWrapper, kTimestamp, kDuration, kType, kParam, kError,
};

struct Type;

// The parameters of a type, shared and immutable: types nest as deep as
// their expressions, and copying one must not copy its whole depth.
class TypeParams {
 public:
  TypeParams() = default;
  TypeParams(std::initializer_list<Type> items);
  explicit TypeParams(std::vector<Type> items);

  size_t size() const;
  bool empty() const { return size() == 0; }
  const Type& operator[](size_t i) const;
  const Type* begin() const;
  const Type* end() const;
  friend bool operator==(const TypeParams& a, const TypeParams& b);

 private:
  std::shared_ptr<const std::vector<Type>> items_;
};

struct Type {
  TypeKind kind = TypeKind::kDyn;
  std::string name;   // message full name or parameter name
  TypeParams params;  // list element; map key, value; wrapped; type of a type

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

inline TypeParams::TypeParams(std::initializer_list<Type> items)
    : items_(std::make_shared<const std::vector<Type>>(items)) {}
inline TypeParams::TypeParams(std::vector<Type> items)
    : items_(std::make_shared<const std::vector<Type>>(std::move(items))) {}
inline size_t TypeParams::size() const { return items_ ? items_->size() : 0; }
inline const Type& TypeParams::operator[](size_t i) const { return (*items_)[i]; }
inline const Type* TypeParams::begin() const { return items_ ? items_->data() : nullptr; }
inline const Type* TypeParams::end() const { return items_ ? items_->data() + items_->size() : nullptr; }
inline bool operator==(const TypeParams& a, const TypeParams& b) {
  if (a.items_ == b.items_) return true;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// The CEL name: "int", "list(string)", "map(string, dyn)", "wrapper(int)",
// "google.protobuf.Timestamp", "type(int)", a message's full name.
std::string TypeName(const Type& t);

// Bindings of type parameters found while unifying.
using Substitution = std::map<std::string, Type>;

// Whether a value of type `actual` may stand where `expected` is wanted,
// binding parameters on either side into `subst` (left unchanged when the
// answer is no).
bool IsAssignable(const Type& expected, const Type& actual, Substitution& subst);

// Each of `actual` to its `expected`, all or nothing; `added` receives the
// parameters newly bound.
bool IsAssignableAll(const std::vector<Type>& expected, const std::vector<Type>& actual, Substitution& subst,
                     std::vector<std::string>* added);

// `t` with every bound parameter replaced; unbound ones become dyn when
// `free_to_dyn`.
Type Substitute(const Type& t, const Substitution& subst, bool free_to_dyn);

}  // namespace zolva::cel

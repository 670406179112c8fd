#include "cel/types.h"

namespace zolva::cel {

std::string TypeName(const Type& t) {
  switch (t.kind) {
    case TypeKind::kDyn: return "dyn";
    case TypeKind::kNull: return "null_type";
    case TypeKind::kBool: return "bool";
    case TypeKind::kInt: return "int";
    case TypeKind::kUint: return "uint";
    case TypeKind::kDouble: return "double";
    case TypeKind::kString: return "string";
    case TypeKind::kBytes: return "bytes";
    case TypeKind::kList: return "list(" + TypeName(t.params[0]) + ")";
    case TypeKind::kMap: return "map(" + TypeName(t.params[0]) + ", " + TypeName(t.params[1]) + ")";
    case TypeKind::kMessage: return t.name;
    case TypeKind::kWrapper: return "wrapper(" + TypeName(t.params[0]) + ")";
    case TypeKind::kTimestamp: return "google.protobuf.Timestamp";
    case TypeKind::kDuration: return "google.protobuf.Duration";
    case TypeKind::kType: return t.params.empty() ? "type" : "type(" + TypeName(t.params[0]) + ")";
    case TypeKind::kParam: return t.name;
    case TypeKind::kError: return "*error*";
  }
  return "dyn";
}

namespace {

bool occurs(const std::string& param, const Type& t, const Substitution& subst) {
  if (t.is(TypeKind::kParam)) {
    if (t.name == param) return true;
    auto it = subst.find(t.name);
    return it != subst.end() && occurs(param, it->second, subst);
  }
  for (const Type& p : t.params) {
    if (occurs(param, p, subst)) return true;
  }
  return false;
}

bool nullable(const Type& t) {
  switch (t.kind) {
    case TypeKind::kNull: case TypeKind::kMessage: case TypeKind::kWrapper:
    case TypeKind::kTimestamp: case TypeKind::kDuration:
      return true;
    default:
      return false;
  }
}

bool bindParam(const Type& param, const Type& other, Substitution& subst) {
  auto it = subst.find(param.name);
  if (it != subst.end()) {
    Type bound = it->second;
    return IsAssignable(bound, other, subst);
  }
  if (other.is(TypeKind::kParam) && other.name == param.name) return true;
  if (occurs(param.name, other, subst)) return false;
  subst[param.name] = other;
  return true;
}

bool assignable(const Type& expected, const Type& actual, Substitution& subst) {
  if (expected.is(TypeKind::kParam)) return bindParam(expected, actual, subst);
  if (actual.is(TypeKind::kParam)) return bindParam(actual, expected, subst);
  if (expected.is(TypeKind::kDyn) || actual.is(TypeKind::kDyn)) return true;
  if (expected.is(TypeKind::kError) || actual.is(TypeKind::kError)) return true;
  if (actual.is(TypeKind::kNull)) return nullable(expected);
  if (expected.is(TypeKind::kWrapper)) {
    if (actual.is(TypeKind::kWrapper)) return assignable(expected.params[0], actual.params[0], subst);
    return assignable(expected.params[0], actual, subst);
  }
  if (actual.is(TypeKind::kWrapper)) return assignable(expected, actual.params[0], subst);
  if (expected.kind != actual.kind) return false;
  if (expected.is(TypeKind::kMessage)) return expected.name == actual.name;
  if (expected.params.size() != actual.params.size()) return expected.is(TypeKind::kType);
  for (size_t i = 0; i < expected.params.size(); ++i) {
    if (!assignable(expected.params[i], actual.params[i], subst)) return false;
  }
  return true;
}

}  // namespace

bool IsAssignable(const Type& expected, const Type& actual, Substitution& subst) {
  Substitution trial = subst;
  if (!assignable(expected, actual, trial)) return false;
  subst = std::move(trial);
  return true;
}

Type Substitute(const Type& t, const Substitution& subst, bool free_to_dyn) {
  if (t.is(TypeKind::kParam)) {
    auto it = subst.find(t.name);
    if (it != subst.end()) return Substitute(it->second, subst, free_to_dyn);
    return free_to_dyn ? Type::Dyn() : t;
  }
  Type out = t;
  for (Type& p : out.params) p = Substitute(p, subst, free_to_dyn);
  return out;
}

}  // namespace zolva::cel

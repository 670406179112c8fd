/*
 * Prints types and decides whether one type may stand for another, binding type parameters on the
 * way. The two public checks wrap the same recursive pair, assignable and bindParam, in a Trial
 * that records new bindings, and erase those again on failure. Bindings may refer to other
 * parameters, so Substitute follows them to the end to produce a resolved type. One Substitution
 * passed through several calls accumulates what they learned.
 */
#include "cel/types.h"

namespace zolva::cel {

// Lists and wrappers must have one parameter and maps two, as these are read unchecked; a bare
// type value may have none.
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

// Looks through existing bindings as well: with A bound to list(B), B occurs in A. Binding B to A
// would then make a cycle on which Substitute never ends.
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

// Kinds that accept null; primitives, lists and maps do not.
bool nullable(const Type& t) {
  switch (t.kind) {
    case TypeKind::kNull: case TypeKind::kMessage: case TypeKind::kWrapper:
    case TypeKind::kTimestamp: case TypeKind::kDuration:
      return true;
    default:
      return false;
  }
}

// Unification binds parameters in place and notes each new binding, so a
// failed attempt is undone without copying the substitution.
struct Trial {
  Substitution& subst;
  // Names bound during this attempt, and so the ones to erase if it fails.
  std::vector<std::string> added;
};

bool assignable(const Type& expected, const Type& actual, Trial& trial);

bool bindParam(const Type& param, const Type& other, Trial& trial) {
  auto it = trial.subst.find(param.name);
  // The first binding stands and later uses are checked against it. For {A, A} with int and dyn, A
  // stays int; with int and string the second fails.
  if (it != trial.subst.end()) {
    Type bound = it->second;
    return assignable(bound, other, trial);
  }
  // A parameter matches itself without being bound; the occurs test below would otherwise refuse
  // it.
  if (other.is(TypeKind::kParam) && other.name == param.name) return true;
  if (occurs(param.name, other, trial.subst)) return false;
  trial.subst.emplace(param.name, other);
  trial.added.push_back(param.name);
  return true;
}

bool assignable(const Type& expected, const Type& actual, Trial& subst) {
  // Parameters go before dyn, so that A against dyn binds A to dyn instead of leaving it free.
  if (expected.is(TypeKind::kParam)) return bindParam(expected, actual, subst);
  if (actual.is(TypeKind::kParam)) return bindParam(actual, expected, subst);
  if (expected.is(TypeKind::kDyn) || actual.is(TypeKind::kDyn)) return true;
  if (expected.is(TypeKind::kError) || actual.is(TypeKind::kError)) return true;
  // Null is one-sided: it may stand for a message, but a message may not stand where null is
  // expected.
  if (actual.is(TypeKind::kNull)) return nullable(expected);
  // Wrappers are peeled from either side, so wrapper(int) and int fit each other both ways, while
  // wrapper(int) and string do not.
  if (expected.is(TypeKind::kWrapper)) {
    if (actual.is(TypeKind::kWrapper)) return assignable(expected.params[0], actual.params[0], subst);
    return assignable(expected.params[0], actual, subst);
  }
  if (actual.is(TypeKind::kWrapper)) return assignable(expected, actual.params[0], subst);
  if (expected.kind != actual.kind) return false;
  if (expected.is(TypeKind::kMessage)) return expected.name == actual.name;
  // Every type value is of the one type `type`: what it denotes does not
  // take part, so type(7) == type(7u) compares two values of one type.
  if (expected.is(TypeKind::kType)) return true;
  // Primitives have no parameters, so for them equal kinds suffice and the loop does nothing.
  if (expected.params.size() != actual.params.size()) return false;
  for (size_t i = 0; i < expected.params.size(); ++i) {
    if (!assignable(expected.params[i], actual.params[i], subst)) return false;
  }
  return true;
}

}  // namespace

bool IsAssignable(const Type& expected, const Type& actual, Substitution& subst) {
  Trial trial{subst, {}};
  if (assignable(expected, actual, trial)) return true;
  // Existing bindings are never overwritten, so erasing the added names restores the map exactly,
  // and bindings from earlier calls survive.
  for (const std::string& name : trial.added) subst.erase(name);
  return false;
}

bool IsAssignableAll(const std::vector<Type>& expected, const std::vector<Type>& actual, Substitution& subst,
                     std::vector<std::string>* added) {
  Trial trial{subst, {}};
  // A wrong argument count fails before anything is bound.
  bool ok = expected.size() == actual.size();
  for (size_t i = 0; ok && i < expected.size(); ++i) ok = assignable(expected[i], actual[i], trial);
  if (ok && added) *added = std::move(trial.added);
  if (!ok) {
    for (const std::string& name : trial.added) subst.erase(name);
  }
  return ok;
}

Type Substitute(const Type& t, const Substitution& subst, bool free_to_dyn) {
  if (t.is(TypeKind::kParam)) {
    auto it = subst.find(t.name);
    // The bound type may hold parameters itself: with A bound to list(B) and B to int, A becomes
    // list(int).
    if (it != subst.end()) return Substitute(it->second, subst, free_to_dyn);
    return free_to_dyn ? Type::Dyn() : t;
  }
  if (t.params.empty()) return t;
  std::vector<Type> params;
  params.reserve(t.params.size());
  bool changed = false;
  for (const Type& p : t.params) {
    params.push_back(Substitute(p, subst, free_to_dyn));
    changed = changed || !(params.back() == p);
  }
  if (!changed) return t;  // keeps sharing the parameters
  Type out = t;
  out.params = TypeParams(std::move(params));
  return out;
}

}  // namespace zolva::cel

/*
 * Walks a parsed expression bottom-up, records a type under each node's id and collects issues
 * instead of stopping at the first one. Check owns the tree and lends it to a Checker, whose check
 * dispatches on node kind and recurses into sub-expressions before it types the parent. One
 * substitution is shared by the whole walk, so a binding made in one call affects types recorded
 * earlier, and Run applies it to every recorded type at the end. The walk also edits the tree:
 * selections that name a declaration become identifiers, and receivers that are really name
 * prefixes are folded into the function name.
 */
#include "cel/checker.h"

#include <functional>

#include <fmt/format.h>

namespace zolva::cel {

// A node with no recorded type reads as dyn. The fallback is static so that the returned reference
// stays valid; otherwise the reference points into types and lives only as long as that entry.
const Type& CheckedExpr::TypeOf(const Expr& e) const {
  static const Type kDyn = Type::Dyn();
  auto it = types.find(e.id);
  return it == types.end() ? kDyn : it->second;
}

namespace {

Type constantType(const Constant& c) {
  switch (c.kind) {
    case Constant::Kind::kNull: return Type::Of(TypeKind::kNull);
    case Constant::Kind::kBool: return Type::Of(TypeKind::kBool);
    case Constant::Kind::kInt: return Type::Of(TypeKind::kInt);
    case Constant::Kind::kUint: return Type::Of(TypeKind::kUint);
    case Constant::Kind::kDouble: return Type::Of(TypeKind::kDouble);
    case Constant::Kind::kString: return Type::Of(TypeKind::kString);
    case Constant::Kind::kBytes: return Type::Of(TypeKind::kBytes);
  }
  return Type::Dyn();
}

std::string undeclared(const std::string& name) {
  return fmt::format("undeclared reference to '{}' (in container '')", name);
}

class Checker {
 public:
  Checker(const Declarations& decls, CheckedExpr& out) : decls_(decls), out_(out) {}

  void Run() {
    check(*out_.parsed.root);
    // A node's type is stored when it is visited, but a later sibling or parent may still bind a
    // parameter inside it, so this pass has to wait until the walk is over.
    for (auto& [id, t] : out_.types) t = Substitute(t, subst_, true);
  }
  Issues& issues() { return issues_; }

 private:
  Type set(const Expr& e, Type t) {
    out_.types[e.id] = t;
    return t;
  }
  // Callers switch on the kind of a type, so a parameter that is already bound must be replaced
  // first; otherwise a bound list would look like a bare kParam.
  Type resolved(const Type& t) const { return Substitute(t, subst_, false); }
  void report(int32_t offset, std::string message) { issues_.Add(offset, std::move(message)); }

  Type check(Expr& e) {
    switch (e.kind) {
      case ExprKind::kConstant: return set(e, constantType(e.constant));
      case ExprKind::kIdent: return checkIdent(e);
      case ExprKind::kSelect: return checkSelect(e);
      case ExprKind::kCall: return checkCall(e);
      case ExprKind::kList: return checkList(e);
      case ExprKind::kMap: return checkMap(e);
      case ExprKind::kStruct: return checkStruct(e);
      case ExprKind::kComprehension: return checkComprehension(e);
    }
    return set(e, Type::Dyn());
  }

  // The type a name denotes, recording its reference; nothing when the name
  // is not declared.
  std::optional<Type> lookup(const Expr& e, const std::string& written) {
    // A leading dot skips the comprehension scopes, so .x reaches a declared x even inside a
    // comprehension whose variable is x.
    bool root_only = !written.empty() && written[0] == '.';
    std::string name = root_only ? written.substr(1) : written;
    if (!root_only) {
      // Innermost scope first, so a nested comprehension's variable hides an outer one of the same
      // name. Locals record no reference.
      for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
        auto found = it->find(name);
        if (found != it->end()) return found->second;
      }
    }
    // From here the order decides which declaration wins when names collide: variables, constants,
    // enum values, standard type names, then message types.
    if (auto it = decls_.variables.find(name); it != decls_.variables.end()) {
      out_.references[e.id] = Reference{name, {}, std::nullopt};
      return it->second;
    }
    if (auto it = decls_.constants.find(name); it != decls_.constants.end()) {
      out_.references[e.id] = Reference{name, {}, it->second.value};
      return it->second.type;
    }
    if (decls_.provider) {
      if (auto v = decls_.provider->FindEnumValue(name)) {
        // An enum value types as a plain int, and its number travels in the reference as a
        // constant.
        Constant c;
        c.kind = Constant::Kind::kInt;
        c.int_value = *v;
        out_.references[e.id] = Reference{name, {}, c};
        return Type::Of(TypeKind::kInt);
      }
    }
    if (auto it = StandardTypeIdents().find(name); it != StandardTypeIdents().end()) {
      out_.references[e.id] = Reference{name, {}, std::nullopt};
      return it->second;
    }
    if (decls_.provider) {
      if (auto t = decls_.provider->FindStructType(name)) {
        out_.references[e.id] = Reference{name, {}, std::nullopt};
        // A message name used as a value denotes the type itself, so it gets type(T), not T.
        return Type::TypeOf(*t);
      }
    }
    return std::nullopt;
  }

  bool isLocal(const std::string& name) const {
    for (const auto& scope : scopes_) {
      if (scope.count(name)) return true;
    }
    return false;
  }

  Type checkIdent(Expr& e) {
    if (auto t = lookup(e, e.name)) return set(e, *t);
    report(e.offset, undeclared(e.name[0] == '.' ? e.name.substr(1) : e.name));
    return set(e, Type::Error());
  }

  // The dotted name of an identifier and its chain of selections.
  static bool qualifiedName(const Expr& e, std::string& out, const Expr** root) {
    if (e.kind == ExprKind::kIdent) {
      out = e.name;
      *root = &e;
      return true;
    }
    // Recursion reaches the leftmost identifier first and appends names on the way back: a.b.c
    // builds a, then a.b, then a.b.c. A has() test, a call or any other form in the chain makes it
    // fail, and out and root are meaningful only on true. A leading dot on the root is kept.
    if (e.kind == ExprKind::kSelect && !e.test_only && qualifiedName(*e.operand, out, root)) {
      out += "." + e.name;
      return true;
    }
    return false;
  }

  Type checkSelect(Expr& e) {
    if (!e.test_only) {
      std::string name;
      const Expr* root = nullptr;
      // The outermost selection tries its full chain before its operand is checked, so the longest
      // declared prefix wins. A chain that starts at a comprehension variable is a field access
      // even if the dotted name is declared, unless it has a leading dot.
      if (qualifiedName(e, name, &root) && (root->name[0] == '.' || !isLocal(root->name))) {
        if (auto t = lookup(e, name)) {
          // The whole chain names one declaration: it becomes an identifier.
          e.kind = ExprKind::kIdent;
          // The node keeps its id, so the reference lookup just recorded still belongs to it. The
          // name is a copy, which makes it fine to drop the operand that root points into.
          e.name = name[0] == '.' ? name.substr(1) : name;
          e.operand.reset();
          return set(e, *t);
        }
      }
    }
    Type operand = resolved(check(*e.operand));
    Type result = Type::Dyn();
    switch (operand.kind) {
      case TypeKind::kMessage: {
        std::optional<FieldType> field =
            decls_.provider ? decls_.provider->FindStructFieldType(operand.name, e.name) : std::nullopt;
        if (!field) {
          report(e.offset, fmt::format("undefined field '{}'", e.name));
          result = Type::Error();
        } else {
          result = field->type;
        }
        break;
      }
      case TypeKind::kMap:
        // Selecting from a map yields its value type; params holds key, then value.
        result = operand.params[1];
        break;
      // Nothing is known about the fields here, so the result stays dyn. Including kError avoids a
      // second report for an operand that already failed.
      case TypeKind::kDyn: case TypeKind::kParam: case TypeKind::kError:
        break;
      default:
        report(e.offset, fmt::format("type '{}' does not support field selection", TypeName(operand)));
        result = Type::Error();
    }
    // has() yields bool whatever the field's type, but only after the field was looked up, so an
    // undefined field is still reported.
    if (e.test_only) result = Type::Of(TypeKind::kBool);
    return set(e, result);
  }

  // A copy of an overload whose parameters are fresh for this call.
  Overload freshen(const Overload& o) {
    // Without renaming, two calls of one generic function would share a parameter, and binding A
    // to int in the first would constrain the second. Each distinct name maps to one new name, so
    // (list(A), A) may become (list(_v1), _v1) and keeps its link.
    Substitution renames;
    std::function<void(const Type&)> collect = [&](const Type& t) {
      if (t.is(TypeKind::kParam) && !renames.count(t.name)) renames[t.name] = Type::Param("_v" + std::to_string(++fresh_));
      for (const Type& p : t.params) collect(p);
    };
    for (const Type& p : o.params) collect(p);
    collect(o.result);
    if (renames.empty()) return o;
    Overload out = o;
    for (Type& p : out.params) p = Substitute(p, renames, false);
    out.result = Substitute(out.result, renames, false);
    return out;
  }

  Type checkCall(Expr& e) {
    std::string fn = e.name[0] == '.' ? e.name.substr(1) : e.name;
    // receiver.f(...) where receiver.f names a declared function.
    if (e.operand) {
      std::string name;
      const Expr* root = nullptr;
      // For a.b.f(x) this tries the function a.b.f. When it is declared, the receiver is dropped
      // and the call is matched as a non-member call below.
      if (qualifiedName(*e.operand, name, &root) && !isLocal(root->name)) {
        std::string q = (name[0] == '.' ? name.substr(1) : name) + "." + fn;
        if (decls_.functions.count(q)) {
          fn = q;
          e.name = q;
          e.operand.reset();
        }
      }
    }
    std::vector<Type> args;
    // The receiver goes first, as in Overload::params. Arguments are checked before the function
    // is looked up, so their issues appear even when the function is undeclared.
    if (e.operand) args.push_back(resolved(check(*e.operand)));
    for (auto& a : e.args) args.push_back(resolved(check(*a)));
    auto decl = decls_.functions.find(fn);
    if (decl == decls_.functions.end()) {
      report(e.offset, undeclared(fn));
      return set(e, Type::Error());
    }
    bool member = e.operand != nullptr;
    // Every overload is tried against the substitution and undone; the
    // chosen one is applied again at the end.
    std::vector<std::string> ids;
    std::optional<Type> result;
    std::optional<Overload> chosen;
    bool mixed = false;
    for (const Overload& candidate : decl->second.overloads) {
      if (candidate.member != member || !mayMatch(candidate.params, args)) continue;
      Overload o = freshen(candidate);
      std::vector<std::string> added;
      if (!IsAssignableAll(o.params, args, subst_, &added)) continue;
      // The result must be read while the trial's bindings still stand; they are then erased so
      // the next candidate does not inherit them.
      Type r = Substitute(o.result, subst_, false);
      for (const std::string& name : added) subst_.erase(name);
      if (!result) {
        result = r;
        chosen = std::move(o);
      } else if (!(*result == r)) {
        mixed = true;
      }
      ids.push_back(candidate.id);
    }
    if (!result) {
      report(e.offset, fmt::format("found no matching overload for '{}' applied to '{}'", fn, signature(args, member)));
      return set(e, Type::Error());
    }
    // Matches that disagree, say int and string, leave the result dyn and bind nothing. When they
    // agree, the first match is applied again, this time keeping its bindings.
    if (mixed) {
      result = Type::Dyn();
    } else {
      (void)IsAssignableAll(chosen->params, args, subst_, nullptr);
    }
    // The ids stay in declaration order; the cost estimate hands the first one to its hook.
    out_.references[e.id] = Reference{fn, std::move(ids), std::nullopt};
    return set(e, *result);
  }

  // False when some argument plainly has another kind than its parameter,
  // which spares the unification.
  static bool mayMatch(const std::vector<Type>& params, const std::vector<Type>& args) {
    if (params.size() != args.size()) return false;
    auto loose = [](const Type& t) {
      return t.is(TypeKind::kDyn) || t.is(TypeKind::kParam) || t.is(TypeKind::kError) || t.is(TypeKind::kWrapper) ||
             t.is(TypeKind::kNull);
    };
    for (size_t i = 0; i < params.size(); ++i) {
      // Only outer kinds are compared: int against string is refused, while list(int) against
      // list(string) passes and is left to the unification.
      if (!loose(params[i]) && !loose(args[i]) && params[i].kind != args[i].kind) return false;
    }
    return true;
  }

  static std::string signature(const std::vector<Type>& args, bool member) {
    std::string out;
    size_t first = 0;
    if (member) {
      // A member call on a string with an int argument reads string.(int); the same types in a
      // plain call read (string, int).
      out = TypeName(args[0]) + ".";
      first = 1;
    }
    out += "(";
    for (size_t i = first; i < args.size(); ++i) {
      if (i > first) out += ", ";
      out += TypeName(args[i]);
    }
    return out + ")";
  }

  // The type several values share: the first, widened to dyn when another
  // does not fit it.
  Type join(const Type& so_far, const Type& next) {
    // Both directions are tried, so the wider of two types is kept whatever their order. An int
    // and a string fit neither way, so [1, "a"] becomes list(dyn).
    if (IsAssignable(so_far, next, subst_)) return so_far;
    if (IsAssignable(next, so_far, subst_)) return next;
    return Type::Dyn();
  }

  Type freshParam() { return Type::Param("_v" + std::to_string(++fresh_)); }

  Type checkList(Expr& e) {
    std::optional<Type> elem;
    for (auto& a : e.args) {
      Type t = resolved(check(*a));
      elem = elem ? join(*elem, t) : t;
    }
    // An empty list gets a fresh parameter as its element type, so later use can still settle it,
    // where dyn would lose that information.
    return set(e, Type::List(elem ? *elem : freshParam()));
  }

  Type checkMap(Expr& e) {
    std::optional<Type> key, value;
    for (auto& entry : e.entries) {
      Type k = resolved(check(*entry.key));
      Type v = resolved(check(*entry.value));
      key = key ? join(*key, k) : k;
      value = value ? join(*value, v) : v;
    }
    // Keys and values are joined separately: {1: "a", 2: 3} is map(int, dyn).
    return set(e, Type::Map(key ? *key : freshParam(), value ? *value : freshParam()));
  }

  Type checkStruct(Expr& e) {
    std::string name = e.name[0] == '.' ? e.name.substr(1) : e.name;
    std::optional<Type> t = decls_.provider ? decls_.provider->FindStructType(name) : std::nullopt;
    if (!t) {
      report(e.offset, undeclared(name));
      // The field values are still checked, so their own issues are reported along with the
      // unknown type.
      for (auto& entry : e.entries) check(*entry.value);
      return set(e, Type::Error());
    }
    e.name = name;
    for (auto& entry : e.entries) {
      Type v = resolved(check(*entry.value));
      auto field = decls_.provider->FindStructFieldType(name, entry.field);
      if (!field) {
        report(entry.offset, fmt::format("undefined field '{}'", entry.field));
        continue;
      }
      if (!IsAssignable(field->type, v, subst_)) {
        report(entry.offset, fmt::format("expected type of field '{}' is '{}' but provided type is '{}'", entry.field,
                                         TypeName(field->type), TypeName(v)));
      }
    }
    // Field issues do not change the node's type, so one bad field does not cause further errors
    // in the enclosing expression.
    return set(e, *t);
  }

  Type checkComprehension(Expr& e) {
    Type range = resolved(check(*e.iter_range));
    Type var = Type::Dyn();
    switch (range.kind) {
      case TypeKind::kList: var = range.params[0]; break;
      // Walking a map yields its keys, so over map(string, int) the variable is a string.
      case TypeKind::kMap: var = range.params[0]; break;
      case TypeKind::kDyn: case TypeKind::kParam: case TypeKind::kError: break;
      default:
        report(e.iter_range->offset,
               fmt::format("expression of type '{}' cannot be range of a comprehension (must be list, map, or dynamic)",
                           TypeName(range)));
    }
    Type accu = resolved(check(*e.accu_init));
    // The range and initial value were checked before these scopes exist, so they cannot see the
    // loop's variables. The accumulator is pushed first so that one pop removes just the iteration
    // variable, leaving the accumulator visible to the result.
    scopes_.push_back({{e.accu_var, accu}});
    scopes_.push_back({{e.iter_var, var}});
    Type condition = resolved(check(*e.loop_condition));
    if (!IsAssignable(Type::Of(TypeKind::kBool), condition, subst_)) {
      report(e.loop_condition->offset,
             fmt::format("expected type 'bool' but found '{}'", TypeName(condition)));
    }
    Type step = resolved(check(*e.loop_step));
    if (!IsAssignable(accu, step, subst_)) {
      // The accumulator is resolved again because checking the condition or step may have bound a
      // parameter in it, such as the element type of an initial empty list.
      report(e.loop_step->offset,
             fmt::format("expected type '{}' but found '{}'", TypeName(resolved(accu)), TypeName(step)));
    }
    scopes_.pop_back();
    Type result = check(*e.result);
    scopes_.pop_back();
    return set(e, result);
  }

  const Declarations& decls_;
  CheckedExpr& out_;
  Issues issues_;
  Substitution subst_;
  std::vector<std::map<std::string, Type>> scopes_;
  // Shared by freshen and freshParam, so no two generated parameters have the same name within one
  // check.
  int fresh_ = 0;
};

}  // namespace

Result<CheckedExpr> Check(ParsedExpr parsed, const Declarations& decls) {
  CheckedExpr out;
  // The tree moves into out before the walk, because the checker holds a reference to out and
  // rewrites nodes in place. Any issue discards the whole result.
  out.parsed = std::move(parsed);
  Checker checker(decls, out);
  checker.Run();
  if (!checker.issues().empty()) return IssuesError(checker.issues(), *out.parsed.source);
  return out;
}

}  // namespace zolva::cel

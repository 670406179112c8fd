/*
 * Renders an expression tree as one string by recursion, so a test can compare a whole tree with a
 * literal. Children are written through Sexpr itself, and joined supplies the argument tails that
 * calls and lists share.
 */
#include "sexpr.h"

#include <fmt/format.h>


namespace zolva::cel {

namespace {

std::string joined(const std::vector<ExprPtr>& items) {
  std::string out;
  for (const auto& i : items) out += " " + Sexpr(*i);
  return out;
}

}  // namespace

std::string Sexpr(const Expr& e) {
  switch (e.kind) {
    case ExprKind::kConstant: return ConstantText(e.constant);
    case ExprKind::kIdent: return e.name;
    case ExprKind::kSelect: return fmt::format("({} {} {})", e.test_only ? "has" : "sel", Sexpr(*e.operand), e.name);
    case ExprKind::kCall:
      if (e.operand) return fmt::format("(.{} {}{})", e.name, Sexpr(*e.operand), joined(e.args));
      return fmt::format("({}{})", e.name, joined(e.args));
    case ExprKind::kList: {
      std::string inner = joined(e.args);
      // joined puts a space before each item, so the first one is cut off here. The empty case is
      // kept apart because substr(1) on an empty string throws.
      return "[" + (inner.empty() ? inner : inner.substr(1)) + "]";
    }
    case ExprKind::kMap:
    case ExprKind::kStruct: {
      std::string inner;
      for (const auto& entry : e.entries) {
        // An entry without a key expression is written under its field name.
        inner += (inner.empty() ? "" : " ") + (entry.key ? Sexpr(*entry.key) : entry.field) + ":" +
                 Sexpr(*entry.value);
      }
      return (e.kind == ExprKind::kStruct ? e.name : "") + "{" + inner + "}";
    }
    case ExprKind::kComprehension:
      return fmt::format("(fold {} {} {} {} {} {} {})", e.iter_var, Sexpr(*e.iter_range), e.accu_var,
                         Sexpr(*e.accu_init), Sexpr(*e.loop_condition), Sexpr(*e.loop_step), Sexpr(*e.result));
  }
  return "?";
}

}  // namespace zolva::cel

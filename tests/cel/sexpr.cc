#include "sexpr.h"

#include <fmt/format.h>

#include "base/gotext.h"

namespace zolva::cel {

namespace {

std::string constant(const Constant& c) {
  using K = Constant::Kind;
  switch (c.kind) {
    case K::kNull: return "null";
    case K::kBool: return c.bool_value ? "true" : "false";
    case K::kInt: return std::to_string(c.int_value);
    case K::kUint: return std::to_string(c.uint_value) + "u";
    case K::kDouble: return fmt::format("{}d", c.double_value);
    case K::kString: return gotext::Quote(c.text);
    case K::kBytes: return "b" + gotext::Quote(c.text);
  }
  return "?";
}

std::string joined(const std::vector<ExprPtr>& items) {
  std::string out;
  for (const auto& i : items) out += " " + Sexpr(*i);
  return out;
}

}  // namespace

std::string Sexpr(const Expr& e) {
  switch (e.kind) {
    case ExprKind::kConstant: return constant(e.constant);
    case ExprKind::kIdent: return e.name;
    case ExprKind::kSelect: return fmt::format("({} {} {})", e.test_only ? "has" : "sel", Sexpr(*e.operand), e.name);
    case ExprKind::kCall:
      if (e.operand) return fmt::format("(.{} {}{})", e.name, Sexpr(*e.operand), joined(e.args));
      return fmt::format("({}{})", e.name, joined(e.args));
    case ExprKind::kList: {
      std::string inner = joined(e.args);
      return "[" + (inner.empty() ? inner : inner.substr(1)) + "]";
    }
    case ExprKind::kMap:
    case ExprKind::kStruct: {
      std::string inner;
      for (const auto& entry : e.entries) {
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

/*
 * Frees, walks and prints CEL expression trees. Destruction and the search by id keep pending
 * nodes on an explicit stack, so a deep tree costs heap memory, not call depth. The search follows
 * the fields Children lists for a node's kind, while destruction empties every owning field
 * whatever the kind.
 */
#include "cel/ast.h"

#include <utility>

#include <fmt/format.h>

#include "base/gotext.h"

namespace zolva::cel {

namespace {

// Moves every owned sub-expression of `e` onto `out`, leaving `e` a leaf.
void detachChildren(Expr& e, std::vector<ExprPtr>& out) {
  auto take = [&out](ExprPtr& p) {
    // Null pointers are skipped, so the destructor can dereference whatever it pops.
    if (p) out.push_back(std::move(p));
  };
  take(e.operand);
  for (auto& a : e.args) take(a);
  e.args.clear();
  for (auto& entry : e.entries) {
    take(entry.key);
    take(entry.value);
  }
  e.entries.clear();
  take(e.iter_range);
  take(e.accu_init);
  take(e.loop_condition);
  take(e.loop_step);
  take(e.result);
}

}  // namespace

Expr::~Expr() {
  std::vector<ExprPtr> pending;
  detachChildren(*this, pending);
  while (!pending.empty()) {
    ExprPtr next = std::move(pending.back());
    pending.pop_back();
    // Once emptied, `next` is destroyed at the end of this pass; its own destructor finds nothing
    // to move and returns, so destructors never nest with the depth of the tree.
    detachChildren(*next, pending);
  }
}

// The pointers are borrowed and last as long as `e` does. Only a call's operand may be missing;
// the other fields are listed unchecked.
std::vector<const Expr*> Children(const Expr& e) {
  std::vector<const Expr*> out;
  switch (e.kind) {
    case ExprKind::kCall:
      for (const auto& a : e.args) out.push_back(a.get());
      if (e.operand) out.push_back(e.operand.get());
      break;
    case ExprKind::kComprehension:
      out = {e.iter_range.get(), e.accu_init.get(), e.loop_condition.get(), e.loop_step.get(),
             e.result.get()};
      break;
    case ExprKind::kList:
      for (const auto& a : e.args) out.push_back(a.get());
      break;
    case ExprKind::kMap:
      for (const auto& entry : e.entries) {
        out.push_back(entry.key.get());
        out.push_back(entry.value.get());
      }
      break;
    case ExprKind::kStruct:
      // Only the values are listed, unlike a map's entries, whose keys are expressions to visit
      // too.
      for (const auto& entry : e.entries) out.push_back(entry.value.get());
      break;
    case ExprKind::kSelect:
      out.push_back(e.operand.get());
      break;
    case ExprKind::kConstant:
    case ExprKind::kIdent:
      break;
  }
  return out;
}

std::string ConstantText(const Constant& c) {
  using K = Constant::Kind;
  switch (c.kind) {
    case K::kNull: return "null";
    case K::kBool: return c.bool_value ? "true" : "false";
    case K::kInt: return std::to_string(c.int_value);
    case K::kUint: return std::to_string(c.uint_value) + "u";
    case K::kDouble: {
      std::string text = fmt::format("{}", c.double_value);
      // 1.0 formats as "1" and gains ".0", while "1e+30", "inf" and "nan" each hold one of these
      // characters and stay.
      if (text.find_first_of(".eni") == std::string::npos) text += ".0";  // still reads as a double
      return text;
    }
    case K::kString: return gotext::Quote(c.text);
    case K::kBytes: return "b" + gotext::Quote(c.text);
  }
  return "";
}

const Expr* FindById(const Expr& root, int64_t id) {
  std::vector<const Expr*> stack{&root};
  while (!stack.empty()) {
    const Expr* e = stack.back();
    stack.pop_back();
    if (e->id == id) return e;
    for (const Expr* c : Children(*e)) stack.push_back(c);
  }
  return nullptr;
}

}  // namespace zolva::cel

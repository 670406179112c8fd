/*
 * Runs one command on one expression and prints the outcome as plain text. `parse` and `check`
 * both use the condition environment and end in the same recursive tree printer, which adds types
 * and overloads when it is given a checked expression. `compile` goes through the condition
 * compiler instead, so it also applies the rules for conditions, such as yielding bool and staying
 * within the cost limit. Results go to `out` and complaints to `err`; status 1 means the
 * expression was refused, 2 that the command line was wrong.
 */
#include "probe.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "cel/parser.h"
#include "checks/authored/condition.h"

namespace zolva::celprobe {

namespace {

// Describes a single node without descending; `tree` prints the children on lines of their own.
std::string form(const cel::Expr& e) {
  using K = cel::ExprKind;
  switch (e.kind) {
    case K::kConstant: return "const " + cel::ConstantText(e.constant);
    case K::kIdent: return "ident " + e.name;
    case K::kSelect: return (e.test_only ? "has ." : "select .") + e.name;
    // The label warns readers of the tree that the receiver's line comes after those of the
    // arguments, although it is written first in the source.
    case K::kCall: return (e.operand ? "call (receiver last) " : "call ") + e.name;
    case K::kList: return "list";
    case K::kMap: return "map";
    case K::kStruct: {
      std::string fields;
      for (const auto& entry : e.entries) fields += (fields.empty() ? "" : ",") + entry.field;
      return "message " + e.name + " {" + fields + "}";
    }
    case K::kComprehension: return "comprehension " + e.iter_var + " into " + e.accu_var;
  }
  // Reached only by a kind the switch does not list; such a node prints with an empty form.
  return "";
}

// Writes a node before its children and indents by two spaces a level, so a node at depth 2 starts
// after four spaces. `checked` may be null, which leaves out types and overloads.
void tree(const cel::Expr& e, const cel::CheckedExpr* checked, int depth, std::string& out) {
  out += std::string(static_cast<size_t>(depth) * 2, ' ');
  out += fmt::format("#{}@{} {}", e.id, e.offset, form(e));
  if (checked) out += " : " + cel::TypeName(checked->TypeOf(e));
  if (checked) {
    auto ref = checked->references.find(e.id);
    // A node may have no reference, or one without overloads, as a name has; neither gets
    // brackets.
    if (ref != checked->references.end() && !ref->second.overload_ids.empty()) {
      out += " [" + gotext::Join(ref->second.overload_ids, " ") + "]";
    }
  }
  out += "\n";
  for (const cel::Expr* c : cel::Children(e)) tree(*c, checked, depth + 1, out);
}

// No items give an empty string, so the key is still printed, followed by a space.
std::string list(const std::vector<std::string>& items) { return gotext::Join(items, " "); }

int compile(const std::string& text, std::ostream& out, std::ostream& err) {
  auto c = condition::Compile(text);
  if (!c.ok()) {
    err << c.error().Message() << "\n";
    return 1;
  }
  auto cost = condition::EstimateCost(c->ast());
  out << "type: " << cel::TypeName(c->ast().output()) << "\n";
  // A failed estimate drops this line but not the rest, and the status stays 0.
  if (cost.ok()) out << "cost: [" << cost->min << ", " << cost->max << "]\n";
  out << "fields: " << list(c->fields()) << "\n";
  out << "reads_context: " << (c->readsContext() ? "true" : "false") << "\n";
  out << "values: " << list(c->reads().values) << "\n";
  out << "presence: " << list(c->reads().presence) << "\n";
  out << "bare: " << (c->reads().bare ? "true" : "false") << "\n";
  out << "author_controlled: " << list(c->ReadsAuthorControlled()) << "\n";
  return 0;
}

}  // namespace

std::string TreeText(const cel::Expr& root, const cel::CheckedExpr* checked) {
  std::string out;
  tree(root, checked, 0, out);
  return out;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The program name is not part of `args`: exactly a command and an expression are expected.
  if (args.size() != 2) {
    err << "usage: cel-probe parse|check|compile EXPR\n";
    return 2;
  }
  const std::string& cmd = args[0];
  const std::string& text = args[1];
  if (cmd == "compile") return compile(text, out, err);
  if (cmd == "parse") {
    auto parsed = condition::Environment().Parse(text);
    if (!parsed.ok()) {
      err << parsed.error().Message() << "\n";
      return 1;
    }
    out << TreeText(*parsed->root, nullptr);
    return 0;
  }
  if (cmd == "check") {
    auto checked = condition::Environment().Compile(text);
    if (!checked.ok()) {
      err << checked.error().Message() << "\n";
      return 1;
    }
    // The pointer refers to the value inside `checked`, which outlives the call.
    out << TreeText(checked->root(), &*checked);
    out << "type: " << cel::TypeName(checked->output()) << "\n";
    return 0;
  }
  err << "cel-probe: unknown command " << gotext::Quote(cmd) << "\n";
  return 2;
}

}  // namespace zolva::celprobe

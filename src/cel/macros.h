// The standard macros, expanded as the language defines them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cel/ast.h"

namespace zolva::cel {

// Makes nodes with fresh ids at a given offset.
class NodeFactory {
 public:
  ExprPtr Node(ExprKind kind, int32_t offset);
  ExprPtr Ident(std::string name, int32_t offset);
  ExprPtr Bool(bool value, int32_t offset);
  ExprPtr Int(int64_t value, int32_t offset);
  ExprPtr Call(std::string function, std::vector<ExprPtr> args, int32_t offset);
  ExprPtr List(std::vector<ExprPtr> elements, int32_t offset);
  int64_t NextId() { return ++last_id_; }
  int64_t last_id() const { return last_id_; }

 private:
  int64_t last_id_ = 0;
};

// The expansion of a call that names a macro, or nothing when the call is
// an ordinary one (name, arity or call style differ). A misused macro gives
// its error through `error` and a null expression.
struct MacroResult {
  ExprPtr expr;
  std::string error;
  int32_t error_offset = 0;
};
std::optional<MacroResult> ExpandMacro(NodeFactory& nodes, const std::string& function, ExprPtr& receiver,
                                       std::vector<ExprPtr>& args, int32_t offset);

}  // namespace zolva::cel

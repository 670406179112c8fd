// The commands of cel-probe, over streams so that tests can call them:
//   parse EXPR    the tree, one node a line: id, offset, form
//   check EXPR    the tree with each node's type, then "type: T"
//   compile EXPR  a condition's type, cost range, fields and reads
// Refusals print their report on `err` and exit 1.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cel/checker.h"

namespace zolva::celprobe {

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The tree as `parse` and `check` print it (types when `checked` is given).
std::string TreeText(const cel::Expr& root, const cel::CheckedExpr* checked);

}  // namespace zolva::celprobe

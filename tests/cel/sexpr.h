// A compact text of a tree for tests: constants as ConstantText writes them, identifiers by
// name, (sel X f) and (has X f), (fn args...) and (.fn receiver args...),
// [elements], {key:value ...}, Name{field:value ...} and
// (fold var range accu init condition step result).
#pragma once

#include <string>

#include "cel/ast.h"

namespace zolva::cel {

std::string Sexpr(const Expr& e);

}  // namespace zolva::cel

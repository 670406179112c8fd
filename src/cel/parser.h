// The CEL parser: the whole grammar by precedence, with the standard macros
// (has, all, exists, exists_one, map, filter) expanded into comprehensions.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "cel/ast.h"
#include "cel/source.h"

namespace zolva::cel {

struct ParseOptions {
  // Code points beyond this are refused before parsing (0: no limit).
  int32_t max_code_points = 0;
  // Parsing and every walk of the tree recurse; nesting (parentheses,
  // calls, literals, operator chains) deeper than this is refused.
  int32_t max_nesting = 250;
};

struct ParsedExpr {
  std::shared_ptr<const Source> source;
  ExprPtr root;
  int64_t max_id = 0;  // ids run from 1 to max_id
};

// The parsed tree, or an error whose message is the issue report.
Result<ParsedExpr> Parse(std::string text, const ParseOptions& options = {});

// The accumulator every macro's comprehension folds into.
inline constexpr const char* kAccumulatorName = "@result";

}  // namespace zolva::cel

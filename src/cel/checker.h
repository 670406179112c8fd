// The type checker: resolves names (comprehension variables, declared
// variables and constants, enum values, type names, qualified names by
// their longest declared prefix), types every node, picks each call's
// overloads by unification, and reports what does not type.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cel/ast.h"
#include "cel/decls.h"
#include "cel/parser.h"
#include "cel/provider.h"
#include "cel/types.h"

namespace zolva::cel {

struct ConstantDecl {
  Type type;
  Constant value;
};

struct Declarations {
  const TypeProvider* provider = nullptr;
  std::map<std::string, Type, std::less<>> variables;
  std::map<std::string, ConstantDecl, std::less<>> constants;
  std::map<std::string, FunctionDecl, std::less<>> functions;  // the standard ones and the declared
};

// What a name or call resolved to.
struct Reference {
  std::string name;                       // identifiers
  std::vector<std::string> overload_ids;  // calls: every overload that matched
  std::optional<Constant> value;          // constants and enum values
};

struct CheckedExpr {
  ParsedExpr parsed;
  std::map<int64_t, Type> types;
  std::map<int64_t, Reference> references;

  const Expr& root() const { return *parsed.root; }
  const Type& TypeOf(const Expr& e) const;
  const Type& output() const { return TypeOf(root()); }
};

// The checked tree, or an error whose message is the issue report.
Result<CheckedExpr> Check(ParsedExpr parsed, const Declarations& decls);

}  // namespace zolva::cel

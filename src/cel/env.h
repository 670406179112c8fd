// An environment: the standard library and macros, a type provider, and
// the variables, constants and functions an application declares; it
// parses and checks expressions against them. Built once, then read-only,
// so compilations may run concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "cel/checker.h"
#include "cel/parser.h"

namespace zolva::cel {

class Env {
 public:
  // The provider must outlive the environment.
  explicit Env(const TypeProvider* provider);

  void DeclareVariable(std::string name, Type type);
  void DeclareIntConstant(std::string name, int64_t value);
  // Adds an overload to a function (new or standard); refused when the
  // overload id is already taken.
  Status DeclareFunction(const std::string& name, Overload overload);
  void SetParseOptions(ParseOptions options) { parse_options_ = options; }

  Result<ParsedExpr> Parse(std::string text) const;
  // Parse then check; the error's message is the issue report.
  Result<CheckedExpr> Compile(std::string text) const;

  const Declarations& declarations() const { return decls_; }

 private:
  Declarations decls_;
  ParseOptions parse_options_;
};

}  // namespace zolva::cel

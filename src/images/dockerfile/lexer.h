// The shell-word lexer of Dockerfiles: quotes, the escape character and
// the parameter expansions $v, ${v}, ${v:-x}, ${v-x}, ${v:+x}, ${v+x},
// ${v:?m}, ${v?m}, ${v#p}, ${v##p}, ${v%p}, ${v%%p}, ${v/p/r}, ${v//p/r}
// (p a shell pattern of *, ? and [...]). It reports which variables it
// found and which it did not.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::dockerfile {

// The variables a word is expanded against.
class Env {
 public:
  virtual ~Env() = default;
  virtual std::optional<std::string> Get(std::string_view name) = 0;
  virtual std::vector<std::string> Keys() = 0;
};

struct Expansion {
  std::string Result;
  std::set<std::string> Found;
  std::set<std::string> Missing;
};

class Lexer {
 public:
  explicit Lexer(char escape = '\\') : escape_(escape) {}
  Result<Expansion> Expand(std::string_view word, Env& env) const;

 private:
  char escape_;
};

}  // namespace zolva::dockerfile

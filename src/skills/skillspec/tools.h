// The allowed-tools list of SKILL.md: a text split into tool patterns (or a
// list of single patterns), the canonical text it must survive as, the
// grammar of one pattern, and the structural checks that keep aliases,
// anchors, merge keys, tags and duplicates out of the front matter keys and
// the allowed-tools value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/yaml.h"

namespace zolva::skillspec {

struct AllowedTools {
  std::vector<std::string> items{};

  // The entries joined with ", ".
  std::string String() const;
  bool empty() const { return items.empty(); }
  size_t size() const { return items.size(); }
  friend bool operator==(const AllowedTools&, const AllowedTools&) = default;
};

// Tokens at depth 0 end at tab, line feed, carriage return, space or comma;
// parentheses nest; invalid bytes become U+FFFD.
std::vector<std::string> SplitAllowedTools(std::string_view text);

Status checkRoundTrip(const std::vector<std::string>& tools);

// The decoder's failures, reported as themselves rather than as invalid YAML.
class ToolsError : public ErrorNode {
 public:
  explicit ToolsError(Error err) : err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }
  std::vector<Error> Causes() const override { return {err_}; }

 private:
  Error err_;
};

// Decodes the value node of allowed-tools; failures come wrapped in a
// ToolsError. `anchors` are not followed: the value checks refuse them.
Status UnmarshalYAML(const yaml::Node& value, AllowedTools* out);
Status unmarshalYAML(const yaml::Node& value, AllowedTools* out);

// The problem of one pattern, empty when it is valid.
std::string toolPatternProblem(std::string_view pattern);
// "tool pattern validation: \"P\": problem".
Status ValidateToolPattern(std::string_view pattern);

// The structural checks, lines counted in SKILL.md (`lineOffset` lines
// before the front matter). locateAllowedTools gives the position of the
// allowed-tools key among the mapping's nodes, or -1.
Result<int> locateAllowedTools(const yaml::Node& mapping, int lineOffset);
Status checkToolsValue(const yaml::Node& value, int lineOffset);

}  // namespace zolva::skillspec

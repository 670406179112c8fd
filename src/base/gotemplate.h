// A subset of Go's text/template over JSON data, for user templates of
// command output.
//
// Actions: {{pipeline}}, {{/* comment */}}, {{- and -}} trimming, {{if}},
// {{else if}}, {{else}}, {{range}} (lists and objects, with "$v :=" or
// "$i, $v :="), {{with}}, {{end}}, {{$x := pipeline}} and {{$x = pipeline}}.
// Operands: ".", fields (.A.B, $x.A), variables, "strings", `raw strings`,
// numbers, true, false, nil, (pipelines); commands chain with "|", the
// piped value becoming the last argument.
//
// Functions: and or not eq ne lt le gt ge len index print println printf
// (%s %d %v %q %%), default empty coalesce ternary; strings: upper lower
// title trim trimPrefix trimSuffix trimAll contains hasPrefix hasSuffix
// replace repeat split splitList join quote squote indent nindent substr
// trunc; lists and dicts: list first last rest initial append uniq sortAlpha
// reverse has dict get set keys hasKey; arithmetic: add sub mul div mod max
// min add1; dates: now date (Go layouts with 2006 01 02 15 04 05 MST, on
// RFC 3339 text); encoding: toJson toPrettyJson fromJson b64enc b64dec;
// sha256sum; regexMatch regexFind regexReplaceAll (ECMAScript syntax);
// urlquery urlPathEscape; semver semverCompare (npm-style ranges).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace zolva::gotemplate {

class Template {
 public:
  Template();
  ~Template();
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;

  const std::string& Name() const;
  // Writes the template applied to `data`; a failing action stops it. The
  // data is a server's answer: every string in it (member names too) and
  // whatever b64dec or fromJson decode reach the template cleaned as a
  // terminal line is (style::SanitizeStripNewlines), so only the template's
  // own text can hold control bytes or line breaks. A field the data lacks
  // is an error, as is an output that could not be written.
  Status Execute(std::ostream& out, const nlohmann::json& data) const;

  struct Node;

 private:
  friend Result<Template> Parse(std::string name, std::string_view text);
  std::string name_;
  std::shared_ptr<const Node> root_;
};

Result<Template> Parse(std::string name, std::string_view text);

}  // namespace zolva::gotemplate

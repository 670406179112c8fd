// The one editor of the root package.json per plan. Every set is planned
// against the bytes as read and the document is written out once: a
// replaced value changes only its own bytes, an added member is laid out in
// the indentation and line endings of the object that receives it (compact
// in a one-line file), and every other byte stays as the user wrote it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_edit.h"
#include "base/result.h"

namespace zolva::jsremediate {

// A backslash before each of \ . | # @ * ?, and ":" before a segment that
// reads as a decimal integer.
std::string escapeJSONPathSegment(std::string_view segment);

class jsonEditor {
 public:
  explicit jsonEditor(std::string asRead);
  jsonEditor(const jsonEditor&) = delete;
  jsonEditor& operator=(const jsonEditor&) = delete;

  // Sets the string member at `segments`, adding it and any missing parent
  // objects; a path already set to another value is a rule conflict.
  Status set(const std::vector<std::string>& segments, const std::string& value);
  Result<std::string> bytes() const;

 private:
  struct newMember {
    std::string name;
    std::string value;                // a leaf's string
    std::vector<newMember> children;  // an added object's members
    bool object = false;
  };
  struct objectEdit {
    jsonedit::Span span;
    std::vector<newMember> members;
  };
  Result<jsonedit::Span> root();
  Result<std::optional<jsonedit::Span>> member(jsonedit::Span object, const std::string& name);
  Status insert(jsonedit::Span object, const std::vector<std::string>& segments, size_t from, const std::string& value,
                const std::string& path);
  Status planInsertions(jsonedit::Splicer& splicer, const objectEdit& edit, bool oneLine, const std::string& eol,
                        const std::string& unit) const;

  const std::string asRead_;
  std::map<std::string, std::string> assigned_;
  std::map<size_t, std::pair<size_t, std::string>> replaced_;  // start -> (end, text)
  std::map<size_t, objectEdit> inserted_;                      // by object start
  std::map<size_t, std::unique_ptr<jsonedit::ObjectIndex>> indices_;
  std::optional<jsonedit::Span> root_;
};

}  // namespace zolva::jsremediate

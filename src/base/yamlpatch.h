// Edits YAML text in place with JSON Patch "add" and "replace" operations
// (RFC 6902) whose paths are JSON Pointers (RFC 6901). Only the bytes of
// the values that change are rewritten: comments, quoting, key order and
// blank lines elsewhere stay as written. A replaced string keeps its
// quoting style where it can; added entries take the indentation of their
// siblings (two more spaces than their parent for a first child), nested
// values are written in block style, and an empty "{}" or "[]" that gains
// entries becomes a block. A key a mapping holds only through its merge
// key gains an entry of the mapping's own; a path through one is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zolva::yaml {

struct PatchOperation {
  std::string Op;    // "add" or "replace"
  std::string Path;  // a JSON Pointer: "" is the whole document
  nlohmann::json Value;
};

// The text with every operation applied in order, or the first failure
// (the text itself is never changed).
Result<std::string> ApplyPatch(std::string_view text, const std::vector<PatchOperation>& operations);

// The value as one YAML document in block style, the same quoting as the
// patcher's, each level `indent` spaces deeper; an empty mapping is "{}".
std::string BlockText(const nlohmann::json& value, int indent);

// The tokens of a JSON Pointer, unescaped ("~1" is "/", "~0" is "~").
Result<std::vector<std::string>> ParsePointer(std::string_view pointer);

}  // namespace zolva::yaml

/*
 * Judges a path as text in two stages: first for forms that stand on their own, then, once
 * cleaned, for a climb. JoinWithin hands on the refusal of CleanWithin, so a path is joined only
 * after both.
 */
#include "base/path_join.h"

#include "base/gopath.h"
#include "base/gotext.h"

namespace zolva::paths {
namespace {

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool ReplacesBase(std::string_view rel) {
  if (rel.empty()) return false;
  if (rel[0] == '/' || rel[0] == '\\') return true;
  // "C:x" counts as much as "C:/x"; "ab:c" does not, its colon coming third.
  if (rel.size() >= 2 && asciiLetter(rel[0]) && rel[1] == ':') return true;
  if (rel[0] == '~' && (rel.size() == 1 || rel[1] == '/' || rel[1] == '\\')) return true;
  return false;
}

Result<std::string> CleanWithin(std::string_view rel) {
  if (rel.empty()) return NewError("empty path");
  if (ReplacesBase(rel)) return Errorf("path {} is not relative", gotext::Quote(rel));
  std::string slashed(rel);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  std::string cleaned = gopath::Clean(slashed);
  // Cleaning first folds the inner steps: "a/../../b" becomes "../b" and is refused, "a/../b"
  // becomes "b" and passes. The slash in the prefix lets a name such as "..x" through.
  if (cleaned == ".." || gotext::HasPrefix(cleaned, "../"))
    return Errorf("path {} escapes its base directory", gotext::Quote(rel));
  return cleaned;
}

Result<std::string> JoinWithin(std::string_view base, std::string_view rel) {
  ZOLVA_ASSIGN_OR_RETURN(std::string cleaned, CleanWithin(rel));
  if (cleaned == ".") return std::string(base);
  std::string out(base);
  // A slash added to an empty base would make the result absolute.
  if (out.empty()) return cleaned;
  if (out.back() != '/') out += '/';
  out += cleaned;
  return out;
}

}  // namespace zolva::paths

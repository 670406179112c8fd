// Package URLs ("pkg:type/namespace/name@version?qualifiers#subpath"):
// parsing with the per-type normalisations, and the canonical text form
// (components percent-encoded, qualifiers sorted by key).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zolva::purl {

struct PackageURL {
  std::string type;       // lower case
  std::string namespace_;  // decoded segments joined by "/"
  std::string name;
  std::string version;
  // In the order written, keys lower case; the canonical form sorts them.
  std::vector<std::pair<std::string, std::string>> qualifiers;
  std::string subpath;  // decoded segments joined by "/"

  // The canonical form.
  std::string String() const;
  // The canonical form without the version.
  std::string StringWithoutVersion() const;

 private:
  std::string head() const;  // "pkg:type/namespace/name"
  std::string tail() const;  // "?qualifiers#subpath"
};

// A package URL, or the reason it is not one.
Result<PackageURL> Parse(std::string_view text);

// The key under which two spellings of one package compare equal: the
// canonical form of what parses, else the text without surrounding blanks.
std::string canonicalPurl(std::string_view text);

}  // namespace zolva::purl

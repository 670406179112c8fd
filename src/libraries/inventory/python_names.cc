// Python distribution file names and project-name normalisation.
#include <re2/re2.h>

#include "base/gotext.h"
#include "libraries/inventory/inventory.h"

namespace zolva::inventory {

namespace {

// Leftmost match, lazy name: the name ends at the first "-" that a version
// of the form digits "." digits follows.
const RE2& distributionPattern() {
  static const RE2 re("^([a-zA-Z0-9_.-]+?)-([0-9]+\\.[0-9]+(\\.[0-9]+)?(a|b|rc)?[0-9]?)");
  return re;
}

}  // namespace

std::string normalizePackageName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

Result<Record> extractPythonPackageInfo(std::string_view filename) {
  std::string name, version;
  const re2::StringPiece input(filename.data(), filename.size());
  const bool matches = RE2::PartialMatch(input, distributionPattern(), &name, &version);
  const char* type = nullptr;
  if (matches && gotext::HasSuffix(filename, ".whl")) {
    type = "wheel";
  } else if (matches && gotext::HasSuffix(filename, ".tar.gz")) {
    type = "sdist";
  }
  if (type == nullptr) return Errorf("could not parse Python package info from filename: {}", filename);
  return Record{{"name", normalizePackageName(name)}, {"version", version}, {"type", type}};
}

}  // namespace zolva::inventory

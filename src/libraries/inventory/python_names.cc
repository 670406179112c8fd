// Python distribution file names and project-name normalisation. A name is
// read as the packaging specifications write it, so a record names the
// version its file holds: a wheel is
// {name}-{version}[-{build}]-{python}-{abi}-{platform}.whl (no part holds a
// "-"), a source archive {name}-{version}.tar.gz, whose name may hold "-"
// and whose version never does.
#include <optional>
#include <vector>

#include <re2/re2.h>

#include "base/gotext.h"
#include "libraries/inventory/inventory.h"

namespace zolva::inventory {

namespace {

// A version as PEP 440 writes it (case aside), local part included.
const RE2& versionPattern() {
  static const RE2 re(
      "(?i)v?(?:[0-9]+!)?[0-9]+(?:\\.[0-9]+)*"
      "(?:[-_.]?(?:a|b|c|rc|alpha|beta|pre|preview)[-_.]?[0-9]*)?"
      "(?:-[0-9]+|[-_.]?(?:post|rev|r)[-_.]?[0-9]*)?"
      "(?:[-_.]?dev[-_.]?[0-9]*)?"
      "(?:\\+[a-z0-9]+(?:[-_.][a-z0-9]+)*)?");
  return re;
}

const RE2& wheelNamePattern() {
  static const RE2 re("[A-Za-z0-9._]+");
  return re;
}

const RE2& sdistNamePattern() {
  static const RE2 re("[A-Za-z0-9._-]+");
  return re;
}

bool fullMatch(std::string_view text, const RE2& pattern) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

struct nameAndVersion {
  std::string_view name, version;
};

// {name}-{version}[-{build tag}]-{python tag}-{abi tag}-{platform tag}.whl;
// a build tag starts with a digit.
std::optional<nameAndVersion> wheelParts(std::string_view stem) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dash = stem.find('-', start);
    parts.push_back(stem.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
  for (std::string_view part : parts)
    if (part.empty()) return std::nullopt;
  if (parts.size() == 6 && !(parts[2][0] >= '0' && parts[2][0] <= '9')) return std::nullopt;
  if (!fullMatch(parts[0], wheelNamePattern())) return std::nullopt;
  return nameAndVersion{parts[0], parts[1]};
}

// {name}-{version}: the version follows the last "-".
std::optional<nameAndVersion> sdistParts(std::string_view stem) {
  const size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::string_view name = stem.substr(0, dash);
  if (!fullMatch(name, sdistNamePattern())) return std::nullopt;
  return nameAndVersion{name, stem.substr(dash + 1)};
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
  std::optional<nameAndVersion> parts;
  const char* type = nullptr;
  if (gotext::HasSuffix(filename, ".whl")) {
    parts = wheelParts(filename.substr(0, filename.size() - 4));
    type = "wheel";
  } else if (gotext::HasSuffix(filename, ".tar.gz")) {
    parts = sdistParts(filename.substr(0, filename.size() - 7));
    type = "sdist";
  }
  if (!parts || !fullMatch(parts->version, versionPattern()))
    return Errorf("could not parse Python package info from filename: {}", filename);
  return Record{{"name", normalizePackageName(parts->name)}, {"version", std::string(parts->version)}, {"type", type}};
}

}  // namespace zolva::inventory

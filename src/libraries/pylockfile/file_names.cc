/*
 * Brings version texts to one canonical spelling and uses it to tell which version a distribution
 * file name carries. FileOfVersion ties the steps together: FileVersion cuts the version out of
 * the name, SameVersion compares it with the wanted one, and the archive suffix then settles the
 * kind. The functions keep no state between calls apart from the compiled pattern.
 */
#include "libraries/pylockfile/file_names.h"

#include <re2/re2.h>

#include "base/gotext.h"

namespace zolva::pylockfile {

namespace {

constexpr std::string_view kSourceArchiveSuffixes[] = {".tar.gz", ".tar.bz2", ".tar.xz", ".tgz", ".zip"};

// The version grammar of the packaging tools, on lower-cased text. RE2
// keeps the match linear in the text, whatever an index's page holds.
const RE2& versionPattern() {
  // Built once, at the first call. The ten capture groups are read by position in
  // NormalizePyPIVersion, so a group added or moved here must be matched in its argument list.
  static const RE2 re(
      R"re(\s*v?(?:([0-9]+)!)?([0-9]+(?:\.[0-9]+)*))re"
      R"re((?:[-_.]?(alpha|beta|preview|pre|rc|a|b|c)[-_.]?([0-9]+)?)?)re"
      R"re((?:-([0-9]+)|[-_.]?(post|rev|r)[-_.]?([0-9]+)?)?)re"
      R"re((?:[-_.]?(dev)[-_.]?([0-9]+)?)?)re"
      R"re((?:\+([a-z0-9]+(?:[-_.][a-z0-9]+)*))?\s*)re");
  return re;
}

// A number without its leading zeros ("0" for none but zeros, "0" for none).
std::string_view number(std::string_view digits) {
  // Numbers stay text, so no count of digits can overflow. The empty case supplies an omitted
  // number: "1.0rc" becomes "1.0rc0".
  size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return digits.substr(first);
}

bool allDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

bool isSeparator(char c) { return c == '-' || c == '_' || c == '.'; }

// The length of the start of `lower` that normalises to `name`; npos when
// none does.
size_t nameLength(std::string_view lower, std::string_view name) {
  // Each "-" of the name takes a whole run of separators: "markdown-it-py" against
  // "markdown_it_py-3.0.0.tar.gz" gives 14. This is only a prefix match, so the caller must check
  // what follows.
  size_t i = 0;
  for (char want : name) {
    if (want == '-') {
      if (i >= lower.size() || !isSeparator(lower[i])) return std::string_view::npos;
      while (i < lower.size() && isSeparator(lower[i])) ++i;
      continue;
    }
    if (i >= lower.size() || lower[i] != want) return std::string_view::npos;
    ++i;
  }
  return i;
}

}  // namespace

std::optional<std::string> NormalizePyPIVersion(std::string_view version) {
  const std::string lower = gotext::ToLower(version);
  std::string epoch, release, preL, preN, postN1, postL, postN2, devL, devN, local;
  if (!RE2::FullMatch(lower, versionPattern(), &epoch, &release, &preL, &preN, &postN1, &postL, &postN2, &devL,
                      &devN, &local)) {
    return std::nullopt;
  }
  std::string out;
  // An epoch of zero is dropped, so "0!1.0" and "1.0" have the same form.
  if (!epoch.empty() && number(epoch) != "0") out += std::string(number(epoch)) + "!";
  for (std::string_view part : gotext::Split(release, ".")) {
    // No dot goes before the first part, whether the text is still empty or ends in the epoch's
    // "!".
    if (!out.empty() && out.back() != '!') out += '.';
    out += number(part);
  }
  if (!preL.empty()) {
    out += preL == "alpha" ? "a" : preL == "beta" ? "b" : (preL == "c" || preL == "pre" || preL == "preview") ? "rc" : preL;
    out += number(preN);
  }
  // The pattern lets only one of the two post-release spellings match; "1.0-1" and "1.0.post1"
  // both give "1.0.post1".
  if (!postN1.empty()) out += ".post" + std::string(number(postN1));
  if (!postL.empty()) out += ".post" + std::string(number(postN2));
  if (!devL.empty()) out += ".dev" + std::string(number(devN));
  if (!local.empty()) {
    out += '+';
    size_t start = 0;
    // Runs one step past the end so that the last part is written too: "ubuntu_01" gives
    // "ubuntu.1".
    for (size_t i = 0; i <= local.size(); ++i) {
      if (i < local.size() && !isSeparator(local[i])) continue;
      std::string_view part = std::string_view(local).substr(start, i - start);
      if (start > 0) out += '.';
      out += allDigits(part) ? number(part) : part;
      start = i + 1;
    }
  }
  return out;
}

bool SameVersion(std::string_view a, std::string_view b) {
  // Lets a text that is no version still equal itself; any other pair needs two normal forms.
  if (a == b) return true;
  std::optional<std::string> na = NormalizePyPIVersion(a);
  if (!na) return false;
  std::optional<std::string> nb = NormalizePyPIVersion(b);
  return nb && *na == *nb;
}

std::string_view SourceArchiveSuffix(std::string_view filename) {
  const std::string lower = gotext::ToLower(filename);
  for (std::string_view suffix : kSourceArchiveSuffixes) {
    // Returns the table's own text, not a view into `lower`, which is gone after the return.
    if (gotext::HasSuffix(lower, suffix)) return suffix;
  }
  return "";
}

std::optional<std::string> FileVersion(std::string_view filename, std::string_view normalizedName) {
  const std::string lower = gotext::ToLower(filename);
  const size_t nameEnd = nameLength(lower, normalizedName);
  // An empty name would match with length 0, hence its own test. Requiring "-" here keeps
  // "markdown" from claiming "markdown_it_py-3.0.0.tar.gz".
  if (normalizedName.empty() || nameEnd == std::string_view::npos || nameEnd >= lower.size() || lower[nameEnd] != '-') {
    return std::nullopt;
  }
  const std::string_view rest = std::string_view(lower).substr(nameEnd + 1);
  // Legacy archives may write a version with "-" in it ("1.0-1"): all of
  // what lies between the name and the suffix is the version.
  if (std::string_view suffix = SourceArchiveSuffix(rest); !suffix.empty())
    return std::string(rest.substr(0, rest.size() - suffix.size()));
  // "foo-1.0-py3-none-any.whl" gives "1.0"; with no further "-", everything left is returned.
  return std::string(rest.substr(0, rest.find('-')));
}

FileKind FileOfVersion(std::string_view filename, std::string_view normalizedName, std::string_view version) {
  const std::optional<std::string> own = FileVersion(filename, normalizedName);
  // FileVersion may return text that is no version: for the name "markdown",
  // "markdown-it-py-3.0.0.tar.gz" yields "it-py-3.0.0". This comparison is what turns such a file
  // away.
  if (!own || !SameVersion(*own, version)) return FileKind::kOther;
  return SourceArchiveSuffix(filename).empty() ? FileKind::kTagged : FileKind::kSourceArchive;
}

std::string VersionKey(std::string_view version) {
  std::optional<std::string> normal = NormalizePyPIVersion(version);
  // The fallback cannot collide with a normal form, since a normal form itself matches the version
  // pattern.
  return normal ? std::move(*normal) : std::string(version);
}

bool SameSourceArchive(std::string_view a, std::string_view b, std::string_view normalizedName,
                       std::string_view version) {
  // ".tar.gz" and ".tgz" count as different formats here, while letter case makes no difference.
  return FileOfVersion(a, normalizedName, version) == FileKind::kSourceArchive &&
         FileOfVersion(b, normalizedName, version) == FileKind::kSourceArchive &&
         SourceArchiveSuffix(a) == SourceArchiveSuffix(b);
}

}  // namespace zolva::pylockfile

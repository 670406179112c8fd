/*
 * Splits Yarn descriptors into ident and reference, undoes percent-encoding, and reports
 * references that run code or fetch from Git, as well as the files a "patch:" value names.
 * YarnExecutableFetchProtocol decodes the whole reference and then probes each nested tail, while
 * YarnManifestPatchFiles cuts the selector apart first and decodes piece by piece. The work is on
 * text alone, with neither disk nor network touched. Malformed input comes back as ok = false, an
 * empty string or an error, except that the fetch probe turns a decoding error into a positive
 * finding.
 */
#include "libraries/lockfile/yarn_reference.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/path_join.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::jslockfile {
namespace {

// Counts the decodings that change the text; decodeYarnReference runs one pass more, which can
// only confirm that the text has settled.
constexpr int kMaxReferenceDecodings = 8;
constexpr std::string_view kGitHubHost = "github.com";

std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One URL-path-segment unescape: "+" stays, a bad "%" is an error.
Result<std::string> pathUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two hex digits must follow the "%": for "%2" at i = 0, 0 + 2 >= 2 holds, so the escape is
    // refused before s[i + 2] is read.
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
      std::string_view bad = s.substr(i, std::min<size_t>(3, s.size() - i));
      return Errorf("invalid URL escape {}", gotext::Quote(bad));
    }
    // "%40" gives 4 * 16 + 0 = 64, an "@"; the loop's own ++i completes the step over the three
    // characters.
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  return out;
}

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

bool validYarnBerryIdent(std::string_view ident) {
  if (ident.empty()) return false;
  if (ident[0] == '@') {
    std::string_view rest = ident.substr(1);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    std::string_view name = rest.substr(slash + 1);
    return !name.empty() && name.find_first_of("@/") == std::string_view::npos;
  }
  return ident.find_first_of("@/") == std::string_view::npos;
}

IdentReference yarnBerryIdentReference(std::string_view descriptor) {
  size_t sep;
  if (!descriptor.empty() && descriptor[0] == '@') {
    size_t slash = descriptor.find('/');
    if (slash == std::string_view::npos || slash < 2) return {};
    // Searching from behind the slash keeps the scope's own "@" from being taken as the separator:
    // "@a/b@npm:1" has its slash at 2 and its separator at 4.
    sep = descriptor.find('@', slash + 1);
    if (sep == std::string_view::npos || sep == slash + 1) return {};
  } else {
    sep = descriptor.find('@');
    if (sep == std::string_view::npos || sep == 0) return {};
  }
  std::string_view ident = descriptor.substr(0, sep);
  std::string_view reference = descriptor.substr(sep + 1);
  if (!validYarnBerryIdent(ident) || reference.empty()) return {};
  return IdentReference{std::string(ident), std::string(reference), true};
}

std::pair<std::string, bool> yarnBerryAliasTarget(std::string_view text) {
  if (gotext::HasPrefix(text, "npm:")) text.remove_prefix(4);
  // A plain range such as "npm:^1.2" has no "@", so the split fails and ok is false; "npm:left@^1"
  // gives "left".
  IdentReference split = yarnBerryIdentReference(text);
  return {split.ident, split.ok};
}

std::string aliasTargetName(std::string_view text) {
  auto [ident, ok] = yarnBerryAliasTarget(text);
  if (!ok || !ValidNpmPackageName(ident)) return "";
  return ident;
}

Result<std::string> decodeYarnReference(std::string_view text) {
  std::string current(text);
  // Decodes until a pass changes nothing: "%252F" becomes "%2F", then "/", and the third pass
  // returns it.
  for (int i = 0; i <= kMaxReferenceDecodings; ++i) {
    auto decoded = pathUnescape(current);
    if (!decoded.ok()) return Wrapf(decoded.error(), "invalid URL escape");
    if (*decoded == current) return current;
    if (i == kMaxReferenceDecodings) break;
    current = std::move(*decoded);
  }
  // YarnExecutableFetchProtocol looks for "multiply encoded" in this message to choose its label,
  // so the two wordings must stay in step.
  return NewError("multiply encoded Yarn reference exceeds decoding limit");
}

std::vector<std::string> yarnNestedReferences(std::string_view reference) {
  std::vector<std::string> out{std::string(reference)};
  for (size_t i = 0; i + 1 < reference.size(); ++i)
    if (reference[i] == '@' || reference[i] == '#') out.emplace_back(reference.substr(i + 1));
  return out;
}

bool yarnIsGitReference(std::string_view text, bool allowShorthand) {
  std::string trimmed = gotext::TrimSpace(text);
  std::string lower = gotext::ToLower(trimmed);
  for (std::string_view prefix : {"ssh:", "git:", "git+", "git@", "github:", "gitlab:", "bitbucket:"})
    if (gotext::HasPrefix(lower, prefix)) return true;
  if (allowShorthand && RE2::FullMatch(trimmed, YarnShorthandReferencePattern())) return true;
  auto url = ParseURL(trimmed);
  if (!url.ok() || (url->scheme != "http" && url->scheme != "https")) return false;
  std::string_view path = trimSlashes(url->path);
  // On GitHub an owner followed by anything more counts, with or without ".git": "/o/r" passes and
  // "/o" does not. On other hosts the path must end in ".git".
  if (SameHost(url->Hostname(), kGitHubHost)) {
    size_t slash = path.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    std::string_view second = path.substr(slash + 1);
    return !second.empty() && second[0] != '/';
  }
  std::string lowerPath = gotext::ToLower(path);
  // The length test comes first because size() - 4 would wrap around on a shorter path and make
  // substr throw.
  return lowerPath.size() >= 4 && lowerPath.substr(lowerPath.size() - 4) == ".git";
}

FetchProtocol YarnExecutableFetchProtocol(std::string_view reference) {
  std::string trimmed = gotext::TrimSpace(reference);
  auto decoded = decodeYarnReference(trimQuotes(trimmed));
  if (!decoded.ok()) {
    bool multiply = decoded.error().Message().find("multiply encoded") != std::string::npos;
    // A reference that cannot be decoded cannot be probed either, so it is reported as found
    // rather than passed over.
    return FetchProtocol{multiply ? "multiply encoded" : "invalid URL escape", true};
  }
  std::vector<std::string> candidates = yarnNestedReferences(*decoded);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& c = candidates[i];
    if (c.size() >= 5 && gotext::HasPrefix(c, "exec:")) return FetchProtocol{"exec:", true};
    // The shorthand pattern is tried on the whole reference only (i == 0); a tail cut behind an
    // "@", such as "scope/name" out of "npm:@scope/name", is not tested against it.
    if (yarnIsGitReference(c, i == 0)) return FetchProtocol{"Git", true};
  }
  return {};
}

std::pair<std::string, bool> yarnPatchReference(std::string_view text) {
  constexpr std::string_view kPatch = "patch:";
  if (gotext::HasPrefix(text, kPatch)) return {std::string(text.substr(kPatch.size())), true};
  // Starts at 1 so that a scope's leading "@" is not tried as the separator: "@s/p@patch:x"
  // matches at i = 4 and gives "x".
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '@') continue;
    std::string_view after = text.substr(i + 1);
    if (ValidNpmPackageName(text.substr(0, i)) && gotext::HasPrefix(after, kPatch))
      return {std::string(after.substr(kPatch.size())), true};
  }
  return {"", false};
}

bool yarnAbsolutePath(std::string_view path) {
  if (gotext::HasPrefix(path, "/") || gotext::HasPrefix(path, "\\\\")) return true;
  return path.size() > 2 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
         path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

Result<std::vector<YarnManifestPatchFile>> YarnManifestPatchFiles(std::string_view value) {
  std::string trimmed = gotext::TrimSpace(value);
  auto [patch, isPatch] = yarnPatchReference(trimQuotes(trimmed));
  if (!isPatch) return std::vector<YarnManifestPatchFile>{};
  size_t hash = patch.find('#');
  if (hash == std::string::npos) return NewError("patch reference has no selector");
  std::string_view selector = std::string_view(patch).substr(hash + 1);
  // For "patch:p#a.patch&~/b.patch::v=1" this leaves "a.patch&~/b.patch"; without a "::" find
  // gives npos and substr keeps the whole text.
  selector = selector.substr(0, selector.find("::"));

  std::vector<YarnManifestPatchFile> files;
  for (const std::string& rawPiece : gotext::Split(selector, "&")) {
    std::string_view piece = rawPiece;
    size_t bang = piece.rfind('!');
    if (bang != std::string_view::npos) piece.remove_prefix(bang + 1);
    // Decoding waits until the selector is split, so an encoded "&", "!" or "::" inside a path
    // stays part of that path instead of cutting it.
    auto decoded = decodeYarnReference(piece);
    if (!decoded.ok()) return Wrapf(decoded.error(), "decode Yarn patch path {}", gotext::Quote(piece));
    const std::string& path = *decoded;
    // A builtin patch adds no file, so a value with builtin pieces alone gives an empty list, as
    // does a value that is no patch reference.
    if (gotext::HasPrefix(path, "builtin<")) continue;
    if (gotext::HasPrefix(path, "~/")) {
      std::string cleaned = gopath::Clean(std::string_view(path).substr(2));
      if (cleaned == ".") return NewError("yarn project patch path is empty");
      // A project-relative path is resolved below the project root: one
      // that climbs out of it or replaces it is refused here, not later.
      if (!paths::CleanWithin(cleaned).ok())
        return Errorf("yarn project patch path {} escapes the project", gotext::Quote(path));
      files.push_back({cleaned, true});
      continue;
    }
    if (yarnAbsolutePath(path)) return Errorf("yarn patch path {} is absolute", gotext::Quote(path));
    std::string cleaned = gopath::Clean(path);
    if (cleaned == ".") return NewError("yarn workspace patch path is empty");
    files.push_back({cleaned, false});
  }
  // std::unique drops only adjacent equals, so the sort has to come first and order by both fields
  // that operator== compares. The same path under both bases stays as two entries, the workspace
  // one first.
  std::sort(files.begin(), files.end(), [](const YarnManifestPatchFile& a, const YarnManifestPatchFile& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return !a.ProjectRelative && b.ProjectRelative;
  });
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace zolva::jslockfile

/*
 * Checks the declared inputs of a job and reports each broken rule to the Linter, carrying on
 * after a refusal so that one pass can show several. lintInputs drives the work: for each input it
 * calls lintInput, which checks the path and hands dataplane and git sources to their own
 * functions, and then it compares the input's destination with those of earlier inputs. The URL
 * helpers serve the git repository rule, and the Valid functions and IsCommitSHA are pure tests on
 * text.
 */
#include "checks/workflowlint/inputs.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/gorune.h"
#include "base/gotext.h"
#include "base/gopath.h"
#include "checks/workflowlint/github_hosts.h"
#include "checks/workflowlint/linter.h"
#include "checks/workflowlint/workspace_path.h"

namespace zolva::workflowlint {

namespace {

using gotext::Quote;
using workflowpb::JobInput;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether every "%" of s starts a two-digit hexadecimal escape.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside s: in "a%2" the "%" is at 1, and 1 + 2 reaches the size 3, so it
    // is refused before s[i + 2] is read.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    // Skips the two digits; the loop's own increment then passes the last of them.
    i += 2;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  // "%" is let through here because validEscapes checks its digits separately. "@" is allowed
  // because the caller splits at the last one, so earlier ones belong to the userinfo.
  static constexpr std::string_view kExtra = "-._:~!$&'()*+,;=%@";
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

// The scheme (lower case) and host name without port of an absolute URL with
// an authority, read the way Go's url.Parse reads it; false when it would
// not parse or has no authority.
bool urlSchemeAndHost(std::string_view url, std::string* scheme, std::string_view* host) {
  if (std::any_of(url.begin(), url.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as control characters.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      })) {
    return false;
  }
  // The fragment goes first, so that a "?", "/" or "@" inside it cannot be taken for a delimiter
  // of the URL proper.
  if (size_t hash = url.find('#'); hash != std::string_view::npos) {
    if (!validEscapes(url.substr(hash + 1))) return false;
    url = url.substr(0, hash);
  }
  size_t i = 0;
  for (; i < url.size(); ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool later = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (letter || (later && i > 0)) continue;
    if (c == ':' && i > 0) break;
    return false;  // no scheme, or a missing one
  }
  // The text ran out without a colon, so there is no scheme.
  if (i == url.size()) return false;
  *scheme = gotext::ToLower(url.substr(0, i));
  std::string_view rest = url.substr(i + 1);
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!gotext::HasPrefix(rest, "//")) return false;
  rest.remove_prefix(2);
  const size_t slash = rest.find('/');
  // Without a slash the position is npos, and substr then takes the whole rest as the authority.
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (!validEscapes(path)) return false;
  // The last "@" ends the userinfo: "a@b@h" has userinfo "a@b" and host "h".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo) || !validEscapes(userinfo)) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view name = authority;
  std::string_view port;
  // A bracketed address has colons of its own, so the port is looked for only after the "]":
  // "[::1]:443" gives name "::1" and port ":443".
  if (gotext::HasPrefix(authority, "[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    name = authority.substr(1, close - 1);
    port = authority.substr(close + 1);
    if (!port.empty() && port[0] != ':') return false;
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    name = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  // port still starts with its colon, hence the begin() + 1. A lone ":" passes as an empty port.
  if (!port.empty() &&
      !std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  *host = name;
  return true;
}

// Go's path.Dir: the path without its last element, cleaned.
std::string parentDir(std::string_view path) {
  // The slash is kept for Clean to remove: "a/b" gives "a/" and then "a", while a path without a
  // slash gives "" and then ".".
  const size_t slash = path.rfind('/');
  return gopath::Clean(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
}

void lintDataplane(Linter& l, const std::string& d, const workflowpb::Dataplane& dp) {
  if (dp.source().empty()) {
    l.refuse(d + ".source", "dataplane_source", "dataplane input has no source");
  } else if (!ValidDataplaneSource(dp.source())) {
    l.refuse(d + ".source", "dataplane_source",
             fmt::format("dataplane source {} must be a logical source name (lowercase letters, "
                         "digits, and hyphens, starting with a letter, at most 63 characters), "
                         "not an endpoint",
                         Quote(dp.source())));
  }
  const std::string revision = d + ".revision";
  // Tested first, because a revision with an expression is judged by the interpolation rules and
  // not by the limits on literal text below.
  if (dp.revision().find("${{") != std::string::npos) {
    lintInterpolation(l, revision, dp.revision());
  } else if (dp.revision().empty()) {
    l.refuse(revision, "dataplane_revision", "dataplane input has no revision");
  } else if (!ValidDataplaneRevision(dp.revision())) {
    l.refuse(revision, "dataplane_revision",
             "dataplane revision must be at most 1024 bytes and contain no control characters");
  }
}

bool isGitHubRepo(std::string_view repo) {
  std::string scheme;
  std::string_view host;
  // The scheme was lowered, so "HTTPS" matches, but the host is compared as written and must be in
  // lower case.
  return urlSchemeAndHost(repo, &scheme, &host) && scheme == "https" && host == kGitHubWebHost;
}

void lintGit(Linter& l, const std::string& g, const workflowpb::Git& git) {
  if (!git.subdir().empty()) {
    l.refuse(g + ".subdir", "git_subdir",
             "subdir-scoped git fetches are not supported by the microvm executor");
  }
  if (!git.paths().empty()) {
    l.refuse(g + ".paths", "git_paths",
             "paths-scoped git fetches are not supported by the microvm executor");
  }
  if (git.repo().empty()) {
    l.refuse(g + ".repo", "missing_repo", "git input has no repo");
  } else if (!isGitHubRepo(git.repo())) {
    l.refuse(g + ".repo", "non_github_repo",
             fmt::format("git repo {} must be a {} https URL", Quote(git.repo()), kGitHubWebHost));
  }
  // A branch, a tag, a shortened SHA and an empty ref all fail here, since each lacks the 40
  // hexadecimal digits.
  if (!IsCommitSHA(git.ref())) {
    l.refuse(g + ".ref", "mutable_ref",
             fmt::format("git ref {} must be a full 40-character commit SHA, resolved before "
                         "lowering",
                         Quote(git.ref())));
  }
}

// With collection path "deps", a tree at "deps/a" passes, but one at "deps/a/b" fails because its
// parent is "deps/a".
bool validCollectionMember(const JobInput& in) {
  return in.source_case() == JobInput::kTree && !in.tree().empty() &&
         validTreePath(in.collection_path()) && parentDir(in.path()) == in.collection_path();
}

void lintInput(Linter& l, const std::string& i, const JobInput& in) {
  if (!in.collection_path().empty() && !validCollectionMember(in)) {
    l.refuse(i + ".collectionPath", "tree_input",
             "collection members must be tree inputs immediately beneath a clean collection "
             "path outside .git");
  }
  if (escapesWorkspace(in.path())) {
    l.refuse(i + ".path", "input_path_escape",
             fmt::format("input path {} escapes the workspace", Quote(in.path())));
  } else if (resolvesToWorkspaceRoot(in.path())) {
    l.refuse(i + ".path", "input_path_root",
             fmt::format("input path {} resolves to the workspace root, which the change under "
                         "test occupies; declared inputs mount strictly under it",
                         Quote(in.path())));
  }
  // Runs even when the path was refused above, so an input can be reported for both its path and
  // its source.
  switch (in.source_case()) {
    case JobInput::kDataplane:
      lintDataplane(l, i + ".dataplane", in.dataplane());
      break;
    case JobInput::kGit:
      lintGit(l, i + ".git", in.git());
      break;
    case JobInput::kTree:
      if (!validTreePath(in.path())) {
        l.refuse(i + ".path", "tree_input",
                 "tree input path must be a clean workspace-relative directory outside .git");
      }
      break;
    case JobInput::SOURCE_NOT_SET:
      l.refuse(i, "missing_input_source", "input has no source");
      break;
  }
}

// Whether a lies strictly beneath b. The size test must come first, as it keeps a[b.size()] in
// range; the slash test keeps "srcs" from counting as beneath "src". Equal paths do not nest.
bool nests(std::string_view a, std::string_view b) {
  return a.size() > b.size() && a[b.size()] == '/' && gotext::HasPrefix(a, b);
}

}  // namespace

bool ValidDataplaneSource(std::string_view source) {
  if (source.empty() || source.size() > 63) return false;
  if (source[0] < 'a' || source[0] > 'z') return false;
  return std::all_of(source.begin() + 1, source.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// An empty revision passes here; lintDataplane reports that case before calling. The limit counts
// bytes, while the loop steps by decoded character.
bool ValidDataplaneRevision(std::string_view revision) {
  if (revision.size() > 1024) return false;
  while (!revision.empty()) {
    const gorune::Decoded d = gorune::DecodeRune(revision);
    if (d.rune < 0x20 || d.rune == 0x7f) return false;
    revision.remove_prefix(d.width);
  }
  return true;
}

bool IsCommitSHA(std::string_view ref) {
  return ref.size() == 40 && std::all_of(ref.begin(), ref.end(), isHex);
}

void lintInputs(Linter& l, const std::string& p, const workflowpb::Job& job) {
  // Destination key -> index of the first input with it, in byte order.
  std::map<std::string, int> firstAt;
  for (int i = 0; i < job.inputs_size(); ++i) {
    const JobInput& in = job.inputs(i);
    const std::string ipath = fmt::format("{}.inputs[{}]", p, i);
    lintInput(l, ipath, in);

    // Members of a collection are keyed by the collection's path, so siblings share one key and
    // are compared with other inputs as a single destination.
    const std::string key =
        destinationKey(in.collection_path().empty() ? in.path() : in.collection_path());
    if (auto it = firstAt.find(key); it != firstAt.end()) {
      const JobInput& earlier = job.inputs(it->second);
      // Members of one collection are meant to share a key, so only inputs from outside it count
      // as duplicates.
      const bool sameCollection =
          !in.collection_path().empty() && in.collection_path() == earlier.collection_path();
      if (!sameCollection) {
        l.refuse(ipath + ".path", "duplicate_input_path",
                 fmt::format("inputs[{}] and inputs[{}] both unpack into {}; the later one would "
                             "silently overlay the earlier",
                             it->second, i, Quote(in.path())));
      }
      // The first input with this key stays in the map and has already been compared with the keys
      // before it, so the overlap check is not repeated.
      continue;
    }
    const bool isGit = in.source_case() == JobInput::kGit;
    for (const auto& [other, h] : firstAt) {
      // Two git inputs may nest, but a tree at "src" and a git input at "src/lib" may not,
      // whichever is declared first.
      if (isGit && job.inputs(h).source_case() == JobInput::kGit) continue;
      if (nests(key, other) || nests(other, key)) {
        l.refuse(ipath + ".path", "input_path_overlap",
                 fmt::format("inputs[{}] at {} nests with inputs[{}] at {}; a non-git input must "
                             "not share a destination subtree with another input",
                             i, Quote(in.path()), h, Quote(job.inputs(h).path())));
        // One report per input is enough; the map's order makes it name the overlapping key that
        // sorts first.
        break;
      }
    }
    // Recorded even after a refusal, so later inputs are still compared with this one.
    firstAt.emplace(key, i);
  }
}

}  // namespace zolva::workflowlint

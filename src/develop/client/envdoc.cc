/*
 * Finds the environment document for a session and adds packages to the built-in one. Folder
 * lookups open the folder as a confined root and go through one bounded reader, so an empty or
 * oversized file is an error and not an absent one. The develop document is also resolved, which
 * may pull in further files from the same folder. Change detection repeats that lookup and
 * compares the result with the document stored in the session. The built-in document is edited as
 * text, with the YAML parser used only to find the insertion point and to check the result.
 */
#include "develop/client/envdoc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "base/confined_dir.h"
#include "base/error.h"
#include "base/files.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/sanitize.h"
#include "base/yaml.h"
#include "checks/authored/authored.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

// Counts resolve passes. With three, the develop document may need file A and A may need file B:
// pass one asks for A, pass two for B, pass three succeeds. One more level ends in an error.
constexpr int kResolveRounds = 3;

// An empty job counts as develop. Any other name skips the develop document and goes straight to
// the checks document.
bool developJob(const std::string& job) { return job.empty() || job == "develop"; }

// Builds the name shown in messages; files inside the folder are opened by their relative name.
// Both "/src" and "/src/" give "/src/.zolvane/ci.yaml", and an empty folder leaves the relative
// name alone.
std::string displayName(const std::string& dir, const std::string& rel) {
  return dir.empty() || dir.back() == '/' ? dir + rel : dir + "/" + rel;
}

// At most one byte past the limit, so a longer file is told apart.
Result<std::string> readBounded(int fd, const std::string& name) {
  // A file of exactly 262144 bytes fills the buffer four times, then a one-byte read returns 0 and
  // it is accepted. With one byte more, that last read succeeds, the loop stops at 262145 and the
  // size check below refuses it.
  std::string out;
  char buf[65536];
  while (out.size() <= kMaxDocumentBytes) {
    // Never asks for more than the one byte past the limit, which also keeps the subtraction from
    // wrapping, since the loop condition holds the size at or below the limit.
    size_t want = std::min(sizeof buf, kMaxDocumentBytes + 1 - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      return Errorf("reading {}: {}", name, std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (out.empty()) return Errorf("{} is empty", name);
  if (out.size() > kMaxDocumentBytes) return Errorf("{} is larger than {} bytes", name, kMaxDocumentBytes);
  return out;
}

// One file inside the folder; a link anywhere on the way is refused.
Result<std::string> readRooted(const files::ConfinedDir& root, const std::string& dir, const std::string& rel) {
  std::string name = displayName(dir, rel);
  auto fd = root.OpenFile(rel, O_RDONLY | O_NONBLOCK);  // a pipe in the place cannot block the open
  if (!fd) return Wrapf(fd.error(), "reading {}", name);
  return readBounded(fd->get(), name);
}

// Looks through the whole chain because callers wrap the open error with the file's name. Errors
// without an ENOENT cause, such as an empty or too large file, give false, so they are reported
// and don't pass for a missing document.
bool notExist(const Error& err) {
  for (const Error& e : err.Chain())
    if (files::ErrnoOf(e) == ENOENT) return true;
  return false;
}

// Resolves with the files gathered so far, reads whatever the resolver still needs, and tries
// again with the larger set. It returns as soon as nothing more is needed.
Result<std::string> resolveDevelop(const files::ConfinedDir& root, const std::string& dir, std::string content) {
  std::string name = displayName(dir, kDevelopDocument);
  std::map<std::string, std::string> set = {{kDevelopDocument, std::move(content)}};
  for (int round = 0; round < kResolveRounds; round++) {
    auto resolved = authored::ResolveDevelop(set);
    if (!resolved) return Errorf("resolving {}: {}", name, style::Sanitize(resolved.error().Message()));
    if (resolved->Needed.empty()) return resolved->Document;
    for (const std::string& need : resolved->Needed) {
      auto file = readRooted(root, dir, need);
      if (!file) {
        // A missing file gets a message that names the document asking for it; other read errors
        // already carry the file's name and pass through as they are.
        if (notExist(file.error()))
          return Errorf("resolving {}: from: needs {}, which does not exist in {}", name, gotext::Quote(need), dir);
        return file.error();
      }
      set[need] = std::move(*file);
    }
  }
  return Errorf("resolving {}: it needs more than {} files", name, kResolveRounds);
}

// Whether --env names a document file rather than a keyword.
bool envIsPath(const std::string& text) {
  // The suffix test is case-sensitive and a slash of either kind is enough: "ci.yaml" and "./env"
  // are paths, "generate" is not.
  std::string t = gotext::TrimSpace(text);
  return t.find('/') != std::string::npos || t.find('\\') != std::string::npos || gotext::HasSuffix(t, ".yaml") ||
         gotext::HasSuffix(t, ".yml");
}

// An entry of any kind exists at rel (not followed when it is a link).
bool existsNoFollow(const files::ConfinedDir& root, const std::string& rel) {
  size_t slash = rel.rfind('/');
  auto dirfd = root.OpenDir(slash == std::string::npos ? "." : rel.substr(0, slash));
  if (!dirfd) return false;
  struct stat st;
  // Without a slash, npos + 1 wraps to 0, so the whole name is looked up in the root itself.
  return ::fstatat(dirfd->get(), rel.substr(slash + 1).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

// The develop document wins when the job allows it, and only its absence leads on to the checks
// document. A develop document that is unreadable, empty or fails to resolve is returned as an
// error, so a session doesn't quietly run with a different environment.
Result<DirectoryConfig> ReadDirectoryConfig(const std::string& dir, const std::string& job) {
  struct stat st;
  // A folder that doesn't exist is an empty result, not an error. Other stat failures fall through
  // to the open below.
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) return DirectoryConfig{};
  auto root = files::ConfinedDir::Open(dir);
  if (!root) return Wrapf(root.error(), "reading {}", dir);
  if (developJob(job)) {
    auto develop = readRooted(*root, dir, kDevelopDocument);
    if (develop) {
      ZOLVA_ASSIGN_OR_RETURN(std::string resolved, resolveDevelop(*root, dir, std::move(*develop)));
      return DirectoryConfig{std::move(resolved), kDevelopDocument};
    }
    if (!notExist(develop.error())) return develop.error();
  }
  auto checks = readRooted(*root, dir, kChecksDocument);
  if (checks) return DirectoryConfig{std::move(*checks), kChecksDocument};
  if (notExist(checks.error())) return DirectoryConfig{};
  return checks.error();
}

// Tries the same names in the same order as ReadDirectoryConfig, but only tests that an entry
// exists. A name returned here can therefore still fail to read or resolve there.
std::string DirectoryConfigPath(const std::string& dir, const std::string& job) {
  auto root = files::ConfinedDir::Open(dir);
  if (!root) return "";
  std::vector<std::string> candidates;
  if (developJob(job)) candidates.push_back(kDevelopDocument);
  candidates.push_back(kChecksDocument);
  for (const auto& c : candidates)
    if (existsNoFollow(*root, c)) return c;
  return "";
}

// The label appears only in error messages; the path is what gets opened. The size and emptiness
// limits are those of the folder's documents.
Result<std::string> readDocument(const std::string& path, const std::string& label) {
  Result<files::UniqueFd> opened = files::OpenRegular(path, files::Confinement::OfNamed(path));
  if (!opened.ok()) return Wrapf(opened.error(), "reading {}", label);
  return readBounded(opened->get(), label);
}

// Answers false whenever there is nothing to compare: no workspace, no stored label or document, a
// folder that can't be read, or one that no longer has a document. A develop document is compared
// in its resolved form, so a change in a file it draws on counts if it alters the result.
std::pair<std::string, bool> ConfigChanged(const sv1::Session& session) {
  if (!session.has_workspace() || session.workspace().label().empty() || session.workspace().document().empty())
    return {"", false};
  // The job name "default" is mapped to empty so that the lookup considers the develop document
  // too.
  std::string job = session.job() == "default" ? "" : session.job();
  const std::string& label = session.workspace().label();
  auto current = ReadDirectoryConfig(label, job);
  if (!current || current->Document.empty() || current->Document == session.workspace().document())
    return {"", false};
  return {displayName(label, current->Path), true};
}

// Sorts the text into a keyword or the word "path"; the path itself comes from ResolveConfigPath,
// which applies the same test. So " ./env.yaml " gives "path" here and "./env.yaml" there, while
// "ci" is an error.
Result<EnvChoice> ParseEnvChoice(const std::string& text) {
  std::string t = gotext::TrimSpace(text);
  if (t.empty() || t == "default" || t == "generate") return t;
  if (envIsPath(t)) return EnvChoice("path");
  return Errorf("--env {} is not a choice; pass a path to an authored Checks document, or one of: generate, default",
                gotext::Quote(text));
}

std::string ResolveConfigPath(const std::string& text) {
  return envIsPath(text) ? gotext::TrimSpace(text) : "";
}

}  // namespace zolva::develop

namespace zolva::detect {
namespace {

// The default environment: a shell and everyday tools, nothing specific to
// a repository.
constexpr char kDefaultDocument[] = R"(# The default environment of `zolva develop`: one environment-only check with
# a shell and everyday tools, and nothing specific to any repository. A
# session compiled from it boots that shell and runs no steps.
#
# Replace the packages with the toolchains your repository needs. Committed
# as .zolvane/ci.yaml it becomes the repository's own; but a check with
# nothing to run produces no verdict and the check commands refuse it, so
# give `develop:` a `cmd:` before you commit it.
version: 1

environment:
  packages:
    # The shell and its core.
    - bash
    - coreutils
    - make
    - curl
    - git
    # Install what this list lacks without leaving the shell.
    - apk-tools
    # The Claude Code CLI; `--with claude` lends it this machine's login.
    # Other coding agents are not listed: their packages are not yet
    # reachable from a session.
    - claude
    # Everyday tools. `gh` has no credential: a session forwards git fetch
    # and push for its repositories, not the GitHub API.
    - gh
    - jq
    - ripgrep
    - less
    - vim
    # The Google Cloud CLI, through the Application Default Credentials that
    # sessions receive for the owning organization's GCP account association.
    - google-cloud-sdk
    # Acts as the session's owner through the `zolvane` credential: on by
    # default at its narrow scope (read and MCP capabilities at the session's
    # organization); after `--with none`, turn it back on with
    # `zolva develop SESSION --with zolvane`.
    - zolva

checks:
  develop:
    network:
      # The allow list. "*" allows every host; the platform's mandatory deny
      # floor (cloud metadata, loopback, private ranges) still applies.
      egress:
        - "*"
      # What happens to a connection outside the allow list or into the
      # floor: `deny` refuses the connection and the guest keeps running,
      # `destroy` tears the guest down.
      policy: deny
)";

// The returned pointer leads into the given document, so that document must outlive it. Null means
// the expected shape is not there.
const yaml::Node* packagesSequence(const yaml::Node& doc) {
  if (doc.Kind != yaml::NodeKind::kDocument || doc.Content.size() != 1 || !doc.Content[0].IsMapping()) return nullptr;
  const yaml::Node* env = yaml::FindMapValue(&doc.Content[0], "environment");
  if (!env || !env->IsMapping()) return nullptr;
  const yaml::Node* packages = yaml::FindMapValue(env, "packages");
  return packages && packages->IsSequence() ? packages : nullptr;
}

// A package name as a YAML string scalar: plain when it cannot be read as
// anything else, double-quoted otherwise.
std::string scalarText(const std::string& name) {
  // Words that YAML readers may take for a boolean or null, compared in lower case. So
  // "python3.12" and "g++" stay plain, while "No" and "7zip" are quoted.
  static const std::set<std::string> special = {"true", "false", "null", "yes", "no", "on", "off", "~"};
  bool plain = !name.empty() && !special.count(gotext::ToLower(name)) &&
               std::isalpha(static_cast<unsigned char>(name[0]));
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != '+') plain = false;
  // A JSON string is also a valid double-quoted YAML scalar, so the JSON writer does the escaping.
  return plain ? name : nlohmann::json(name).dump();
}

}  // namespace

const std::string& DefaultDocument() {
  static const std::string text = kDefaultDocument;
  return text;
}

Result<std::string> DefaultDocumentWith(const std::vector<std::string>& packages) {
  const std::string& text = DefaultDocument();
  if (packages.empty()) return text;
  auto doc = yaml::ParseDocument(text);
  if (!doc) return Wrapf(doc.error(), "parsing default document");
  const yaml::Node* list = packagesSequence(*doc);
  // The text insertion below needs one item per line, hence block style, and a last item to copy
  // the indentation from.
  if (!list || list->Style != yaml::Style::kBlock || list->Content.empty())
    return NewError("default document has no environment.packages sequence");
  std::set<std::string> have;
  for (const auto& item : list->Content) have.insert(item.Value);
  // New items go right after the last one, at its indentation, so every
  // comment and every other line stays byte for byte.
  const yaml::Node& last = list->Content.back();
  // Takes everything between the start of the last item's line and its dash as the indentation.
  size_t lineStart = text.rfind('\n', last.Start.Offset);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  std::string indent = text.substr(lineStart, text.find('-', lineStart) - lineStart);
  std::string added;
  for (const std::string& p : packages) {
    // The set also holds names added in this loop. Asking for "jq", "nodejs" and "nodejs" adds one
    // line, for "nodejs", since "jq" is already listed.
    if (!have.insert(p).second) continue;
    added += "\n" + indent + "- " + scalarText(p);
  }
  std::string out = text;
  // Each added line starts with its own newline, so inserting at the end of the last item leaves
  // that item's original line break after the new text.
  out.insert(last.End.Offset, added);
  // Parses the edited text again so that an insertion which broke the YAML is returned as an
  // error.
  auto check = yaml::ParseDocument(out);
  if (!check) return Wrapf(check.error(), "rendering default document");
  return out;
}

}  // namespace zolva::detect

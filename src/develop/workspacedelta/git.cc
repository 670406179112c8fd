/*
 * Runs git in one directory and turns what it prints into strings, path lists and raw diff
 * records. The output, line and paths methods all go through exec, where the read is built and the
 * environment edits from env are handed over, so a nested checkout gets them on each run. A failed
 * run comes back through gitFailed, which puts the arguments, the cause and git's cleaned stderr
 * into one message.
 */
#include <cctype>
#include <string_view>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "develop/workspacedelta/delta.h"
#include "base/subprocess.h"
#include "checkout/git_read.h"

namespace zolva::workspacedelta {

namespace {

// Variables that would point a nested checkout's git at another
// repository, index or configuration.
constexpr const char* kRepositoryVariables[] = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR",    "GIT_CONFIG",           "GIT_CONFIG_COUNT",
    "GIT_CONFIG_PARAMETERS",            "GIT_DIR",           "GIT_GRAFT_FILE",       "GIT_IMPLICIT_WORK_TREE",
    "GIT_INDEX_FILE",                   "GIT_INTERNAL_SUPER_PREFIX", "GIT_NO_REPLACE_OBJECTS", "GIT_OBJECT_DIRECTORY",
    "GIT_PREFIX",                       "GIT_REPLACE_REF_BASE", "GIT_SHALLOW_FILE",  "GIT_WORK_TREE",
};

}  // namespace

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < s.size()) {
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
    size_t q = p;
    while (q < s.size() && !std::isspace(static_cast<unsigned char>(s[q]))) ++q;
    // Trailing white space leaves q equal to p, so no empty word is added: " a  b\n" gives "a" and
    // "b".
    if (q > p) out.emplace_back(s.substr(p, q - p));
    p = q;
  }
  return out;
}

std::vector<std::string> gitDir::env() const {
  if (!isolated) return {};
  return {std::begin(kRepositoryVariables), std::end(kRepositoryVariables)};
}

Error gitFailed(const std::vector<std::string>& args, const Error& cause, std::string_view stderrText) {
  return WrapText(cause, fmt::format("git {}: {}: {}", gotext::Join(args, " "), cause.Message(),
                                     style::ChildText(stderrText)));
}

Result<std::string> gitDir::output(const Context& ctx, const std::vector<std::string>& args) const {
  std::string out, err;
  subprocess::Streams io;
  io.captureOut = &out;
  io.captureErr = &err;
  io.errTail = style::kChildTextCap;
  io.ctx = &ctx;
  Status st = exec(args, io);
  if (!st.ok()) return gitFailed(args, st.error(), err);
  return out;
}

Status gitDir::exec(const std::vector<std::string>& args, subprocess::Streams io) const {
  // The context is dereferenced just below, so a null one must become an error first.
  if (!io.ctx) return NewError("git " + gotext::Join(args, " ") + ": no context");
  ZOLVA_ASSIGN_OR_RETURN(checkout::GitRead git, checkout::GitRead::InTree(*io.ctx, dir, args, env()));
  return git.Exec(io);
}

Result<std::string> gitDir::line(const Context& ctx, const std::vector<std::string>& args) const {
  ZOLVA_ASSIGN_OR_RETURN(std::string out, output(ctx, args));
  // Only the ends are trimmed: the planner's two-line rev-parse answer keeps its inner newline and
  // is split by fields.
  return gotext::TrimSpace(out);
}

Result<std::vector<std::string>> gitDir::paths(const Context& ctx, const std::vector<std::string>& args) const {
  ZOLVA_ASSIGN_OR_RETURN(std::string out, output(ctx, args));
  return checkout::SplitNul(out);
}

std::vector<rawChange> parseRaw(std::string_view out) {
  // Empty pieces matter here (an empty path would shift the pairs), so the
  // output is cut at every NUL.
  const std::vector<std::string_view> parts = checkout::SplitNulFields(out);
  std::vector<rawChange> changes;
  // Pieces pair up as header and path only without rename detection, since a rename record carries
  // two paths; the planner passes --no-renames for this.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string_view header = parts[i];
    if (!header.empty() && header.front() == ':') header.remove_prefix(1);
    std::vector<std::string> f = fields(header);
    // ":100644 100755 OLD NEW M" gives five words, of which 1, 3 and 4 are kept. A malformed
    // header ends the parse without an error, and the records before it are still returned.
    if (f.size() != 5 || f[4].empty()) break;
    changes.push_back({f[1], f[3], f[4][0], std::string(parts[i + 1])});
  }
  return changes;
}

}  // namespace zolva::workspacedelta

// The workspace upload of a session made from a laptop directory: a tar of
// a checkout's tracked and untracked files with its .git, a tar of a plain
// folder, or a delta over a commit the plane holds; and the lines that
// tell the user what goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "develop/localtree/localtree.h"
#include "develop/session/git.h"
#include "develop/workspacedelta/delta.h"

namespace zolva::develop {

struct Workspace {
  std::string Dir;
  bool Git = false;
  develop::Git git;
  std::vector<std::string> files;
  // Gitlinks by how they travel: sent as empty directories (registered
  // submodules, empty folders), whole with their git directory (embedded
  // repositories git could list), and as plain files (folders with files
  // but no .git).
  std::vector<std::string> submodules;
  std::vector<std::string> embedded;
  std::vector<std::string> plainGitlinks;
  std::vector<std::string> unlisted;
  std::string gitDir;
  std::string deltaFailed;
  std::string encodingFailed;
  // Untracked files that git does not ignore and whose names say they hold
  // secrets; a plain folder's are found while its tar is written.
  std::vector<std::string> exposed;

  bool HasHistory() const { return !gitDir.empty(); }
  std::string Describe() const;
  // The tar of the directory as it is now; on failure the counts so far
  // stay in `stats` and the tar is left unfinished.
  Status WriteTar(const Context& ctx, const tree::Sink& out, localtree::Stats& stats);
  struct PlannedDelta {
    std::optional<workspacedelta::Delta> delta;
    std::string reason;
  };
  PlannedDelta PlanDelta(const Context& ctx, const sv1::WorkspaceBase* base) const;

  Status list(const Context& ctx);
  std::string remoteFor(const Context& ctx, const std::string& repository) const;
  Status writeGit(tree::TarWriter& w, const tree::Root& root, const Context& ctx, localtree::Stats& stats) const;
};

// "%s is your home folder (or holds it); sync a project folder".
Result<Workspace> PlanWorkspace(const Context& ctx, const develop::Git& git, const Ref& ref);

// "uploading %s, which git does not ignore", one line per exposed file.
std::vector<std::string> ExposedWarnings(const Workspace& ws);

// Whether a file's name says it holds a secret (.env, private keys, ...).
bool looksSecret(std::string_view path);

// Refuses a directory that is the home folder or holds it.
Status refuseHome(const std::string& dir);

std::string deltaSynced(const sv1::WorkspaceBase* base, const workspacedelta::Stats& stats);
std::string HumanBytes(int64_t n);
std::string Subdir(const Ref& ref);
std::string ShellSubdir(const std::string& path);
// Whether the directory holds a .git folder of its own (links not followed).
bool OwnGitDir(const std::string& dir);
// The top directory to open for the subdirectory `sub` of the checkout, in
// the form the user typed when it names the same place.
std::string CheckoutTop(const std::string& sub, const Ref& ref);
// The plan's folder as messages name it (lexically normal).
std::string ShownDir(const Workspace& plan);
std::string CheckoutNote(const Ref& ref);

// The git runner of listings: the test runner when one is set, else git
// itself with its output untouched.
localtree::Git rawGit(const develop::Git& git);

bool sameDir(const std::string& a, const std::string& b);
std::string unlistedNote(const std::vector<std::string>& unlisted);

}  // namespace zolva::develop

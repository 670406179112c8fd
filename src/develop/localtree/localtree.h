// Reading a laptop directory for upload into a session: what belongs to a
// git checkout, a walk of a tree, and tree entries written into a tar so
// that nothing outside the tree, and no file swapped in while the tree is
// read, reaches the stream.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "develop/tree/root.h"
#include "develop/tree/tar_stream.h"

namespace zolva::localtree {

struct Listing {
  std::vector<std::string> Files;       // index paths and untracked, unignored ones
  std::vector<std::string> Submodules;  // gitlinks
  std::vector<std::string> Untracked;   // the untracked part of Files
};

struct Stats {
  int64_t Files = 0;
  int64_t Bytes = 0;
  int Skipped = 0;
};

// Runs git with the arguments in the directory and gives its standard
// output untouched (a listing's paths may begin or end with blanks).
using Git = std::function<Result<std::string>(const Context& ctx, const std::string& dir,
                                              const std::vector<std::string>& args)>;

Result<Listing> List(const Context& ctx, const Git& git, const std::string& dir);

using WalkFunc = std::function<Status(const std::string& rel, const struct stat& info)>;

// Depth first, names in byte order, links not followed, the config and
// hooks of git directories left out; `sub` empty walks the root itself.
Status Walk(const tree::Root& root, const std::string& sub, const WalkFunc& fn);

// One entry into the tar; a regular file through OpenUnchanged, with the
// header from the opened file. Irregular entries only count as skipped.
Status WriteEntry(tree::TarWriter& w, const tree::Root& root, const std::string& name, const struct stat& info,
                  Stats& stats);

using tree::OpenUnchanged;

}  // namespace zolva::localtree

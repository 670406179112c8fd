// Files under git-lfs that git lists as changed only because no filter
// driver ran. The program's reads start none (git_read.h), so where the
// index's stat data no longer matches a file (a tree unpacked from an
// archive, a copied folder) git hashes an LFS file's own bytes against the
// pointer the index holds and calls it changed. git-lfs's clean of a file
// is deterministic: its pointer names the content's SHA-256 and size, so
// a file is unchanged exactly when that pointer is the blob the index
// holds, which is what the user's git-lfs would have answered.
#include <sys/stat.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "base/file_hash.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/sha256.h"
#include "checkout/git_read.h"
#include "develop/tree/root.h"
#include "develop/workspacedelta/delta.h"

namespace zolva::workspacedelta {

namespace {

// The paths among `paths` whose `filter` attribute is "lfs".
Result<std::vector<std::string>> lfsTracked(const Context& ctx, const gitDir& git,
                                            const std::vector<std::string>& paths) {
  std::string feed;
  for (const std::string& p : paths) feed += p + '\0';
  const std::vector<std::string> args = {"check-attr", "-z", "--stdin", "filter"};
  std::string out, err;
  subprocess::Streams io;
  io.ctx = &ctx;
  io.feed = &feed;
  io.captureOut = &out;
  io.captureErr = &err;
  io.errTail = style::kChildTextCap;
  if (Status st = git.exec(args, io); !st.ok()) return gitFailed(args, st.error(), err);
  // "PATH\0filter\0VALUE\0" per path, none of the three empty.
  std::vector<std::string> lfs;
  const std::vector<std::string> parts = checkout::SplitNul(out);
  for (size_t i = 0; i + 2 < parts.size(); i += 3)
    if (parts[i + 2] == "lfs") lfs.push_back(parts[i]);
  return lfs;
}

// The object id git gives a blob of `data`, in the repository's format
// (`like`, an id of the index, says which).
std::string blobID(std::string_view data, std::string_view like) {
  const std::string object = fmt::format("blob {}", data.size()) + '\0' + std::string(data);
  return like.size() == 64 ? Sha256Hex(object) : Sha1Hex(object);
}

// The blob ids of the regular files `wanted` at stage 0 of the index, from
// the records of `ls-files -z -v --stage` ("T MODE SHA STAGE\tPATH").
std::map<std::string, std::string> indexBlobs(std::string_view listing, const std::set<std::string>& wanted) {
  std::map<std::string, std::string> out;
  for (const std::string& rec : checkout::SplitNul(listing)) {
    const size_t tab = rec.find('\t');
    if (tab == std::string::npos || !wanted.count(rec.substr(tab + 1))) continue;
    std::vector<std::string> f = fields(std::string_view(rec).substr(0, tab));
    if (f.size() != 4 || f[3] != "0" || (f[1] != "100644" && f[1] != "100755")) continue;
    out[rec.substr(tab + 1)] = f[2];
  }
  return out;
}

}  // namespace

std::string LFSPointer(std::string_view sha256Hex, int64_t size) {
  return fmt::format("version https://git-lfs.github.com/spec/v1\noid sha256:{}\nsize {}\n", sha256Hex, size);
}

Result<std::set<std::string>> UnchangedLFSFiles(const Context& ctx, const gitDir& git, std::string_view index,
                                                const std::set<std::string>& listed) {
  std::set<std::string> same;
  if (listed.empty()) return same;
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> tracked,
                         lfsTracked(ctx, git, std::vector<std::string>(listed.begin(), listed.end())));
  if (tracked.empty()) return same;
  const std::map<std::string, std::string> blobs =
      indexBlobs(index, std::set<std::string>(tracked.begin(), tracked.end()));
  ZOLVA_ASSIGN_OR_RETURN(tree::Root root, tree::Root::Open(git.dir));
  for (const auto& [path, blob] : blobs) {
    if (Error err = ctx.Err()) return err;
    auto info = root.Lstat(path);
    if (!info || !S_ISREG(info->st_mode)) continue;
    auto opened = tree::OpenUnchanged(root, path, *info);
    if (!opened) continue;
    ZOLVA_ASSIGN_OR_RETURN(std::string sum, files::HashOpenFileHex(opened->file.fd(), git.dir + "/" + path, "sha256"));
    if (blobID(LFSPointer(sum, opened->info.st_size), blob) == blob) same.insert(path);
  }
  return same;
}

}  // namespace zolva::workspacedelta

/*
 * Packs the regular files of a directory into a tar archive held in memory. tarTreeWithoutGit
 * opens the root, has generateFiles name the candidates, from git's listing when there is a top
 * level and from a directory walk otherwise, and passes each to tarFile. The archive collects in a
 * capBuffer, whose error at the size limit ends the run.
 */
#include "develop/workspace/generate.h"

#include <cerrno>

#include "base/gopath.h"
#include "base/gotext.h"
#include "develop/localtree/localtree.h"
#include "develop/workspace/workspace.h"

namespace zolva::develop {

namespace {

// Tests directories at any depth: "a/vendor/b.go" is skipped, while a plain file named "build" is
// kept.
bool underSkippedDir(const std::string& path) {
  std::vector<std::string> parts = gotext::Split(path, "/");
  parts.pop_back();  // the file's own name is never tested
  for (const std::string& p : parts) {
    if (skippedDirName(p)) return true;
  }
  return false;
}

Status walkPlain(const tree::Root& root, const std::string& rel, std::vector<std::string>& out) {
  ZOLVA_ASSIGN_OR_RETURN(auto entries, root.ReadDir(rel));
  for (const tree::DirEntry& e : entries) {
    // Children of "." get no "./" prefix, so paths are relative to the root.
    std::string path = rel == "." ? e.name : rel + "/" + e.name;
    if (S_ISDIR(e.info.st_mode)) {
      if (!skippedDirName(e.name)) ZOLVA_RETURN_IF_ERROR(walkPlain(root, path, out));
      continue;
    }
    out.push_back(path);
  }
  return OkStatus();
}

}  // namespace

Status capBuffer::Write(std::string_view data) {
  // Checked before appending, so a refused write leaves the buffer unchanged; filling it exactly
  // to the limit is allowed.
  if (buf_.size() + data.size() > limit_) {
    return Errorf("directory is larger than the {}-byte generation limit; use --env default or --env FILE", limit_);
  }
  buf_.append(data);
  return OkStatus();
}

bool skippedDirName(std::string_view name) {
  static constexpr std::string_view kSkip[] = {".git",   "node_modules", "vendor",       "target",        "dist",
                                               "build",  ".venv",        "venv",         "__pycache__",   ".tox",
                                               ".mypy_cache", ".pytest_cache", ".gradle", ".idea", ".vscode"};
  for (std::string_view s : kSkip) {
    if (name == s) return true;
  }
  return false;
}

Result<std::vector<std::string>> generateFiles(const Context& ctx, const tree::Root& root, const develop::Git& git,
                                               const Ref& ref) {
  std::vector<std::string> out;
  if (!ref.Toplevel.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(localtree::Listing l, localtree::List(ctx, rawGit(git), root.dir()));
    for (const std::string& f : l.Files) {
      // Git can list files inside these directories too, so both sources apply the same names.
      if (!underSkippedDir(f)) out.push_back(f);
    }
    return out;
  }
  ZOLVA_RETURN_IF_ERROR(walkPlain(root, ".", out));
  return out;
}

Status tarFile(tree::TarWriter& w, const tree::Root& root, const std::string& name) {
  auto info = root.Lstat(name);
  // The listing can be older than the tree: a file may be gone, or a parent may now be a file,
  // which gives ENOTDIR. Both are passed over.
  if (!info && (tree::IsNotExist(info.error()) || tree::ErrnoOf(info.error()) == ENOTDIR)) return OkStatus();
  if (!info) return info.error();
  if (!S_ISREG(info->st_mode)) return OkStatus();
  auto opened = tree::OpenUnchanged(root, name, *info);
  if (!opened) return Wrapf(opened.error(), "opening {}", name);
  tree::Header h;
  h.name = name;
  h.mode = 0644;
  // The header precedes the data and fixes its length, so the size comes from the opened file and
  // exactly that many bytes are copied.
  h.size = opened->info.st_size;
  ZOLVA_RETURN_IF_ERROR(w.WriteHeader(h));
  int64_t copied = 0;
  return tree::CopyExactly(w, opened->file, h.size, &copied);
}

Result<std::string> tarTreeWithoutGit(const Context& ctx, const develop::Git& git, const Ref& ref, size_t limit) {
  std::string dir = gopath::Clean(ref.Label);
  // Comes before the root is opened, so a refused home directory is not walked.
  if (ref.Toplevel.empty()) ZOLVA_RETURN_IF_ERROR(refuseHome(dir));
  ZOLVA_ASSIGN_OR_RETURN(tree::Root root, tree::Root::Open(dir));
  ZOLVA_ASSIGN_OR_RETURN(auto files, generateFiles(ctx, root, git, ref));
  capBuffer buf(limit);
  tree::TarWriter w(buf.sink());
  for (const std::string& f : files) {
    if (ctx.Done()) return ctx.Err();
    ZOLVA_RETURN_IF_ERROR(tarFile(w, root, f));
  }
  // Close completes the archive, so it must precede taking the bytes; it can fail as well.
  ZOLVA_RETURN_IF_ERROR(w.Close());
  return buf.Bytes();
}

}  // namespace zolva::develop

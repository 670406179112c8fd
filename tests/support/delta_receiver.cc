/*
 * Applies a tar stream of packs, metadata and files to a git checkout, and renders a checkout as
 * text for comparison. ApplyDelta stores packs as it meets them but holds back metadata and files
 * until the stream ends; then it sets refs, HEAD, index, files and excludes in that order. Refs
 * come after the packs because they name objects the packs may bring. Nothing is rolled back, so
 * an error leaves the earlier steps in place.
 */
#include "support/delta_receiver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "base/gotext.h"
#include "base/subprocess.h"
#include "skills/artifact/ustar.h"

namespace zolva::testing {

namespace fs = std::filesystem;
namespace ustar = skills::ustar;

namespace {

// Returns standard output untrimmed. On failure the error carries the arguments, the status and
// what git wrote to standard error.
Result<std::string> git(const std::string& dir, std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"-C", dir});
  ZOLVA_ASSIGN_OR_RETURN(subprocess::Program program, subprocess::Find("git"));
  std::string out, err;
  subprocess::Streams io;
  io.captureOut = &out;
  io.captureErr = &err;
  if (!input.empty()) io.feed = &input;
  Status st = subprocess::Exec(program, args, io);
  if (!st.ok()) return Errorf("{}: {}: {}", gotext::Join(args, " "), st.error().Message(), err);
  return out;
}

// NUL ends a name and does not merely separate two, so "a\0b\0" gives a and b, with no empty name
// at the end.
std::vector<std::string> nulSplit(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

Status writeEntry(const std::string& dir, const ustar::Entry& e) {
  std::string path = dir + "/" + e.header.name.substr(5);  // below "tree/"
  std::error_code ec;
  if (e.header.type == ustar::kTypeDirectory) {
    fs::create_directories(path, ec);
    return ec ? Errorf("mkdir {}: {}", path, ec.message()) : OkStatus();
  }
  fs::create_directories(fs::path(path).parent_path(), ec);
  // Removes a link itself, not its target. Without this, symlink() would fail on an existing path,
  // and the file write below would go through an old link into its target.
  fs::remove(path, ec);
  if (e.header.type == ustar::kTypeSymlink) {
    if (::symlink(e.header.linkname.c_str(), path.c_str()) != 0) return Errorf("symlink {}", path);
    return OkStatus();
  }
  std::ofstream(path, std::ios::binary) << e.data;
  ::chmod(path.c_str(), static_cast<mode_t>(e.header.mode));
  return OkStatus();
}

}  // namespace

Status ApplyDelta(const std::string& stream, const std::string& dir, Deletions order) {
  std::map<std::string, std::string> meta;
  std::vector<ustar::Entry> tree;
  ustar::Reader r(stream);
  for (;;) {
    ustar::Entry e;
    ZOLVA_ASSIGN_OR_RETURN(bool more, r.Next(&e));
    if (!more) break;
    const std::string& name = e.header.name;
    // Must be tested before ".delta/", which also matches pack names and would file the pack as
    // metadata.
    if (gotext::HasPrefix(name, ".delta/packs/")) {
      ZOLVA_RETURN_IF_ERROR(git(dir, {"index-pack", "--stdin"}, std::string(e.data)));
    } else if (gotext::HasPrefix(name, ".delta/")) {
      meta[name.substr(7)] = std::string(e.data);
    } else if (gotext::HasPrefix(name, "tree/")) {
      tree.push_back(e);
    } else {
      return Errorf("unexpected entry {}", name);
    }
  }
  for (const std::string& line : gotext::Split(meta["refs"], "\n")) {
    if (line.empty()) continue;
    size_t sp = line.find(' ');
    // A line reads "id name", while update-ref wants the name first.
    ZOLVA_RETURN_IF_ERROR(git(dir, {"update-ref", line.substr(sp + 1), line.substr(0, sp)}));
  }
  // The head is either "ref: " and a branch, or a bare id for a detached HEAD. In the second case
  // --no-deref changes HEAD itself; without it the branch HEAD points to would move.
  std::string head = gotext::TrimSpace(meta["head"]);
  if (gotext::HasPrefix(head, "ref: ")) ZOLVA_RETURN_IF_ERROR(git(dir, {"symbolic-ref", "HEAD", head.substr(5)}));
  else ZOLVA_RETURN_IF_ERROR(git(dir, {"update-ref", "--no-deref", "HEAD", head}));
  std::string base = gotext::TrimSpace(meta["base"]);
  // The index is first set to the base tree and then patched. In the other order read-tree would
  // discard the patch.
  ZOLVA_RETURN_IF_ERROR(git(dir, {"read-tree", base}));
  if (!meta["index-info"].empty()) {
    ZOLVA_RETURN_IF_ERROR(git(dir, {"update-index", "-z", "--index-info"}, meta["index-info"]));
  }
  auto removeDeleted = [&] {
    for (const std::string& p : nulSplit(meta["deleted"])) {
      std::error_code ec;
      fs::remove(dir + "/" + p, ec);
    }
  };
  // The order matters for a file that is both listed as deleted and present in the tree: it
  // survives only if deletions run first.
  if (order == Deletions::kBeforeTree) removeDeleted();
  for (const ustar::Entry& e : tree) ZOLVA_RETURN_IF_ERROR(writeEntry(dir, e));
  if (order == Deletions::kAfterTree) removeDeleted();
  // count() tells an absent entry, which leaves the exclude file alone, from an empty one, which
  // empties it.
  if (meta.count("exclude")) std::ofstream(dir + "/.git/info/exclude", std::ios::binary) << meta["exclude"];
  return OkStatus();
}

std::string CheckoutSnapshot(const std::string& dir) {
  std::ostringstream out;
  auto show = [&](const char* what, std::vector<std::string> args) {
    auto r = git(dir, std::move(args));
    // A failing command becomes text in its section, so the remaining sections are still written.
    out << "## " << what << "\n" << (r ? *r : "error: " + r.error().Message()) << "\n";
  };
  show("head", {"symbolic-ref", "-q", "HEAD"});
  show("head id", {"rev-parse", "HEAD"});
  show("refs", {"for-each-ref", "--format=%(objectname) %(refname)", "refs/heads", "refs/remotes/origin"});
  show("index", {"ls-files", "-s"});
  show("status", {"status", "--porcelain=v1", "-uall", "--ignore-submodules=none"});
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Skipped at any depth, with everything below it; the git sections above cover that state.
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    std::string rel = it->path().lexically_relative(dir).string();
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::ostringstream line;
    // The mask keeps the file type and drops write permission for group and others, so 0664 and
    // 0644 both show as 100644.
    line << rel << " " << std::oct << (st.st_mode & 0170755) << " ";
    if (S_ISLNK(st.st_mode)) line << "-> " << fs::read_symlink(it->path()).string();
    else if (S_ISREG(st.st_mode)) line << std::ifstream(it->path(), std::ios::binary).rdbuf();
    files.push_back(line.str());
  }
  // Directory iteration has no fixed order, so the lines are sorted to make snapshots comparable.
  std::sort(files.begin(), files.end());
  out << "## files\n" << gotext::Join(files, "\n") << "\n";
  return out.str();
}

}  // namespace zolva::testing

// Reading a checkout's authored files. Nothing is followed: a link or a file
// that is not a regular file fails the read, naming it, and each file is
// read only as far as its role needs. The files are the repository's own:
// the walk stops at a folder that is another repository, and in a checkout
// it takes only what git lists.
#include <algorithm>
#include <set>

#include "base/gotext.h"
#include "checks/authored/parse_internal.h"
#include "checks/authored/parser.h"

namespace zolva::authored {
namespace {

bool underZolvane(const std::string& dir) {
  for (const std::string& part : gotext::Split(dir, "/"))
    if (part == ".zolvane") return true;
  return false;
}

std::string join(const std::string& dir, const std::string& name) { return dir == "." ? name : dir + "/" + name; }

// A file under .zolvane/ci/services/ that the service reader reads.
bool serviceFile(const std::string& path) {
  classified c = classify(path);
  return c.root.empty() && c.cls == 4 && !IsServiceHelper(path);
}

// Folders this deep are opened from their parent's descriptor, held while
// their children are walked; deeper ones are opened from the root by path,
// so a deeply nested checkout cannot run out of descriptors.
constexpr int kHeldFolders = 64;

struct walker {
  FS& fs;
  bool directoryLayout;
  const std::set<std::string>* listed;  // none: every file of the tree counts
  std::map<std::string, std::string> files;
  std::map<std::string, int64_t> sizes;

  // Whether a file, or anything under a folder, is the repository's own.
  bool listedFile(const std::string& path) const { return !listed || listed->count(path) > 0; }
  bool listedUnder(const std::string& dir) const {
    if (!listed) return true;
    const std::string prefix = dir + "/";
    auto it = listed->lower_bound(prefix);
    return it != listed->end() && gotext::HasPrefix(*it, prefix);
  }

  // `here` is the folder `dir` itself, or null when it is read through the
  // root by path.
  Status readFile(FS* here, const std::string& name, const std::string& path) {
    size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : path.substr(dot);
    int64_t limit = 0;
    if (ext == ".md") limit = kMaxDocsBytes;
    else if (ext == ".yaml" || ext == ".yml") limit = kMaxAuthoredFileBytes;
    if (serviceFile(path)) {
      // The one bounded, link-refusing reader of definitions.
      ZOLVA_ASSIGN_OR_RETURN(std::string bytes, servicedef::ReadFile(fs, path));
      sizes[path] = static_cast<int64_t>(bytes.size());
      files[path] = std::move(bytes);
      return OkStatus();
    }
    if (limit == 0) {
      // Only presence counts (lock files, files refused by name); still
      // never a link or a device.
      files[path] = "";
      return OkStatus();
    }
    ZOLVA_ASSIGN_OR_RETURN(FS::File f, here != nullptr ? here->ReadFile(name, limit) : fs.ReadFile(path, limit));
    if (ext != ".md" && f.Size > limit)
      return Errorf("{} is {} bytes, over the {}-byte limit of an authored file", path, f.Size, limit);
    sizes[path] = f.Size;
    files[path] = std::move(f.Bytes);
    return OkStatus();
  }

  Status walk(FS* here, const std::string& dir, int depth) {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<FS::Entry> entries, here != nullptr ? here->ReadDir(".") : fs.ReadDir(dir));
    // A folder holding .git (a folder, or a file naming one) is another
    // repository: a clone, a worktree or a submodule, whose files are its own.
    if (dir != "." && std::any_of(entries.begin(), entries.end(), [](const FS::Entry& e) { return e.Name == ".git"; }))
      return OkStatus();
    bool inZolvane = underZolvane(dir);
    for (const FS::Entry& e : entries) {
      std::string path = join(dir, e.Name);
      if (e.Type == FS::EntryType::kDir ? !listedUnder(path) : !listedFile(path)) continue;
      bool authored = inZolvane || e.Name == ".zolvane";
      if (e.Type == FS::EntryType::kLink && serviceFile(path)) {
        ZOLVA_RETURN_IF_ERROR(readFile(here, e.Name, path));  // refused there, naming the link
        continue;
      }
      if (e.Type == FS::EntryType::kLink || e.Type == FS::EntryType::kOther) {
        if (authored && !IsServiceHelper(path))
          return Errorf("{} is {}: the checks configuration holds regular files and directories only", path,
                        e.Type == FS::EntryType::kLink ? "a symbolic link" : "not a regular file");
        continue;  // links elsewhere in the checkout are never followed
      }
      if (e.Type == FS::EntryType::kDir) {
        if (e.Name == ".git" || IsServiceHelper(path)) continue;
        if (directoryLayout) {
          if (e.Name == ".zolvane" && path != ".zolvane") continue;
          if (dir == ".zolvane" && e.Name != "ci") continue;
        }
        if (here == nullptr || depth + 1 >= kHeldFolders) {
          ZOLVA_RETURN_IF_ERROR(walk(nullptr, path, depth + 1));
          continue;
        }
        ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<FS> sub, here->Sub(e.Name));
        ZOLVA_RETURN_IF_ERROR(walk(sub.get(), path, depth + 1));
        continue;
      }
      if (!inZolvane || IsServiceHelper(path)) continue;
      ZOLVA_RETURN_IF_ERROR(readFile(here, e.Name, path));
    }
    return OkStatus();
  }
};

}  // namespace

zolva::Result<std::unique_ptr<FS>> OpenDirFS(const std::string& root) { return files::OpenTreeFS(root); }

zolva::Result<Result> ParseFS(FS& fs, const std::vector<Option>& options, const std::set<std::string>* listed) {
  walker w{fs, fs.IsDir(".zolvane/ci"), listed, {}, {}};
  // In the directory layout only the root .zolvane/ contributes, so the
  // rest of the checkout is not walked at all.
  if (w.directoryLayout) {
    ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<FS> zolvane, fs.Sub(".zolvane"));
    ZOLVA_RETURN_IF_ERROR(w.walk(zolvane.get(), ".zolvane", 1));
  } else {
    ZOLVA_RETURN_IF_ERROR(w.walk(&fs, ".", 0));
  }
  return parseFiles(w.files, w.sizes, options);
}

}  // namespace zolva::authored

// Reading a checkout's authored files. Nothing is followed: a link or a file
// that is not a regular file fails the read, naming it, and each file is
// read only as far as its role needs. The files are the repository's own:
// the walk stops at a folder that is another repository, and in a checkout
// it leaves out what git ignores, keeping the rule for the refusals.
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

// Whether an authored folder left out may hold a file the parse would
// read: a .zolvane folder, its ci/ and the folders of ci/ that hold files.
bool mayHoldAuthored(const std::string& dir) {
  classified c = classify(dir + "/x");
  return c.cls == 1 || c.cls == 2 || c.cls == 3 || c.cls == 4 || c.cls == 5;
}

// An entry of a folder the walk would act on: read it, refuse it, or walk
// it.
struct step {
  enum class Act { kRead, kRefuse, kWalk } act;
  std::string path;
  FS::EntryType type;
  bool authored;
};

// The tree is walked a level of folders at a time, so that the repository
// is asked about each level at once; every folder is opened beneath the
// root, links refused, from the folder above it (files::LevelWalk).
struct walker {
  FS& fs;
  bool directoryLayout;
  Repository* repository;  // none: every file of the tree counts
  std::map<std::string, std::string> files;
  std::map<std::string, int64_t> sizes;
  std::map<std::string, std::string> ignored;

  Status readFile(const std::string& path) {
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
    ZOLVA_ASSIGN_OR_RETURN(FS::File f, fs.ReadFile(path, limit));
    if (ext != ".md" && f.Size > limit)
      return Errorf("{} is {} bytes, over the {}-byte limit of an authored file", path, f.Size, limit);
    sizes[path] = f.Size;
    files[path] = std::move(f.Bytes);
    return OkStatus();
  }

  // What the walk does with the entries of `dir`.
  void steps(const std::string& dir, const std::vector<FS::Entry>& entries, std::vector<step>& out) {
    // A folder holding .git (a folder, or a file naming one) is another
    // repository: a clone, a worktree or a submodule, whose files are its own.
    if (dir != "." && std::any_of(entries.begin(), entries.end(), [](const FS::Entry& e) { return e.Name == ".git"; }))
      return;
    bool inZolvane = underZolvane(dir);
    for (const FS::Entry& e : entries) {
      std::string path = join(dir, e.Name);
      bool authored = inZolvane || e.Name == ".zolvane";
      if (e.Type == FS::EntryType::kLink && serviceFile(path)) {
        out.push_back({step::Act::kRead, path, e.Type, authored});  // refused there, naming the link
      } else if (e.Type == FS::EntryType::kLink || e.Type == FS::EntryType::kOther) {
        // Links elsewhere in the checkout are never followed.
        if (authored && !IsServiceHelper(path)) out.push_back({step::Act::kRefuse, path, e.Type, authored});
      } else if (e.Type == FS::EntryType::kDir) {
        if (e.Name == ".git" || IsServiceHelper(path)) continue;
        if (directoryLayout) {
          if (e.Name == ".zolvane" && path != ".zolvane") continue;
          if (dir == ".zolvane" && e.Name != "ci") continue;
        }
        out.push_back({step::Act::kWalk, path, e.Type, authored});
      } else if (inZolvane && !IsServiceHelper(path)) {
        out.push_back({step::Act::kRead, path, e.Type, authored});
      }
    }
  }

  // The rule that leaves each step out; all empty without a repository.
  zolva::Result<std::vector<std::string>> ignoredBy(const std::vector<step>& level) {
    if (repository == nullptr || level.empty()) return std::vector<std::string>(level.size());
    std::vector<std::string> paths;
    paths.reserve(level.size());
    for (const step& s : level) paths.push_back(s.path);
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> rules, repository->IgnoredBy(paths));
    if (rules.size() != paths.size())
      return Errorf("the repository judged {} of {} paths", rules.size(), paths.size());
    return rules;
  }

  // An authored folder or file left out by `rule`, and, unless `judged`
  // (the repository has been asked about what lies inside), what the parse
  // would read inside such a folder, so that a refusal needing one of
  // them names it as ignored.
  Status leaveOut(const step& s, const std::string& rule, bool judged) {
    ignored[s.path] = rule;
    if (judged || s.act != step::Act::kWalk || !mayHoldAuthored(s.path)) return OkStatus();
    // Only for the refusals' words: a folder that cannot be listed is named
    // alone.
    zolva::Result<std::vector<FS::Entry>> entries = fs.ReadDir(s.path);
    if (!entries.ok()) return OkStatus();
    for (const FS::Entry& e : *entries) {
      const std::string path = join(s.path, e.Name);
      if (e.Type == FS::EntryType::kDir && e.Name != ".git" && !IsServiceHelper(path))
        ZOLVA_RETURN_IF_ERROR(leaveOut({step::Act::kWalk, path, e.Type, true}, rule, false));
      else if (e.Type == FS::EntryType::kFile)
        ignored[path] = rule;
    }
    return OkStatus();
  }

  // The steps of a level the repository is asked about at once: the files
  // read, the folders it keeps added to `next` (none: every folder below
  // is among the steps already).
  Status act(const std::vector<step>& met, std::vector<std::string>* next) {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> rules, ignoredBy(met));
    for (size_t i = 0; i < met.size(); ++i) {
      const step& s = met[i];
      if (!rules[i].empty()) {
        if (s.authored) ZOLVA_RETURN_IF_ERROR(leaveOut(s, rules[i], next == nullptr));
        continue;
      }
      switch (s.act) {
        case step::Act::kWalk:
          if (next != nullptr) next->push_back(s.path);
          break;
        case step::Act::kRead: ZOLVA_RETURN_IF_ERROR(readFile(s.path)); break;
        case step::Act::kRefuse:
          return Errorf("{} is {}: the checks configuration holds regular files and directories only", s.path,
                        s.type == FS::EntryType::kLink ? "a symbolic link" : "not a regular file");
      }
    }
    return OkStatus();
  }

  // The tree below `start`, a level of folders at a time. Each level is
  // judged as it is read, so that a folder the repository ignores is never
  // opened; or, `whole`, for a small tree (the directory layout's
  // .zolvane/), every level is read first and judged at once.
  Status walk(const std::string& start, bool whole) {
    std::vector<step> all;
    files::LevelWalk levels(fs);
    for (std::vector<std::string> level = {start}; !level.empty();) {
      std::vector<step> met;
      ZOLVA_RETURN_IF_ERROR(levels.Read(level, [&](const std::string& dir, zolva::Result<std::vector<FS::Entry>> entries) {
        if (!entries.ok()) return Status(entries.error());
        steps(dir, *entries, met);
        return OkStatus();
      }));
      std::vector<std::string> next;
      if (whole) {
        for (const step& s : met)
          if (s.act == step::Act::kWalk) next.push_back(s.path);
        all.insert(all.end(), std::make_move_iterator(met.begin()), std::make_move_iterator(met.end()));
      } else {
        ZOLVA_RETURN_IF_ERROR(act(met, &next));
      }
      level = std::move(next);
    }
    return whole ? act(all, nullptr) : OkStatus();
  }
};

}  // namespace

zolva::Result<std::unique_ptr<FS>> OpenDirFS(const std::string& root) { return files::OpenTreeFS(root); }

zolva::Result<Result> ParseFS(FS& fs, const std::vector<Option>& options, Repository* repository) {
  walker w{fs, fs.IsDir(".zolvane/ci"), repository, {}, {}, {}};
  // In the directory layout only the root .zolvane/ contributes, so the
  // rest of the checkout is not walked at all.
  if (w.directoryLayout) ZOLVA_RETURN_IF_ERROR(w.walk(".zolvane", true));
  else ZOLVA_RETURN_IF_ERROR(w.walk(".", false));
  return parseFiles(w.files, w.sizes, options, w.ignored);
}

}  // namespace zolva::authored

// Reading a checkout's authored files. Nothing is followed: a link or a file
// that is not a regular file fails the read, naming it, and each file is
// read only as far as its role needs. The files are the repository's own:
// the walk stops at a folder that is another repository, and in a checkout
// it leaves out what git ignores, keeping the rule for the refusals. A
// folder outside the configuration that cannot be listed (a container's
// volume, a folder of another account's, a dead mount) is passed over, as
// git passes over it, unless the index holds configuration files in it:
// then the folder is refused, naming them. One of the configuration's own
// is refused by name. The agent's session folder (.zolvane/session/) is
// the agent's, never read.
#include <algorithm>
#include <cerrno>
#include <set>

#include "base/files.h"
#include "base/gopath.h"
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

// Why a folder outside the configuration could not be listed, as the walk
// judges it: it is closed (its rights keep it so, or the file system
// under it is gone: a dead FUSE or network mount), or it went away
// meanwhile. git passes over each of them; any other failure (too many
// open files) is the walk's own.
enum class closedBy { kClosed, kGone, kOther };

closedBy closedByOf(const Error& err) {
  switch (files::ErrnoOf(err)) {
    case EACCES:
    case EPERM:
    case EIO:
    case ENOTCONN:
    case ESTALE: return closedBy::kClosed;
    case ENOENT:
    case ENOTDIR:
    case ELOOP: return closedBy::kGone;
    default: return closedBy::kOther;
  }
}

// The agent's session folder, `session` in a .zolvane folder: the agent
// makes it (a link per session to a temporary folder), and it holds no
// checks.
bool agentSessionFolder(const std::string& dir, const std::string& name) {
  return name == "session" && (dir == ".zolvane" || gotext::HasSuffix(dir, "/.zolvane"));
}

// The tracked files of `tracked` under `dir` that the walk would read: any
// with a .zolvane folder below `dir`.
std::vector<std::string> configurationIn(const std::string& dir, const std::vector<std::string>& tracked) {
  std::vector<std::string> out;
  const std::string prefix = dir + "/";
  for (const std::string& path : tracked)
    if (gotext::HasPrefix(path, prefix) && underZolvane(gopath::Dir(path.substr(prefix.size()))))
      out.push_back(path);
  return out;
}

// The refusal of a folder that hides tracked configuration files.
Error hidesConfiguration(const Error& listing, const std::vector<std::string>& files) {
  constexpr size_t kNamed = 5;
  std::vector<std::string> named(files.begin(), files.begin() + static_cast<long>(std::min(files.size(), kNamed)));
  std::string list = gotext::Join(named, ", ");
  if (files.size() > kNamed) list += fmt::format(" and {} more", files.size() - kNamed);
  return Errorf("{}; git tracks files of the checks configuration in it, which would be left out: {}",
                listing.Message(), list);
}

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

// The tree is walked a level of folders at a time, every folder opened
// beneath the root, links refused, from the folder above it.
struct walker {
  FS& fs;
  bool rootOnly;  // RootConfigurationOnly: the root's .zolvane/ alone
  Repository* repository;  // none: every file of the tree counts
  std::map<std::string, std::string> files;
  std::map<std::string, int64_t> sizes;
  std::map<std::string, std::string> ignored;  // path left out -> the rule that does
  std::map<std::string, std::string> unwalked;  // folder not entered -> why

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
    if (dir != "." && std::any_of(entries.begin(), entries.end(), [](const FS::Entry& e) { return e.Name == ".git"; })) {
      unwalked[dir] = dir + " is another repository (it holds .git), whose files are its own";
      return;
    }
    bool inZolvane = underZolvane(dir);
    for (const FS::Entry& e : entries) {
      std::string path = join(dir, e.Name);
      if (agentSessionFolder(dir, e.Name)) {
        unwalked[path] = path + " is the agent's session folder, which holds no checks";
        continue;
      }
      bool authored = inZolvane || e.Name == ".zolvane";
      if (e.Type == FS::EntryType::kLink && serviceFile(path)) {
        out.push_back({step::Act::kRead, path, e.Type, authored});  // refused there, naming the link
      } else if (e.Type == FS::EntryType::kLink || e.Type == FS::EntryType::kOther) {
        // Links elsewhere in the checkout are never followed.
        if (authored && !IsServiceHelper(path)) out.push_back({step::Act::kRefuse, path, e.Type, authored});
      } else if (e.Type == FS::EntryType::kDir) {
        if (e.Name == ".git" || IsServiceHelper(path)) continue;
        if (rootOnly) {
          if (e.Name == ".zolvane" && path != ".zolvane") continue;
          if (dir == ".zolvane" && e.Name != "ci") continue;
        }
        out.push_back({step::Act::kWalk, path, e.Type, authored});
      } else if (inZolvane && !IsServiceHelper(path)) {
        out.push_back({step::Act::kRead, path, e.Type, authored});
      }
    }
  }

  // An authored folder or file the repository leaves out, and what the
  // parse would read inside such a folder, so that a refusal needing one
  // of them names it as ignored (its rule asked for once the walk is over).
  void leaveOut(const step& s) {
    ignored[s.path];
    if (s.act != step::Act::kWalk || !mayHoldAuthored(s.path)) return;
    // Only for the refusals' words: a folder that cannot be listed is named
    // alone.
    zolva::Result<std::vector<FS::Entry>> entries = fs.ReadDir(s.path);
    if (!entries.ok()) return;
    for (const FS::Entry& e : *entries) {
      const std::string path = join(s.path, e.Name);
      if (e.Type == FS::EntryType::kDir && e.Name != ".git" && !IsServiceHelper(path))
        leaveOut({step::Act::kWalk, path, e.Type, true});
      else if (e.Type == FS::EntryType::kFile)
        ignored[path];
    }
  }

  // The steps of a level: the files read, the folders kept added to
  // `next`.
  Status act(const std::vector<step>& met, std::vector<std::string>& next) {
    for (const step& s : met) {
      if (repository != nullptr && repository->Ignores(s.path)) {
        if (s.authored) leaveOut(s);
        continue;
      }
      switch (s.act) {
        case step::Act::kWalk: next.push_back(s.path); break;
        case step::Act::kRead: ZOLVA_RETURN_IF_ERROR(readFile(s.path)); break;
        case step::Act::kRefuse:
          return Errorf("{} is {}: the checks configuration holds regular files and directories only", s.path,
                        s.type == FS::EntryType::kLink ? "a symbolic link" : "not a regular file");
      }
    }
    return OkStatus();
  }

  // The folders of a level that could not be listed: each is passed over
  // unless it is closed and the index holds configuration files in it,
  // which it hides; then it is refused, naming them. (A folder closed to
  // this account is closed to its files too: the tree opens every folder
  // on the way.) One gone meanwhile took its tracked files with it, which
  // git has as deleted.
  Status closedFolders(const std::vector<std::pair<std::string, Error>>& closed) {
    if (closed.empty()) return OkStatus();
    std::vector<std::string> tracked;
    if (repository != nullptr) {
      std::vector<std::string> folders;
      for (const auto& [dir, err] : closed)
        if (closedByOf(err) != closedBy::kGone) folders.push_back(dir);
      ZOLVA_ASSIGN_OR_RETURN(tracked, repository->TrackedIn(folders));
    }
    for (const auto& [dir, err] : closed) {
      const std::vector<std::string> configuration = configurationIn(dir, tracked);
      if (configuration.empty() || closedByOf(err) == closedBy::kGone) {
        unwalked[dir] = err.Message();
        continue;
      }
      return hidesConfiguration(err, configuration);
    }
    return OkStatus();
  }

  // The tree below `start`, a level of folders at a time, each judged as
  // it is read, so that a folder the repository leaves out is never opened.
  Status walk(const std::string& start) {
    files::LevelWalk levels(fs, repository != nullptr ? repository->Listed() : nullptr);
    for (std::vector<std::string> level = {start}; !level.empty();) {
      std::vector<step> met;
      std::vector<std::pair<std::string, Error>> closed;
      ZOLVA_RETURN_IF_ERROR(levels.Read(level, [&](const std::string& dir, zolva::Result<std::vector<FS::Entry>> entries) {
        if (entries.ok()) {
          steps(dir, *entries, met);
          return OkStatus();
        }
        // The root, a .zolvane folder and anything in one are the
        // configuration's own.
        if (dir == "." || underZolvane(dir) || closedByOf(entries.error()) == closedBy::kOther)
          return Status(entries.error());
        closed.emplace_back(dir, entries.error());
        return OkStatus();
      }));
      ZOLVA_RETURN_IF_ERROR(closedFolders(closed));
      std::vector<std::string> next;
      ZOLVA_RETURN_IF_ERROR(act(met, next));
      level = std::move(next);
    }
    return OkStatus();
  }

  // The rules that leave out what the walk left out, asked at once; a path
  // the repository names no rule for (a folder left out for what it holds)
  // is named by its files.
  Status nameRules() {
    if (ignored.empty()) return OkStatus();
    std::vector<std::string> paths;
    paths.reserve(ignored.size());
    for (const auto& [path, rule] : ignored) paths.push_back(path);
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> rules, repository->RulesOf(paths));
    if (rules.size() != paths.size())
      return Errorf("the repository named {} rules for {} paths", rules.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      if (rules[i].empty()) ignored.erase(paths[i]);
      else ignored[paths[i]] = std::move(rules[i]);
    }
    return OkStatus();
  }
};

// A mixed layout (the gate file beside .zolvane/ci/) is read in the
// directory layout, which reads no subtree: each subtree file that
// declares checks is named, as they would be left out.
void nameLeftOutSubtrees(const std::map<std::string, std::string>& files, Result& parsed) {
  if (std::none_of(files.begin(), files.end(), [](const auto& f) { return directoryLayoutFile(f.first); })) return;
  for (const auto& [path, bytes] : files) {
    if (classify(path).root.empty() || !gotext::HasSuffix(path, ".yaml") || !declaresChecks(bytes)) continue;
    parsed.Diagnostics.push_back(
        {path, 0, 0,
         "a v1 subtree file beside .zolvane/ci/: the directory layout reads only the root's .zolvane/ci/, so its "
         "checks would be left out; move them to a check file under .zolvane/ci/, then delete it"});
  }
}

}  // namespace

zolva::Result<std::unique_ptr<FS>> OpenDirFS(const std::string& root) { return files::OpenTreeFS(root); }

bool RootConfigurationOnly(FS& fs) { return fs.IsDir(".zolvane/ci") && !fs.TypeOf(".zolvane/ci.yaml").ok(); }

namespace {

// Why the layout reads no file at `path`, a file the walk did not read;
// empty where the layout is not why.
std::string layoutReadsNone(const Result& parsed, const std::string& path) {
  const classified c = classify(path);
  if (c.cls == 0) return "the checks configuration lives in .zolvane/ folders, and it is in none";
  if (IsServiceHelper(path))
    return fmt::format("it is a helper of the service folder {}, which the service reads, not the checks",
                       gopath::Dir(path));
  if (!parsed.rootOnly) return "";
  if (!c.root.empty())
    return fmt::format("the directory layout reads only the root's .zolvane/ci/, not {}/.zolvane/; move its checks "
                       "to a check file under .zolvane/ci/",
                       c.root);
  if (c.cls == 7)
    return fmt::format("the directory layout reads .zolvane/ci/ and the files directly in .zolvane/, and no other "
                       "folder of .zolvane/ ({}/); check files live directly in .zolvane/ci/, environments in "
                       ".zolvane/ci/env/",
                       gopath::Dir(path));
  return "";
}

}  // namespace

std::optional<Diagnostic> NotRead(const Result& parsed, const std::string& path) {
  for (std::string at = path; !at.empty() && at != ".";) {
    if (std::string why = ignoredFile(&parsed.ignored, at); !why.empty()) return Diagnostic{"", 0, 0, std::move(why)};
    const size_t slash = at.rfind('/');
    at = slash == std::string::npos ? "" : at.substr(0, slash);
  }
  if (!parsed.walked || parsed.walked->count(path)) return std::nullopt;
  std::string why = layoutReadsNone(parsed, path);
  for (std::string at = gopath::Dir(path); why.empty() && at != ".";) {
    if (auto it = parsed.unwalked.find(at); it != parsed.unwalked.end()) why = it->second;
    at = gopath::Dir(at);
  }
  if (why.empty()) why = "the walk of the checks configuration did not reach it";
  return Diagnostic{"", 0, 0, fmt::format("{} is not read: {}", path, why)};
}

zolva::Result<walkedFiles> walkFS(FS& fs, Repository* repository) {
  walker w{fs, RootConfigurationOnly(fs), repository, {}, {}, {}, {}};
  // In the directory layout only the root .zolvane/ contributes, so the
  // rest of the checkout is not walked at all.
  ZOLVA_RETURN_IF_ERROR(w.walk(w.rootOnly ? ".zolvane" : "."));
  ZOLVA_RETURN_IF_ERROR(w.nameRules());
  return walkedFiles{std::move(w.files), std::move(w.sizes), std::move(w.ignored), std::move(w.unwalked), w.rootOnly};
}

size_t walkedFiles::Bytes() const {
  size_t bytes = 0;
  for (const auto& [path, text] : files) bytes += text.size();
  return bytes;
}

Result parseWalked(walkedFiles walked, const std::vector<Option>& options) {
  Result parsed = parseFiles(walked.files, walked.sizes, options, std::move(walked.ignored));
  if (!walked.rootOnly) nameLeftOutSubtrees(walked.files, parsed);
  parsed.walked.emplace();
  for (const auto& [path, bytes] : walked.files) parsed.walked->insert(parsed.walked->end(), path);
  parsed.unwalked = std::move(walked.unwalked);
  parsed.rootOnly = walked.rootOnly;
  return parsed;
}

zolva::Result<Result> ParseFS(FS& fs, const std::vector<Option>& options, Repository* repository) {
  ZOLVA_ASSIGN_OR_RETURN(walkedFiles walked, walkFS(fs, repository));
  return parseWalked(std::move(walked), options);
}

}  // namespace zolva::authored

/*
 * Carries out list, read, edit and stat requests on files below a root folder and answers in JSON,
 * where a refusal is an `error` field of the answer rather than a failed Result. Read, edit and
 * stat turn the agent's path into a Target with `resolve`, correct its spelling with `respell`,
 * look for links, then open it with `openConfined` and take type and size from that descriptor.
 * `respell` has to come before the other checks, because it can change the path they judge. Read
 * and edit also ask the ignore rules, and an edit ends in `writeBeside`. A listing takes a pattern
 * instead of a path: `walkDir` descends from the root, collects into one Walk, and the result is
 * cut to a byte limit.
 */
#include "agent/tools/context_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent/ignore/dockerignore.h"
#include "agent/ignore/glob.h"
#include "agent/tools/json_args.h"
#include "base/confined_dir.h"
#include "base/file_open.h"
#include "base/gopath.h"
#include "base/gorune.h"
#include "base/gotext.h"

namespace zolva::agent::tools {
namespace {

constexpr const char* kSymlinkRefused = "symlinks are not allowed in the build context";

// A relative root is taken from the current directory of the process at each call. Cleaning
// matters to `resolve`, which compares the root as text: "/ctx/" has to become "/ctx" first.
Result<std::string> absoluteRoot(const std::string& root) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(root, ec);
  if (ec) return NewError(ec.message());
  return gopath::Clean(abs.string());
}

// The agent's path below the root: cleaned, a leading "/" not making it
// absolute. `rel` is the key for the ignore rules ("." for the root).
struct Target {
  std::string root, abs, rel;
};
// With kOutside `rel` stays empty, so callers test this before they use the target.
enum class Escape { kNone, kOutside };

// Works on text alone and touches no file. With the root "/ctx", "src/../a.py" gives rel "a.py"
// and "/etc/x" gives "etc/x", while "../x" becomes "/x" and is outside. Links are not seen here;
// `hasLinkBelowRoot` and `openConfined` deal with them.
Target resolve(const std::string& root, const std::string& arg, Escape& escape) {
  Target t;
  t.root = root;
  t.abs = gopath::Clean(root + "/" + gopath::Clean(arg));
  escape = Escape::kNone;
  if (t.abs == root) {
    // The comparison includes the "/" after the root, so "/ctx2/a" does not pass as being under
    // "/ctx". The root "/" is a case of its own: it already ends in the slash, and everything is
    // below it.
    t.rel = ".";
  } else if (t.abs.compare(0, root.size() + 1, root + "/") == 0 || root == "/") {
    t.rel = t.abs.substr(root == "/" ? 1 : root.size() + 1);
  } else {
    escape = Escape::kOutside;
  }
  return t;
}

// The first component below the root that is a link; a missing one ends
// the search. True when a link was found.
bool hasLinkBelowRoot(const Target& t) {
  if (t.rel == ".") return false;
  std::string cur = t.root;
  size_t start = 0;
  // For "a/b" this looks at root/a, then at root/a/b. The last component has no slash after it, so
  // its end is the end of the string, and `start` then lands past the size and ends the loop.
  while (start <= t.rel.size()) {
    size_t slash = t.rel.find('/', start);
    if (slash == std::string::npos) slash = t.rel.size();
    cur += "/" + t.rel.substr(start, slash - start);
    struct stat st {};
    // lstat reports on the link itself where stat would report on what it points to.
    if (::lstat(cur.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    start = slash + 1;
  }
  return false;
}

// Compares whole components without regard to case, since on a file system that ignores case
// ".GIT" is the same folder. "src/.GIT/hooks/x" is a hit; ".gitignore" starts the same but is ten
// bytes long, not four, so it is not. A last component named ".git" counts too.
bool hasGitElement(const std::string& rel) {
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    if (strncasecmp(rel.c_str() + start, ".git", 4) == 0 && slash - start == 4) return true;
    start = slash + 1;
  }
  return false;
}

// Opens the target from the root one component at a time, never following
// a link; a link swapped in after the check answers like one found by it.
struct Opened {
  // To be used only when `err` is 0; the descriptor closes when this struct goes away.
  files::UniqueFd fd;
  struct stat st {};
  int err = 0;  // errno when the open failed
  std::string message;
};
// Callers look at `err` alone to tell success from failure, so each failing path has to leave it
// non-zero. Type and size come from fstat on the opened descriptor, so they describe the very file
// that is then read, even if the name is given to another file meanwhile.
Opened openConfined(const Target& t) {
  Opened o;
  auto dir = files::ConfinedDir::Open(t.root);
  if (!dir.ok()) {
    o.err = EIO;
    o.message = dir.error().Message();
    return o;
  }
  if (t.rel == ".") {
    // A failure here is not recorded at once: the descriptor stays invalid and the code travels in
    // errno to the shared check below.
    auto root = dir->OpenDir(".");
    if (root.ok()) o.fd = std::move(*root);
    else errno = files::ErrnoOf(root.error());
  } else {
    // Without O_NONBLOCK, opening a FIFO for reading would hang until a writer came. The callers
    // judge the file type after the open.
    auto fd = dir->OpenFile(t.rel, O_RDONLY | O_NONBLOCK);
    if (!fd.ok()) {
      o.err = files::ErrnoOf(fd.error());
      // An error that carries no errno still has to count as a failure.
      if (o.err == 0) o.err = EIO;
      o.message = fd.error().Message();
      return o;
    }
    o.fd = std::move(*fd);
  }
  if (!o.fd.valid() || ::fstat(o.fd.get(), &o.st) != 0) {
    o.err = errno;
    o.message = std::strerror(errno);
  }
  return o;
}

// Read, edit and stat all answer these two codes with the same refusal as a link found by the path
// check.
bool isLinkErrno(int err) { return err == ELOOP || err == EXDEV; }

// The returned text is empty on success and otherwise the message for the agent; `excluded` is set
// only on success. Callers therefore test the text first and the flag second. Needs `rel` as
// respelled, since that is what is matched.
Result<std::string> ignoreCheck(const Target& t, bool& excluded, const char* loadPrefix = "failed to load .dockerignore: ") {
  auto m = ignore::NewIgnoreMatcher(t.root);
  if (!m.ok()) return std::string(loadPrefix) + m.error().Message();
  auto hit = m->Matches(t.rel);
  if (!hit.ok()) return "failed to check ignore patterns: " + hit.error().Message();
  excluded = *hit;
  return std::string();
}

// The entries of an open folder but "." and "..", with their types as the
// listing reports them (DT_UNKNOWN where the file system does not say).
using Entries = std::vector<std::pair<std::string, unsigned char>>;
Result<Entries> folderEntries(int dirfd, const std::string& shown) {
  // closedir closes the descriptor it was given, so the listing works on a duplicate and the
  // caller keeps its own. The two share one read position, so a descriptor that has been listed is
  // at its end; each caller here lists a freshly opened folder once.
  int dupfd = ::dup(dirfd);
  DIR* d = dupfd >= 0 ? ::fdopendir(dupfd) : nullptr;
  if (!d) {
    if (dupfd >= 0) ::close(dupfd);
    return Errorf("open {}: {}", shown, std::strerror(errno));
  }
  Entries entries;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before the loop and saved before closedir can change it.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    entries.emplace_back(e->d_name, e->d_type);
  }
  int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return Errorf("readdirent {}: {}", shown, std::strerror(readErr));
  return entries;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A name as the agent sees it: the answers are JSON, which holds only
// UTF-8, so each byte of a name that is not UTF-8 stands as U+FFFD.
std::string shownName(std::string_view name) {
  // Valid names pass unchanged. Different names on disk can end up the same here, for example
  // "a\xFE" and "a\xFF", which is why `entryNamed` has to look for ambiguity.
  if (gorune::ValidString(name)) return std::string(name);
  std::string out;
  while (!name.empty()) {
    gorune::Decoded d = gorune::DecodeRune(name);
    if (d.valid) {
      out.append(name.substr(0, d.width));
    } else {
      out.append(kReplacement);
    }
    name.remove_prefix(d.width);
  }
  return out;
}

// The folder entry the agent means by `component` in the folder `dir`
// (relative to the root): the name itself when it exists, else the one
// entry that is not UTF-8 and is shown as `component`. Two such entries
// are ambiguous; none leaves the name as given (a missing file).
Result<std::string> entryNamed(const files::ConfinedDir& root, const std::string& dir, const std::string& component) {
  // Without the replacement character the name cannot stand for an altered one, so the usual path
  // costs no folder listing.
  if (component.find(kReplacement) == std::string::npos) return component;
  Result<struct stat> literal = root.Lstat(dir == "." ? component : dir + "/" + component);
  // Only a name that is surely missing is searched for. With any other error the name stays as
  // given, and the later open reports the problem.
  if (literal.ok() || files::ErrnoOf(literal.error()) != ENOENT) return component;
  Result<files::UniqueFd> fd = root.OpenDir(dir);
  if (!fd.ok()) return component;
  ZOLVA_ASSIGN_OR_RETURN(Entries entries, folderEntries(fd->get(), dir));
  std::optional<std::string> found;
  for (const auto& entry : entries) {
    const std::string& name = entry.first;
    // Valid names are passed over: one equal to `component` would have been found by the Lstat
    // above.
    if (gorune::ValidString(name) || shownName(name) != component) continue;
    if (found) {
      // Picking either file could read or overwrite the wrong one, so the request is refused.
      return Errorf("more than one file is listed as {}", gotext::Quote(dir == "." ? component : dir + "/" + component));
    }
    found = name;
  }
  return found.value_or(component);
}

// The target as it is spelled on disk, each component found as the
// listing showed it.
Result<std::string> spelledOnDisk(const Target& t) {
  if (t.rel == "." || t.rel.find(kReplacement) == std::string::npos) return t.rel;
  ZOLVA_ASSIGN_OR_RETURN(files::ConfinedDir root, files::ConfinedDir::Open(t.root));
  std::string rel;
  // Goes from the top down, because a folder has to be known by its disk spelling before it can be
  // opened to look up the next component.
  for (const std::string& component : gotext::Split(t.rel, "/")) {
    ZOLVA_ASSIGN_OR_RETURN(std::string name, entryNamed(root, rel.empty() ? "." : rel, component));
    rel += (rel.empty() ? "" : "/") + name;
  }
  return rel;
}

// `t` aimed at the file as spelled on disk.
Status respell(Target& t) {
  // On an error the target is left unchanged. Otherwise `rel` and `abs` change together, since
  // some checks use one and some the other.
  ZOLVA_ASSIGN_OR_RETURN(std::string rel, spelledOnDisk(t));
  if (rel == t.rel) return OkStatus();
  t.rel = std::move(rel);
  t.abs = t.root == "/" ? "/" + t.rel : t.root + "/" + t.rel;
  return OkStatus();
}

// --- list_context_files ---

struct Walk {
  // Held by reference, so the matcher and the glob have to outlive the walk.
  const ignore::IgnoreMatcher& ign;
  const ignore::Glob& glob;
  bool hidden;
  // Counts every match, also those past the limit on `kept`, so the answer can tell how many there
  // were.
  int total = 0;
  std::vector<std::string> kept{};
};

// Walks depth first and holds one open descriptor for each level it is in. `prefix` is the
// folder's path below the root, empty for the root itself, and `parentHits` is the match state the
// ignore rules gave for that folder. A folder that cannot be opened or read ends the whole walk
// with an error.
Status walkDir(Walk& w, const files::UniqueFd& dir, const std::string& prefix, const std::vector<bool>& parentHits) {
  const int dirfd = dir.get();
  ZOLVA_ASSIGN_OR_RETURN(Entries entries, folderEntries(dirfd, prefix.empty() ? "." : prefix));
  // readdir gives no fixed order. Sorting makes the answer repeatable, and with it the choice of
  // which matches are kept when there are too many.
  std::sort(entries.begin(), entries.end());
  for (auto& [name, type] : entries) {
    // An entry that fails here, such as one removed since the listing, is skipped. What is neither
    // link nor folder counts as a regular file, because the code below only tells those two apart
    // from the rest.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK) continue;
    // This skips a hidden folder with everything in it, so ".github/x.yml" is not listed without
    // `hidden`, even if the pattern names it.
    if (!w.hidden && name[0] == '.') continue;
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    bool isDir = type == DT_DIR;
    bool excluded = false;
    std::vector<bool> hits;
    if (!w.ign.Empty()) {
      if (w.ign.HasExclusions()) {
        excluded = w.ign.MatchesUnder(rel, parentHits, hits);  // the folders above carry their matches
      } else {
        excluded = w.ign.MatchesSelf(rel);  // every folder above was tested on the way down
      }
    }
    // An excluded folder can be skipped whole only when no pattern can bring something below it
    // back. With exclusions present the walk still enters it, though the folder itself is not
    // listed.
    if (excluded && !(isDir && w.ign.HasExclusions())) continue;
    // Folders are matched and counted as well as files. The glob sees the name as on disk, and
    // only the kept copy is made fit for JSON.
    if (!excluded && w.glob.Match(rel)) {
      ++w.total;
      if (w.kept.size() < static_cast<size_t>(kMaxListedFiles)) w.kept.push_back(shownName(rel));
    }
    if (!isDir) continue;
    // Opened from the parent's descriptor and a single name, so the walk does not resolve the
    // whole path again at each level.
    auto opened = files::OpenChildDir(dir, name);
    if (!opened.ok()) return Errorf("open {}: {}", rel, std::strerror(files::ErrnoOf(opened.error())));
    ZOLVA_RETURN_IF_ERROR(walkDir(w, *opened, rel, hits));
  }
  return OkStatus();
}

// Uses the first `n` of `files`, so `n` must not exceed their number. An empty list is written as
// null or as [] depending on `nullWhenEmpty`.
Answer listAnswer(const std::vector<std::string>& files, size_t n, bool truncated, int total,
                  const std::string& message, bool nullWhenEmpty) {
  Answer a;
  if (n == 0 && nullWhenEmpty) {
    a["files"] = nullptr;
  } else {
    a["files"] = std::vector<std::string>(files.begin(), files.begin() + static_cast<long>(n));
  }
  a["truncated"] = truncated;
  a["total_matches"] = total;
  PutIf(a, "message", message);
  return a;
}

Answer listFailure(const std::string& message) {
  Answer a = listAnswer({}, 0, false, 0, "", true);
  a["error"] = message;
  return a;
}

// How many leading bytes of `data` fit in `budget` bytes once written as a
// JSON string, cut where a character starts. A control byte costs up to six
// ("\u0000"), a quote or backslash two, a byte that is not UTF-8 three (its
// replacement character).
size_t encodedPrefix(std::string_view data, size_t budget) {
  // For the three bytes a, quote, newline the costs are 1, 2 and 2. A budget of 5 keeps all three;
  // a budget of 4 stops after the quote and returns 2. The result counts bytes of the input, not
  // of the encoded form.
  size_t kept = 0, cost = 0;
  while (kept < data.size()) {
    gorune::Decoded d = gorune::DecodeRune(data.substr(kept));
    size_t c = d.width;
    if (!d.valid) {
      c = 3;
    } else if (d.rune == '"' || d.rune == '\\') {
      c = 2;
    } else if (d.rune < 0x20) {
      c = d.rune == '\n' || d.rune == '\t' || d.rune == '\r' || d.rune == '\b' || d.rune == '\f' ? 2 : 6;
    }
    // Stops before the character that would pass the budget, so a character is kept whole or not
    // at all.
    if (cost + c > budget) break;
    cost += c;
    kept += d.width;
  }
  return kept;
}

// A missing file is `exists` false with no error; a refused request is also `exists` false, but
// with the reason in `error`.
Answer readAnswer(const std::string& content, bool exists, int64_t size, int64_t offset, int64_t read, bool truncated,
                  const std::string& error = "") {
  Answer a;
  a["content"] = content;
  a["exists"] = exists;
  a["size"] = size;
  a["offset"] = offset;
  a["bytes_read"] = read;
  a["truncated"] = truncated;
  PutIf(a, "error", error);
  return a;
}

Answer editAnswer(bool success, const std::string& path, bool created, int64_t previous, int64_t size,
                  const std::string& error = "") {
  Answer a;
  a["success"] = success;
  a["path"] = path;
  PutIf(a, "created", created);
  PutIf(a, "previous_size", previous);
  a["new_size"] = size;
  PutIf(a, "error", error);
  return a;
}

// The defaults make up the answer for a missing file, which is not treated as an error.
Answer statAnswer(const std::string& path, bool exists, int64_t size = 0, bool dir = false, const std::string& mode = "",
                  const std::string& error = "") {
  Answer a;
  a["path"] = path;
  a["exists"] = exists;
  PutIf(a, "size", size);
  PutIf(a, "is_dir", dir);
  PutIf(a, "mode", mode);
  PutIf(a, "error", error);
  return a;
}

// Writes `content` to a new file beside the target, then renames it over
// the target, so a failed write leaves the old content whole.
Status writeBeside(const files::ConfinedDir& dir, const std::string& rel, const std::string& content, mode_t mode) {
  // The parent folder has to exist already. For "src/app.py" and process 41 the first temporary
  // name is "src/.app.py.tmp41-0"; in the same folder as the target, the rename stays within one
  // file system.
  std::string parent = gopath::Dir(rel);
  std::string base = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
  std::string tmp;
  files::UniqueFd file;
  for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
    tmp = (parent == "." ? "" : parent + "/") + "." + base + ".tmp" + std::to_string(::getpid()) + "-" +
          std::to_string(attempt);
    // O_EXCL refuses a name that is taken, whether by a leftover or by another write, and the next
    // attempt changes the number. Any other error ends the loop at once. The mode 0600 keeps the
    // unfinished file private to its owner.
    auto opened = dir.CreateFile(tmp, O_WRONLY | O_EXCL, 0600);
    if (opened.ok()) {
      file = std::move(*opened);
    } else if (files::ErrnoOf(opened.error()) != EEXIST) {
      return opened.error();
    }
  }
  if (!file.valid()) return NewError("could not create a temporary file beside the target");
  const int fd = file.get();
  size_t off = 0;
  Error failure;
  // write may take fewer bytes than it was given, so the loop goes on from where it stopped. Empty
  // content skips it and gives an empty file.
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      failure = Errorf("write {}: {}", rel, std::strerror(errno));
      break;
    }
    off += static_cast<size_t>(n);
  }
  if (!failure) {
    // The final mode is set before the rename, so the file never appears under its real name with
    // the temporary one.
    if (Status moded = files::SetModeOfOpen(file, mode, rel); !moded.ok()) failure = moded.error();
  }
  // The data goes to disk before the rename; otherwise a crash could leave the target's name on a
  // file whose content never arrived.
  if (!failure && ::fsync(fd) != 0) failure = Errorf("sync {}: {}", rel, std::strerror(errno));
  if (!failure) {
    if (Status s = dir.Rename(tmp, rel); !s.ok()) failure = s.error();
  }
  // Every failure after the create comes through here, so the temporary file is removed and the
  // target is not touched.
  if (failure) {
    (void)dir.Remove(tmp);
    return failure;
  }
  return OkStatus();
}

}  // namespace

// Type and special bits come first as letters, then the nine permission letters; a lone "-" stands
// in when there are none of the former. 0100644 gives "-rw-r--r--", a folder with 01777 gives
// "dtrwxrwxrwx", and a set-user-ID file with 0755 gives "urwxr-xr-x". The special bits are put in
// front instead of replacing an "x" as ls does.
std::string modeString(unsigned mode) {
  std::string out;
  if (S_ISDIR(mode)) out += 'd';
  if (S_ISLNK(mode)) out += 'L';
  // A character device gets "D" here and "c" further down, so 0666 reads "Dcrw-rw-rw-"; a block
  // device gets only the "D".
  if (S_ISBLK(mode) || S_ISCHR(mode)) out += 'D';
  if (S_ISFIFO(mode)) out += 'p';
  if (S_ISSOCK(mode)) out += 'S';
  if (mode & S_ISUID) out += 'u';
  if (mode & S_ISGID) out += 'g';
  if (S_ISCHR(mode)) out += 'c';
  if (mode & S_ISVTX) out += 't';
  if (out.empty()) out = "-";
  const char* rwx = "rwxrwxrwx";
  // Goes from the owner's read bit (i = 0, bit 8) down to the others' execute bit (i = 8, bit 0).
  for (int i = 0; i < 9; ++i) out += (mode & (1u << (8 - i))) ? rwx[i] : '-';
  return out;
}

std::string ListContextFilesTool::Description() const {
  return "List files in the build context directory matching a glob pattern. Respects .dockerignore patterns.";
}
std::string ListContextFilesTool::Parameters() const {
  return Schema({{"pattern", "string", R"(Glob pattern to match files (e.g., "*.py", "src/**/*.js", "." for all files))"},
                 {"include_hidden", "boolean", "Include hidden files (dotfiles). Default is false."}},
                {"pattern"});
}

// Two limits apply in turn: at most kMaxListedFiles names are kept during the walk, then the
// encoded answer is cut to kMaxListBytes. `total_matches` reports the full count in both cases.
Result<std::string> ListContextFilesTool::Execute(const Context&, std::string_view raw) {
  std::string pattern;
  bool hidden = false;
  Args args(raw, "ListContextFilesParams");
  args.Str("pattern", pattern).Bool("include_hidden", hidden);
  if (auto e = args.Error()) return Encode(listFailure(*e));
  if (pattern.empty()) return Encode(listFailure("pattern is required"));
  auto root = absoluteRoot(ContextRoot);
  if (!root.ok()) return Encode(listFailure("invalid context root: " + root.error().Message()));
  auto ign = ignore::NewIgnoreMatcher(*root);
  if (!ign.ok()) return Encode(listFailure("failed to load .dockerignore: " + ign.error().Message()));
  // The description offers "." for all files, which as a glob would not mean that.
  if (pattern == ".") pattern = "**/*";
  auto glob = ignore::Glob::Compile(pattern);
  if (!glob.ok()) return Encode(listFailure("failed to walk directory: " + glob.error().Message()));

  Walk w{*ign, *glob, hidden};
  auto opened = files::OpenDirectory(*root, files::Confinement::UserOwn());
  if (!opened.ok())
    return Encode(listFailure(fmt::format("failed to walk directory: open {}: {}", *root,
                                          std::strerror(files::ErrnoOf(opened.error())))));
  if (Status s = walkDir(w, *opened, "", {}); !s.ok()) {
    return Encode(listFailure("failed to walk directory: " + s.error().Message()));
  }
  bool truncated = w.total > kMaxListedFiles;
  ZOLVA_ASSIGN_OR_RETURN(std::string out, Encode(listAnswer(w.kept, w.kept.size(), truncated, w.total, "", true)));
  if (out.size() <= kMaxListBytes) return out;

  std::string message = fmt::format(
      "Output exceeded {} bytes and was truncated. Try a more specific glob pattern to narrow results.", kMaxListBytes);
  // Measures the real encoded size, message included, since escapes make the length of a name a
  // poor guide to what it costs.
  auto fits = [&](size_t n) {
    auto enc = Encode(listAnswer(w.kept, n, true, w.total, message, false));
    return enc.ok() && enc->size() <= kMaxListBytes;
  };
  size_t low = 0, high = w.kept.size();
  while (low < high) {
    // Finds the largest count that fits: counts above `high` are known not to fit, and `low` fits
    // or is still 0. Rounding up is needed for the loop to end: with low 0 and high 1 the middle
    // is 1, whereas rounding down would give 0 and, on a fit, leave `low` where it was.
    size_t mid = (low + high + 1) / 2;
    if (fits(mid)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return Encode(listAnswer(w.kept, low, true, w.total, message, false));
}

std::string ReadContextFileTool::Description() const {
  return "Read a file from the build context. Useful for understanding application structure, dependencies, and "
         "configuration. Respects .dockerignore patterns.";
}
std::string ReadContextFileTool::Parameters() const {
  return Schema({{"path", "string", "Relative path from the context root to the file to read"},
                 {"offset", "integer", "Byte offset to start reading from. Use this to paginate through large files. Default is 0."},
                 {"max_size", "integer", "Maximum bytes to read. Default is 16384 (16KB). Use with offset to paginate."}},
                {"path"});
}

Result<std::string> ReadContextFileTool::Execute(const Context&, std::string_view raw) {
  std::string path;
  int64_t offset = 0, maxSize = 0;
  Args args(raw, "ReadContextFileParams");
  args.Str("path", path).Int("offset", offset).Int("max_size", maxSize);
  auto fail = [](const std::string& m) { return Encode(readAnswer("", false, 0, 0, 0, false, m)); };
  if (auto e = args.Error()) return fail(*e);
  if (path.empty()) return fail("path is required");
  auto root = absoluteRoot(ContextRoot);
  if (!root.ok()) return fail("invalid context root: " + root.error().Message());
  Escape esc;
  Target t = resolve(*root, path, esc);
  if (esc != Escape::kNone) return fail("path traversal not allowed");
  // Comes after the escape test and before all other checks, so that these judge the file that
  // will really be opened.
  if (Status s = respell(t); !s.ok()) return fail(s.error().Message());

  struct stat st {};
  // A missing file is answered before the ignore rules are asked. ELOOP goes on to the link check,
  // which words the refusal.
  if (::lstat(t.abs.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Encode(readAnswer("", false, 0, 0, 0, false));
    if (errno != ELOOP) return fail(fmt::format("lstat {}: {}", t.abs, std::strerror(errno)));
  }
  if (hasLinkBelowRoot(t)) return fail(kSymlinkRefused);
  bool excluded = false;
  ZOLVA_ASSIGN_OR_RETURN(std::string ignoreErr, ignoreCheck(t, excluded));
  if (!ignoreErr.empty()) return fail(ignoreErr);
  if (excluded) return fail("file is excluded by .dockerignore");

  Opened o = openConfined(t);
  // The file can vanish between the lstat and the open; the answer is then the same as for one
  // that was never there.
  if (o.err == ENOENT) return Encode(readAnswer("", false, 0, 0, 0, false));
  if (isLinkErrno(o.err)) return fail(kSymlinkRefused);
  if (o.err != 0) return fail(o.message);
  int64_t size = o.st.st_size;
  if (S_ISDIR(o.st.st_mode)) return Encode(readAnswer("", true, size, 0, 0, false, "path is a directory, not a file"));
  if (!S_ISREG(o.st.st_mode)) return Encode(readAnswer("", true, size, 0, 0, false, "path is not a regular file"));

  // A negative offset reads from the start.
  int64_t eff = offset < 0 ? 0 : offset;
  // At or past the end the answer is empty and not truncated, which tells a paging agent to stop.
  // An empty file ends here too, so `count` below is at least 1.
  if (eff >= size) return Encode(readAnswer("", true, size, eff, 0, false));
  // For a file of 20000 bytes with no `max_size`, the first read returns 16384 bytes and is
  // truncated. The next, at offset 16384, is cut to the remaining 3616 and is not. Adding
  // `bytes_read` to `offset` gives the next offset.
  int64_t count = maxSize < 1 ? kDefaultReadSize : std::min(maxSize, kMaxReadSize);
  count = std::min(count, size - eff);
  std::string buf(static_cast<size_t>(count), '\0');
  ssize_t n = ::pread(o.fd.get(), buf.data(), buf.size(), eff);
  if (n < 0) return Encode(readAnswer("", true, size, eff, 0, false, std::strerror(errno)));
  // The answer carries at most the cap once encoded too: binary bytes grow
  // up to six times there, past what the agent's stream takes.
  buf.resize(encodedPrefix(std::string_view(buf.data(), static_cast<size_t>(n)), kMaxReadSize));
  // The count reported is what is left after the cut, so paging goes on at the first byte not
  // sent. Of a full-size read of zero bytes, at six each, 174762 are kept.
  n = static_cast<ssize_t>(buf.size());
  return Encode(readAnswer(buf, true, size, eff, n, eff + n < size));
}

std::string EditContextFileTool::Description() const {
  return "Edit or create a file in the build context. Use this tool to:\n- Update requirements.txt with newer package "
         "versions\n- Modify package.json dependencies\n- Edit go.mod for Go projects\n- Make necessary source code "
         "changes for compatibility\n\nSecurity: Respects .dockerignore patterns. Cannot write to paths outside the "
         "build context.";
}
std::string EditContextFileTool::Parameters() const {
  return Schema({{"path", "string", "Relative path from the context root to the file to edit (e.g., 'requirements.txt', 'src/config.py')"},
                 {"content", "string", "The new content to write to the file"},
                 {"create_if_missing", "boolean", "If true, create the file if it doesn't exist. Default is false."}},
                {"path", "content"});
}

Result<std::string> EditContextFileTool::Execute(const Context&, std::string_view raw) {
  std::string path, content;
  bool create = false;
  Args args(raw, "EditContextFileParams");
  args.Str("path", path).Str("content", content).Bool("create_if_missing", create);
  if (auto e = args.Error()) return Encode(editAnswer(false, "", false, 0, 0, *e));
  // Answers with the path as the agent gave it; a successful edit answers with the path below the
  // root instead.
  auto fail = [&](const std::string& m) { return Encode(editAnswer(false, path, false, 0, 0, m)); };
  if (path.empty()) return fail("path is required");
  // An empty string is a valid request to empty the file, so only a missing argument is refused.
  if (!args.Has("content")) return fail("content is required (use empty string explicitly if needed)");
  auto root = absoluteRoot(ContextRoot);
  if (!root.ok()) return fail("invalid context root: " + root.error().Message());
  Escape esc;
  Target t = resolve(*root, path, esc);
  if (esc != Escape::kNone) return fail("path traversal not allowed - path must be within the build context");
  if (Status s = respell(t); !s.ok()) return fail(s.error().Message());
  // An existing hook keeps its execute bit: a write there runs at the
  // user's next commit.
  if (hasGitElement(t.rel)) return fail("cannot edit files inside a .git folder");
  bool excluded = false;
  ZOLVA_ASSIGN_OR_RETURN(std::string ignoreErr, ignoreCheck(t, excluded));
  if (!ignoreErr.empty()) return fail(ignoreErr);
  if (excluded) return fail("cannot edit file excluded by .dockerignore");
  // Checked before anything is created, so a refused edit leaves no new folders behind.
  if (content.size() > kMaxEditBytes) {
    return fail(fmt::format("content size {} bytes exceeds maximum allowed {} bytes (1 MB)", content.size(), kMaxEditBytes));
  }
  if (hasLinkBelowRoot(t)) return fail(kSymlinkRefused);
  if (t.rel == ".") return fail("path is a directory, not a file");

  auto dir = files::ConfinedDir::Open(t.root);
  if (!dir.ok()) return fail("failed to stat file: " + dir.error().Message());
  bool created = false;
  int64_t previous = 0;
  mode_t mode = 0644;
  // Opened only to learn type, size and mode; the content goes to a new file. The open is for
  // reading, so a file that the process may not read cannot be edited either.
  Opened o = openConfined(t);
  if (o.err == ENOENT) {
    if (!create) return fail("file does not exist (set create_if_missing=true to create it)");
    std::string parent = gopath::Dir(t.rel);
    if (parent != ".") {
      if (Status s = dir->MkdirAll(parent, 0755); !s.ok()) {
        return fail("failed to create parent directory: " + s.error().Message());
      }
    }
    created = true;
    // The mask can only be read by setting it, hence the second call that puts it back.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // `writeBeside` sets the mode explicitly, so the mask has to be applied by hand: with 027 a
    // new file gets 0640.
    mode = 0644 & ~mask;
  } else if (isLinkErrno(o.err)) {
    return fail(kSymlinkRefused);
  } else if (o.err != 0) {
    return fail("failed to stat file: " + o.message);
  } else {
    if (S_ISDIR(o.st.st_mode)) return fail("path is a directory, not a file");
    if (!S_ISREG(o.st.st_mode)) return fail("failed to stat file: not a regular file");
    previous = o.st.st_size;
    // The rename puts a new file in place of the old one, so permissions and special bits have to
    // be carried over.
    mode = o.st.st_mode & 07777;
  }
  if (Status s = writeBeside(*dir, t.rel, content, mode); !s.ok()) {
    return fail("failed to write file: " + s.error().Message());
  }
  // The path written, below the root: "/etc/x" was written as "etc/x".
  return Encode(editAnswer(true, t.rel, created, previous, static_cast<int64_t>(content.size())));
}

std::string StatContextFileTool::Description() const {
  return "Get file information (size, mode, type) for a single file in the build context. Use this instead of "
         "list_context_files when you need info about a specific file.";
}
std::string StatContextFileTool::Parameters() const {
  return Schema({{"path", "string", R"(Path to the file relative to the build context (e.g., "hack/install.sh", "Makefile"))"}},
                {"path"});
}

// A path that resolves to the root is allowed and is answered as a folder with rel ".".
Result<std::string> StatContextFileTool::Execute(const Context&, std::string_view raw) {
  std::string path;
  Args args(raw, "StatContextFileParams");
  args.Str("path", path);
  if (auto e = args.Error()) return Encode(statAnswer("", false, 0, false, "", *e));
  if (path.empty()) return Encode(statAnswer("", false, 0, false, "", "path is required"));
  auto root = absoluteRoot(ContextRoot);
  if (!root.ok()) return Encode(statAnswer("", false, 0, false, "", "invalid context root: " + root.error().Message()));
  auto fail = [&](const std::string& m) { return Encode(statAnswer(path, false, 0, false, "", m)); };
  Escape esc;
  Target t = resolve(*root, path, esc);
  if (esc != Escape::kNone) return fail("path is outside build context");
  if (Status s = respell(t); !s.ok()) return fail(s.error().Message());
  struct stat st {};
  if (::lstat(t.abs.c_str(), &st) != 0) {
    // Missing files are answered under the cleaned path below the root, whereas refusals repeat
    // the path as given.
    if (errno == ENOENT || errno == ENOTDIR) return Encode(statAnswer(t.rel, false));
    return fail(fmt::format("failed to stat file: lstat {}: {}", t.abs, std::strerror(errno)));
  }
  if (hasLinkBelowRoot(t)) return fail(kSymlinkRefused);
  Opened o = openConfined(t);
  // What was looked at, below the root, as an edit answers it.
  if (o.err == ENOENT) return Encode(statAnswer(t.rel, false));
  if (isLinkErrno(o.err)) return fail(kSymlinkRefused);
  if (o.err != 0) return fail("failed to stat file: " + o.message);
  // All values come from the opened descriptor, not from the lstat above, which only sorts out
  // missing files and errors.
  return Encode(statAnswer(t.rel, true, o.st.st_size, S_ISDIR(o.st.st_mode), modeString(o.st.st_mode)));
}

}  // namespace zolva::agent::tools

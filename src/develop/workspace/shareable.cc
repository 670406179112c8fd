/*
 * Finds what a home folder offers for sharing and turns each find into a row holding either a
 * packed item or the reason it is refused. Skills are collected by name from the agents' skill
 * folders, checked for where their links lead, then read through a confined root. Instructions
 * start at CLAUDE.md, follow its imports and add the rules folder, with one map of read files
 * keeping each path from being read twice. Path checks here are lexical, so callers resolve links
 * first wherever the real location matters.
 */
#include "develop/workspace/shareable.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/user_folder.h"
#include "develop/tree/root.h"
#include "develop/workspace/workspace.h"
#include "develop/workspacedelta/delta.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "skills/agents.h"

namespace zolva::develop {

namespace fs = std::filesystem;

const Error& errLinkLeavesSkill() {
  static const Error e = NewError("a link leaves the skill");
  return e;
}
const Error& errLinkNamesNothing() {
  static const Error e = NewError("a link in the skill names nothing");
  return e;
}

namespace {

// A skill folder outside the home, as the check of the user's folders
// names it; the row gives its own reason.
constexpr files::Purpose kSharedSkillFolder = {"skill folder", ""};

// Gives nothing when a part of the path is missing or cannot be searched, so callers must choose a
// fallback or skip the path.
std::optional<std::string> realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Follows links, so a link to a directory counts as one.
bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in a directory in byte order; none when it cannot be read.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Drops the sentinel's message and the ": " after it when the text starts with them, leaving only
// the detail for a row's reason. Other text comes back unchanged.
std::string stripPrefix(std::string text, const Error& sentinel) {
  std::string lead = sentinel.Message() + ": ";
  if (gotext::HasPrefix(text, lead)) text = text.substr(lead.size());
  return text;
}

// The match is by whole path components and includes the top itself: "/dev" and "/dev/shm" match,
// "/device" does not.
bool onKernelFilesystem(const std::string& dir) {
  for (const char* top : {"/proc", "/sys", "/dev"}) {
    if (within(top, dir)) return true;
  }
  return false;
}

// Walks a skill through its confined handle, gathering its files.
Status gatherSkill(const tree::Root& root, const std::string& dir, const std::string& rel,
                   std::vector<share::File>& files, int64_t& total) {
  ZOLVA_ASSIGN_OR_RETURN(auto entries, root.ReadDir(rel.empty() ? "." : rel));
  for (const tree::DirEntry& e : entries) {
    // Skipped at every depth, whether it is a directory or a file pointing elsewhere.
    if (e.name == ".git") continue;
    std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (S_ISDIR(e.info.st_mode)) {
      ZOLVA_RETURN_IF_ERROR(gatherSkill(root, dir, path, files, total));
      continue;
    }
    bool link = S_ISLNK(e.info.st_mode);
    // The entry's own info describes the link itself, while this follows it within the root. A
    // failure on a link therefore means the target is absent or outside, and danglingIn tells the
    // two apart for the message.
    auto info = root.Stat(path);
    if (!info) {
      if (link && danglingIn(dir, path)) return errLinkNamesNothing();
      if (link) return errLinkLeavesSkill();
      return info.error();
    }
    // Real directories were descended into above, so a directory here was reached through a link.
    // Refusing it also keeps the walk from looping.
    if (S_ISDIR(info->st_mode)) return Errorf("{} links to a directory", path);
    if (!S_ISREG(info->st_mode)) return Errorf("{} is not a regular file", path);
    // The size is added and checked before the file is opened, so content that would pass the
    // limit is never loaded. The total is shared by the whole recursion.
    total += info->st_size;
    if (total > share::kMaxSkillBytes) return share::ErrItemTooLarge();
    ZOLVA_ASSIGN_OR_RETURN(tree::File f, root.OpenRead(path, true));
    // At most the examined size plus one: a file growing meanwhile cannot
    // take the item past its limit.
    ZOLVA_ASSIGN_OR_RETURN(std::string content, tree::ReadAtMost(f, static_cast<size_t>(info->st_size) + 1));
    if (static_cast<int64_t>(content.size()) != info->st_size) return Errorf("{} changed while it was read", path);
    // Any one of the three execute bits marks the file executable; the rest of the mode is not
    // carried.
    files.push_back({path, (info->st_mode & 0111) != 0, std::move(content)});
  }
  return OkStatus();
}

// The state of one instructions search: the files read so far, keyed by path below ~/.claude, and
// the refusals to show. It holds the root by reference, so the root must outlive it.
struct instructions {
  const tree::Root& root;
  std::string home;
  std::map<std::string, share::File> files;
  std::vector<std::string> refused;

  // Reads one path into the map: true when read now; the refusal otherwise.
  std::pair<bool, std::string> read(const std::string& path) {
    // A path already read gives false with no reason. The caller then does not expand its imports
    // again, which is what ends an import cycle.
    if (files.count(path)) return {false, ""};
    auto info = root.Stat(path);
    if (!info) {
      // A path that is simply absent is passed over silently, since an import may name a file that
      // does not exist. If Lstat still finds something there, it is a link that could not be
      // followed, and that is reported.
      if (tree::IsNotExist(info.error())) {
        auto own = root.Lstat(path);
        if (!own && tree::IsNotExist(own.error())) return {false, ""};
      }
      return {false, "a link out of ~/.claude"};
    }
    if (!S_ISREG(info->st_mode)) return {false, "not a regular file"};
    if (!share::CheckInstructionPath(path).ok()) return {false, "not an instructions file"};
    // The name being allowed is not enough: the file a link finally reaches must pass the same
    // check, or a link called like an instructions file could carry any other file under
    // ~/.claude.
    auto real = resolvedIn(home, path);
    if (!real || !share::CheckInstructionPath(*real).ok()) return {false, "a link to a file that is not an instructions file"};
    auto f = root.OpenRead(path, true);
    if (!f) return {false, "cannot be read"};
    auto content = tree::ReadAtMost(*f, SIZE_MAX);
    if (!content) return {false, "cannot be read"};
    files[path] = {path, false, std::move(*content)};
    return {true, ""};
  }

  // True only when the file was read by this call. A false without a new entry in refused means
  // the path was absent or already read.
  bool readOrRefuse(const std::string& path) {
    auto [now, why] = read(path);
    if (!why.empty()) refused.push_back("~/" + gopath::Clean(".claude/" + path) + ": " + why);
    return now;
  }

  // Takes the .md files at any depth below rel. A folder that cannot be read, or is missing, adds
  // nothing and no refusal.
  void walkRules(const std::string& rel) {
    auto entries = root.ReadDir(rel);
    if (!entries) return;
    for (const tree::DirEntry& e : *entries) {
      std::string path = rel + "/" + e.name;
      if (S_ISDIR(e.info.st_mode)) walkRules(path);
      else if (gotext::HasSuffix(path, ".md")) readOrRefuse(path);
    }
  }
};

}  // namespace

// True for base itself as well as for what lies below it, since the relative path is then ".". For
// base "/home/u", "/home/u/a" passes and "/home/u2" gives "../u2" and fails. Nothing is looked up
// on disk, so both paths should already be resolved.
bool within(const std::string& base, const std::string& path) {
  std::string rel = fs::path(path).lexically_relative(base).string();
  return !rel.empty() && rel != ".." && !gotext::HasPrefix(rel, "../");
}

// Shortens only paths at or below home; others are returned as given.
std::string tilde(const std::string& home, const std::string& path) {
  std::string rel = fs::path(path).lexically_relative(home).string();
  if (rel.empty() || rel == ".." || gotext::HasPrefix(rel, "../")) return path;
  if (rel == ".") return "~";
  return "~/" + rel;
}

std::vector<std::string> skillDirs(const std::string& home) {
  std::vector<std::string> globals;
  for (const skills::Agent& a : skills::AgentTable()) globals.push_back(a.GlobalDir);
  globals.push_back("~/.agents/skills");
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& g : globals) {
    // Drops the leading "~/", which each entry of the list must therefore have.
    std::string dir = home + "/" + g.substr(2);
    auto real = realPath(dir);
    // Folders that do not exist are left out, and one reached by two spellings is kept once, under
    // the first. The path returned is the one as written, not the resolved one.
    if (!real || !seen.insert(*real).second) continue;
    out.push_back(dir);
  }
  return out;
}

// Returns the reason a skill folder may not be shared, or empty. The paths must be resolved
// already, because the tests compare text. Equality with home comes first, since within is also
// true for equal paths and would give the less exact message.
std::string unsafeSkillDir(const std::string& home, const std::vector<std::string>& roots, const std::string& dir) {
  if (dir == home) return "links to your home directory";
  if (within(dir, home)) return "links to a directory holding your home directory";
  if (within(home, dir)) {
    std::string rel = fs::path(dir).lexically_relative(home).string();
    // Inside the home, only the first component decides: ~/work/x is accepted, while ~/.config/x
    // is refused as "links into ~/.config" unless it lies below one of the skill roots. The root
    // folder itself does not count as being below a root.
    std::string first = rel.substr(0, rel.find('/'));
    bool held = std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return r != dir && within(r, dir); });
    if (gotext::HasPrefix(first, ".") && !held) return "links into ~/" + first;
    return "";
  }
  // Outside the home a link may lead to a folder of the user's own (root's
  // with the HOME it was given, the owner's too) or root's (a system's
  // skills), that no one else can write, as every folder trusted as the
  // user's is; never to someone else's, nor into the kernel's file
  // systems. One the user cannot read is left for the reading to say so.
  struct stat st {};
  if (onKernelFilesystem(dir) || ::stat(dir.c_str(), &st) != 0 || !files::TheUser().IsUserOrRoot(st.st_uid)) {
    return "links outside your home to a folder you do not own";
  }
  if (::access(dir.c_str(), R_OK | X_OK) == 0 && !files::CheckUserFolder(dir, kSharedSkillFolder).ok())
    return "links outside your home to a folder others can change";
  return "";
}

// Tells a link whose target is missing inside dir from one that leads outside. It reads one step
// of the link: for dir "/s/a", a link "x/l" to "../b" names "/s/a/b", and the answer is true only
// if nothing exists there. A path that is not a link gives false.
bool danglingIn(const std::string& dir, const std::string& rel) {
  std::string link = dir + "/" + rel;
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf));
  if (n < 0) return false;
  std::string target(buf, static_cast<size_t>(n));
  // A relative target counts from the folder holding the link, not from dir or the working
  // directory.
  if (target.empty() || target[0] != '/') target = gopath::Dir(link) + "/" + target;
  target = gopath::Clean(target);
  if (!within(gopath::Clean(dir), target)) return false;
  struct stat st {};
  return ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
}

std::pair<std::optional<share::Item>, std::string> readSkill(const sv1::SharedItem::Key& key, const std::string& dir) {
  auto root = tree::Root::Open(dir);
  if (!root) return {std::nullopt, "cannot be read"};
  std::vector<share::File> files;
  int64_t total = 0;
  if (Status st = gatherSkill(*root, dir, "", files, total); !st.ok()) {
    if (st.error() == errLinkLeavesSkill()) return {std::nullopt, "link leaves the skill"};
    if (st.error() == errLinkNamesNothing()) return {std::nullopt, "a link in it names nothing"};
    if (st.error() == share::ErrItemTooLarge()) return {std::nullopt, "over " + HumanBytes(share::kMaxSkillBytes)};
    return {std::nullopt, st.error().Message()};
  }
  // Build may still refuse files that were read well; its error loses the sentinel wording below,
  // so the row shows just the cause.
  auto item = share::Build(key, std::move(files));
  if (!item) {
    std::string why = stripPrefix(item.error().Message(), share::ErrInvalidItem());
    return {std::nullopt, stripPrefix(why, share::ErrItemTooLarge())};
  }
  return {std::move(*item), ""};
}

std::vector<shareRow> discoverSkills(const std::string& home) {
  std::string realHome = realPath(home).value_or(home);
  std::vector<std::string> roots = skillDirs(home), realRoots;
  // Kept index for index with roots: the resolved path is used for reading and comparing, the
  // written one for display.
  for (const std::string& r : roots) realRoots.push_back(realPath(r).value_or(r));
  std::map<std::string, std::vector<found>> byName;
  for (size_t i = 0; i < roots.size(); ++i) {
    for (const std::string& name : namesIn(realRoots[i])) {
      if (gotext::HasPrefix(name, ".")) continue;
      // Entries are resolved one by one, so a skill that is a link is judged by the folder it
      // reaches. Broken links and plain files drop out here without a row.
      auto real = realPath(realRoots[i] + "/" + name);
      if (!real || !isDir(*real)) continue;
      auto& dirs = byName[name];
      // Several agents often link to one shared folder. The same real folder under the same name
      // is kept once, credited to the first root that had it, so only truly different folders
      // count as a clash.
      bool known = std::any_of(dirs.begin(), dirs.end(), [&](const found& f) { return f.real == *real; });
      if (!known) dirs.push_back({*real, roots[i]});
    }
  }
  std::vector<shareRow> rows;
  for (const auto& [name, dirs] : byName) {
    for (const found& f : dirs) {
      shareRow row;
      row.key.set_kind(sv1::SharedItem::SKILL);
      row.key.set_name(name);
      row.label = name;
      std::string parent = gopath::Dir(f.real);
      row.where = tilde(realHome, parent);
      // A parent that is no skill root means the entry was reached through a link. The row then
      // shows the root it was found in and, separately, the folder it really is.
      if (std::find(realRoots.begin(), realRoots.end(), parent) == realRoots.end()) {
        row.where = tilde(home, f.dir);
        row.real = tilde(realHome, f.real);
      }
      row.why = unsafeSkillDir(realHome, realRoots, f.real);
      // Content is read only when the location passed and the name is unique. With two different
      // folders of one name each gets a row and neither an item, because the key holds only kind
      // and name.
      if (row.why.empty() && dirs.size() == 1) {
        auto [item, why] = readSkill(row.key, f.real);
        row.item = std::move(item);
        row.why = why;
      } else if (row.why.empty()) {
        row.why = "two skills named " + name;
      }
      if (row.item) {
        for (const share::File& file : row.item->Files) row.files.push_back(name + "/" + file.Path);
      }
      rows.push_back(std::move(row));
    }
  }
  // The map already orders the names; this also orders rows of the same name by place.
  std::sort(rows.begin(), rows.end(), [](const shareRow& a, const shareRow& b) {
    return a.label != b.label ? a.label < b.label : a.where < b.where;
  });
  return rows;
}

// Collects the words starting with "@", without the sign, in text order. Fenced blocks and inline
// code are passed over, and a word such as "me@host" does not count because the sign must come
// first.
std::vector<std::string> importsOf(std::string_view text) {
  std::vector<std::string> out;
  std::string fence;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::string_view stripped = line;
    while (!stripped.empty() && (stripped[0] == ' ' || stripped[0] == '\t')) stripped.remove_prefix(1);
    // Remembers which marker opened the block, so a "~~~" line inside a "```" block does not close
    // it.
    if (fence.empty() && (gotext::HasPrefix(stripped, "```") || gotext::HasPrefix(stripped, "~~~"))) {
      fence = std::string(stripped.substr(0, 3));
      continue;
    }
    if (!fence.empty()) {
      if (gotext::HasPrefix(stripped, fence)) fence.clear();
      continue;
    }
    std::vector<std::string> pieces = gotext::Split(line, "`");
    // Splitting at backticks leaves the text outside inline code at even places. "see @a.md
    // `@b.md`" gives "see @a.md ", "@b.md" and "", so only a.md is taken.
    for (size_t i = 0; i < pieces.size(); i += 2) {
      for (const std::string& word : workspacedelta::fields(pieces[i])) {
        if (word.size() > 1 && word[0] == '@') out.push_back(word.substr(1));
      }
    }
    if (end == text.size()) break;
  }
  return out;
}

Result<std::string> resolveImport(const std::string& importing, const std::string& import) {
  std::string path;
  if (gotext::HasPrefix(import, "~/")) {
    // Cleaned before the prefix test, so "~/.claude/../x" becomes "x" and is refused. The 8 below
    // is the length of ".claude/".
    std::string rest = gopath::Clean(import.substr(2));
    if (!gotext::HasPrefix(rest, ".claude/")) return NewError("outside ~/.claude");
    path = rest.substr(8);
  } else if (gotext::HasPrefix(import, "/")) {
    return NewError("an absolute import");
  } else {
    // Counts from the importing file's folder: "../y.md" in "rules/x.md" gives "y.md", while the
    // same import in "CLAUDE.md" gives "../y.md" and is refused below.
    path = gopath::Clean(gopath::Dir(importing) + "/" + import);
  }
  if (path == ".." || gotext::HasPrefix(path, "../")) return NewError("outside ~/.claude");
  return path;
}

// The base is resolved too, so a ~/.claude that is itself a link still holds its own files.
// Nothing is returned when the target is missing or ends up outside.
std::optional<std::string> resolvedIn(const std::string& home, const std::string& rel) {
  auto base = realPath(home + "/.claude");
  if (!base) return std::nullopt;
  auto target = realPath(*base + "/" + rel);
  if (!target || !within(*base, *target)) return std::nullopt;
  return fs::path(*target).lexically_relative(*base).string();
}

std::optional<shareRow> discoverInstructions(const std::string& home) {
  auto root = tree::Root::Open(home + "/.claude");
  if (!root) return std::nullopt;
  instructions in{*root, home, {}, {}};
  struct pending {
    std::string path;
    int depth;
  };
  std::vector<pending> stack{{"CLAUDE.md", 0}};
  while (!stack.empty()) {
    pending p = stack.back();
    stack.pop_back();
    // A file at depth 4 is still read, but its imports are not followed. The depth counts imports
    // from CLAUDE.md, which is at 0.
    if (!in.readOrRefuse(p.path) || p.depth >= 4) continue;
    for (const std::string& imp : importsOf(in.files[p.path].Content)) {
      auto resolved = resolveImport(p.path, imp);
      if (!resolved) {
        in.refused.push_back("@" + imp + " in ~/" + gopath::Clean(".claude/" + p.path) + ": " + resolved.error().Message());
        continue;
      }
      stack.push_back({*resolved, p.depth + 1});
    }
  }
  // Runs after the imports: a rules file read here does not have its imports followed, while one
  // imported earlier did. Walking first would mark it as read and cut its imports off.
  in.walkRules("rules");
  if (in.files.empty() && in.refused.empty()) return std::nullopt;
  shareRow row;
  row.key.set_kind(sv1::SharedItem::INSTRUCTIONS);
  row.key.set_name("claude");
  row.where = "~/.claude";
  row.refused = in.refused;
  row.label = in.files.count("CLAUDE.md") ? "~/.claude/CLAUDE.md" : "~/.claude/rules";
  // Counts the files beyond the one the label stands for: three files give " (+2 more)".
  if (in.files.size() >= 2) row.label += fmt::format(" (+{} more)", in.files.size() - 1);
  std::vector<share::File> files;
  for (auto& [path, f] : in.files) files.push_back(f);
  auto item = share::Build(row.key, std::move(files));
  if (item) {
    for (const share::File& f : item->Files) row.files.push_back("~/.claude/" + f.Path);
    row.item = std::move(*item);
  } else if (Is(item.error(), share::ErrItemTooLarge())) {
    row.why = fmt::format("over {} files", share::kMaxInstructionFiles);
  } else if (in.files.empty()) {
    row.why = "no file can be shared";
  } else {
    row.why = stripPrefix(item.error().Message(), share::ErrInvalidItem());
  }
  return row;
}

std::vector<shareRow> discoverShareable(const std::string& home) {
  std::vector<shareRow> rows;
  if (auto in = discoverInstructions(home)) rows.push_back(std::move(*in));
  for (shareRow& r : discoverSkills(home)) rows.push_back(std::move(r));
  return rows;
}

// Matches by kind and name. Without a packed item there is no digest to compare, so a match is
// then reported as "in session".
std::string shareState(const sv1::Session& session, const shareRow& row) {
  for (const sv1::SharedItem& s : session.shared_items()) {
    if (s.key().kind() != row.key.kind() || s.key().name() != row.key.name()) continue;
    if (row.item && row.item->Digest != s.digest()) return "changed on laptop";
    return "in session";
  }
  return "";
}

}  // namespace zolva::develop

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <utility>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/files.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/taskgroup.h"
#include "checkout/git_read.h"
#include "develop/workspacedelta/delta.h"
#include "base/subprocess.h"

namespace zolva::workspacedelta {

const Error& ErrBaseMissing() {
  static const Error e = NewError("the checkout does not have the base commit");
  return e;
}

namespace {

// "%w: %s: %w": the sentinel and git's failure both stay testable.
class twoCauses : public ErrorNode {
 public:
  twoCauses(std::string text, Error a, Error b) : text_(std::move(text)), a_(std::move(a)), b_(std::move(b)) {}
  std::string Message() const override { return text_; }
  std::vector<Error> Causes() const override { return {a_, b_}; }

 private:
  std::string text_;
  Error a_, b_;
};

Error fallback(std::string reason) { return Error(std::make_shared<FallbackError>(std::move(reason))); }

bool isCommitSHA(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Error sysError(const std::string& what, int err) { return Errorf("{}: {}", what, std::strerror(err)); }

// The bytes of the file `rel` below the checkout `root`, read there (a link
// that leaves it refused by name); nullopt when it does not exist.
Result<std::optional<std::string>> readIfExists(const std::string& root, const std::string& rel) {
  const std::string path = root + "/" + rel;
  Result<files::UniqueFd> opened = files::OpenRegular(path, files::Confinement::Within(root));
  if (!opened.ok()) {
    int err = files::ErrnoOf(opened.error());
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    return opened.error();
  }
  tree::File f(opened->release());
  ZOLVA_ASSIGN_OR_RETURN(std::string data, tree::ReadAtMost(f, SIZE_MAX));
  return std::optional<std::string>(std::move(data));
}

std::string nulList(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) {
    out += p;
    out += '\0';
  }
  return out;
}

struct IndexFlags {
  bool unmerged = false, skip = false, assume = false;
  std::vector<std::string> gitlinks;  // paths staged as mode 160000
  std::string listing;                // the records read
};

// Records of `ls-files -z -v --stage`: "T MODE SHA STAGE\tPATH", T the tag
// ("S"/"s" skip-worktree, another lower-case letter assume-unchanged).
IndexFlags indexFlags(std::string_view listing) {
  IndexFlags f;
  for (std::string& rec : checkout::SplitNul(listing)) {
    size_t tab = rec.find('\t');
    if (tab != std::string::npos && tab > 0 && rec[tab - 1] != '0') f.unmerged = true;
    if (tab != std::string::npos && rec.compare(1, 8, " 160000 ") == 0) f.gitlinks.push_back(rec.substr(tab + 1));
    if (rec.size() < 2 || rec[1] != ' ') continue;
    if (rec[0] == 'S' || rec[0] == 's') f.skip = true;
    else if (rec[0] >= 'a' && rec[0] <= 'z') f.assume = true;
  }
  return f;
}

// The working tree against the index, from one walk of it.
struct worktreeState {
  std::vector<std::string> untracked;       // an untracked nested checkout ends in "/"
  std::set<std::string> modified, removed;  // changed files, and files it lacks
};

// Records of `ls-files -z -t --others --modified --deleted`: "? PATH" for
// an untracked path, "C PATH" for a changed one and "R PATH" for one the
// working tree lacks (git lists such a path as changed too).
worktreeState worktreeListing(std::string_view listing) {
  worktreeState w;
  for (std::string& rec : checkout::SplitNul(listing)) {
    if (rec.size() < 3 || rec[1] != ' ') continue;
    std::string path = rec.substr(2);
    if (rec[0] == '?') w.untracked.push_back(std::move(path));
    else if (rec[0] == 'C') w.modified.insert(std::move(path));
    else if (rec[0] == 'R') w.removed.insert(std::move(path));
  }
  return w;
}

// `git diff` reports a path deleted once the index lacks it, even with the
// file still on disk (`git rm --cached`); a path the working tree holds is
// never deleted, or a receiver applying the list after the tree loses it.
Result<std::vector<std::string>> absentFromTree(const std::string& dir, std::vector<std::string> paths) {
  ZOLVA_ASSIGN_OR_RETURN(tree::Root root, tree::Root::Open(dir));
  std::vector<std::string> absent;
  for (std::string& p : paths) {
    auto info = root.Lstat(p);
    if (info) continue;
    if (!tree::IsNotExist(info.error()) && tree::ErrnoOf(info.error()) != ENOTDIR) return info.error();
    absent.push_back(std::move(p));
  }
  return absent;
}

// Gitlinks whose folder is a repository of its own travel whole, as nested
// checkouts to expand: no commit of the outer repository carries their
// files, changed or not. A gitlink folder of plain files is left to the
// whole tree, which sends them as they are.
Result<std::vector<std::string>> embeddedRepositories(const std::string& dir, const std::vector<std::string>& gitlinks) {
  ZOLVA_ASSIGN_OR_RETURN(Gitlinks links, ClassifyGitlinks(dir, gitlinks));
  if (!links.plain.empty()) {
    std::string g = links.plain[0].substr(0, links.plain[0].size() - 1);
    return fallback("the checkout has a gitlink at " + g +
                    " whose folder holds files but no git directory of its own; the whole tree sends them as plain "
                    "files");
  }
  return std::move(links.embedded);
}

struct upstreamRef {
  std::string id, ref, merge, branch;
};

std::optional<upstreamRef> upstream(const Context& ctx, const gitDir& g, const std::string& branch,
                                    const std::string& remote) {
  if (remote.empty()) return std::nullopt;
  auto configured = g.line(ctx, {"config", "--get", "branch." + branch + ".remote"});
  if (!configured || *configured != remote) return std::nullopt;
  auto merge = g.line(ctx, {"config", "--get", "branch." + branch + ".merge"});
  if (!merge || !gotext::HasPrefix(*merge, "refs/heads/") || merge->size() == 11) return std::nullopt;
  auto ref = g.line(ctx, {"for-each-ref", "--format=%(upstream)", "refs/heads/" + branch});
  if (!ref || ref->empty()) return std::nullopt;
  auto id = g.line(ctx, {"rev-parse", "--verify", "--quiet", *ref + "^{commit}"});
  if (!id || id->empty()) return std::nullopt;
  return upstreamRef{*id, "refs/remotes/origin/" + merge->substr(11), *merge, branch};
}

Status checkShallow(const Context& ctx, const gitDir& g, const std::vector<std::string>& tips,
                    const std::string& base) {
  ZOLVA_ASSIGN_OR_RETURN(auto shallow, readIfExists(g.dir, ".git/shallow"));
  if (!shallow) return OkStatus();
  std::vector<std::string> ids = fields(*shallow);
  std::set<std::string> boundary(ids.begin(), ids.end());
  if (boundary.empty()) return OkStatus();
  std::vector<std::string> args{"rev-list"};
  args.insert(args.end(), tips.begin(), tips.end());
  args.push_back("--not");
  args.push_back(base);
  ZOLVA_ASSIGN_OR_RETURN(std::string out, g.output(ctx, args));
  for (const std::string& id : fields(out)) {
    if (boundary.count(id)) return fallback("the commits beyond the base reach the checkout's shallow boundary at " + id);
  }
  return OkStatus();
}

}  // namespace

// A git listing run on a thread of its own while planning goes on; the
// planner takes its output when it needs it, and leaving without it stops
// the child.
class backgroundListing {
 public:
  backgroundListing(const Context& ctx, gitDir git, std::vector<std::string> args)
      : stop_(WithCancel(ctx)), group_(stop_.first, 1) {
    group_.Go([this, git = std::move(git), args = std::move(args)](const Context& g) -> Error {
      auto out = git.output(g, args);
      if (!out) return out.error();
      out_ = std::move(*out);
      return Error();
    });
  }
  ~backgroundListing() { stop_.second(); }  // then group_ waits for the task

  Result<std::string> take() {
    if (Error failed = group_.Wait()) return failed;
    return std::move(out_);
  }

 private:
  std::pair<Context, CancelFunc> stop_;
  std::string out_;
  TaskGroup group_;  // last: it goes first, waiting for the task that fills out_
};

class planner {
 public:
  planner(const Context& ctx, Delta& d) : ctx_(ctx), d_(d), git_{d.dir_, false} {}

  Status spoolPack(const std::string& input, const std::vector<std::string>& extra) {
    std::string path = d_.tmp_ + "/" + std::to_string(d_.packs_.size()) + ".pack";
    std::vector<std::string> args{"pack-objects", "--stdout", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string err;
    subprocess::Streams io;
    io.feed = &input;
    io.outFile = path;
    io.captureErr = &err;
    io.errTail = style::kChildTextCap;
    io.ctx = &ctx_;
    Status st = git_.exec(args, io);
    struct stat info {};
    if (st.ok() && ::stat(path.c_str(), &info) != 0) st = sysError("stat " + path, errno);
    if (!st.ok()) return gitFailed({"pack-objects"}, st.error(), err);
    d_.packs_.push_back(path);
    d_.stats.PackBytes += info.st_size;
    return OkStatus();
  }

  Status run(const std::string& base, const std::string& remote, Limits limits, const IndexFlags& flags,
             backgroundListing& worktree) {
    // The HEAD commit and HEAD's full name ("HEAD" when detached) in one run.
    ZOLVA_ASSIGN_OR_RETURN(std::string heads, git_.line(ctx_, {"rev-parse", "HEAD^{commit}", "--symbolic-full-name",
                                                                "HEAD"}));
    std::vector<std::string> headLines = fields(heads);
    if (headLines.size() != 2) return Errorf("reading HEAD: git rev-parse printed {}", gotext::Quote(heads));
    const std::string& head = headLines[0];
    const std::string& headName = headLines[1];
    std::vector<std::string> tips{head};
    std::string headMeta, refsMeta, upstreamMeta;
    if (gotext::HasPrefix(headName, "refs/heads/")) {
      std::string branch = headName.substr(11);
      headMeta = "ref: " + headName + "\n";
      refsMeta = head + " " + headName + "\n";
      if (auto up = upstream(ctx_, git_, branch, remote)) {
        refsMeta += up->id + " " + up->ref + "\n";
        upstreamMeta = branch + "\t" + up->merge + "\n";
        tips.push_back(up->id);
      }
    } else {
      headMeta = head + "\n";
    }

    std::vector<std::string> count{"rev-list", "--count"};
    count.insert(count.end(), tips.begin(), tips.end());
    count.push_back("--not");
    count.push_back(base);
    ZOLVA_ASSIGN_OR_RETURN(std::string counted, git_.line(ctx_, count));
    int commits = 0;
    auto [end, ec] = std::from_chars(counted.data(), counted.data() + counted.size(), commits);
    if (ec != std::errc() || end != counted.data() + counted.size()) {
      return Errorf("counting commits beyond {}: strconv.Atoi: parsing {}: invalid syntax", base,
                    gotext::Quote(counted));
    }
    d_.stats.Commits = commits;
    if (commits > limits.MaxCommits) {
      return fallback(fmt::format("{} commits beyond the base, over {}", commits, limits.MaxCommits));
    }
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> embedded, embeddedRepositories(d_.dir_, flags.gitlinks));
    // The index against the base, one tree-wide diff: "index-info", the
    // touched paths, the staged objects and, with the working tree's own
    // changes against the index, what the working tree changed.
    ZOLVA_ASSIGN_OR_RETURN(std::string index, git_.output(ctx_, {"diff-index", "--cached", "-z", "--no-renames", base}));
    std::vector<rawChange> indexChanges = parseRaw(index);

    // One pack: the commits beyond the base and the staged objects no commit
    // carries. Every new object of the index goes in as a rev; pack-objects
    // keeps each once and leaves out what the base already has.
    std::string revs;
    if (commits >= 1) {
      ZOLVA_RETURN_IF_ERROR(checkShallow(ctx_, git_, tips, base));
      revs = gotext::Join(tips, "\n") + "\n";
    }
    for (const rawChange& c : indexChanges) {
      bool zero = std::all_of(c.newSHA.begin(), c.newSHA.end(), [](char ch) { return ch == '0'; });
      if (c.status == 'D' || c.newMode == "160000" || zero) continue;
      revs += c.newSHA + "\n";
    }
    std::string negative = "--not\n" + base + "\n";
    // With no commit beyond the base, the base reaches HEAD: the receiver
    // has the objects of HEAD's tree, which the index shares unless staged.
    if (commits == 0) negative += head + "^{tree}\n";
    if (!revs.empty()) ZOLVA_RETURN_IF_ERROR(spoolPack(revs + negative, {"--revs"}));
    ZOLVA_ASSIGN_OR_RETURN(std::string walked, worktree.take());
    worktreeState tree = worktreeListing(walked);
    ZOLVA_ASSIGN_OR_RETURN(std::set<std::string> unchanged,
                           UnchangedLFSFiles(ctx_, git_, flags.listing, tree.modified));
    for (const std::string& p : unchanged) tree.modified.erase(p);

    std::set<std::string> touched;
    std::string indexInfo;
    std::set<std::string> gone, changed;
    for (const rawChange& c : indexChanges) {
      touched.insert(c.path);
      if (c.status == 'D') {
        indexInfo += fmt::format("0 {}\t{}", std::string(base.size(), '0'), c.path);
        gone.insert(c.path);
      } else {
        indexInfo += fmt::format("{} {}\t{}", c.newMode, c.newSHA, c.path);
        changed.insert(c.path);
      }
      indexInfo += '\0';
    }
    // A path the working tree lacks is deleted when the base has it (the
    // index holds it and did not add it).
    std::set<std::string> added;
    for (const rawChange& c : indexChanges) {
      if (c.status == 'A') added.insert(c.path);
    }
    for (const std::string& p : tree.removed) {
      changed.erase(p);
      if (!added.count(p)) gone.insert(p);
    }
    for (const std::string& p : tree.modified) {
      if (!tree.removed.count(p)) changed.insert(p);
    }
    ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> deleted,
                           absentFromTree(d_.dir_, std::vector<std::string>(gone.begin(), gone.end())));
    touched.insert(deleted.begin(), deleted.end());
    d_.stats.Deleted = static_cast<int>(deleted.size());
    std::vector<std::string> candidates(changed.begin(), changed.end());
    candidates.insert(candidates.end(), tree.untracked.begin(), tree.untracked.end());
    for (const std::string& c : candidates) {
      touched.insert(!c.empty() && c.back() == '/' ? c.substr(0, c.size() - 1) : c);
    }
    // An embedded repository travels as the folder it is, not as its bare
    // gitlink entry.
    AsWholeFolders(candidates, embedded);

    ZOLVA_ASSIGN_OR_RETURN(Expanded expanded, ExpandNested(ctx_, d_.dir_, candidates));
    d_.tree_ = std::move(expanded.paths);
    d_.stats.Unlisted = std::move(expanded.unlisted);

    int64_t bytes = 0;
    std::vector<std::string> missing;
    ZOLVA_RETURN_IF_ERROR(d_.walkTree(
        [&](const std::string&, const struct stat& info) {
          ++d_.stats.Files;
          if (S_ISREG(info.st_mode)) bytes += info.st_size;
          return OkStatus();
        },
        &missing));
    d_.stats.Bytes = bytes + d_.stats.PackBytes;
    if (d_.stats.PackBytes > limits.MaxPackBytes) {
      return fallback(fmt::format("{} bytes of commits and staged content beyond the base, over {}",
                                  d_.stats.PackBytes, limits.MaxPackBytes));
    }
    if (d_.stats.Files > limits.MaxFiles) {
      return fallback(fmt::format("{} files differ from the base, over {}", d_.stats.Files, limits.MaxFiles));
    }

    std::vector<std::string> sortedTouched(touched.begin(), touched.end());
    d_.meta_ = {{"base", base + "\n"},         {"head", headMeta},         {"refs", refsMeta},
                {"upstream", upstreamMeta},    {"index-info", indexInfo},  {"deleted", nulList(deleted)},
                {"touched", nulList(sortedTouched)}};
    ZOLVA_ASSIGN_OR_RETURN(auto exclude, readIfExists(d_.dir_, ".git/info/exclude"));
    if (exclude) d_.meta_.push_back({"exclude", std::move(*exclude)});
    return OkStatus();
  }

 private:
  const Context& ctx_;
  Delta& d_;
  gitDir git_;
};

Delta& Delta::operator=(Delta&& o) noexcept {
  if (this == &o) return *this;
  if (!tmp_.empty()) (void)Close();
  stats = std::move(o.stats);
  dir_ = std::move(o.dir_);
  tmp_ = std::exchange(o.tmp_, std::string());
  meta_ = std::move(o.meta_);
  packs_ = std::move(o.packs_);
  tree_ = std::move(o.tree_);
  return *this;
}

Delta::~Delta() {
  if (!tmp_.empty()) (void)Close();
}

Status Delta::Close() {
  if (tmp_.empty()) return OkStatus();
  Status removed = files::RemoveAllConfined(tmp_, files::Confinement::OwnTemporary());
  std::string tmp = std::move(tmp_);
  tmp_.clear();
  packs_.clear();
  if (!removed.ok()) return Errorf("unlinkat {}: {}", tmp, std::strerror(files::ErrnoOf(removed.error())));
  return OkStatus();
}

Result<Delta> Plan(const Context& ctx, const std::string& dir, const std::string& base, const std::string& remote,
                   Limits limits) {
  if (!isCommitSHA(base)) return Errorf("base {} is not a full commit SHA", gotext::Quote(base));
  if (limits.MaxCommits == 0 && limits.MaxPackBytes == 0 && limits.MaxFiles == 0) limits = kDefaultLimits;
  gitDir git{dir, false};
  // The walk of the working tree against the index (its changed, missing
  // and untracked files) is the longest listing: it runs from the start,
  // beside the rest of the planning and the pack.
  backgroundListing worktree(ctx, git,
                             {"ls-files", "-z", "-t", "--others", "--exclude-standard", "--modified", "--deleted"});
  if (auto has = git.output(ctx, {"cat-file", "-e", base + "^{commit}"}); !has) {
    return Error(std::make_shared<twoCauses>(
        fmt::format("{}: {}: {}", ErrBaseMissing().Message(), base, has.error().Message()), ErrBaseMissing(),
        has.error()));
  }
  // One read of the index answers all three questions (a stage other than
  // 0 is a conflict, the tag tells skip-worktree and assume-unchanged) and
  // names the gitlinks; the walk of the working tree is under way meanwhile.
  ZOLVA_ASSIGN_OR_RETURN(std::string index, git.output(ctx, {"ls-files", "-z", "-v", "--stage"}));
  IndexFlags flags = indexFlags(index);
  flags.listing = std::move(index);
  if (flags.unmerged) return fallback("the checkout has unresolved merge conflicts");
  if (flags.skip) return fallback("the checkout is sparse (it has skip-worktree entries)");
  if (flags.assume) return fallback("the checkout has assume-unchanged entries, whose changes git diff does not see");
  std::error_code ec;
  std::filesystem::directory_iterator modules(dir + "/.git/modules", ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Errorf("open {}/.git/modules: {}", dir, ec.message());
  if (!ec && modules != std::filesystem::directory_iterator()) {
    return fallback("the checkout has submodules, whose git directories under .git/modules only the whole tree carries");
  }

  Result<std::string> made = files::MakeTempDir("workspace-delta-");
  if (!made.ok()) return sysError("mkdirtemp " + files::TempRoot() + "/workspace-delta-XXXXXX", files::ErrnoOf(made.error()));
  const std::string tmpl = *made;
  Delta d;
  d.dir_ = dir;
  d.tmp_ = tmpl;
  planner p(ctx, d);
  // An error leaves the delta to its destructor, which removes the spool.
  ZOLVA_RETURN_IF_ERROR(p.run(base, remote, limits, flags, worktree));
  return d;
}

}  // namespace zolva::workspacedelta

#include "checkout/git_read.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/trust_roots.h"
#include "checkout/ignore_guard.h"

namespace zolva::checkout {
namespace {

// Settings every read takes on git's command line, where they outrank
// every configuration file. /dev/null holds no hook.
const std::vector<std::string> kEveryRead = {
    "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", "-c", "log.showSignature=false",
};
// A read of a tree needs no network and no credential: none of its
// configuration's helpers is asked, and no transport is allowed
// (GIT_ALLOW_PROTOCOL below outranks every protocol.*.allow).
const std::vector<std::string> kTreeRead = {"-c", "credential.helper=", "-c", "protocol.allow=never"};

// The environment of every read: no optional lock (a status would write
// the index and start the post-index-change hook), no prompt on the
// terminal or through an askpass program a configuration names (an empty
// GIT_ASKPASS outranks core.askPass), a pager and an editor that git
// starts no program for ("cat" and ":" are its words for none), and none
// of the user's ways of reading pathspecs: the program's pathspecs say
// what they mean in their own magic, and check-ignore refuses to run under
// any of them.
const std::vector<std::string> kEveryReadEnv = {
    "GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=",       "SSH_ASKPASS=",
    "GCM_INTERACTIVE=never", "GIT_PAGER=cat",        "GIT_EDITOR=:",       "GIT_SEQUENCE_EDITOR=:",
    "GIT_LITERAL_PATHSPECS", "GIT_GLOB_PATHSPECS",   "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS",
};

constexpr std::string_view kTransports[] = {"https", "http", "ssh", "git", "file"};

// The reads that start no filter driver whatever the configuration says:
// they read the index, the objects, the refs or the configuration, never a
// working tree file's content.
bool startsNoFilter(const std::string& command, const std::vector<std::string>& rest) {
  static const std::set<std::string> kObjectReads = {
      "config", "rev-parse", "rev-list", "symbolic-ref", "for-each-ref", "merge-base", "remote",
      "ls-remote", "show-ref", "pack-objects", "var", "check-attr", "check-ignore",
  };
  if (kObjectReads.count(command)) return true;
  auto has = [&](auto pred) {
    for (const std::string& a : rest)
      if (pred(a)) return true;
    return false;
  };
  if (command == "cat-file")
    return !has([](const std::string& a) { return a.find("filters") != std::string::npos || a.find("textconv") != std::string::npos; });
  if (command == "diff-index") return has([](const std::string& a) { return a == "--cached"; });
  // ls-files hashes a file's content only for --modified (-m).
  if (command == "ls-files")
    return !has([](const std::string& a) {
      return a == "--modified" || (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('m') != std::string::npos);
    });
  return false;
}

// The reads that only ask about the repository, and answer at once in any
// repository git can read: what a first read of a tree is.
bool answersAtOnce(const std::string& command) {
  static const std::set<std::string> kQuick = {"config", "rev-parse", "symbolic-ref", "show-ref", "var", "remote"};
  return kQuick.count(command) != 0;
}

// The reads that open the index before anything else, which a FIFO there
// holds for ever.
bool readsIndex(const std::string& command) {
  static const std::set<std::string> kIndexReads = {"ls-files", "status",     "diff-index",    "diff-files",
                                                    "diff",     "write-tree", "checkout-index"};
  return kIndexReads.count(command) != 0;
}

// How long a read that waited too long gives git to name its index.
constexpr std::chrono::seconds kProbeLimit{2};

// What a read walks of the working tree by its ignore rules: the folders
// its pathspecs name, from its folder, or the whole tree.
struct IgnoreWalk {
  std::vector<std::string> roots;
  bool wholeTree = false;
};

// status walks the whole working tree; an ls-files that lists by the
// standard ignore rules walks its folder, or only the folders its
// pathspecs name when each is a plain path. None for any other read.
std::optional<IgnoreWalk> ignoreWalk(const std::string& command, const std::vector<std::string>& rest) {
  if (command == "status") return IgnoreWalk{{}, true};
  if (command != "ls-files") return std::nullopt;
  const bool byRules = std::any_of(rest.begin(), rest.end(), [](const std::string& a) {
    return a == "--exclude-standard" || gotext::HasPrefix(a, "--exclude-per-directory");
  });
  if (!byRules) return std::nullopt;
  auto dashes = std::find(rest.begin(), rest.end(), "--");
  std::vector<std::string> specs(dashes == rest.end() ? rest.end() : dashes + 1, rest.end());
  const bool plain = !specs.empty() && std::all_of(specs.begin(), specs.end(), [](const std::string& spec) {
    return !spec.empty() && spec[0] != ':' && spec.find_first_of("*?[\\") == std::string::npos;
  });
  return IgnoreWalk{plain ? specs : std::vector<std::string>{"."}};
}

// The arguments before git's command (its own options, which `-c` and the
// like take a value after) and the command's place among them.
size_t commandAt(const std::vector<std::string>& args) {
  static const std::set<std::string> kTakeValue = {"-c", "-C", "--git-dir", "--work-tree", "--namespace",
                                                   "--config-env"};
  size_t i = 0;
  while (i < args.size() && !args[i].empty() && args[i][0] == '-') i += kTakeValue.count(args[i]) ? 2 : 1;
  return i;
}

// The drivers `git config -z --show-scope --get-regexp ^filter\.` lists:
// "SCOPE\0NAME\nVALUE\0" per setting ("SCOPE\0NAME\0" for one without
// a value), NAME filter.DRIVER.KEY.
std::set<std::string> listedDrivers(std::string_view out) {
  const std::vector<std::string_view> parts = SplitNulFields(out);
  std::set<std::string> drivers;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string_view name = parts[i + 1].substr(0, parts[i + 1].find('\n'));
    size_t dot = name.rfind('.');
    if (!gotext::HasPrefix(name, "filter.") || dot == std::string_view::npos || dot <= 7) continue;
    drivers.emplace(name.substr(7, dot - 7));
  }
  return drivers;
}

// git's TLS (its libcurl's bundle and folder) reads no SSL_CERT_FILE:
// where the run trusts that file alone, git is handed it, and a folder
// that holds nothing in place of the system's, which it would trust beside
// it. Otherwise git's defaults are the system's roots, the run's too.
Result<std::vector<std::string>> runRoots() {
  ZOLVA_ASSIGN_OR_RETURN(std::string file, trustroots::NamedFileForChild());
  if (file.empty()) return std::vector<std::string>{};
  std::vector<std::string> env;
  env.push_back("GIT_SSL_CAINFO=" + file);
  env.push_back(fmt::format("GIT_SSL_CAPATH={}", trustroots::kNoFolder));
  return env;
}

std::vector<std::string> joined(std::initializer_list<const std::vector<std::string>*> parts) {
  std::vector<std::string> out;
  for (const auto* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

}  // namespace

// Every key of every driver listed is none. A driver whose name holds "="
// cannot be named on git's command line: the read is refused rather than
// run with it.
Result<std::vector<std::string>> FilterOverrides(std::string_view listing, const std::string& dir) {
  static const char* const kKeys[] = {"clean", "smudge", "process", "required"};
  std::vector<std::string> out;
  for (const std::string& driver : listedDrivers(listing)) {
    if (driver.find('=') != std::string::npos)
      return Errorf("the git configuration of {} names a filter driver {} that cannot be turned off",
                    style::SanitizeStripNewlines(dir), gotext::Quote(style::SanitizeStripNewlines(driver)));
    for (std::string_view key : kKeys)
      out.insert(out.end(), {"-c", fmt::format("filter.{}.{}={}", driver, key, key == "required" ? "false" : "")});
  }
  return out;
}

std::vector<std::string> SplitNul(std::string_view out) {
  std::vector<std::string> records;
  for (std::string_view field : SplitNulFields(out))
    if (!field.empty()) records.emplace_back(field);
  return records;
}

std::vector<std::string_view> SplitNulFields(std::string_view out) {
  std::vector<std::string_view> parts;
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    parts.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string OutsideTransports() {
  std::vector<std::string> allowed;
  const char* users = std::getenv("GIT_ALLOW_PROTOCOL");
  std::vector<std::string> theirs = users ? gotext::Split(users, ":") : std::vector<std::string>{};
  for (std::string_view t : kTransports) {
    if (users && std::find(theirs.begin(), theirs.end(), t) == theirs.end()) continue;
    allowed.emplace_back(t);
  }
  return gotext::Join(allowed, ":");
}

Result<GitRead> GitRead::InTree(const Context& ctx, const std::string& dir, const std::vector<std::string>& args,
                                std::vector<std::string> env, files::Listings* keep) {
  ZOLVA_ASSIGN_OR_RETURN(subprocess::Program git, subprocess::Find("git"));
  std::vector<std::string> where{"-C", dir};
  const size_t at = commandAt(args);
  const std::vector<std::string> options(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
  const std::vector<std::string> callerEnv = env;
  env.insert(env.end(), kEveryReadEnv.begin(), kEveryReadEnv.end());
  env.push_back("GIT_ALLOW_PROTOCOL=");
  env.push_back("GIT_NO_LAZY_FETCH=1");
  std::vector<std::string> filters;
  const std::string command = at < args.size() ? args[at] : "";
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, args.size())),
                                      args.end());
  if (!startsNoFilter(command, rest)) {
    // Listing the configuration starts nothing; the same options reach the
    // same repository (a nested checkout's --git-dir, say).
    const std::vector<std::string> list = {"config", "-z", "--show-scope", "--get-regexp", "^filter\\."};
    GitRead lister(git, joined({&where, &kEveryRead, &kTreeRead, &options, &list}), env);
    lister.dir_ = dir;
    lister.limit_ = kAnswerLimit;
    std::string out, err;
    subprocess::Streams io;
    io.ctx = &ctx;
    io.captureOut = &out;
    io.captureErr = &err;
    io.maxOut = 1 << 20;
    io.errTail = style::kChildTextCap;
    ZOLVA_ASSIGN_OR_RETURN(int status, lister.Run(io));
    // 1: nothing listed.
    if (status != 0 && status != 1)
      return Errorf("reading the filter drivers of the git configuration at {}: exit status {}: {}",
                    style::SanitizeStripNewlines(dir), status, style::ChildText(err));
    ZOLVA_ASSIGN_OR_RETURN(filters, FilterOverrides(out, dir));
  }
  GitRead read(std::move(git), joined({&where, &kEveryRead, &kTreeRead, &filters, &args}), std::move(env));
  read.dir_ = dir;
  if (answersAtOnce(command)) read.limit_ = kAnswerLimit;
  // Its questions about the repository go as the read would.
  IgnoreGuard::Ask ask = [dir, options, callerEnv](const Context& c, const std::vector<std::string>& question,
                                                   const std::string* feed) {
    std::vector<std::string> asked = options;
    asked.insert(asked.end(), question.begin(), question.end());
    return ReadRecords(c, dir, asked, {.feed = feed, .within = kAnswerLimit, .nothingFound = 1, .env = callerEnv});
  };
  if (readsIndex(command)) read.probe_ = ask;
  if (std::optional<IgnoreWalk> walk = ignoreWalk(command, rest)) {
    ZOLVA_ASSIGN_OR_RETURN(IgnoreGuard guard, IgnoreGuard::Before(ctx, dir, walk->roots, walk->wholeTree, ask, keep));
    read.guard_ = std::make_shared<const IgnoreGuard>(std::move(guard));
    read.limit_ = kListingLimit;
  }
  return read;
}

Result<GitRead> GitRead::Outside(const std::vector<std::string>& args, std::vector<std::string> env) {
  ZOLVA_ASSIGN_OR_RETURN(subprocess::Program git, subprocess::Find("git"));
  auto made = files::ScratchDir::Make("zolva-git-");
  if (!made.ok()) return Wrap(made.error(), "creating a scratch directory for git");
  files::ScratchDir scratch = std::move(*made);
  env.insert(env.end(), kEveryReadEnv.begin(), kEveryReadEnv.end());
  env.push_back("GIT_ALLOW_PROTOCOL=" + OutsideTransports());
  env.push_back("GIT_CEILING_DIRECTORIES=" + gopath::Dir(scratch.path()));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> roots, runRoots());
  env.insert(env.end(), roots.begin(), roots.end());
  GitRead read(std::move(git), joined({&kEveryRead, &args}), std::move(env));
  read.scratch_.emplace(std::move(scratch));
  return read;
}

template <typename Start>
auto GitRead::within(const subprocess::Streams& io, Start start) const -> decltype(start(io)) {
  using Outcome = decltype(start(io));
  if (io.ctx == nullptr) return start(Apply(io));
  auto limited = [&](const Context& ctx) -> Outcome {
    subprocess::Streams s = Apply(io);
    s.ctx = &ctx;
    if (limit_.count() == 0) return start(s);
    auto [bounded, cancel] = WithTimeout(ctx, limit_);
    s.ctx = &bounded;
    auto done = start(s);
    const bool silent = !ctx.Err() && bounded.Err();
    cancel();
    if (!silent) return done;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit_).count();
    if (guard_)
      return Errorf("no answer from git in {} for {} s: it had not finished walking the folder's files",
                    style::SanitizeStripNewlines(dir_), seconds);
    // The index is what such a read opens first (the guard looks at it
    // before a walk starts).
    if (probe_) {
      auto [brief, stop] = WithTimeout(ctx, kProbeLimit);
      Status held = RefuseSpecialIndex(brief, dir_, probe_);
      stop();
      if (!held.ok()) return held.error();
    }
    return Errorf("no answer from git in {} for {} s (a file it reads there, such as an include of its "
                  "configuration, may be a FIFO or a device)",
                  style::SanitizeStripNewlines(dir_), seconds);
  };
  if (!guard_) return limited(*io.ctx);
  std::optional<Outcome> outcome;
  Status guarded = guard_->Run(*io.ctx, [&](const Context& ctx) { outcome.emplace(limited(ctx)); });
  if (!guarded.ok()) return guarded.error();
  return std::move(*outcome);
}

Result<int> GitRead::Run(const subprocess::Streams& io) const {
  return within(io, [&](const subprocess::Streams& s) { return subprocess::Run(git_, args_, s); });
}

Status GitRead::Exec(const subprocess::Streams& io) const {
  return within(io, [&](const subprocess::Streams& s) { return subprocess::Exec(git_, args_, s); });
}

Result<std::string> ReadRecords(const Context& ctx, const std::string& dir, const std::vector<std::string>& args,
                                const RecordsRead& how) {
  std::vector<std::string> argv;
  if (!dir.empty()) argv.insert(argv.end(), {"-C", dir});
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string joined = gotext::Join(argv, " ");
  auto read = dir.empty() ? GitRead::Outside(args, how.env) : GitRead::InTree(ctx, dir, args, how.env, how.listings);
  // The refusal of an ignore file names the file, whichever read met it.
  if (!read.ok() && read.error().As<SpecialIgnoreFile>() != nullptr) return read.error();
  if (!read.ok()) return Wrapf(read.error(), "git {}", joined);
  if (how.within.count() > 0) read->AnswerWithin(how.within);
  std::string out, err;
  subprocess::Streams io;
  io.feed = how.feed;
  io.captureOut = &out;
  io.captureErr = &err;
  io.maxOut = how.maxOut;
  io.errTail = style::kChildTextCap;
  io.ctx = &ctx;
  // What git starts (a transport's helper) stops with it.
  io.ownProcessGroup = true;
  auto status = read->Run(io);
  if (!status && status.error().As<SpecialIgnoreFile>() != nullptr) return status.error();
  if (!status) return Wrapf(status.error(), "git {}", joined);
  if (*status != 0 && *status != how.nothingFound) {
    std::string text = style::ChildText(err);
    if (!text.empty()) return Errorf("git {}: {}", joined, text);
    return Errorf("git {}: exit status {}", joined, *status);
  }
  return out;
}

subprocess::Streams GitRead::Apply(subprocess::Streams io) const {
  io.env.insert(io.env.end(), env_.begin(), env_.end());
  if (scratch_) io.dir = scratch_->path();
  io.actsOn = dir_;
  return io;
}

}  // namespace zolva::checkout

// Runs a child program directly (no shell) with chosen standard streams.
// A child is started only by the absolute path of a Program, which only
// Find makes: the one lookup, on PATH's absolute entries. Nothing here
// searches the path while starting a child, so a relative or empty PATH
// entry (node_modules/.bin, ":" in front) can never make the program run
// what the working folder holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace zolva::subprocess {

// A program found to start: the name it was asked by (what messages and
// the child's argv[0] say) and the absolute path it is started by.
class Program {
 public:
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

 private:
  Program(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}
  friend Result<Program> Find(std::string_view name);
  friend class Starting;
  std::string name_, path_;
};

// The program `name`: a name without a slash is looked up on the absolute
// entries of PATH only (an empty or relative entry would run whatever the
// current folder holds); a name with one must be an absolute path. It is an
// executable regular file. Not found: an error of Go's words ("exec: "git":
// executable file not found in $PATH") with the number ENOENT.
Result<Program> Find(std::string_view name);

// The executable `name` on PATH, as Find finds it: its absolute path.
Result<std::string> LookPath(std::string_view name);

// The program `name` as a child started on `dir` (empty: ours), working on
// `actsOn`, is started (Spawn): where it runs as another account, the copy
// that account finds, PATH's folders it cannot reach passed over. For a
// caller that checks the path before it starts the child; an error names
// the program, the folder the account cannot reach and the ways on.
Result<Program> FindFor(std::string_view name, const std::string& dir, const std::string& actsOn = {});

// `environment` ("NAME=value" entries) with every empty and relative entry
// of PATH taken out, so that what a child starts by name is never looked
// up in its working folder either; a PATH left with no entry is removed,
// where the C library's own absolute default applies.
std::vector<std::string> WithAbsolutePath(std::vector<std::string> environment);

struct Streams {
  int in = 0, out = 1, err = 2;             // descriptors the child inherits
  const std::string* feed = nullptr;        // when set, the child's stdin reads this text
  std::string* captureOut = nullptr;        // when set, the child's stdout lands here
  std::string* captureErr = nullptr;        // when set, the child's stderr lands here
  // The caller's context. When it ends, the child gets SIGTERM, then
  // SIGKILL once `killGrace` has passed, and is reaped before Run returns.
  const Context* ctx = nullptr;
  std::chrono::milliseconds killGrace{500};
  // The child leads a process group of its own, and the context's end
  // signals the whole group, so that what it started stops with it. Not for
  // a child that reads the terminal: it would no longer be in the
  // terminal's foreground group.
  bool ownProcessGroup = false;
  // The child's working folder; empty: ours.
  std::string dir{};
  // The folder the child works on when that is not its working folder
  // (git -C DIR): run as root on another account's, it runs as them.
  std::string actsOn{};
  // "NAME=value" entries laid over the inherited environment, later ones
  // winning; "NAME" alone removes the variable.
  std::vector<std::string> env{};
  // When set, the child's stdout goes to this file (created owner-only,
  // truncated, a link at it followed only while it stays in its folder)
  // instead of `out` or `captureOut`.
  std::string outFile{};
  // Once the child is killed or has exited, how long its output pipes may
  // stay open (held by a grandchild) before we stop reading; zero: no limit.
  std::chrono::milliseconds waitDelay{0};
  // Caps of the captured streams in bytes; zero: none. Going over kills the
  // child and fails the run with OutputTooLarge.
  size_t maxOut = 0, maxErr = 0;
  // When set (and maxErr is not), only the last `errTail` bytes of the
  // captured standard error are kept, and the child runs on.
  size_t errTail = 0;
};

// A captured stream went over its cap.
class OutputTooLarge : public ErrorNode {
 public:
  OutputTooLarge(std::string stream, size_t limit) : stream_(std::move(stream)), limit_(limit) {}
  std::string Message() const override;
  const std::string& stream() const { return stream_; }  // "stdout" or "stderr"
  size_t limit() const { return limit_; }

 private:
  std::string stream_;
  size_t limit_;
};

// Runs `program` with the arguments `args` (its argv[0] is the program's
// name): the exit status (128 + signal for a signalled child); an error
// when the program cannot be started at all (the cause is the system's
// error), or the context's error when its end stopped the child. Once the
// context has ended, output still held open by a grandchild is not waited
// for.
Result<int> Run(const Program& program, const std::vector<std::string>& args, const Streams& io);

// Run, with a non-zero status as an error of Go's text ("exit status 1",
// "signal: killed"), testable by ExitStatusOf.
Status Exec(const Program& program, const std::vector<std::string>& args, const Streams& io);
// The exit status an Exec error carries; -1 when it carries none.
int ExitStatusOf(const Error& err);

// Runs a tool for its standard output: the child leads its own process
// group, which the context's end stops; at most `maxOut` bytes of its
// output are kept (zero: no cap). A non-zero exit is the error "NAME exited
// with status N: TAIL", NAME `name` (the program's when empty) and TAIL the
// cleaned, bounded end of what it wrote to standard error (ChildText).
Result<std::string> RunTool(const Context& ctx, const Program& program, const std::vector<std::string>& args,
                            std::string_view name = {}, size_t maxOut = 0);

// How Spawn starts a child: its arguments after argv[0], the descriptors
// it gets as its standard input, output and error, its whole environment
// ("NAME=value" entries; null: ours), its folder (empty: ours) and the one
// it works on (Streams::actsOn), and whether it leads a process group of
// its own. PATH's empty and relative entries are taken out of the
// environment it gets (WithAbsolutePath).
//
// Run as root with another account's HOME, a child started on a folder of
// that account's, or from a program file of theirs, is that account's, as
// files::ActingAs decides a step there; for it, one decision is made on
// the thread that takes its identity:
// - who it runs as: the account (uid, gid and groups); where the kernel
//   refuses that, root with no capability, and then never a program the
//   account can change (files::ProgramOfAccount), which is refused by name;
// - what it runs: the copy the account finds on PATH, passing over the
//   folders it cannot reach; none is refused by name with the ways on;
// - what it is handed: the environment less root's credentials (those
//   kept for the program they are for aside), the user and password of a
//   proxy's URL, and what names a place the account cannot reach.
struct SpawnSpec {
  std::vector<std::string> args;
  int in = 0, out = 1, err = 2;
  const std::vector<std::string>* env = nullptr;
  std::string dir{};
  std::string actsOn{};
  bool ownProcessGroup = false;
};

// Starts `program` and gives its process id, for a caller that watches it
// itself; Run is the whole round. An error is the system's own words
// (with its error number), for the caller to name the program.
Result<pid_t> Spawn(const Program& program, const SpawnSpec& spec);

// Starts a child that only holds the descriptors `fds` (its copies; it
// holds nothing else: no terminal, no pipe a caller waits on) until this
// process has ended, then lets them go; it ends on Ctrl-C too. Its process
// id, or -1 when none could be made. The caller closes its own copies.
pid_t StartHolder(const std::vector<int>& fds);

}  // namespace zolva::subprocess

// The one runner of every child process that serves a laptop credential:
// found on the absolute PATH entries only, killed with the caller's
// context, its pipes given up 2 seconds later, its output capped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/scratch_dir.h"
#include "base/subprocess.h"

namespace zolva::laptop {

inline constexpr size_t kMaxReplyBytes = 1 << 20;  // standard output
inline constexpr size_t kMaxErrorBytes = 64 << 10;  // standard error

struct ChildRun {
  std::string out, err;
  Status status;  // start failure, "exit status N", the context's end or a reply over its cap
};

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] an absolute path
  std::optional<std::string> input;
  std::string dir;
  std::vector<std::string> env;
};

ChildRun runChild(const Context& ctx, const ChildSpec& spec);
// The streams runChild gives a child (its argv aside), filling `run`.
subprocess::Streams childStreams(const Context& ctx, const ChildSpec& spec, ChildRun& run);
inline ChildSpec childOf(std::vector<std::string> argv, std::optional<std::string> input = std::nullopt,
                         std::string dir = "", std::vector<std::string> env = {}) {
  ChildSpec s;
  s.argv = std::move(argv);
  s.input = std::move(input);
  s.dir = std::move(dir);
  s.env = std::move(env);
  return s;
}

// "NAME: its reply is over N bytes" when `err` is a capped stream.
std::optional<Error> replyTooLarge(std::string_view name, const Error& err);

// The base name of a path.
std::string baseName(std::string_view path);

// The scratch folder a credential child runs in.
using files::ScratchDir;

}  // namespace zolva::laptop

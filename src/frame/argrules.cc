/*
 * Builds the checks on a command's positional words and the errors they give, and parses the
 * --since value. The factories return closures that hold their limits and run later, against the
 * command and words they are handed. Refusals by these rules go through InvalidArgument, which
 * attaches the usage line.
 */
#include "frame/argrules.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "frame/zolverr.h"

namespace zolva::argrules {

namespace {

std::string noun(int n) { return n == 1 ? "argument" : "arguments"; }

int count(const cli::Args& args) { return static_cast<int>(args.size()); }

}  // namespace

// For path "zolva config set", name "set" and use "set KEY", the name is cut off and the pattern
// appended, giving "zolva config set KEY" without a doubled "set".
std::string UsageLine(cli::Command& cmd) {
  std::string path = cmd.CommandPath();
  std::string name = cmd.Name();
  if (gotext::HasSuffix(path, name)) path.erase(path.size() - name.size());
  return path + cmd.use;
}

Error InvalidArgument(std::string message, cli::Command& cmd) {
  return zolverr::InvalidArgument(std::move(message), UsageLine(cmd));
}

Status NoArgs(cli::Command& cmd, const cli::Args& args) {
  if (args.empty()) return OkStatus();
  return InvalidArgument(fmt::format("{} takes no arguments", cmd.Name()), cmd);
}

// A negative count reads as 0.
cli::PositionalArgs ExactArgs(int n) {
  n = n < 0 ? 0 : n;
  return [n](cli::Command& cmd, const cli::Args& args) -> Status {
    if (count(args) == n) return OkStatus();
    return InvalidArgument(fmt::format("expected {} {}, got {}", n, noun(n), count(args)), cmd);
  };
}

cli::PositionalArgs MinArgs(int n) {
  // A negative minimum becomes 0, which any count meets.
  n = n < 0 ? 0 : n;
  return [n](cli::Command& cmd, const cli::Args& args) -> Status {
    if (count(args) >= n) return OkStatus();
    return InvalidArgument(fmt::format("expected at least {} {}, got {}", n, noun(n), count(args)), cmd);
  };
}

cli::PositionalArgs MaximumNArgs(int n) {
  // A negative maximum becomes 0, so just an empty list passes.
  n = n < 0 ? 0 : n;
  return [n](cli::Command& cmd, const cli::Args& args) -> Status {
    if (count(args) <= n) return OkStatus();
    return InvalidArgument(fmt::format("expected at most {} {}, got {}", n, noun(n), count(args)), cmd);
  };
}

// Both bounds are inclusive and used as given: RangeArgs(1, 3) accepts 1, 2 or 3 words and refuses
// 4.
cli::PositionalArgs RangeArgs(int min, int max) {
  return [min, max](cli::Command& cmd, const cli::Args& args) -> Status {
    if (count(args) >= min && count(args) <= max) return OkStatus();
    return InvalidArgument(fmt::format("expected between {} and {} arguments, got {}", min, max, count(args)), cmd);
  };
}

Status UnknownSubcommandError(cli::Command& root, const cli::Args& args) {
  // The tree as it will run: the parser's own help and completion commands
  // are otherwise added only by the execution.
  root.InitDefaultHelpCmd();
  root.InitDefaultCompletionCmd();
  auto found = root.Find(args);
  if (!found.ok()) return OkStatus();  // the execution reports it, before configuration
  cli::Command& cmd = *found->command;
  // Leaves alone a command without children, and a runnable one that has no argument rule, since
  // its words may be plain arguments.
  if (!cmd.HasSubCommands() || (cmd.Runnable() && !cmd.args)) return OkStatus();
  cmd.InitDefaultHelpFlag();
  // Look ahead without setting values: the execution parses them for real.
  if (!cmd.Flags().ParseDry(found->args).ok()) return OkStatus();
  const cli::Args& words = cmd.Flags().Args();
  // A group named with no further word has nothing to refuse.
  if (words.empty()) return OkStatus();
  // A group's own rule (the shells of `completion`) speaks for its words.
  if (cmd.Runnable() || cmd.args) return cmd.ValidateArgs(words);
  // Reached just for a group that neither runs nor has a rule: its first word can only be a
  // mistyped sub-command.
  return Errorf("unknown command {} for {}{}", gotext::Quote(words[0]), gotext::Quote(cmd.CommandPath()),
                cmd.FindSuggestions(words[0]));
}

Result<Time> ParseSince(std::string_view text) {
  // Empty text gives a default Time and no error, so callers can pass an unset flag straight in.
  if (text.empty()) return Time{};
  if (auto t = ParseRFC3339(text); t.ok()) return t;
  if (auto d = ParseDate(text); d.ok()) return d;
  // Reached when both forms fail; their own errors are dropped for one message naming both.
  return zolverr::New(Error(), zolverr::kCodeInvalidArgument,
                      "--since must be YYYY-MM-DD or RFC 3339 (e.g. 2024-01-01T00:00:00Z)");
}

}  // namespace zolva::argrules

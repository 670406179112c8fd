#include "develop/laptop/child.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/subprocess.h"

namespace zolva::laptop {

subprocess::Streams childStreams(const Context& ctx, const ChildSpec& spec, ChildRun& run) {
  subprocess::Streams io;
  io.ctx = &ctx;
  io.captureOut = &run.out;
  io.captureErr = &run.err;
  io.maxOut = kMaxReplyBytes;
  io.maxErr = kMaxErrorBytes;
  io.waitDelay = std::chrono::seconds(2);
  io.dir = spec.dir;
  io.env = spec.env;
  // No standard input reads as an empty one, never as ours.
  static const std::string none;
  io.feed = spec.input ? &*spec.input : &none;
  return io;
}

ChildRun runChild(const Context& ctx, const ChildSpec& spec) {
  ChildRun run;
  subprocess::Streams io = childStreams(ctx, spec, run);
  Result<subprocess::Program> program = subprocess::Find(spec.argv.front());
  if (!program.ok()) {
    run.status = program.error();
    return run;
  }
  run.status = subprocess::Exec(*program, std::vector<std::string>(spec.argv.begin() + 1, spec.argv.end()), io);
  return run;
}

std::optional<Error> replyTooLarge(std::string_view name, const Error& err) {
  const auto* over = err.As<subprocess::OutputTooLarge>();
  if (!over) return std::nullopt;
  return WrapText(err, fmt::format("{}: its reply is over {} bytes", name, over->limit()));
}

std::string baseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace zolva::laptop

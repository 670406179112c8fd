/*
 * Gives the agent four tools: build a Dockerfile, run a command in an image, run one in a started
 * container, and stop that container. Each Execute reads its JSON arguments, refuses bad ones,
 * checks the session where there is one, calls Docker through the Engine's functions and encodes
 * the outcome as JSON. The session state ties the calls together: a successful build registers its
 * tag, a detached run registers its container, and exec and stop accept only registered
 * containers. Failures are encoded as answers too, so the agent can read the reason and try again.
 */
#include "agent/tools/build_tools.h"

#include <fmt/format.h>

#include "agent/tools/json_args.h"
#include "frame/logger.h"
#include "base/gotext.h"

namespace zolva::agent::tools {
namespace {

constexpr const char* kNotSessionContainer = "container was not started in this session";

Answer buildAnswer(bool success, const std::string& image, const std::string& id, const std::string& error) {
  Answer a;
  a["success"] = success;
  PutIf(a, "image_id", image);
  PutIf(a, "build_id", id);
  PutIf(a, "error", error);
  return a;
}

// The -1 stands for no exit code at all: the call was refused or Docker failed before a command's
// result was known.
Answer runFailure(const std::string& error) {
  Answer a;
  a["exit_code"] = -1;
  a["error"] = error;
  return a;
}

// Both streams are written without a condition, unlike in RunCommandTool, which passes them
// through PutIf.
Answer execAnswer(int code, const std::string& out, const std::string& err, bool truncated, const std::string& error) {
  Answer a;
  a["exit_code"] = code;
  a["stdout"] = out;
  a["stderr"] = err;
  PutIf(a, "truncated", truncated);
  PutIf(a, "error", error);
  return a;
}

Answer stopAnswer(bool ok, const std::string& error) {
  Answer a;
  a["success"] = ok;
  PutIf(a, "error", error);
  return a;
}

}  // namespace

// The functions the tools use unless given others. They reach Docker's build, run, exec and stop
// only through these members, so a caller can put its own in their place.
Engine DefaultEngine() {
  Engine e;
  e.build = docker::Build;
  e.run = docker::Run;
  e.runDetached = docker::RunDetached;
  e.exec = [](const Context& ctx, docker::Client& c, const std::string& id, const std::vector<std::string>& cmd) {
    return docker::Exec(ctx, c, id, cmd);
  };
  e.stop = docker::Stop;
  return e;
}

BuildDockerfileTool::BuildDockerfileTool(std::string context_path, BuildCallback callback, SessionStatePtr session,
                                         std::optional<docker::DockerBuildFlags> flags,
                                         std::map<std::string, std::string> build_args, Engine engine)
    : contextPath_(context_path.empty() ? "." : std::move(context_path)),
      callback_(std::move(callback)),
      session_(std::move(session)),
      flags_(std::move(flags)),
      buildArgs_(std::move(build_args)),
      engine_(std::move(engine)) {}

std::string BuildDockerfileTool::Description() const {
  return "Build a Dockerfile up to a specific line. Returns build_id for use with grep_build_logs.";
}
std::string BuildDockerfileTool::Parameters() const {
  // The last list names the required parameters. target_line is not among them: left out, it stays
  // 0 in Execute, which means all lines.
  return Schema({{"dockerfile", "string", "Dockerfile content"},
                 {"target_line", "integer", "Build up to this line (inclusive, 0 = all lines)"},
                 {"image_type", "string", "Type of image being built", {"original", "migrated"}},
                 {"tag", "string", "Image tag to apply"}},
                {"dockerfile", "image_type", "tag"});
}

docker::BuildOptions BuildDockerfileTool::makeBuildOptions(const std::string& dockerfile, int target_line,
                                                           const std::string& tag) const {
  docker::BuildOptions o;
  o.Dockerfile = dockerfile;
  o.TargetLine = target_line;
  o.Tag = tag;
  o.ContextDir = contextPath_;
  o.BuildArgs = buildArgs_;
  // Without flags from the constructor, the options keep the defaults of BuildOptions.
  if (flags_) o.Flags = *flags_;
  return o;
}

Result<std::string> BuildDockerfileTool::Execute(const Context& ctx, std::string_view raw) {
  std::string dockerfile, imageType, tag;
  int targetLine = 0;
  Args args(raw, "BuildDockerfileParams");
  args.Str("dockerfile", dockerfile).Int("target_line", targetLine).Str("image_type", imageType).Str("tag", tag);
  // Wrong arguments are answered with success false rather than a failed Result, and nothing has
  // been built by then.
  if (auto e = args.Error()) return Encode(buildAnswer(false, "", "", *e));
  if (dockerfile.empty()) return Encode(buildAnswer(false, "", "", "dockerfile content is required"));
  if (imageType != "original" && imageType != "migrated") {
    return Encode(buildAnswer(false, "", "", "image_type must be 'original' or 'migrated'"));
  }
  if (tag.empty()) return Encode(buildAnswer(false, "", "", "tag is required"));
  auto built = engine_.build(ctx, makeBuildOptions(dockerfile, targetLine, tag));
  // Here the build call itself failed, so there are no logs to store and the callback is not told.
  // A Dockerfile that fails to build comes back as a result with Success false and goes on below.
  if (!built.ok()) return Encode(buildAnswer(false, "", "", "build failed: " + built.error().Message()));
  // A build without an image ID still needs a key for its logs. With tag "app:test" and no
  // ImageID, the logs are stored under "app:test" and build_id is "app:test", while the image ID
  // passed to the answer stays empty.
  std::string id = built->ImageID.empty() ? tag : built->ImageID;
  if (LogStorePtr store = LogStoreFrom(ctx); store && !id.empty()) {
    // Losing the logs must not lose the build: the failure is only a warning, and the answer still
    // tells how the build went.
    if (Status s = store->StoreLog(id, built->Logs); !s.ok()) {
      logging::WarnContextf(ctx, "failed to store build logs: {}", s.error().Message());
    }
  }
  // Registered by tag and only after success, as the tag is the name the agent chose and can pass
  // to run_command.
  if (built->Success && session_) session_->RegisterBuiltImage(tag);
  // Told of failed builds as well as good ones, but not of calls refused earlier.
  if (callback_) callback_(imageType, built->Success);
  return Encode(buildAnswer(built->Success, built->ImageID, id, built->Success ? "" : built->Error));
}

std::string RunCommandTool::Description() const {
  return "Execute a command in a container from the specified image. Use detached=true to run in background and get "
         "container_id for later exec/stop.";
}
std::string RunCommandTool::Parameters() const {
  return Schema(
      {{"image", "string", "Image reference to run"},
       {"command", "array", "Command and arguments to execute"},
       {"workdir", "string", "Working directory (optional)"},
       {"user", "string", "User to run as (optional)"},
       {"detached", "boolean", "Run container in background (returns container_id instead of waiting)"},
       {"ports", "array", R"(Container ports to expose when detached, e.g. ["8080", "443"])"},
       {"timeout", "integer",
        "Timeout in seconds for command execution (default 60s). If the command does not complete within this time, "
        "it is killed and an error is returned. Use detached=true for long-running commands like servers. Ignored "
        "when detached=true."}},
      {"image", "command"});
}

Result<std::string> RunCommandTool::Execute(const Context& ctx, std::string_view raw) {
  std::string image, workdir, user;
  std::vector<std::string> command, ports;
  bool detached = false;
  int64_t timeout = 0;
  Args args(raw, "RunCommandParams");
  args.Str("image", image).StrList("command", command).Str("workdir", workdir).Str("user", user);
  args.Bool("detached", detached).StrList("ports", ports).Int("timeout", timeout);
  if (auto e = args.Error()) return Encode(runFailure(*e));
  if (image.empty()) return Encode(runFailure("image is required"));
  if (command.empty()) return Encode(runFailure("command is required"));
  // Checked before a Docker client is fetched, so a refused image never reaches the engine.
  // Without a session there is no list to check against and the step is skipped.
  if (session_ && !session_->IsAllowedImage(image)) {
    return Encode(runFailure(fmt::format(
        "image {} is not allowed: must be from the configured registry, a Dockerfile base image, or built in this session",
        gotext::Quote(image))));
  }
  auto client = GetDockerClientOrShared(client_);
  if (!client.ok()) return Encode(runFailure("failed to get Docker client: " + client.error().Message()));
  // The detached branch uses ports and ignores timeout; the waiting branch below does the reverse.
  if (detached) {
    auto started = engine_.runDetached(ctx, **client, image, command, workdir, user, ports);
    if (!started.ok()) return Encode(runFailure("failed to start detached container: " + started.error().Message()));
    // ExecInContainerTool and StopContainerTool ask the session about this ID, so an unregistered
    // container would be refused by both.
    if (session_) session_->RegisterContainer(started->ContainerID);
    Answer a;
    // Zero here says that the container was started; the command's own exit code is not known yet.
    a["exit_code"] = 0;
    a["container_id"] = started->ContainerID;
    if (!started->PortMappings.empty()) {
      Answer maps = Answer::array();
      for (const auto& m : started->PortMappings) {
        maps.push_back(Answer{{"container_port", m.ContainerPort}, {"host_port", m.HostPort}});
      }
      a["port_mappings"] = maps;
    }
    return Encode(a);
  }
  // 90 becomes a limit of 90 seconds. Zero, a negative number or no timeout is passed as
  // Duration(0), which leaves the choice of limit to the engine.
  Duration limit = timeout > 0 ? std::chrono::seconds(timeout) : Duration(0);
  auto ran = engine_.run(ctx, **client, image, command, workdir, user, limit);
  if (!ran.ok()) return Encode(runFailure("failed to run command: " + ran.error().Message()));
  Truncated out = truncateOutput(ran->Stdout), err = truncateOutput(ran->Stderr);
  Answer a;
  a["exit_code"] = ran->ExitCode;
  PutIf(a, "stdout", out.text);
  PutIf(a, "stderr", err.text);
  // The streams are cut separately and share one flag, so it does not tell which of them was
  // shortened.
  PutIf(a, "truncated", out.truncated || err.truncated);
  // A command that ran and failed still returns its output. Exit code 2 with "no such file" on
  // stderr gives "exit code 2: no such file", and with an empty stderr just "exit code 2". The
  // text is the shortened one, which keeps the error within the same bound.
  if (ran->ExitCode != 0) {
    a["error"] = err.text.empty() ? fmt::format("exit code {}", ran->ExitCode)
                                  : fmt::format("exit code {}: {}", ran->ExitCode, err.text);
  }
  return Encode(a);
}

std::string ExecInContainerTool::Description() const {
  return "Execute a command in a running container (started with run_command detached=true)";
}
std::string ExecInContainerTool::Parameters() const {
  return Schema({{"container_id", "string", "Container ID from run_command with detached=true"},
                 {"command", "array", "Command and arguments to execute"}},
                {"container_id", "command"});
}

Result<std::string> ExecInContainerTool::Execute(const Context& ctx, std::string_view raw) {
  std::string id;
  std::vector<std::string> command;
  Args args(raw, "ExecInContainerParams");
  args.Str("container_id", id).StrList("command", command);
  // Gives every failure the shape of a normal answer: exit code -1, empty streams and the reason
  // as the error.
  auto fail = [](const std::string& m) { return Encode(execAnswer(-1, "", "", false, m)); };
  if (auto e = args.Error()) return fail(*e);
  if (id.empty()) return fail("container_id is required");
  if (command.empty()) return fail("command is required");
  // Limits the agent to containers this session started, whatever else runs on the same Docker
  // engine; skipped when there is no session.
  if (session_ && !session_->IsSessionContainer(id)) return fail(kNotSessionContainer);
  auto client = GetDockerClientOrShared(client_);
  if (!client.ok()) return fail("failed to get Docker client: " + client.error().Message());
  auto ran = engine_.exec(ctx, **client, id, command);
  if (!ran.ok()) return fail("failed to exec in container: " + ran.error().Message());
  Truncated out = truncateOutput(ran->Stdout), err = truncateOutput(ran->Stderr);
  // The error stays empty even for a non-zero exit code: here it is kept for failures of the call,
  // and the command's own failure shows in exit_code and stderr.
  return Encode(execAnswer(ran->ExitCode, out.text, err.text, out.truncated || err.truncated, ""));
}

std::string StopContainerTool::Description() const {
  return "Stop and remove a running container (started with run_command detached=true)";
}
std::string StopContainerTool::Parameters() const {
  return Schema({{"container_id", "string", "Container ID from run_command with detached=true"}}, {"container_id"});
}

Result<std::string> StopContainerTool::Execute(const Context& ctx, std::string_view raw) {
  std::string id;
  Args args(raw, "StopContainerParams");
  args.Str("container_id", id);
  if (auto e = args.Error()) return Encode(stopAnswer(false, *e));
  if (id.empty()) return Encode(stopAnswer(false, "container_id is required"));
  if (session_ && !session_->IsSessionContainer(id)) return Encode(stopAnswer(false, kNotSessionContainer));
  auto client = GetDockerClientOrShared(client_);
  if (!client.ok()) return Encode(stopAnswer(false, "failed to get Docker client: " + client.error().Message()));
  if (Status s = engine_.stop(ctx, **client, id); !s.ok()) {
    return Encode(stopAnswer(false, "failed to stop container: " + s.error().Message()));
  }
  // Forgotten only after the stop succeeded. After a failed stop the container is still the
  // session's, so the agent can call the tool again with the same ID.
  if (session_) session_->RemoveContainer(id);
  return Encode(stopAnswer(true, ""));
}

}  // namespace zolva::agent::tools

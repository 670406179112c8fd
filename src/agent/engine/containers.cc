/*
 * Starts containers and execs through Client, waits for them within a limit and splits their
 * output into Stdout and Stderr. Run creates, starts, waits, reads the logs and then removes,
 * whereas RunDetached leaves its container running and reports the host ports the engine chose.
 * Exec runs a command in a container that is already up. Both kinds of run call ensurePulled first
 * and take their host settings from confinement. A command that outlasts its limit comes back as a
 * result with ExitCode -1 and the reason in Stderr; an engine refusal comes back as an error.
 */
#include "agent/engine/containers.h"

#include <cctype>

#include "agent/engine/cli.h"
#include "agent/engine/pull.h"
#include "agent/engine/stream.h"
#include "agent/shared/progress.h"
#include "base/gotext.h"
#include "base/json.h"
#include "frame/logger.h"

namespace zolva::agent::docker {
namespace {

using json = nlohmann::json;

constexpr Duration kDefaultTimeout = std::chrono::seconds(60);

std::string shortID(const std::string& id) { return id.size() > 12 ? id.substr(0, 12) : id; }

std::string words(const std::vector<std::string>& ws) { return gotext::Join(ws, " "); }

// "8080" and "8000-8001" gain the TCP protocol; other texts stay as given.
std::string containerPort(const std::string& spec) {
  // A spec that names its protocol, such as "53/udp", is complete already.
  if (spec.find('/') != std::string::npos) return spec;
  // Testing both ends keeps "-80" and "80-" from passing as ports. The cast is needed because
  // isdigit is undefined for negative char values.
  bool portLike = !spec.empty() && std::isdigit(static_cast<unsigned char>(spec.front())) &&
                  std::isdigit(static_cast<unsigned char>(spec.back()));
  for (char c : spec) portLike = portLike && (std::isdigit(static_cast<unsigned char>(c)) || c == '-');
  return portLike ? spec + "/tcp" : spec;
}

// Tty stays false because collect expects multiplexed output. WorkingDir and User are left out
// when empty, so the image's own settings apply.
json containerConfig(const std::string& image, const std::vector<std::string>& cmd, const std::string& workdir,
                     const std::string& user) {
  json cfg = {{"Image", image}, {"Cmd", cmd}, {"Tty", false}, {"AttachStdout", true}, {"AttachStderr", true}};
  if (!workdir.empty()) cfg["WorkingDir"] = workdir;
  if (!user.empty()) cfg["User"] = user;
  return cfg;
}

// "[exec] docker run <flags> [-w dir] [-u user] image cmd...".
void announceRun(std::vector<std::string> line, const std::string& workdir, const std::string& user,
                 const std::string& image, const std::vector<std::string>& cmd) {
  // For Run with workdir /src, image alpine and command ls, and docker as the CLI name, the line
  // reads "[exec] docker run --rm -w /src alpine ls". It is for display: words are joined with
  // blanks and not quoted.
  line.insert(line.begin(), {cliName(), "run"});
  if (!workdir.empty()) line.insert(line.end(), {"-w", workdir});
  if (!user.empty()) line.insert(line.end(), {"-u", user});
  line.push_back(image);
  line.insert(line.end(), cmd.begin(), cmd.end());
  shared::UserMessage("[exec] {}\n", words(line));
}

void removeQuietly(Client& client, const std::string& id) {
  // A fresh context: a cancelled caller must not leave the container behind.
  Status removed = client.ContainerRemove(Context::Background(), id);
  // Called from a destructor, which has no way to return an error, so a failure is logged and the
  // caller's result stands.
  if (!removed.ok()) {
    logging::Debug("failed to remove container during cleanup", "containerID", id, "error", removed.error());
  }
}

// Logs or exec output demultiplexed; what is not multiplexed lands in stdout.
Status collect(Client& client, Result<oci::ReaderPtr> stream, RunResult& into, const char* readFailure) {
  if (!stream.ok()) return stream.error();
  Demuxed d;
  Status read = Demultiplex(**stream, d);
  // Stored before the read status is tested, so `into` holds whatever arrived even when the stream
  // broke off.
  into.Stdout = std::move(d.out);
  into.Stderr = std::move(d.err);
  if (!read.ok()) return wrapf(read.error(), readFailure);
  return OkStatus();
}

}  // namespace

// Drops all capabilities, bars gaining privileges through setuid programs, and caps memory at 512
// MiB (512 * 1024 * 1024 bytes), processor time at one CPU (10^9 billionths) and processes at 256.
// An empty `network` leaves NetworkMode out.
json confinement(const std::string& network) {
  json host = {{"CapDrop", {"ALL"}},
               {"SecurityOpt", {"no-new-privileges"}},
               {"Memory", 536870912},
               {"NanoCpus", 1000000000},
               {"PidsLimit", 256}};
  if (!network.empty()) host["NetworkMode"] = network;
  return host;
}

Result<RunResult> Run(const Context& ctx, Client& client, const std::string& image, const std::vector<std::string>& cmd,
                      const std::string& workdir, const std::string& user, Duration timeout) {
  // Only an exact zero selects the default.
  if (timeout.count() == 0) timeout = kDefaultTimeout;
  // The "--rm" is shown but not sent to the engine: the container must outlive its command so the
  // logs can be read, and the guard below removes it.
  announceRun({"--rm"}, workdir, user, image, cmd);
  ZOLVA_RETURN_IF_ERROR(ensurePulled(ctx, client, image));
  json body = containerConfig(image, cmd, workdir, user);
  body["HostConfig"] = confinement("none");
  auto id = client.ContainerCreate(ctx, body);
  if (!id.ok()) return wrapf(id.error(), "failed to create container: ");
  // Declared right after the create succeeds, so every later return removes the container, whether
  // start, wait or log reading fails or the run ends well.
  struct cleanup {
    Client& c;
    std::string id;
    ~cleanup() { removeQuietly(c, id); }
  } removeOnReturn{client, *id};

  Status started = client.ContainerStart(ctx, *id);
  if (!started.ok()) return wrapf(started.error(), "failed to start container: ");
  // The limit covers the wait alone; pull, create and start run under the caller's context.
  auto [waitCtx, cancelWait] = WithTimeout(ctx, timeout);
  auto code = client.ContainerWait(waitCtx, *id);
  // Taken before cancelWait, so that the cancel cannot itself be mistaken for an expired limit.
  bool timedOut = !code.ok() && waitCtx.Done();
  cancelWait();
  if (timedOut) {
    // The wait's context is used up, so the stop gets a fresh one of two seconds. A slow or failed
    // stop does not hold things up, since the guard removes the container by force.
    auto [stopCtx, cancelStop] = WithTimeout(Context::Background(), std::chrono::seconds(2));
    Status stopped = client.ContainerStop(stopCtx, *id);
    cancelStop();
    if (!stopped.ok()) {
      logging::Debug("failed to stop container after timeout", "containerID", *id, "error", stopped.error());
    }
    return RunResult{-1, "",
                     fmt::format("command timed out after {} (use detached=true for long-running commands)",
                                 FormatDuration(timeout))};
  }
  if (!code.ok()) return wrapf(code.error(), "error waiting for container: ");

  RunResult r;
  r.ExitCode = static_cast<int>(*code);
  // Must come after the wait, as the log request does not follow new output, and before the guard
  // removes the container.
  auto logs = client.ContainerLogs(ctx, *id);
  if (!logs.ok()) return wrapf(logs.error(), "failed to get container logs: ");
  ZOLVA_RETURN_IF_ERROR(collect(client, std::move(logs), r, "failed to read container logs: "));
  return r;
}

Result<RunDetachedResult> RunDetached(const Context& ctx, Client& client, const std::string& image,
                                      const std::vector<std::string>& cmd, const std::string& workdir,
                                      const std::string& user, const std::vector<std::string>& ports) {
  std::vector<std::string> flags{"-d"};
  for (const auto& p : ports) flags.insert(flags.end(), {"-p", p});
  announceRun(flags, workdir, user, image, cmd);
  ZOLVA_RETURN_IF_ERROR(ensurePulled(ctx, client, image));
  json body = containerConfig(image, cmd, workdir, user);
  // Empty and not "none": a container without a network could not publish its ports.
  json host = confinement("");
  json exposed = json::object(), bindings = json::object();
  for (const auto& p : ports) {
    std::string port = containerPort(p);
    exposed[port] = json::object();
    // An engine-chosen port reachable from this machine only.
    bindings[port] = json::array({{{"HostIp", "127.0.0.1"}, {"HostPort", ""}}});
  }
  // Without ports both keys stay out of the request.
  if (!ports.empty()) {
    body["ExposedPorts"] = exposed;
    host["PortBindings"] = bindings;
  }
  body["HostConfig"] = host;
  auto id = client.ContainerCreate(ctx, body);
  if (!id.ok()) return wrapf(id.error(), "failed to create container: ");
  Status started = client.ContainerStart(ctx, *id);
  // No guard object here, because success must leave the container running. Each failing step
  // after the create removes it by hand, under a fresh context in case the caller's was cancelled.
  if (!started.ok()) {
    (void)client.ContainerRemove(Context::Background(), *id);
    return wrapf(started.error(), "failed to start container: ");
  }
  // The engine picks the host ports at start, so they can be read only afterwards.
  auto inspected = client.ContainerInspect(ctx, *id);
  if (!inspected.ok()) {
    (void)client.ContainerRemove(Context::Background(), *id);
    return wrapf(inspected.error(), "failed to inspect container: ");
  }
  RunDetachedResult r;
  r.ContainerID = *id;
  // On a const json, operator[] with a missing key is undefined behaviour, so each lookup below
  // follows a contains test.
  const json& doc = *inspected;
  if (doc.is_object() && doc.contains("NetworkSettings") && doc["NetworkSettings"].is_object()) {
    const json& ns = doc["NetworkSettings"];
    if (ns.contains("Ports") && ns["Ports"].is_object()) {
      for (const auto& [port, binds] : ns["Ports"].items()) {
        // A port that is exposed but not published has null here. {"8080/tcp": [{"HostPort":
        // "49153"}]} yields the mapping 8080/tcp to 49153.
        if (!binds.is_array()) continue;
        for (const auto& b : binds) {
          if (b.is_object() && b.contains("HostPort") && b["HostPort"].is_string()) {
            r.PortMappings.push_back({port, b["HostPort"].get<std::string>()});
          }
        }
      }
    }
  }
  return r;
}

Result<ExecResult> Exec(const Context& ctx, Client& client, const std::string& container,
                        const std::vector<std::string>& cmd, std::optional<Duration> timeout) {
  // An absent, zero or negative timeout falls back to 60 seconds.
  Duration limit = timeout && timeout->count() >= 1 ? *timeout : kDefaultTimeout;
  shared::UserMessage("[exec] {} exec {} {}\n", cliName(), shortID(container), words(cmd));
  auto [waitCtx, cancelWait] = WithTimeout(ctx, limit);
  // Calls the cancel function on every way out, so the timed context is released on early returns
  // too.
  struct release {
    CancelFunc f;
    ~release() { f(); }
  } released{cancelWait};

  auto execID = client.ExecCreate(ctx, container, cmd);
  if (!execID.ok()) return wrapf(execID.error(), "failed to create exec: ");
  // Attaching and reading the output share one limit, while creating and inspecting the exec use
  // the caller's context.
  auto attached = client.ExecAttach(waitCtx, *execID);
  if (!attached.ok()) {
    if (waitCtx.Done()) return ExecResult{-1, "", fmt::format("exec timed out after {}", FormatDuration(limit))};
    return wrapf(attached.error(), "failed to attach to exec: ");
  }
  ExecResult r;
  Status read = collect(client, std::move(attached), r, "failed to read exec output: ");
  if (!read.ok()) {
    // An expired limit shows up as a failed read. The answer is then a new result, without the
    // partial output held in `r`.
    if (waitCtx.Done()) return ExecResult{-1, "", fmt::format("exec timed out after {}", FormatDuration(limit))};
    return read.error();
  }
  // The exit code is settled only when the command ends, which the end of the output stream
  // signals.
  auto inspected = client.ExecInspect(ctx, *execID);
  if (!inspected.ok()) return wrapf(inspected.error(), "failed to inspect exec: ");
  // The engine sends null while there is no code yet; the integer test keeps get<int> from
  // throwing, and ExitCode keeps its 0.
  if (inspected->is_object() && inspected->contains("ExitCode") && (*inspected)["ExitCode"].is_number_integer()) {
    r.ExitCode = (*inspected)["ExitCode"].get<int>();
  }
  return r;
}

// Tries both steps whatever the first one gives. Removal decides the outcome: if the stop fails
// but the forced removal works, the container is gone and the call succeeds.
Status Stop(const Context& ctx, Client& client, const std::string& container) {
  std::string name = cliName();
  shared::UserMessage("[exec] {0} stop {1} && {0} rm -f {1}\n", name, shortID(container));
  Status stopped = client.ContainerStop(ctx, container);
  Status removed = client.ContainerRemove(ctx, container);
  if (removed.ok()) return OkStatus();
  if (stopped.ok()) return wrapf(removed.error(), "failed to remove container: ");
  return WrapText(stopped.error(), fmt::format("failed to stop container: {} (also failed to remove: {})",
                                               stopped.error().Message(), removed.error().Message()));
}

}  // namespace zolva::agent::docker

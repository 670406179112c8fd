// The build and container tools: builds in the session's context, runs of
// allowed images, execs and stops of the session's own detached containers.
// Instances without session state (the shared registry's) skip the rules.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "agent/engine/build.h"
#include "agent/engine/containers.h"
#include "agent/tools/tool.h"

namespace zolva::agent::tools {

// The engine work the tools ask for; the defaults call the engine layer.
struct Engine {
  // Takes no client, unlike the four members below; the details of the build come in the options,
  // which are passed by value.
  std::function<Result<docker::BuildResult>(const Context&, docker::BuildOptions)> build;
  // Carries a time limit; `runDetached` has none and takes a list of ports in its place.
  std::function<Result<docker::RunResult>(const Context&, docker::Client&, const std::string& image,
                                          const std::vector<std::string>& cmd, const std::string& workdir,
                                          const std::string& user, Duration timeout)>
      run;
  std::function<Result<docker::RunDetachedResult>(const Context&, docker::Client&, const std::string& image,
                                                  const std::vector<std::string>& cmd, const std::string& workdir,
                                                  const std::string& user, const std::vector<std::string>& ports)>
      runDetached;
  // Works on a container rather than an image, so user and working folder cannot be chosen at this
  // level.
  std::function<Result<docker::ExecResult>(const Context&, docker::Client&, const std::string& container,
                                           const std::vector<std::string>& cmd)>
      exec;
  // Reports only success or failure; there is no output to read back.
  std::function<Status(const Context&, docker::Client&, const std::string& container)> stop;
};
// Called anew for each constructor call that leaves the engine out, as default arguments are.
// Every tool holds its own Engine, so replacing a function in one tool leaves the others as they
// were.
Engine DefaultEngine();

// Not a ContainerTool, since it holds no client: the engine's `build` does not ask for one.
class BuildDockerfileTool : public Tool {
 public:
  BuildDockerfileTool(std::string context_path, BuildCallback callback, SessionStatePtr session,
                      std::optional<docker::DockerBuildFlags> flags, std::map<std::string, std::string> build_args,
                      Engine engine = DefaultEngine());
  std::string Name() const override { return "build_dockerfile"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
  // Const, so it makes the options from its arguments and the stored fields without changing the
  // tool.
  docker::BuildOptions makeBuildOptions(const std::string& dockerfile, int target_line, const std::string& tag) const;

 private:
  std::string contextPath_;
  BuildCallback callback_;
  // An instance may come without session state, so code that uses this has to test it first.
  SessionStatePtr session_;
  // Unset is distinct from a set of default flags; code that reads it has to handle both.
  std::optional<docker::DockerBuildFlags> flags_;
  std::map<std::string, std::string> buildArgs_;
  Engine engine_;
};

// What the three container tools share: the engine client and the session.
class ContainerTool : public Tool {
 public:
  // Arguments are taken by value and moved into the fields, so a caller that still needs its
  // pointer passes a copy. The three tools below inherit this constructor, default engine
  // included.
  ContainerTool(docker::ClientPtr client, SessionStatePtr session, Engine engine = DefaultEngine())
      : client_(std::move(client)), session_(std::move(session)), engine_(std::move(engine)) {}

 protected:
  // The engine functions take the client by reference, so this has to be non-null wherever it is
  // dereferenced for them.
  docker::ClientPtr client_;
  SessionStatePtr session_;
  Engine engine_;
};

class RunCommandTool : public ContainerTool {
 public:
  using ContainerTool::ContainerTool;
  std::string Name() const override { return "run_command"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class ExecInContainerTool : public ContainerTool {
 public:
  using ContainerTool::ContainerTool;
  std::string Name() const override { return "exec_in_container"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class StopContainerTool : public ContainerTool {
 public:
  using ContainerTool::ContainerTool;
  std::string Name() const override { return "stop_container"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

}  // namespace zolva::agent::tools

// The `agent` family: `agent accept-terms` and the hidden `agent dockerfile`
// group of build, optimize, upgrade and validate.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/files.h"
#include "base/result.h"
#include "cli/command.h"

namespace zolva::commands::agent {

std::unique_ptr<cli::Command> Agent();

// The persistent options of `agent dockerfile`.
struct dockerfileFlags {
  std::string logFile;
  bool noColor = false;
  std::string registry;  // --external-registry
  bool skipPreflight = false;
  std::string serverAddr;
};

std::unique_ptr<cli::Command> dockerfileGroup();

// Runs `session` beside the terminal panel when standard output is a
// terminal, else on the command's task. With the panel, the session's own
// error is the result, and Ctrl+C ends with a cancellation error.
using SessionFunc = std::function<Status(const Context&)>;
Status runWithTUI(cli::Command& cmd, const dockerfileFlags& flags, const SessionFunc& session);

// Writes the result Dockerfile: "-" to standard output, else beside the
// target and renamed over it (a new file 0600, an existing one keeps its mode).
// The name the program picks (the Dockerfile path with the suffix) is
// written under `picked`, the confinement of the folder it picks it in; a
// path the user named, as the user named it.
Status writeDockerfileOutput(cli::Command& cmd, const std::string& content, const std::string& output,
                             const std::string& dockerfilePath, const std::string& suffix,
                             const files::Confinement& picked);

}  // namespace zolva::commands::agent

// The root command `zolva`, its global flags and hooks, and the process-wide
// values they write.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "cli/command.h"

namespace zolva::commands {

// The five endpoint flags, each bound to its `platform.*` configuration key.
struct SaaSOptions {
  std::string API, Console, Audience, Issuer, Registry;
  void AddPersistentFlags(cli::Command& root);
};

// Values of the process that the root's flags and hooks write.
struct RootState {
  std::string ConfigPath;  // --config (else ZOLVA_CONFIG)
  bool ForceColor = false;
  int Verbosity = 0;
  bool ExperimentalRuby = false;  // ZOLVA_EXPERIMENTAL_LIBRARIES_RUBY == "true"
  SaaSOptions SaaS;
};
RootState& State();

// What the root's hooks need of the configuration, logging, styles and
// connection layers. Each layer installs its part at start; until then the
// root behaves as it would with an empty configuration and no logger.
struct RootSeams {
  // Initialises the configuration store from `path`; a non-fatal problem
  // comes back in `warning` (once per process).
  std::function<Status(const std::string& path, std::string* warning)> InitConfig;
  // `default.log-level` of the configuration.
  std::function<std::string()> ConfigLogLevel;
  // Puts a logger writing to `err` into the context (and makes it the default).
  std::function<Context(const Context&, printable::Writer err)> InstallLogger;
  // Records the command path for the session id.
  std::function<Context(const Context&, const std::string& path)> WithCommandPath;
  // Replaces the default HTTP client by a request-logging one.
  std::function<void(const Context&)> InstallHTTPLogging;
  // Logs "commandline flags" with alternating names and values.
  std::function<void(const Context&, const std::vector<std::string>& attrs)> LogFlags;
  // Sets the shared style renderer to the 16-colour profile.
  std::function<void()> ForceColor;
};
RootSeams& Seams();

// Builds the whole tree once.
std::unique_ptr<cli::Command> New();

// Initialises configuration once, under one lock (the credential helper
// calls it outside the tree); warnings go to `warnings` when given.
Status configInit(std::optional<printable::Writer> warnings);
// The sign-in engine's ambient providers and prompts; also for the
// credential helper, which builds no command tree.
void InstallSignIn();

// The initialisation hook: reads the configuration once. A failure aborts
// every command (code 3, "unable to init config") but those annotated for
// repair, which run with the failure printed as a warning.
void InitializeConfig(cli::Command& root, const cli::Args& args, printable::Writer err);

// Name and value of every flag of `cmd`, sensitive ones redacted.
std::vector<std::string> flagLogAttributes(cli::Command& cmd);

// Trims the text, trims each line and indents it by two spaces.
std::string indent(std::string_view text);

// The annotation that marks a flag whose value must never be logged.
inline constexpr char kSensitiveAnnotation[] = "zolva.sensitive";

}  // namespace zolva::commands

#include "commands/root.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>

#include "base/abort.h"
#include "base/gotext.h"
#include "base/printable.h"
#include "commands/agent/agent.h"
#include "commands/ambient_filesystem.h"
#include "commands/checks/checks.h"
#include "commands/config.h"
#include "commands/credhelper.h"
#include "commands/develop/develop_commands.h"
#include "commands/entitlements/entitlements.h"
#include "commands/families.h"
#include "commands/help/help.h"
#include "commands/images/images.h"
#include "commands/vms/vms.h"
#include "commands/options/options.h"
#include "commands/package_versions.h"
#include "commands/plans/plans.h"
#include "commands/policy/policy_gate.h"
#include "commands/reserved/reserved.h"
#include "commands/skills/skills.h"
#include "commands/update.h"
#include "commands/starter/starter.h"
#include "commands/version.h"
#include "frame/config.h"
#include "frame/endpoint_check.h"
#include "frame/endpoints.h"
#include "frame/impl.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "frame/output.h"
#include "platform/http/httplog.h"
#include "cmdkit/planrefusal.h"
#include "frame/redact.h"
#include "frame/style.h"
#include "frame/zolverr.h"
#include "oci/docker_config.h"
#include "signin/engine/implicit.h"

namespace zolva::commands {

RootState& State() {
  static RootState s;
  return s;
}

RootSeams& Seams() {
  static RootSeams s;
  return s;
}

void SaaSOptions::AddPersistentFlags(cli::Command& root) {
  auto& f = root.PersistentFlags();
  (void)config::BindFlag("platform.api",
                         &f.StringVar(&API, "api", "", endpoints::kDefaultAPI, "The url of the Zolvane platform API."));
  (void)config::BindFlag("platform.console", &f.StringVar(&Console, "console", "", endpoints::kDefaultConsole,
                                                          "The url of the Zolvane platform Console."));
  (void)config::BindFlag("platform.audience", &f.StringVar(&Audience, "audience", "", endpoints::kDefaultAudience,
                                                           "The Zolvane token audience to request."));
  (void)config::BindFlag("platform.issuer", &f.StringVar(&Issuer, "issuer", "", endpoints::kDefaultIssuer,
                                                         "The url of the Zolvane STS endpoint."));
  (void)config::BindFlag("platform.registry", &f.StringVar(&Registry, "registry", "", endpoints::kDefaultRegistry,
                                                           "The url of the Zolvane Registry endpoint."));
  (void)f.MarkHidden("registry");
}

Status configInit(std::optional<printable::Writer> warnings) {
  static std::mutex lock;
  std::lock_guard<std::mutex> held(lock);
  RootState& state = State();
  if (state.ConfigPath.empty()) {
    const char* env = std::getenv("ZOLVA_CONFIG");
    state.ConfigPath = env ? env : "";
  }
  if (!Seams().InitConfig) return OkStatus();
  std::string warning;
  ZOLVA_RETURN_IF_ERROR(Seams().InitConfig(state.ConfigPath, &warning));
  if (!warning.empty() && warnings) *warnings << style::Warn(warning) << "\n\n" << std::flush;
  return OkStatus();
}

std::vector<std::string> flagLogAttributes(cli::Command& cmd) {
  std::vector<std::string> attrs;
  cmd.Flags().VisitAll([&](cli::Flag& f) {
    attrs.push_back(f.name);
    attrs.push_back(f.annotations.count(kSensitiveAnnotation) ? "[REDACTED]"
                                                              : redact::FlagURLCredentials(f.value->String()));
  });
  return attrs;
}

std::string indent(std::string_view text) {
  auto lines = gotext::Split(gotext::TrimSpace(text), "\n");
  for (auto& line : lines) line = "  " + gotext::TrimSpace(line);
  return gotext::Join(lines, "\n");
}

namespace {

// The level from `default.log-level` and -v, when --log-level was not given.
// The setting takes the names --log-level takes; any other is refused by
// name before this (checkEndpoints).
void applyLogLevel(cli::Command& cmd) {
  if (cmd.Flags().Changed("log-level")) return;
  auto& level = loglevel::Threshold();
  std::string configured = Seams().ConfigLogLevel ? Seams().ConfigLogLevel() : "";
  if (Result<int> parsed = loglevel::Parse(configured); !configured.empty() && parsed.ok()) level = *parsed;
  if (cmd.Flags().Changed("v")) {
    int v = State().Verbosity;
    if (v > 3) level = loglevel::kDebug;
    else if (v > 0) level = loglevel::kInfo;
  }
}

// The commands that run while an endpoint the user gave cannot be used:
// they connect to nothing of the platform's (`config validate` checks its
// endpoints itself and dials none it refuses), and the config commands are
// how the user mends it.
bool mendsConfiguration(const cli::Command& cmd) {
  const cli::Command* top = &cmd;
  while (top->Parent() && top->Parent()->Parent()) top = top->Parent();
  if (!top->Parent()) return false;
  const std::string name = top->Name();
  return name == reserved::Config.Word() || name == "version" || name == "help" || name == "completion";
}

// A value the user gave is used as given or refused here, before the
// command or its family's hooks can act on it: no default stands in for
// it. Every setting (the endpoints among them), the variables and the
// command's own URL and port flags.
Status checkEndpoints(cli::Command& cmd) {
  std::vector<std::string> problems = config::SettingProblems();
  std::vector<std::string> flags = endpoints::FlagProblems(cmd);
  problems.insert(problems.end(), flags.begin(), flags.end());
  Error refused = endpoints::Refusal(problems);
  if (!refused) return OkStatus();
  if (!mendsConfiguration(cmd)) return refused;
  cmd.ErrOrStderr() << style::Warn(refused.Message()) << "\n\n" << std::flush;
  return OkStatus();
}

// Log lines asked for by flag reach standard error even when it is kept
// for the error's object: the user named them. Otherwise they are a
// person's reading like any notice, and a reserved stream drops them.
printable::Writer logWriter(cli::Command& cmd) {
  printable::Writer err = cmd.ErrOrStderr();
  const bool asked = cmd.Flags().Changed("log-level") || cmd.Flags().Changed("v");
  if (asked && printable::StderrReserved() && err.Descriptor() == STDERR_FILENO) return printable::ResultStderr();
  return err;
}

Status rootPersistentPreRun(cli::Command& cmd, const cli::Args&) {
  // A command's own format flag can ask for the same as the global one.
  if (output::ReservesStderr(output::FormatOf(cmd))) printable::ReserveStderr();
  ZOLVA_RETURN_IF_ERROR(checkEndpoints(cmd));
  ZOLVA_RETURN_IF_ERROR(output::CheckFormat(output::Global().Output));
  ZOLVA_RETURN_IF_ERROR(output::CheckPrintable(cmd));
  applyLogLevel(cmd);
  Context ctx = cmd.GetContext();
  if (Seams().InstallLogger) ctx = Seams().InstallLogger(ctx, logWriter(cmd));
  if (Seams().WithCommandPath) ctx = Seams().WithCommandPath(ctx, cmd.CommandPath());
  cmd.SetContext(ctx);
  if (Seams().InstallHTTPLogging) Seams().InstallHTTPLogging(ctx);
  if (Seams().LogFlags) Seams().LogFlags(ctx, flagLogAttributes(cmd));
  if (State().ForceColor && Seams().ForceColor) Seams().ForceColor();
  return OkStatus();
}

// A family built when a word first names it, so that a run builds only the
// families on its path. The stub's listing fields must be the family's own
// (the tree's tests compare them).
std::unique_ptr<cli::Command> deferred(const reserved::Usage& word, std::string short_help, bool hidden,
                                       std::function<std::unique_ptr<cli::Command>()> build) {
  auto stub = cli::Command::Deferred(std::string(word.Word()), std::move(short_help), std::move(build));
  stub->aliases = word.Aliases();
  stub->hidden = hidden;
  return stub;
}

// The root's children, in the order they are added.
void addChildren(cli::Command& root) {
  root.AddCommand(Placeholder(reserved::Actions, "Hardened GitHub Actions related commands."));
  root.AddCommand(deferred(reserved::NewUsage("agent"), "Agent-powered commands.", false, agent::Agent));
  root.AddCommand(deferred(reserved::Auth, "Auth related commands for the Zolvane platform.", false, Auth));
  root.AddCommand(deferred(reserved::Checks, "Inspect and manage a repository's Checks on the Zolvane sandbox plane.",
                           true, checks::Checks));
  root.AddCommand(deferred(reserved::Config, "Local config file commands for zolva.", false, Config));
  root.AddCommand(deferred(reserved::Develop,
                           "Open a resident development session for a repository or a local directory.", true,
                           develop::Develop));
  root.AddCommand(deferred(reserved::Entitlements, "Manage an organization's product entitlements (internal).", true,
                           entitlements::EntitlementsAdmin));
  root.AddCommand(deferred(reserved::Events, "Events related commands for the Zolvane platform.", false, Events));
  root.AddCommand(Placeholder(reserved::NewUsage("hollager"), "Manage hollager integrations."));
  root.AddCommand(deferred(reserved::Libraries, "Ecosystem library related commands.", false, Libraries));
  root.AddCommand(deferred(reserved::IAM, "IAM related commands for the Zolvane platform.", false, IAM));
  root.AddCommand(deferred(reserved::Images, "Images related commands for the Zolvane platform.", false, images::Images));
  root.AddCommand(deferred(reserved::Packages, "Interact with Zolvane packages", false, Packages));
  root.AddCommand(deferred(reserved::Plans, "Show your organization's plan, limits, and usage.", true, plans::Plans));
  root.AddCommand(deferred(reserved::Policy, "Manage policies.", false, policy::PolicyGate));
  root.AddCommand(deferred(reserved::Skills, "Skills registry related commands.", false, skills::Skills));
  root.AddCommand(deferred(reserved::NewUsage("starter", {"catalog-starter"}), "Manage catalog starter organizations",
                           false, starter::Starter));
  root.AddCommand(deferred(reserved::SelfUpdate, "Update zolva to the latest release.", false, Update));
  root.AddCommand(Placeholder(reserved::Uploads, "Encrypted upload related commands.", true));
  root.AddCommand(deferred(reserved::VMs, "Virtual machine related commands for the Zolvane platform.", true,
                           [] { return vms::VMs(); }));
  root.AddCommand(Version());
}

}  // namespace

void InstallSignIn() {
  signin::Install({{std::make_shared<ambient::FilesystemProvider>()}, promptToSavePreference});
}

namespace {

// The configuration, logging and style layers behind the root's seams.
void installSeams() {
  RootSeams& seams = Seams();
  seams.InitConfig = [](const std::string& path, std::string* warning) -> Status {
    config::InitResult r = config::Init(path);
    if (r.warning && warning) *warning = r.warning.Message();
    if (r.hard) return r.hard;
    return OkStatus();
  };
  seams.ConfigLogLevel = []() -> std::string {
    if (!config::Initialized()) return "";
    auto c = config::Decode();
    return c.ok() ? c->Default.LogLevel : "";
  };
  seams.InstallLogger = [](const Context& ctx, printable::Writer err) { return logging::InstallCommandLogger(ctx, err); };
  seams.LogFlags = [](const Context& ctx, const std::vector<std::string>& attrs) {
    std::vector<logging::Attr> list;
    for (size_t i = 0; i + 1 < attrs.size(); i += 2) list.push_back({attrs[i], logging::ValueOf(attrs[i + 1])});
    logging::FromContext(ctx).LogAttrs(ctx, loglevel::kInfo, "commandline flags", std::move(list));
  };
  seams.ForceColor = [] { style::SetColorProfile(style::Profile::ANSI); };
  seams.WithCommandPath = [](const Context& ctx, const std::string& path) { return WithCommandPath(ctx, path); };
  seams.InstallHTTPLogging = [](const Context& ctx) { httplog::InstallLoggingHTTPClient(ctx); };
  planrefusal::Install();
  InstallSignIn();
  // The program's own Docker credential helper asks the platform this run
  // was given, with the configuration file it read.
  oci::dockerconfig::SetHelperEnvironment(credhelper::kHelperSuffix, [] {
    std::vector<std::string> env;
    for (const auto& [name, value] : config::ChildEnvironment()) env.push_back(name + "=" + value);
    return env;
  });
  options::DefaultGroupSource() = []() -> std::string {
    if (!config::Initialized()) return "";
    auto c = config::Decode();
    return c.ok() ? c->Default.Group : "";
  };
  style::InstallErrorStyles();
}

}  // namespace

namespace {

// A configuration error that carries the code already gives its words
// after what was being done, so the code prints once ("[3] unable to init
// config: refusing ..."); its cause stays in the chain.
Error configInitError(const Error& err) {
  const auto* own = dynamic_cast<const zolverr::ZolvaError*>(err.node());
  if (own == nullptr || own->code() != zolverr::kCodeConfig)
    return zolverr::New(err, zolverr::kCodeConfig, "unable to init config");
  Error words = own->cause() ? WrapText(own->cause(), own->message() + ": " + own->cause().Message())
                             : NewError(own->message());
  return zolverr::New(std::move(words), zolverr::kCodeConfig, "unable to init config");
}

}  // namespace

void InitializeConfig(cli::Command& root, const cli::Args& args, printable::Writer err) {
  Status s = configInit(err);
  if (s.ok()) return;
  AbortWith(configInitError(s.error()));
}

std::unique_ptr<cli::Command> New() {
  installSeams();
  RootState& state = State();
  const char* ruby = std::getenv("ZOLVA_EXPERIMENTAL_LIBRARIES_RUBY");
  state.ExperimentalRuby = ruby && std::string_view(ruby) == "true";

  auto root = std::make_unique<cli::Command>("zolva", "Zolvane Control");
  root->silence_errors = true;
  root->silence_usage = true;
  root->run = [](cli::Command& c, const cli::Args&) -> Status {
    c.ErrOrStderr() << c.UsageString() << std::flush;
    return OkStatus();
  };
  root->persistent_pre_run = rootPersistentPreRun;
  root->SetHelpFunc(help::styledHelpFunc);
  static bool help = false;
  root->PersistentFlags().BoolVar(&help, "help", "h", false, "Help for zolva");

  addChildren(*root);

  auto& f = root->PersistentFlags();
  f.BoolVar(&state.ForceColor, "force-color", "", false, "Force color output even when stdout is not a TTY.");
  f.StringVar(&state.ConfigPath, "config", "", "",
              "A specific zolva config file. Uses ZOLVA_CONFIG environment variable if a file is not passed "
              "explicitly.");
  state.SaaS.AddPersistentFlags(*root);
  output::Global().AddPersistentFlags(*root);
  f.Var(loglevel::NewFlagValue(&loglevel::Threshold()), "log-level", "", "Set the log level (debug, info)");
  f.IntVar(&state.Verbosity, "v", "v", 0, "Set the log verbosity level.");
  (void)f.MarkHidden("v");
  return root;
}

}  // namespace zolva::commands

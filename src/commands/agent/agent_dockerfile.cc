// zolva agent dockerfile build|optimize|upgrade|validate: the preparation
// every command shares, the session beside the terminal panel, and what
// each writes and prints at the end.
#include <ostream>

#include "agent/client/client.h"
#include "agent/client/kinds.h"
#include "agent/client/preflight.h"
#include "agent/engine/podman.h"
#include "agent/panel/panel.h"
#include "agent/shared/progress.h"
#include "agent/tools/search_tools.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "commands/agent/agent.h"
#include "cmdkit/bundle_terms.h"
#include "commands/agent/agent_helpers.h"
#include "commands/options/options.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/endpoint_check.h"
#include "base/sanitize.h"
#include "signin/tokens/registry_keychain.h"
#include "signin/tokens/token_credentials.h"
#include "ui/markdown/markdown.h"
#include "ui/program.h"
#include "ui/style.h"

namespace zolva::commands::agent {

namespace {

namespace ac = ::zolva::agent::client;
namespace shared = ::zolva::agent::shared;
namespace tools = ::zolva::agent::tools;

// Selects the flags in kindCommand, and the session client, report names and output suffix in
// runCommand. A new kind needs a case in the switches of both.
enum class Kind { Build, Optimize, Upgrade, Validate };

// Flag targets of one subcommand, with one instance per command. kindCommand binds only the fields
// its kind uses, so the rest keep their defaults; for validate, output stays empty and buildArgs
// has no values.
struct commandOptions {
  std::string dockerfile;
  ::zolva::options::GroupOption group;
  // Empty means beside the Dockerfile with the kind's suffix, "-" means standard output, and
  // anything else is the path as the user typed it.
  std::string output;
  // Raw KEY=VALUE texts, split by parseBuildArgs only when the session is configured.
  std::vector<std::string> buildArgs;
  // build
  std::string tag;
  // resume is bound for build alone, while nonInteractive is bound for upgrade as well.
  bool resume = false, nonInteractive = false;
  ::zolva::agent::docker::DockerBuildFlags flags;
  // optimize
  std::vector<std::string> optimizers;
  // upgrade
  bool dryRun = false;
  // validate
  int level = 0;
};

// Neither path is made absolute, so relative ones are read against the working directory.
struct contextPaths {
  std::string context, dockerfile;
};

// An empty PATH argument counts as none. PATH "app" without -f gives "app" and "app/Dockerfile";
// no arguments at all give "." and "Dockerfile", as Clean drops the leading "./". A -f value is
// kept as typed and is relative to the working directory, not to the context.
contextPaths resolveContext(const cli::Args& args, const std::string& dockerfileFlag) {
  contextPaths p;
  p.context = !args.empty() && !args[0].empty() ? args[0] : ".";
  p.dockerfile = !dockerfileFlag.empty() ? dockerfileFlag : gopath::Clean(p.context + "/Dockerfile");
  return p;
}

// The folder whose links decide where the Dockerfile is read and its result
// written, wherever the command runs from: the build context, or the
// Dockerfile's own folder when -f names one outside it. A clone's
// Dockerfile.migrated -> ../victim/bashrc is refused by name from its
// parent, a sibling or a subfolder alike.
files::Confinement pickedIn(const contextPaths& p) {
  // Both paths are compared absolute and cleaned, so a ".." in either cannot make an outside file
  // look as if it were inside. With context "app", -f app/docker/Dockerfile is confined to "app",
  // while -f other/Dockerfile is confined to "other". If either path cannot be made absolute, the
  // Dockerfile's own folder is used.
  Result<std::string> context = files::AbsolutePath(p.context), dockerfile = files::AbsolutePath(p.dockerfile);
  if (context.ok() && dockerfile.ok() && files::WithinDirectory(gopath::Clean(*dockerfile), gopath::Clean(*context))) {
    return files::Confinement::Within(p.context);
  }
  return files::Confinement::Within(gopath::Dir(p.dockerfile));
}

// Returns nullopt, not an empty map, when no values were given. Each value is split at its first
// "=", so "A=b=c" sets A to "b=c"; a bare "A" sets it to an empty string, and a repeated key keeps
// its last value.
std::optional<std::map<std::string, std::string>> parseBuildArgs(const std::vector<std::string>& values) {
  if (values.empty()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& v : values) {
    size_t eq = v.find('=');
    if (eq == std::string::npos) out[v] = "";
    else out[v.substr(0, eq)] = v.substr(eq + 1);
  }
  return out;
}

// The --server-addr flag wins over the configured platform API address.
std::string serverAddress(const dockerfileFlags& f) {
  if (!f.serverAddr.empty()) return f.serverAddr;
  return config::Values().Platform.API;
}

// Decides the registry prefix the session pulls through, which runCommand stores as
// externalRegistry. An empty result means no external registry, and can come back even when
// --external-registry was given, if the check decides against it. The registry client may be null,
// which is the case when no group was resolved.
Result<std::string> preflightRegistryAccess(cli::Command& cmd, const dockerfileFlags& f,
                                            tools::RegistryClientPtr registry, const std::string& groupID,
                                            tokens::TokenSourcePtr source) {
  // Without the check, the flag's value is passed on as given, and the warning on standard error
  // is the only sign of it.
  if (f.skipPreflight) {
    cmd.ErrOrStderr() << "warning: registry access preflight skipped (--skip-preflight is set)\n";
    return f.registry;
  }
  std::string domain = resolveRegistryDomain();
  auto keychain = oci::NewMultiKeychain({tokens::NewZolvaneKeychain(source, domain), oci::DefaultKeychain()});
  ZOLVA_ASSIGN_OR_RETURN(bool useExternal, ac::CheckRegistryAccess(cmd.GetContext(), registry, domain, groupID,
                                                                   f.registry, keychain, cmd.ErrOrStderr()));
  return useExternal ? f.registry : std::string();
}

// Cleaned, or rendered by the Markdown renderer, which cleans every text.
style::Trusted renderReport(const dockerfileFlags& f, const std::string& text) {
  // Either switch is enough to turn rendering off, the command's --no-color or the program-wide
  // setting. The report then appears as Markdown source, with table pipes and asterisks in view.
  if (f.noColor || ui::NoColor()) return style::Trusted::Cleaned(text);
  return markdown::renderMarkdown(text);
}

// Produces Markdown because the text is both saved in the session folder and passed to
// renderReport. Three entries of which two passed give "**2 passed**, **1 failed** out of **3
// total** tests", followed by one table row per entry in their given order. An empty list gives a
// plain sentence instead of an empty table.
std::string generateTestSummary(const std::vector<ac::TestResult>& entries) {
  if (entries.empty()) return "No tests were executed.";
  int passed = 0;
  for (const auto& e : entries) passed += e.passed ? 1 : 0;
  int total = static_cast<int>(entries.size());
  std::string out = "## Test Summary\n\n";
  out += fmt::format("**{} passed**, **{} failed** out of **{} total** tests\n\n", passed, total - passed, total);
  out += "| Status | Test Name | Type | Error |\n|--------|-----------|------|-------|\n";
  for (const auto& e : entries) {
    out += fmt::format("| {} | {} | {} | {} |\n", e.passed ? "✓" : "✗", e.name, e.phase, e.error);
  }
  return out;
}

// Prints nothing when the session has no results to offer, which differs from an empty list: that
// one still prints the sentence saying no tests ran.
void printTestSummary(ac::Session& session, const dockerfileFlags& f, printable::Writer w) {
  auto entries = session.TestResults();
  if (!entries) return;
  std::string summary = generateTestSummary(*entries);
  // A failed write to the session folder is only a warning, since the summary can still be shown
  // and the command's result should not depend on it.
  if (Status s = session.WriteFile("test-summary.md", summary); !s.ok()) {
    w << "Warning: failed to write test-summary.md: " << style::KeepLines(s.error().Message()) << "\n";
  }
  w << renderReport(f, summary) << "\n";
}

// Goes to standard error, so that standard output carries only the Dockerfile or the validation
// report. A session without an ID prints nothing.
void printSessionInfo(cli::Command& cmd, ac::Session& session) {
  if (session.ID().empty()) return;
  cmd.ErrOrStderr() << "Session ID: " << session.ID() << "\n";
  cmd.ErrOrStderr() << "Session artifacts: " << session.Path() << "\n";
}

// The report of the session folder rendered, when there is one.
bool printReport(ac::Session& session, const dockerfileFlags& f, const std::string& name, printable::Writer w) {
  // A report that is missing, unreadable or empty is not an error. The false result lets the build
  // case fall back on the test summary; the other callers ignore it.
  auto text = session.ReadFile(name);
  if (!text.ok() || text->empty()) return false;
  w << renderReport(f, *text) << "\n";
  return true;
}

// Copies the result out of the session folder, where it is called "Dockerfile" plus the suffix
// whatever the input's name was. For -f docker/App.Dockerfile and ".migrated" it reads
// "Dockerfile.migrated" and by default writes "docker/App.Dockerfile.migrated".
Status writeResult(cli::Command& cmd, ac::Session& session, const commandOptions& o, const contextPaths& paths,
                   const std::string& suffix, const char* what) {
  auto text = session.ReadFile("Dockerfile" + suffix);
  // A session that left no result, or an empty one, ends in success with nothing written, so an
  // existing target is never replaced by empty content.
  if (!text.ok() || text->empty()) return OkStatus();
  const std::string& dockerfile = paths.dockerfile;
  ZOLVA_RETURN_IF_ERROR(writeDockerfileOutput(cmd, *text, o.output, dockerfile, suffix, pickedIn(paths)));
  if (o.output != "-") {
    // Repeats the rule by which writeDockerfileOutput picks its target. The two must change
    // together, or the message names a path that was not written.
    std::string target = o.output.empty() ? dockerfile + suffix : o.output;
    cmd.ErrOrStderr() << "\n" << what << " Dockerfile written to " << target << "\n";
  }
  return OkStatus();
}

// Carries one subcommand from preparation to its closing output. Up to the start of the session,
// the first error returns at once. After that, errors are held in run and ended instead, so that
// the session info, the reports and the closes still happen.
Status runCommand(cli::Command& cmd, const cli::Args& args, Kind kind, const dockerfileFlags& f, commandOptions& o) {
  const Context& ctx = cmd.GetContext();
  // Checked first, for validate too, so that a failing engine check stops the command before the
  // Dockerfile is read or platform clients are opened.
  ZOLVA_RETURN_IF_ERROR(::zolva::agent::docker::CheckEngine(ctx));
  std::string addr = serverAddress(f);
  contextPaths paths = resolveContext(args, o.dockerfile);
  // Read before the platform clients are opened, so a wrong path fails early. The size is bounded,
  // and the confinement is the same one writeResult later uses for a target it names itself.
  auto content = files::ReadBounded(paths.dockerfile, files::kMaxDocumentFileBytes, pickedIn(paths));
  if (!content.ok()) {
    return Wrapf(content.error(), "failed to read Dockerfile {}", gotext::Quote(paths.dockerfile));
  }
  auto source = tokens::NewCommandTokenSource(cmd, "");
  ZOLVA_ASSIGN_OR_RETURN(auto bundle, newPlatformClients(cmd, source));
  // Completes the option before its Parent is read in the next step.
  o.group.Complete(cmd);
  // Passes an empty question and false, where accept-terms passes a question and true. An empty
  // group ID is a valid outcome here and is handled below.
  ZOLVA_ASSIGN_OR_RETURN(std::string groupID, resolveAgentGroup(cmd, bundle, o.group.Parent, "", false));
  tools::RegistryClientPtr registry;
  // Without a group the client stays null, and both the preflight and the session configuration
  // receive that null.
  if (!groupID.empty()) registry = tools::NewRegistryClient(bundle->Connection(), bundle->Registry());
  // Has to run before the configuration is filled, as its answer becomes externalRegistry.
  ZOLVA_ASSIGN_OR_RETURN(std::string external, preflightRegistryAccess(cmd, f, registry, groupID, source));
  std::shared_ptr<legalterms::TermsClient> termsClient = legalterms::BundleTermsClient(bundle);

  ac::SessionConfig cfg;
  cfg.serverAddr = addr;
  cfg.credential = tokens::NewTokenSourceCredentials(source);
  cfg.registryClient = registry;
  cfg.dockerfile = *content;
  cfg.contextRoot = paths.context;
  cfg.groupID = groupID;
  cfg.registryDomain = resolveRegistryDomain();
  cfg.externalRegistry = external;
  // Validate has no --build-arg flag, so its configuration leaves buildArgs untouched.
  if (kind != Kind::Validate) cfg.buildArgs = parseBuildArgs(o.buildArgs);

  // Starts out as an error, so a kind without a case below ends at the ok() check instead of going
  // on with no client.
  Result<ac::Assembled> assembled = NewError("unknown session kind");
  switch (kind) {
    case Kind::Build: {
      ac::BuildOptions b;
      b.tag = o.tag;
      b.resume = o.resume;
      b.nonInteractive = o.nonInteractive;
      b.flags = o.flags;
      assembled = ac::NewBuildClient(cfg, b);
      break;
    }
    case Kind::Optimize: assembled = ac::NewOptimizeClient(cfg, o.optimizers); break;
    case Kind::Upgrade: assembled = ac::NewUpgradeClient(cfg, o.dryRun, o.nonInteractive, nullptr); break;
    case Kind::Validate: assembled = ac::NewValidateClient(cfg, o.level); break;
  }
  if (!assembled.ok()) return assembled.error();
  // Only the client is moved out. The start request stays in assembled, which must live until
  // startSession has used it. Since client is declared before session, it is also destroyed after
  // it.
  std::unique_ptr<ac::Client> client = std::move(assembled->client);
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<ac::Session> session,
                         startSession(cmd, *client, *termsClient, *assembled->start));

  // The function captures locals by reference and may run beside the panel, so it must have ended
  // by the time runWithTUI returns.
  Status run = runWithTUI(cmd, f, [&](const Context& c) -> Status {
    Status s = session->Run(c);
    // Success() is asked as well because a run can end without an error and still not have
    // succeeded. The Complete event is sent only if a progress sink is present.
    if (kind == Kind::Build && s.ok() && session->Success()) {
      if (auto sink = shared::CurrentProgressSink()) {
        shared::ProgressEvent ev;
        ev.Type = shared::EventType::Complete;
        ev.Success = true;
        sink->SendEvent(ev);
      }
    }
    // This report is the command's actual product, so it goes to standard output, and only after a
    // run without error. The reports of the other kinds go to standard error.
    if (kind == Kind::Validate && s.ok()) printReport(*session, f, "validation-report.md", cmd.OutOrStdout());
    return s;
  });
  // Printed whether or not the run failed, so the user can find the artifacts of a failed session
  // too.
  printSessionInfo(cmd, *session);
  Status ended = OkStatus();
  switch (kind) {
    case Kind::Build:
      // A build shows its report or, failing that, the test summary, but not both. This comes
      // before the check of run, so a failed build still shows what there is.
      if (!printReport(*session, f, "build-report.md", cmd.ErrOrStderr())) {
        printTestSummary(*session, f, cmd.ErrOrStderr());
      }
      // A failed run becomes the command's result and no Dockerfile is written; the break still
      // leads to the closes at the end.
      if (!run.ok()) {
        ended = run;
        break;
      }
      ended = writeResult(cmd, *session, o, paths, ".migrated", "Migrated");
      break;
    case Kind::Optimize:
    case Kind::Upgrade: {
      printTestSummary(*session, f, cmd.ErrOrStderr());
      if (!run.ok()) {
        ended = run;
        break;
      }
      // The two kinds share this case and differ only in the suffix, the word in the message and
      // the report's file name.
      bool optimize = kind == Kind::Optimize;
      ended = writeResult(cmd, *session, o, paths, optimize ? ".optimized" : ".upgraded",
                          optimize ? "Optimized" : "Upgraded");
      // The report is printed only if writing went well, so a write error is not followed by a
      // report. Having no result to write also counts as going well.
      if (ended.ok()) {
        printReport(*session, f, optimize ? "optimization-report.md" : "upgrade-report.md", cmd.ErrOrStderr());
      }
      break;
    }
    case Kind::Validate:
      printTestSummary(*session, f, cmd.ErrOrStderr());
      // There is no Dockerfile to write, so the status of the run is the result.
      ended = run;
      break;
  }
  (void)session->Close();
  (void)client->Close();
  // Each path after the session has started arrives here, so both closes have run, session first
  // and client second. Their own results are dropped in favour of the run's or the write's.
  return ended;
}

// Not for build, where addBuildFlags registers the same flag itself; calling both on one command
// would register it twice.
void addDockerfileFlag(cli::Command& cmd, commandOptions& o) {
  cmd.LocalFlags().StringVar(&o.dockerfile, "dockerfile", "f", "", "Path to the Dockerfile (default \"<PATH>/Dockerfile\")");
}

void addGroupFlags(cli::Command& cmd, commandOptions& o) {
  o.group.AddFlags(cmd, "Name or UIDP of the group the agent works for.");
}

// The word in what fills the help text, such as "migrated". Validate does not get this flag, as it
// writes no Dockerfile.
void addOutputFlag(cli::Command& cmd, commandOptions& o, const std::string& what) {
  cmd.LocalFlags().StringVar(&o.output, "output", "o", "", "Output path for " + what + " Dockerfile (use '-' for stdout)");
}

// Registers the options that build shares with docker build. Most land in o.flags, but the
// Dockerfile, tag and build arguments go to o itself because runCommand reads them there. The
// shorthands f, t, q, m and c are taken here and o by the output flag, so a new one must differ
// from these.
void addBuildFlags(cli::Command& cmd, commandOptions& o) {
  auto& f = cmd.LocalFlags();
  auto& d = o.flags;
  std::vector<std::string> names;
  // Only notes the name, since the call in its argument has already registered the flag. A flag
  // registered without add would work but miss the annotation set at the end.
  auto add = [&](cli::Flag& flag) { names.push_back(flag.name); };
  add(f.StringVar(&o.dockerfile, "dockerfile", "f", "", "Path to the Dockerfile (default \"<PATH>/Dockerfile\")"));
  add(f.StringVar(&o.tag, "tag", "t", "", "Image tag for build testing"));
  add(f.StringArrayVar(&o.buildArgs, "build-arg", "", {}, "Build arguments (key=value)"));
  add(f.StringVar(&d.Target, "target", "", "", "Set the target build stage to build"));
  add(f.BoolVar(&d.NoCache, "no-cache", "", false, "Do not use cache when building the image"));
  add(f.BoolVar(&d.Pull, "pull", "", false, "Always attempt to pull a newer version of the image"));
  add(f.StringVar(&d.Platform, "platform", "", "", "Set target platform for build"));
  add(f.StringVar(&d.Progress, "progress", "", "", "Set type of progress output (auto, plain, tty)"));
  add(f.BoolVar(&d.Quiet, "quiet", "q", false, "Suppress the build output and print image ID on success"));
  add(f.StringArrayVar(&d.Secrets, "secret", "", {}, "Secret to expose to the build"));
  add(f.StringArrayVar(&d.SSH, "ssh", "", {}, "SSH agent socket or keys to expose to the build"));
  add(f.StringArrayVar(&d.CacheFrom, "cache-from", "", {}, "Images to consider as cache sources"));
  add(f.StringArrayVar(&d.CacheTo, "cache-to", "", {}, "Cache export destinations"));
  add(f.StringArrayVar(&d.Labels, "label", "", {}, "Set metadata for an image"));
  add(f.StringVar(&d.Network, "network", "", "", "Set the networking mode for the RUN instructions"));
  add(f.StringArrayVar(&d.AddHost, "add-host", "", {}, "Add a custom host-to-IP mapping (host:ip)"));
  add(f.BoolVar(&d.Compress, "compress", "", false, "Compress the build context using gzip"));
  add(f.BoolVar(&d.ForceRM, "force-rm", "", false, "Always remove intermediate containers"));
  // The one switch here that is on by default, as in docker build, so turning it off takes
  // --rm=false.
  add(f.BoolVar(&d.RM, "rm", "", true, "Remove intermediate containers after a successful build"));
  add(f.StringVar(&d.Memory, "memory", "m", "", "Memory limit"));
  add(f.StringVar(&d.MemorySwap, "memory-swap", "", "", "Swap limit equal to memory plus swap"));
  add(f.StringVar(&d.CPUSetCPUs, "cpuset-cpus", "", "", "CPUs in which to allow execution (0-3, 0,1)"));
  add(f.StringVar(&d.CPUSetMems, "cpuset-mems", "", "", "MEMs in which to allow execution (0-3, 0,1)"));
  add(f.Int64Var(&d.CPUPeriod, "cpu-period", "", 0, "Limit the CPU CFS (Completely Fair Scheduler) period"));
  add(f.Int64Var(&d.CPUQuota, "cpu-quota", "", 0, "Limit the CPU CFS (Completely Fair Scheduler) quota"));
  add(f.Int64Var(&d.CPUShares, "cpu-shares", "c", 0, "CPU shares (relative weight)"));
  add(f.StringVar(&d.ShmSize, "shm-size", "", "", "Size of /dev/shm"));
  add(f.BoolVar(&d.Squash, "squash", "", false, "Squash newly built layers into a single new layer"));
  add(f.StringArrayVar(&d.SecurityOpt, "security-opt", "", {}, "Security options"));
  add(f.StringArrayVar(&d.Ulimit, "ulimit", "", {}, "Ulimit options"));
  add(f.StringVar(&d.IIDFile, "iidfile", "", "", "Write the image ID to the file"));
  // Runs after the registrations because annotations are attached by flag name. The names were
  // taken from registered flags, so the result is dropped. The flags kindCommand adds itself, such
  // as --resume, stay outside this group.
  for (const auto& n : names) (void)f.SetAnnotation(n, "group", {"docker-build"});
}

// Builds one subcommand. The flags struct is the same for all four, as the parent's persistent
// options write into it, while the commandOptions made here belong to this command alone.
std::unique_ptr<cli::Command> kindCommand(Kind kind, std::shared_ptr<dockerfileFlags> flags, std::string use,
                                          std::string short_help, std::string long_help, std::string example) {
  auto o = std::make_shared<commandOptions>();
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(short_help));
  cmd->long_help = std::move(long_help);
  cmd->example = std::move(example);
  cmd->args = argrules::MaximumNArgs(1);
  // Holds both structs by shared_ptr, because parsing fills them after this function has returned
  // and runCommand reads them later still. Binding a flag to a local instead would leave it
  // pointing at a dead object.
  cmd->run = [kind, flags, o](cli::Command& c, const cli::Args& args) -> Status {
    return runCommand(c, args, kind, *flags, *o);
  };
  auto& f = cmd->LocalFlags();
  switch (kind) {
    case Kind::Build:
      f.BoolVar(&o->resume, "resume", "", false, "Resume a previous migration");
      f.BoolVar(&o->nonInteractive, "non-interactive", "", false, "Run without user prompts");
      addGroupFlags(*cmd, *o);
      addOutputFlag(*cmd, *o, "migrated");
      // Brings its own --dockerfile and --build-arg, which is why this case adds neither, unlike
      // optimize and upgrade.
      addBuildFlags(*cmd, *o);
      break;
    case Kind::Optimize:
      addDockerfileFlag(*cmd, *o);
      // One value may list several names, so "--optimizers size,security" gives two entries. An
      // empty list is passed on to the client as it is.
      f.StringSliceVar(&o->optimizers, "optimizers", "", {}, "Specific optimizers to run");
      f.StringArrayVar(&o->buildArgs, "build-arg", "", {},
                       "Build arguments (key=value); applied when building the Dockerfile to verify optimizations");
      addGroupFlags(*cmd, *o);
      addOutputFlag(*cmd, *o, "optimized");
      break;
    case Kind::Upgrade:
      addDockerfileFlag(*cmd, *o);
      f.BoolVar(&o->dryRun, "dry-run", "", false, "Show upgrade plan without applying");
      f.BoolVar(&o->nonInteractive, "non-interactive", "", false, "Run without user prompts");
      f.StringArrayVar(&o->buildArgs, "build-arg", "", {},
                       "Build arguments (key=value); applied when building the Dockerfile to verify the upgrade");
      addGroupFlags(*cmd, *o);
      addOutputFlag(*cmd, *o, "upgraded");
      break;
    case Kind::Validate:
      addDockerfileFlag(*cmd, *o);
      // Limits the level to 0 or 1 at the flag, so runCommand can hand it to the client without a
      // check of its own.
      cli::InRange(f.IntVar(&o->level, "level", "", 0, "Validation level (0=standard, 1=strict)"), 0, 1);
      addGroupFlags(*cmd, *o);
      break;
  }
  return cmd;
}

}  // namespace

Status writeDockerfileOutput(cli::Command& cmd, const std::string& content, const std::string& output,
                             const std::string& dockerfilePath, const std::string& suffix,
                             const files::Confinement& picked) {
  if (output == "-") {
    // The Dockerfile itself, asked for on standard output: its own bytes.
    printable::DataStream(cmd.OutOrStdout()) << content << std::flush;
    return OkStatus();
  }
  // For "app/Dockerfile" and ".optimized" with no output given, this is
  // "app/Dockerfile.optimized". A given output is used unchanged, with no suffix added.
  std::string target = output.empty() ? dockerfilePath + suffix : output;
  // Beside and renamed: the target may be the very Dockerfile the session
  // read. The name picked beside it follows a link only while it stays in
  // the folder it was picked in.
  Status s = files::WriteFileAtomic(target, content, 0600,
                                    output.empty() ? picked : files::Confinement::OfNamed(target));
  if (!s.ok()) return Wrapf(s.error(), "failed to write output to {}", gotext::Quote(target));
  return OkStatus();
}

// Builds the parent command and its four subcommands around one set of persistent options. The
// local shared_ptr ends with this function; the copies held in the subcommands' run functions keep
// the struct alive for the bound flags.
std::unique_ptr<cli::Command> dockerfileGroup() {
  auto flags = std::make_shared<dockerfileFlags>();
  auto cmd = std::make_unique<cli::Command>("dockerfile", "AI-powered Dockerfile migration and optimization.");
  cmd->hidden = true;
  cmd->long_help =
      "Dockerfile provides AI-powered Dockerfile migration commands.\n\nCommands:\n"
      "  build      Migrate a Dockerfile to use vorlen-base\n"
      "  optimize   Optimize an existing vorlen-based Dockerfile\n"
      "  upgrade    Upgrade package versions in a Dockerfile\n"
      "  validate   Validate a migrated Dockerfile";
  // Set on the parent but read by the subcommands, so they are persistent flags, not local ones.
  auto& p = cmd->PersistentFlags();
  p.StringVar(&flags->logFile, "log-file", "", "", "Write the session's progress log to this file");
  p.BoolVar(&flags->noColor, "no-color", "", false, "Print reports without colour");
  p.StringVar(&flags->registry, "external-registry", "", "",
              "Registry prefix to pull images through (for example registry.example.com/zolvane-remote)");
  p.BoolVar(&flags->skipPreflight, "skip-preflight", "", false, "Skip the registry access check");
  // Left empty, serverAddress falls back on the configured platform API address. The flag is
  // hidden from help but still accepted.
  p.StringVar(&flags->serverAddr, "server-addr", "", "", "Address of the agent service");
  endpoints::MarkURL(p, "server-addr");
  (void)p.MarkHidden("server-addr");

  // The help texts here and below repeat facts set in runCommand, such as the ".migrated" suffix
  // and the default path. When one of those changes, the text has to follow.
  cmd->AddCommand(kindCommand(
      Kind::Build, flags, "build [PATH]", "Migrate a Dockerfile to use vorlen-base.",
      "Migrate an existing Dockerfile to use Zolvane vorlen-base images.\n\n"
      "This command uses an AI agent to analyze your Dockerfile and produce a migrated\n"
      "version that replaces upstream base images with their Zolvane equivalents.\n"
      "The agent iteratively builds and tests the migrated Dockerfile to ensure it works.\n\n"
      "Like docker build, the optional PATH argument is the build context (default \".\")\n"
      "that COPY/ADD sources resolve against. -f names the Dockerfile (default\n"
      "\"<PATH>/Dockerfile\"), which may live outside the context. Pass the same PATH as\n"
      "to docker build when the Dockerfile sits in a subdirectory.\n\n"
      "By default, the migrated Dockerfile is written to <input>.migrated. Use --output\n"
      "to specify a different path, or --output=- to write to stdout.",
      "# Migrate the default Dockerfile in the current directory\nzolva agent dockerfile build\n\n"
      "# Migrate a specific Dockerfile with build testing\n"
      "zolva agent dockerfile build -f path/to/Dockerfile -t myimage:test\n\n"
      "# Migrate a Dockerfile in a subdirectory against the project root as context\n"
      "zolva agent dockerfile build -f src/main/docker/Dockerfile .\n\n"
      "# Migrate non-interactively and write to stdout\n"
      "zolva agent dockerfile build -f Dockerfile --non-interactive -o -\n\n"
      "# Resume a previous migration session\nzolva agent dockerfile build -f Dockerfile --resume"));
  // The report goes to standard error as the text says, so that --output=- leaves nothing but the
  // Dockerfile on standard output.
  cmd->AddCommand(kindCommand(
      Kind::Optimize, flags, "optimize [PATH]", "Optimize an existing vorlen-based Dockerfile.",
      "Optimize an existing vorlen-based Dockerfile for size, security, and best practices.\n\n"
      "This command analyzes a Dockerfile that already uses Zolvane images and suggests\n"
      "optimizations such as reducing layers, removing unnecessary packages, and improving\n"
      "multi-stage build patterns. An optimization report is printed to stderr.\n\n"
      "By default, the optimized Dockerfile is written to <input>.optimized. Use --output\n"
      "to specify a different path, or --output=- to write to stdout.",
      "# Optimize the default Dockerfile\nzolva agent dockerfile optimize\n\n"
      "# Optimize with specific optimizers\nzolva agent dockerfile optimize -f Dockerfile --optimizers size,security\n\n"
      "# Write the optimized Dockerfile to a specific path\n"
      "zolva agent dockerfile optimize -f Dockerfile -o Dockerfile.new"));
  cmd->AddCommand(kindCommand(
      Kind::Upgrade, flags, "upgrade [PATH]", "Upgrade package versions in a Dockerfile.",
      "Upgrade package versions in a Dockerfile to their latest available versions.\n\n"
      "This command analyzes a Dockerfile and identifies packages that have newer versions\n"
      "available in the Zolvane package repository. It then updates the Dockerfile with\n"
      "the latest versions. An upgrade report is printed to stderr.\n\n"
      "Use --dry-run to preview what would be upgraded without making changes.\n\n"
      "By default, the upgraded Dockerfile is written to <input>.upgraded. Use --output\n"
      "to specify a different path, or --output=- to write to stdout.",
      "# Upgrade packages in the default Dockerfile\nzolva agent dockerfile upgrade\n\n"
      "# Preview upgrades without applying\nzolva agent dockerfile upgrade -f Dockerfile --dry-run\n\n"
      "# Upgrade non-interactively and write to stdout\n"
      "zolva agent dockerfile upgrade -f Dockerfile --non-interactive -o -"));
  // Has neither --output nor --build-arg, and standard output carries the report. The two levels
  // named in the text are the range kindCommand sets on --level.
  cmd->AddCommand(kindCommand(
      Kind::Validate, flags, "validate [PATH]", "Validate a migrated Dockerfile.",
      "Validate a migrated Dockerfile for correctness and best practices.\n\n"
      "This command checks a Dockerfile that has been migrated to use Zolvane images,\n"
      "verifying that packages exist, base images are valid, and the Dockerfile follows\n"
      "recommended patterns. A validation report is printed to stdout.\n\n"
      "Use --level to control validation strictness: 0 for standard checks, 1 for strict\n"
      "checks that enforce additional best practices.",
      "# Validate the default Dockerfile\nzolva agent dockerfile validate\n\n"
      "# Validate with strict checks\nzolva agent dockerfile validate -f Dockerfile --level 1\n\n"
      "# Validate a migrated Dockerfile\nzolva agent dockerfile validate -f Dockerfile.migrated"));
  return cmd;
}

}  // namespace zolva::commands::agent

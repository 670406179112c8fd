// zolva libraries verify: how much of each input Zolvane built from source,
// as one report. The engine analyses each input; this command chooses the
// organization for registry credentials, checks the Sigstore trusted root,
// builds the shared client, verifier and credential chain once, runs the
// inputs (several in parallel), and prints the logs and the report.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/interrupted.h"
#include "base/taskgroup.h"
#include "commands/libraries/libraries.h"
#include "commands/libraries/libraries_registry_auth.h"
#include "frame/config.h"
#include "frame/endpoint_check.h"
#include "frame/endpoints.h"
#include "frame/interactive.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "libraries/ecosystems/client.h"
#include "libraries/report/formatter.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/python_env.h"
#include "libraries/verify/settings.h"
#include "signin/tokens/credential_provider.h"
#include "sigstore/verify.h"

namespace zolva::commands::libraries {

namespace {

// Serves both as the default of --concurrency and as the fallback when that value is 0, so the two
// cannot drift apart.
constexpr int kDefaultWorkers = 16;
constexpr char kOrgPrompt[] = "Which organization would you like to use for verification?";

// Flag parsing fills one shared instance, and pre_run copies it into the implementation. When
// Verify later fills in parent, it changes only that copy.
struct verifyOptions {
  std::string format = "text";
  bool noColor = false;
  bool detailed = false;
  std::string ecosystemsURL;
  std::string parent;
  bool verbose = false;
  int concurrency = 0;
  bool outputAttestations = false;
  std::string outputDir = ".";
};

// What one task of a multi-input run leaves behind.
struct pathOutcome {
  // Can hold an error and a result at once: an input that failed part-way is counted as a failure
  // and still appears in the report.
  analyzer::Analysis analysis;
  // The task's log, held back so that the main thread can print the logs in input order rather
  // than in order of completion.
  std::string output;
  // Set as the task's last step. A slot still false after the wait belongs to an input whose task
  // never ran, which would otherwise look like an analysis without an error.
  bool ran = false;
};

// The settings are read once, on first use, and the reference stays valid for the rest of the
// process. The help text, the flag description and the client's fallback URL share this value.
const std::string& registryURL() {
  static const std::string url = analyzer::DefaultVerifySettings().registry_url;
  return url;
}

std::string longHelp() {
  const std::string& r = registryURL();
  return fmt::format(
      "Verify analyzes artifacts (directories, archives and packages) and tells how much of them was built from "
      "source by Zolvane, based on SBOM data, signatures and inspection of the artifacts.\n\n"
      "One or more paths can be given in one command.\n\n"
      "Container images are accepted as registry references (for example {}/public/maven:latest), local "
      "single-part images (redis:latest, nginx:alpine), Docker archives (docker-archive:/path/to/image.tar) and "
      "local images with prefixes (localhost/myapp:latest).\n\n"
      "npm, pnpm and Yarn Classic caches are detected by their structure, in container images and in local "
      "directories.\n\n"
      "A JavaScript lockfile (package-lock.json, npm-shrinkwrap.json, pnpm-lock.yaml, yarn.lock, bun.lock) is "
      "reported by which of its registry entries carry a digest covered by a Zolvane attestation, from the "
      "integrity hashes the lockfile records; nothing is installed and no package cache is needed.\n\n"
      "An entry counts as verified only when the attested digest is bound to the bytes the entry permits. A lone "
      "integrity hash binds; several hashes do not, unless the resolved URL names the same package on Zolvane's "
      "built route ({}/javascript/). The upstream proxy route does not bind.\n\n"
      "A lockfile rewritten by `libraries update-hashes` in its default append mode keeps the registry's hash "
      "beside Zolvane's, so its entries verify only while the resolved URL points at the built route; "
      "`libraries update-hashes --replace` records a single Zolvane hash per entry, which binds wherever the entry "
      "resolves from.\n\n"
      "No downloaded bytes are examined: platform, optional dependencies, overrides and registry configuration "
      "still affect what a package manager selects, and entries without a usable digest (linked and Git "
      "dependencies, Yarn Berry checksums that are not SRI) are reported at zero coverage.\n\n"
      "Entries the registry could not answer for (an outage, rejected credentials) are reported as unchecked "
      "rather than unverified, after retries.\n\n"
      "The report is informational: coverage does not decide the exit status, which fails only when an input "
      "could not be analyzed. Per-entry results come with \"-o json --detailed\".\n\n"
      "Remediated Java artifacts, whose versions carry a \"-0.zvr.<rev>\" suffix (for example 3.5.0-0.zvr.2), "
      "are resolved from the java-remediated repository, other Java artifacts from the java repository.\n\n"
      "With --output-attestations the available SBOMs and attestations are saved under each verified artifact's "
      "repository path in --output-dir; unsupported inputs produce no companion files.",
      std::string(endpoints::kDefaultRegistry).substr(8), r);
}

std::string examples() {
  const std::string image = std::string(endpoints::kDefaultRegistry).substr(8) + "/public/maven:latest";
  return "  # Analyze a local JAR file\n"
         "  zolva libraries verify myapp.jar\n\n"
         "  # Analyze multiple files\n"
         "  zolva libraries verify build/libs/*.jar build/libs/*.war\n\n"
         "  # Analyze a local Python virtual environment\n"
         "  zolva libraries verify ./venv/\n\n"
         "  # Analyze with JSON output\n"
         "  zolva libraries verify -o json build/libs/*.jar\n\n"
         "  # Download available SBOMs and attestations alongside verification\n"
         "  zolva libraries verify commons-lang3-3.17.0.jar --output-attestations --output-dir ./attestations\n\n"
         "  # Analyze container images\n"
         "  zolva libraries verify " + image + "\n\n"
         "  # Analyze remote artifact\n"
         "  zolva libraries verify remote:repo1.maven.org/maven2/org/apache/commons/commons-lang3/3.12.0/"
         "commons-lang3-3.12.0.jar\n\n"
         "  # Verify a lockfile without installing anything\n"
         "  zolva libraries verify package-lock.json\n"
         "  zolva libraries verify pnpm-lock.yaml\n\n"
         "  # Per-entry results for machine consumption\n"
         "  zolva libraries verify package-lock.json -o json --detailed\n\n"
         "  # Verify npm cache (auto-detected by _cacache/index-v5/ structure)\n"
         "  zolva libraries verify \"$(npm config get cache)\"\n\n"
         "  # Verify pnpm store (auto-detected; supports pnpm 10+ index dirs and the\n"
         "  # pnpm 11 SQLite index, and the versioned path reported by newer pnpm)\n"
         "  zolva libraries verify \"$(pnpm store path)\"\n\n"
         "  # Verify Yarn Classic (v1.x) cache\n"
         "  zolva libraries verify yarn:\n"
         "  zolva libraries verify yarn:~/Library/Caches/Yarn/v6";
}

// Credentials that need no organization: the token variable or a token file.
bool hasExplicitVerifyAuth() {
  // A variable that is set but holds only whitespace does not count, so the search goes on to the
  // token file.
  if (const char* env = std::getenv(credentials::kAuthTokenEnv); env && !gotext::TrimSpace(env).empty()) return true;
  auto path = credentials::GetDefaultTokenFilePath();
  return path.ok() && credentials::TokenFileHasContent(*path);
}

// The error's text and, where a person reads the report, what to do about
// it after an empty line: each said once.
std::string shownWithGuidance(const Error& err, bool people, bool verbose) {
  // The message is sanitized before the guidance is added, so the line breaks that separate the
  // two are not subject to that step.
  std::string text = style::Sanitize(err.Message());
  const std::string guidance = people ? errorGuidance(err, verbose) : "";
  // Trims newlines at both ends of the guidance, so that exactly one empty line separates it from
  // the message. For "\nRun login\n", from is 1 and to is 9, and substr(1, 9) gives "Run login".
  // Empty guidance, or guidance of newlines only, leaves from at npos and adds nothing.
  const size_t from = guidance.find_first_not_of('\n'), to = guidance.find_last_not_of('\n');
  if (from != std::string::npos) text += "\n\n" + guidance.substr(from, to + 1 - from);
  return text;
}

// The analysis log onto `out`, cleaned as every text bound for a terminal.
Status flushClean(analyzer::Analyzer& engine, const printable::Writer& out) {
  // The engine writes into memory first, because KeepLines needs the whole text before anything
  // reaches the terminal.
  std::ostringstream log;
  (void)engine.FlushAnalysis(log);
  // The flush comes before the stream is tested, so a write that fails only when buffered data is
  // pushed out is still reported.
  out << style::KeepLines(log.str()) << std::flush;
  if (!out) return NewError("writing the analysis log failed");
  return OkStatus();
}

// An interrupt cancels every analysis in flight: what they left is no
// report, and the command fails saying so.
Error interrupted(const Context& ctx) {
  // Returns an empty Error while the context is live, so callers can write "if (Error stop =
  // interrupted(ctx)) return stop;".
  return ctx.Done() ? WrapInterruption(ctx.Err(), "verification interrupted") : Error();
}

// The error as the entry point prints it: paths and archive or server text
// in it cleaned of control characters, what to do about it after it where
// a person reads the report, its chain kept for tests of kind.
Error shownError(const Error& err, bool people, bool verbose) {
  // When sanitizing and guidance change nothing, the original error goes back unwrapped. Otherwise
  // WrapText swaps the visible text only.
  const std::string shown = shownWithGuidance(err, people, verbose);
  return shown == err.Message() ? err : WrapText(err, shown);
}

// Carries one run of the command. Verify settles the URL and the organization, runVerify builds
// the shared client, verifier, formatter and progress callback, and then runSingle or runMultiple
// does the analysis. Everything the parallel tasks read is assigned before the first of them
// starts and is left alone until they finish, which is why only warnings and progress messages
// take a lock.
class librariesVerifyImpl {
 public:
  librariesVerifyImpl(Impl impl, verifyOptions opts) : in_(std::move(impl)), opts_(std::move(opts)) {}

  Status Verify(const Context& ctx, const std::vector<std::string>& inputs);

 private:
  Status runVerify(const Context& ctx, const std::vector<std::string>& inputs);
  Status runSingle(const Context& ctx, const std::string& input);
  Status runMultiple(const Context& ctx, const std::vector<std::string>& inputs);
  std::vector<analyzer::AnalyzerOption> analyzerOptions(bool single) const;
  // Where analysis logs go: the report's stream for text, the error stream
  // when a machine reads standard output.
  printable::Writer logOut() const { return format_ == "text" ? in_.Out : told(); }
  // The analysis's lines, warnings and errors go with the report in every
  // format; the spinner and waiting notices do not.
  printable::Writer told() const { return printable::Stated(in_.Err); }
  // A person reads the report: only then does an error come with guidance.
  bool people() const { return format_ == "text"; }
  // Called from worker threads through the WithWarnOut callback as well as from the main thread.
  void warn(const std::string& text) const;

  Interactive in_;
  verifyOptions opts_;
  // Holds the normalized format, not the raw flag. logOut and people both decide by it, so
  // runVerify must set it before anything is printed.
  std::string format_ = "text";
  std::unique_ptr<formatter::Formatter> formatter_;
  std::shared_ptr<ecosystems::EcosystemsProxyClient> client_;
  std::shared_ptr<sigstore::SigstoreVerifier> verifier_;
  std::function<void(const std::string&)> progress_;
  // Empty means that no attestations are saved; the directory doubles as the on/off switch.
  std::string attestationDir_;
  int workers_ = kDefaultWorkers;
  Interactive::SpinnerControl spinner_;
  bool spinnerStopped_ = false;
  void stopSpinner();
  // Mutable because warn is const and still has to lock it.
  mutable std::mutex errMu_;
};

void librariesVerifyImpl::warn(const std::string& text) const {
  // Keeps the text and its flush together, so warnings from parallel analyses do not interleave.
  std::lock_guard<std::mutex> lock(errMu_);
  told() << style::KeepLines(text) << std::flush;
}

Status librariesVerifyImpl::Verify(const Context& ctx, const std::vector<std::string>& inputs) {
  // Credentials go to this URL, so it is checked before any request.
  RegistryURLRules rules;
  rules.credentialAdvice = fmt::format(
      "put the token in {} or the token file ~/.zolvane/token, which do not leak into request logs",
      credentials::kAuthTokenEnv);
  rules.httpLoopbackOnly = true;
  ZOLVA_RETURN_IF_ERROR(validateLibrariesRegistryURL("ecosystems-url", opts_.ecosystemsURL, rules));

  // Virtual environments on their own need no organization. A single input of another kind, such
  // as a JAR beside ./venv, is enough to make the choice below necessary.
  const bool onlyVirtualEnvs = std::all_of(inputs.begin(), inputs.end(), analyzer::IsPythonVirtualEnv);
  if (!onlyVirtualEnvs) {
    // The order of precedence is the --parent flag, then the configured default group, then an
    // explicit token, which needs no organization, and last the interactive picker. A script that
    // sets one of the first three is never prompted.
    if (opts_.parent.empty()) opts_.parent = config::Values().Default.Group;
    if (opts_.parent.empty() && !hasExplicitVerifyAuth()) {
      // The picker works through in_, so the clients must be loaded into it first.
      ZOLVA_RETURN_IF_ERROR(in_.LoadZolvaneClients(ctx));
      ZOLVA_ASSIGN_OR_RETURN(opts_.parent, pickLibrariesOrganization(ctx, in_, kOrgPrompt));
    }
  }
  return runVerify(ctx, inputs);
}

// Must be called after runVerify has filled the shared members, since it hands out their current
// values. The warning callback captures this, so an engine must not outlive the object; both
// callers keep theirs in a local variable.
std::vector<analyzer::AnalyzerOption> librariesVerifyImpl::analyzerOptions(bool single) const {
  std::vector<analyzer::AnalyzerOption> o = {analyzer::WithVerbose(opts_.verbose), analyzer::WithVerifier(verifier_),
                                             analyzer::WithEcosystemsClient(client_),
                                             analyzer::WithProgressMsg(progress_)};
  // With one input, the worker limit applies inside the engine. With several, runMultiple spends
  // the same limit on running inputs side by side, and the engines are not given it a second time.
  if (single) o.push_back(analyzer::WithMaxWorkers(workers_));
  o.push_back(analyzer::WithOutputAttestations(attestationDir_));
  o.push_back(analyzer::WithWarnOut([this](const std::string& text) { warn(text); }));
  return o;
}

Status librariesVerifyImpl::runVerify(const Context& ctx, const std::vector<std::string>& inputs) {
  // Comes first so that an unusable trusted root fails the command before a spinner starts or an
  // input is read.
  ZOLVA_RETURN_IF_ERROR(sigstore::CheckTrustedRoot(ctx));
  format_ = gotext::ToLower(opts_.format);
  // The comparison uses the lower-cased value, so "JSON" selects json. An unrecognized name
  // becomes text, which also sends the logs to standard output and turns guidance on.
  if (format_ != "text" && format_ != "json" && format_ != "yaml" && format_ != "csv") format_ = "text";
  formatter_ = formatter::New(format_, opts_.verbose, !opts_.noColor, opts_.detailed);

  // Receives the organization that Verify settled on. It is still empty when explicit credentials
  // made the choice unnecessary.
  auto chain = credentials::CreateDefaultCredentialProvider("", "", true, opts_.verbose, opts_.parent,
                                                            config::ChildArguments());
  ecosystems::ClientOptions co;
  co.base_url = opts_.ecosystemsURL.empty() ? registryURL() : opts_.ecosystemsURL;
  co.credentials = chain;
  co.verbose = opts_.verbose;
  client_ = std::make_shared<ecosystems::EcosystemsProxyClient>(std::move(co));
  verifier_ = std::make_shared<sigstore::SigstoreVerifier>();
  verifier_->SetVerbose(opts_.verbose);
  verifier_->SetOutput(told());
  // A value of 4 gives 4 workers; 0 gives 16.
  workers_ = opts_.concurrency > 0 ? opts_.concurrency : kDefaultWorkers;

  spinner_ = in_.startSpinner(ctx);
  spinner_.setMessage("Verifying...");
  // Parallel engines share this callback, so calls to the spinner are serialized. The mutex is
  // held by shared_ptr because std::function needs a copyable callable, and every copy has to lock
  // the same mutex.
  auto progressMu = std::make_shared<std::mutex>();
  progress_ = [progressMu, set = spinner_.setMessage](const std::string& message) {
    std::lock_guard<std::mutex> lock(*progressMu);
    set(message);
  };
  // Without --output-attestations this is "" even if --output-dir was given. With it, an empty
  // --output-dir becomes ".", because an empty string would read as switched off.
  attestationDir_ = opts_.outputAttestations ? (opts_.outputDir.empty() ? "." : opts_.outputDir) : "";
  Status done = inputs.size() == 1 ? runSingle(ctx, inputs[0]) : runMultiple(ctx, inputs);
  // Both run methods stop the spinner themselves before they print; this call covers whatever path
  // returned without doing so.
  stopSpinner();
  return done;
}

void librariesVerifyImpl::stopSpinner() {
  // Makes repeated calls harmless and tolerates a spinner control that has no stop function.
  if (spinnerStopped_ || !spinner_.stop) return;
  spinnerStopped_ = true;
  spinner_.stop("");
}

// Tells three outcomes apart: an error without a result is returned as the command's error, a
// result without an error is printed, and a result with an error is printed as a partial report
// before the command fails.
Status librariesVerifyImpl::runSingle(const Context& ctx, const std::string& input) {
  std::unique_ptr<analyzer::Analyzer> engine = analyzer::NewAnalyzer(analyzerOptions(true));
  if (opts_.verbose) logOut().Printf("Analyzing {}...\n", input) << std::flush;
  analyzer::Analysis got = engine->Analyze(ctx, input);
  // The spinner must be gone before the log and report are written, or its redraws would mix with
  // them.
  stopSpinner();
  // Tested before the result is looked at, so a partial analysis left by an interrupt is not
  // reported as if the registry had stopped answering.
  if (Error stop = interrupted(ctx)) return stop;
  if (got.err && !got.result) {
    // The entry point prints it once, as the output format asks.
    return shownError(got.err, people(), opts_.verbose);
  }
  if (!got.err) {
    // Here a failed write is the only thing that went wrong, so it becomes the command's error. In
    // the partial case below it is only a warning, because the command already fails for the
    // analysis error.
    if (Status s = flushClean(*engine, logOut()); !s.ok()) return Wrap(s.error(), "failed to flush analysis output");
    if (Status s = formatter_->Format(in_.Out, input, *got.result); !s.ok()) {
      return Wrap(s.error(), "failed to format output");
    }
    return OkStatus();
  }
  // Access was denied, or the registry stopped answering, part-way: what
  // was verified is still reported.
  if (Status s = flushClean(*engine, logOut()); !s.ok()) {
    warn(fmt::format("Warning: failed to flush analysis output: {}\n", s.error().Message()));
  }
  if (Status s = formatter_->Format(in_.Out, input, *got.result); !s.ok()) {
    warn(fmt::format("Warning: failed to format output: {}\n", s.error().Message()));
  }
  // The full error is printed here and the returned one is just a count, so the details do not
  // appear twice.
  told() << style::KeepLines(shownWithGuidance(got.err, people(), opts_.verbose)) << "\n" << std::flush;
  return Errorf("1 of 1 inputs could not be analyzed");
}

Status librariesVerifyImpl::runMultiple(const Context& ctx, const std::vector<std::string>& inputs) {
  // Sized up front so that each task writes only its own slot. That needs no lock, provided the
  // vector is never resized while tasks run.
  std::vector<pathOutcome> outcomes(inputs.size());
  {
    // The inner scope ends only after Wait has returned, so the references captured by the tasks
    // stay valid and the slots can be read afterwards without a lock.
    auto [groupCtx, cancel] = WithCancel(ctx);
    TaskGroup group(groupCtx, workers_);
    for (size_t i = 0; i < inputs.size(); ++i) {
      // The index is captured by value because the loop variable changes before the task may
      // start.
      group.Go([this, &inputs, &outcomes, i](const Context& c) -> Error {
        pathOutcome& o = outcomes[i];
        // Each task has an engine of its own, so the log flushed below belongs to this input
        // alone. The client and verifier behind the engines are shared.
        std::unique_ptr<analyzer::Analyzer> engine = analyzer::NewAnalyzer(analyzerOptions(false));
        o.analysis = engine->Analyze(c, inputs[i]);
        std::ostringstream captured;
        if (opts_.verbose) captured << fmt::format("Analyzing {}...\n", inputs[i]);
        if (Status s = engine->FlushAnalysis(captured); !s.ok() && opts_.verbose) {
          captured << fmt::format("Warning: failed to flush analysis output: {}\n", s.error().Message());
        }
        o.output = captured.str();
        o.ran = true;
        return Error();  // one failing input never stops the others
      });
    }
    (void)group.Wait();
    cancel();
  }
  stopSpinner();
  if (Error stop = interrupted(ctx)) return stop;

  analyzer::NamedResults results;
  int failures = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    pathOutcome& o = outcomes[i];
    // A task that was never started gets an error here, preferably the context's own, so the code
    // below can rely on an error or a result being present.
    if (!o.ran) o.analysis.err = ctx.Err() ? ctx.Err() : NewError("the analysis did not run");
    if (!o.output.empty()) logOut() << style::KeepLines(o.output) << std::flush;
    if (o.analysis.err) {
      ++failures;
      told().Printf("Error analyzing {}:\n", inputs[i]) << std::flush;
      told() << style::KeepLines(shownWithGuidance(o.analysis.err, people(), opts_.verbose)) << "\n" << std::flush;
      // An input with a partial result continues into the report even though it was counted as a
      // failure.
      if (!o.analysis.result) continue;
    }
    // A path given twice yields one report entry, at its first position and with the later result.
    // The failure count and the total still go by inputs, so duplicates count separately there.
    auto same = std::find_if(results.begin(), results.end(),
                             [&](const analyzer::NamedResult& r) { return r.name == inputs[i]; });
    if (same != results.end()) {
      same->result = std::move(*o.analysis.result);
    } else {
      results.push_back({inputs[i], std::move(*o.analysis.result)});
    }
  }
  // Each input's error has been printed by now, so this message only sums up; no empty report is
  // written.
  if (results.empty()) return NewError("no artifacts were successfully analyzed");
  if (Status s = formatter_->FormatMultiple(in_.Out, results); !s.ok()) return Wrap(s.error(), "failed to format output");
  // The report comes first and the failure after it: with three inputs of which one failed, the
  // others are shown and the command ends with "1 of 3 inputs could not be analyzed".
  if (failures > 0) return Errorf("{} of {} inputs could not be analyzed", failures, inputs.size());
  return OkStatus();
}

}  // namespace

// Options and implementation are held by shared_ptr because the callbacks capture them and run
// long after this function has returned.
std::unique_ptr<cli::Command> VerifyCmd() {
  auto opts = std::make_shared<verifyOptions>();
  // Starts out empty. Only pre_run fills it, once the flags have been parsed, so run depends on
  // pre_run having gone first.
  auto impl = std::make_shared<std::unique_ptr<librariesVerifyImpl>>();
  auto cmd = std::make_unique<cli::Command>("verify [path...]",
                                            "A tool to analyze the use of Zolvane Libraries in various artifacts");
  cmd->aliases = {"check"};
  cmd->long_help = longHelp();
  cmd->example = examples();
  cmd->args = [](cli::Command& c, const cli::Args& args) -> Status {
    if (!args.empty()) return OkStatus();
    // The help goes to the error stream, so a call without paths leaves standard output empty for
    // whatever reads it.
    c.ErrOrStderr() << c.long_help << "\n\n" << std::flush;
    return NewError("requires at least 1 path argument");
  };
  cmd->pre_run = [opts, impl](cli::Command& c, const cli::Args&) -> Status {
    *impl = std::make_unique<librariesVerifyImpl>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()),
                                                  *opts);
    return OkStatus();
  };
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    return (*impl)->Verify(c.GetContext(), args);
  };
  cli::FlagSet& f = cmd->LocalFlags();
  output::OwnFormatFlag(f, &opts->format, "text", "Output format (text, json, yaml)");
  f.BoolVar(&opts->noColor, "no-color", "", false, "Disable colored output");
  f.BoolVar(&opts->detailed, "detailed", "d", false, "Show detailed per-artifact results");
  cmd->PersistentFlags().StringVar(&opts->ecosystemsURL, "ecosystems-url", "", "",
                                   "URL for the Ecosystems Proxy (defaults to " + registryURL() + ")");
  endpoints::MarkURL(cmd->PersistentFlags(), "ecosystems-url");
  cmd->PersistentFlags().StringVar(&opts->parent, "parent", "", "", "Parent organization for authentication");
  f.BoolVar(&opts->verbose, "verbose", "", false, "Enable verbose output");
  // Zero is accepted and later mapped to the default; negative values fall outside the range.
  cli::InRange(f.IntVar(&opts->concurrency, "concurrency", "", kDefaultWorkers,
                        fmt::format("Number of artifacts verified in parallel: nested archives within a single input, "
                                    "or inputs across a multi-path run (0 = default of {})",
                                    kDefaultWorkers)),
               0, cli::kNoMaximum);
  f.BoolVar(&opts->outputAttestations, "output-attestations", "", false,
            "Download available SBOMs and attestations for verified artifacts into --output-dir; ignored for "
            "unsupported ecosystems");
  f.StringVar(&opts->outputDir, "output-dir", "", ".",
              "Base directory for files downloaded by --output-attestations, laid out under each artifact's "
              "repository path. No effect without --output-attestations");
  return cmd;
}

}  // namespace zolva::commands::libraries

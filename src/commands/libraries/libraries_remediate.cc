// zolva libraries remediate: the Zolvane rebuilds of a JavaScript project's
// resolved packages, the vulnerabilities the OpenVEX feed says they clear,
// and on request the pins and overrides that adopt them with the lockfile
// synchronised by the project's own manager. Plan mode and --check never
// write; --apply writes only through the engine's apply step.
#include "commands/libraries/libraries_remediate.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/libraries/libraries.h"
#include "commands/libraries/libraries_registry_auth.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/endpoint_check.h"
#include "frame/interactive.h"
#include "frame/loglevel.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "frame/zolverr.h"
#include "libraries/credentials/providers.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "libraries/jsremediate/apply.h"
#include "libraries/jsremediate/assess.h"
#include "libraries/jsremediate/discover.h"
#include "libraries/jsremediate/manager_probe.h"
#include "libraries/jsremediate/plan.h"
#include "libraries/jsremediate/provenance.h"
#include "libraries/jsremediate/validate.h"
#include "libraries/jsvex/feed.h"
#include "libraries/lockfile/detect.h"
#include "libraries/registry/npm_client.h"
#include "libraries/registry/status_error.h"
#include "ui/style.h"

namespace zolva::commands::libraries {

namespace {

// Checks the flags, settles an organization and a credential, resolves the project's packages,
// matches their rebuilds against the feed, and prints or applies the resulting plan.
// RemediateCmdWith builds the command: its pre_run constructs the librariesRemediateImpl and its
// run calls Remediate, so pre_run has to come first, and both work on one shared options object
// that the flags fill. Remediate does the validation, prompting and client setup, then hands over
// to planAndApply, which returns a single result for each output mode. The exit status of --check
// is decided after that result has been printed.
constexpr char kOrgPrompt[] = "Which organization would you like to use for remediation?";

// An unset variable and one set to the empty string both come back as "", so the pair check on the
// registry variables treats them alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The values are passed by position, so their order has to follow that of librariesAuthFlags.
// Remediate calls this twice: once to ask whether explicit credentials exist, and again after the
// organization may have been filled in.
librariesAuthFlags authFlags(const remediateOptions& o) {
  return {o.parent, o.token, o.username, o.password, o.noAuth, o.ignoreNetrc, o.verbose};
}

// Returns the first broken rule, so the order of the tests decides which message a user with
// several conflicts sees. Nothing here prompts or sends a request, which is why Remediate calls it
// before anything else.
Status validateRemediateFlags(const remediateOptions& o) {
  if (o.check && o.apply) return NewError("--check and --apply are mutually exclusive: --check never writes changes");
  // Either half counts as basic auth here. With --token and --username but no --password, the user
  // is told of the conflict with --token and not of the missing half.
  const bool basic = !o.username.empty() || !o.password.empty();
  if (o.noAuth && (!o.token.empty() || basic))
    return NewError("--no-auth is mutually exclusive with --token and --username/--password");
  if (!o.token.empty() && basic) return NewError("--token is mutually exclusive with --username/--password");
  // Comparing the two emptiness tests catches exactly one being given; both given and both absent
  // pass.
  if (o.username.empty() != o.password.empty()) return NewError("--username and --password must be used together");
  // The environment pair is tested whatever the flags say, so a half-set pair stops the run even
  // when the credential comes from --token.
  if (env(kRegistryUsernameEnv).empty() != env(kRegistryPasswordEnv).empty())
    return Errorf("{} and {} must be set together", kRegistryUsernameEnv, kRegistryPasswordEnv);
  ZOLVA_RETURN_IF_ERROR(validateLibrariesRegistryURL("ecosystems-url", o.ecosystemsURL));
  return validateLibrariesRegistryURL("vex-url", o.vexURL);
}

// Tests presence alone: the contents of the file are not read here, so a .npmrc that points
// elsewhere passes this step.
Status checkRemediateNpmrc(const std::string& dir) {
  struct stat st {};
  if (::stat((dir + "/.npmrc").c_str(), &st) == 0) return OkStatus();
  // A missing file gets the hint to create one. Another failure, such as a directory that may not
  // be searched, carries the system's own text, because creating the file would not cure it.
  if (errno == ENOENT)
    return Errorf(
        "--apply needs a project .npmrc pointing at the Zolvane registry, and {} has none: run 'zolva auth "
        "configure-npm' first",
        dir);
  return Errorf("inspect project .npmrc: {}", std::strerror(errno));
}

// Holds the state of one run. The options and the runner are borrowed pointers; the command's
// closures share ownership of the options and so keep them alive while Remediate runs.
class librariesRemediateImpl {
 public:
  librariesRemediateImpl(Impl impl, remediateOptions* opts, jsremediate::Runner* runner, remediateApplyFunc apply)
      : in_(std::move(impl)), opts_(opts), runner_(runner), applyPlan_(std::move(apply)) {}
  Status Remediate(const Context& ctx, const std::vector<std::string>& args);

 private:
  Result<remediateResult> planAndApply(const Context& ctx, const std::string& dir, jslockregistry::HTTPClient& client,
                                       jsvex::Feed& feed, jsremediate::Runner* runner);

  Interactive in_;
  // Written to as well as read: Remediate stores the organization it settles on in it, and later
  // calls of authFlags pick it up from there.
  remediateOptions* opts_;
  // Null selects the ExecRunner that Remediate creates on its own stack.
  jsremediate::Runner* runner_;
  // An empty function selects jsremediate::ApplyPlan.
  remediateApplyFunc applyPlan_;
};

// Runs one invocation from flag check to exit status. Errors leave before the report is printed,
// while a failed --check gate leaves after it, so a CI log shows both the findings and the
// failure.
Status librariesRemediateImpl::Remediate(const Context& ctx, const std::vector<std::string>& args) {
  remediateOptions& o = *opts_;
  ZOLVA_RETURN_IF_ERROR(validateRemediateFlags(o));
  const std::string arg = args.empty() ? "." : args[0];
  Result<std::string> absolute = jsremediate::cleanedAbsolute(arg);
  if (!absolute.ok())
    return Errorf("resolve project directory {}: {}", gotext::Quote(arg), absolute.error().Message());
  const std::string dir = *absolute;

  // The same URL goes to the credential choice and to the client, so the credential is picked for
  // the registry that is really asked.
  const std::string registryURL =
      o.ecosystemsURL.empty() ? zolva::libraries::DefaultLibrariesRegistryURL() : o.ecosystemsURL;
  // The configured default group stands in for a missing --parent before the prompt is considered,
  // so users with a default are not asked.
  if (o.parent.empty()) o.parent = config::Values().Default.Group;
  // Asking needs the platform clients, which are loaded on this path alone. A run with --no-auth,
  // explicit credentials or a known organization skips both the loading and the prompt.
  if (o.parent.empty() && !o.noAuth && !hasExplicitLibrariesAuth(registryURL, authFlags(o))) {
    in_.LoadZolvaneClientsOrDie(ctx);
    ZOLVA_ASSIGN_OR_RETURN(o.parent, pickLibrariesOrganization(ctx, in_, kOrgPrompt));
  }
  const printable::Writer err = in_.Err;
  // The auth flags are built afresh here because o.parent may have changed since the test above.
  // The callback holds its own copy of the writer and flushes after each line.
  auto provider = selectLibrariesCredentialProvider(
      registryURL, [err](const std::string& line) { err << style::KeepLines(line) << "\n" << std::flush; },
      authFlags(o));
  // The last argument is where update-hashes passes whether --registry-url was given; this command
  // has no such flag, so it is false.
  jslockregistry::HTTPClient client(provider, registryURL, o.verbose, false);

  jsremediate::ExecRunner execRunner;
  // Both streams of the package manager go to the error writer, which keeps its chatter out of the
  // report or the JSON document on standard output.
  execRunner.Stdout = in_.Err;
  execRunner.Stderr = in_.Err;
  // The fallback runner lives on this stack frame, so the pointer must not be kept beyond this
  // call.
  jsremediate::Runner* runner = runner_ ? runner_ : &execRunner;

  // The feed has a credential of its own, taken from netrc or from nowhere. The registry's token,
  // username and password are not handed to it, so a mirror named by --vex-url does not receive
  // them.
  std::shared_ptr<credentials::CredentialProvider> feedCredentials;
  if (o.noAuth || o.ignoreNetrc) feedCredentials = std::make_shared<libcredentials::AnonymousCredentialProvider>();
  else
    feedCredentials = std::make_shared<libcredentials::NetrcCredentialProvider>(
        o.vexURL.empty() ? zolva::libraries::DefaultLibrariesRegistryURL() : o.vexURL);
  std::unique_ptr<jsvex::HTTPFeed> feed = jsvex::NewHTTPFeed(feedCredentials, o.vexURL, o.verbose);

  ZOLVA_ASSIGN_OR_RETURN(remediateResult result, planAndApply(ctx, dir, client, *feed, runner));

  // The text report is the fallback for whatever is neither "json" nor "none"; pre_run has already
  // cleared unsupported names. With "none" nothing is printed and the exit status is the whole
  // answer.
  if (in_.OutputFormat == "json") {
    ZOLVA_RETURN_IF_ERROR(in_.PrintJSON(jsremediate::ReportJSON(result)));
  } else if (in_.OutputFormat != "none") {
    printRemediateSummary(in_.Out, o, result);
  }
  // The gate counts what is left after the --vulnerable-only filter. With three candidates of
  // which none is vulnerable, plain --check exits 1 and --check --vulnerable-only exits 0.
  if (o.check && !result.Remediations.empty()) return zolverr::Exit(1);
  return OkStatus();
}

// Discovers, assesses, plans and, under --apply, writes. A failure at any step returns an error in
// place of the result, so the caller does not see a half-filled report.
Result<remediateResult> librariesRemediateImpl::planAndApply(const Context& ctx, const std::string& dir,
                                                             jslockregistry::HTTPClient& client, jsvex::Feed& feed,
                                                             jsremediate::Runner* runner) {
  const remediateOptions& o = *opts_;
  Interactive::SpinnerControl spinner = in_.startSpinner(ctx);
  // Verbose runs stop the spinner at once and swap its callbacks for empty ones. The later
  // setMessage calls and the guard below can then stay unconditional without disturbing the log
  // lines.
  if (o.verbose) {
    spinner.stop("");
    spinner.stop = [](const std::string&) {};
    spinner.setMessage = [](const std::string&) {};
  } else {
    spinner.setMessage("Resolving dependency tree...");
  }
  // Stops the spinner on each way out, including the early returns hidden in the ZOLVA_ macros. It
  // holds a reference, so it has to be declared after the spinner, and it calls whichever stop
  // callback is in place at that moment.
  struct stopOnExit {
    Interactive::SpinnerControl& s;
    ~stopOnExit() { s.stop(""); }
  } stopper{spinner};

  ZOLVA_ASSIGN_OR_RETURN(jslockfile::Detection detection, jslockfile::DetectPackageManager(dir));
  ZOLVA_ASSIGN_OR_RETURN(jsremediate::PlanOptions options, jsremediate::PlanOptionsFromManager(ctx, dir, runner));
  // Without a resolved tree the list is empty, and discovery is simply given no packages.
  const std::vector<jslockfile::Package> resolved = options.Resolved.value_or(std::vector<jslockfile::Package>{});

  spinner.setMessage("Discovering remediations...");
  // The registry adapter and the verifier share one client, and with it one credential and one
  // base URL.
  jsremediate::httpRemediationRegistry registry(&client);
  jsremediate::IntegrityProvenanceVerifier verifier;
  verifier.Registry = &client;
  verifier.Root = dir;
  ZOLVA_ASSIGN_OR_RETURN(jsremediate::DiscoveryReport report,
                         jsremediate::DiscoverReport(ctx, &registry, resolved, &verifier));

  spinner.setMessage("Scanning against the OpenVEX feed...");
  // The feed is asked about the packages that discovery classed as public and not about the whole
  // tree, so names from other registries are not sent to it.
  Result<jsvex::FixMap> fixes = feed.Fixes(ctx, remediateFeedNames(report.Public));
  // The hint is chosen from the original error, before wrapping, because it depends on whether
  // that error is an authentication failure.
  if (!fixes.ok())
    return WrapText(fixes.error(), "scan the resolved tree against the OpenVEX feed: " + fixes.error().Message() +
                                       remediateFeedRemedy(fixes.error(), o));
  jsremediate::Assessment assessed = jsremediate::Assess(report.Candidates, report.Skipped, report.Public, *fixes);
  std::vector<jsremediate::AssessedCandidate> kept;
  // The filter narrows the candidates, and through them the report's remediations, the plan and
  // the --check gate. The findings are taken unfiltered from the assessment below.
  for (auto& a : assessed.Candidates)
    if (!o.vulnerableOnly || a.Vulnerable()) kept.push_back(a);

  remediateResult result;
  result.Root = dir;
  result.PackageManager = detection.PackageManager;
  result.ManagerVersion = options.ManagerVersion;
  result.Lockfile = detection.LockfilePath;
  // Flag validation has ruled out check and apply together, so the order of the two tests does not
  // matter.
  result.Mode = o.check ? "check" : o.apply ? "apply" : "plan";
  result.Remediations = jsremediate::ReportItems(kept);
  result.Findings = jsremediate::ReportFindings(assessed.Findings);
  result.Skipped = jsremediate::ReportSkips(report.Skipped);
  if (o.verbose)
    in_.Infof("{} findings, {} candidates, {} skipped\n", result.Findings.size(), kept.size(), result.Skipped.size());
  // With nothing to adopt, the run ends before a plan is built. An --apply run therefore succeeds
  // here without a project .npmrc and without starting the apply step.
  if (kept.empty()) {
    // The variant a plan would be for, as a run with candidates reports it.
    if (auto variant = jsremediate::planVariant(dir, options); variant.ok())
      result.Variant = std::string(jsremediate::ManagerVariantName(*variant));
    return result;
  }

  // The plan builder takes bare candidates, so the vulnerability assessment is dropped here; it
  // has already gone into the report items.
  std::vector<jsremediate::Candidate> candidates;
  for (const auto& a : kept) candidates.push_back(a.Candidate);
  // The registry named here is the default one even when --ecosystems-url sent discovery through a
  // proxy. Candidates are checked against tarball URLs under this path, so a proxy that rewrites
  // those URLs yields nothing usable.
  ZOLVA_ASSIGN_OR_RETURN(jsremediate::Plan plan,
                         jsremediate::buildPlanForRegistry(
                             dir, candidates, zolva::libraries::DefaultLibrariesRegistryURL() + "/javascript", options));
  // The path and the parse error come from the project's files. Newlines are stripped so that each
  // skipped manifest stays on one warning line.
  for (const jsremediate::SkippedManifest& m : plan.SkippedManifests)
    in_.Warnf("Warning: skipped {}: no workspace of the project, and it does not parse ({})\n",
              style::SanitizeStripNewlines(m.Path), style::SanitizeStripNewlines(m.Reason));
  result.Variant = std::string(jsremediate::ManagerVariantName(plan.Variant));
  result.Changes = jsremediate::ReportFileChanges(dir, plan);
  if (o.apply) {
    // Checked at the last moment before writing, so that planning and --check work in a project
    // that has no .npmrc yet.
    ZOLVA_RETURN_IF_ERROR(checkRemediateNpmrc(dir));
    spinner.setMessage("Applying remediations...");
    // The two calls take the runner and the plan in opposite orders; keep that in mind when
    // changing either signature.
    Status applied = applyPlan_ ? applyPlan_(ctx, plan, runner) : jsremediate::ApplyPlan(ctx, runner, plan);
    if (!applied.ok()) return applied.error();
    // Set after the apply step has succeeded, so a report that says applied stands for a finished
    // write.
    result.Applied = true;
  }
  return result;
}

constexpr char kLongHelp[] = R"(Scan a JavaScript project's resolved dependency tree against the Zolvane OpenVEX feed, report the
vulnerabilities the feed cites with the -zvr.N remediation that clears each, and write the
direct-dependency pins and package-manager overrides that deliver them.

A project directory may be named; otherwise the current directory is used. The package manager is
detected from the lockfile: package-lock.json (npm), pnpm-lock.yaml (pnpm), yarn.lock (Yarn Classic
and Berry), bun.lock or bun.lockb (Bun), deno.lock (Deno). Deno projects need Deno 2.7 or later,
package.json and deno.lock, are pinned through npm overrides in package.json, and are refused with
deno.json or deno.jsonc in the root. A -zvr.N prerelease never matches an ordinary range such as
^1.3.1, so adoption is always an exact pin plus an override.

Modes:
  (no flag)  plan only: report what would change and write nothing.
  --apply    write the changes and synchronize the lockfile with the project's real package manager
             in an isolated copy; the project stays untouched until the selected rebuilds and the
             unchanged unrelated dependencies are verified.
  --check    write nothing and exit non-zero when any remediation is available but not adopted.

--apply needs a project .npmrc pointing at the Zolvane registry ('zolva auth configure-npm' writes one).

Discovery takes, for each exactly resolved version, the greatest -zvr.N published for that base
version; packages from non-public registries and packages whose lockfile entry cannot be proven to
come from a public registry are excluded. Each remediation is classified against the feed: a
statement fixing a vulnerability in a rebuild of a base version means the plain base version carries
it; a remediation without such a statement is a rebuild, not a vulnerability fix (--vulnerable-only
keeps only the vulnerable ones). Every finding cites the rebuild of its own base version, is reported
as backport-unavailable when the configured registry does not publish it, and names a later base
version that also clears it as a roll-forward option beside the backport.

Authentication is that of 'zolva libraries update-hashes'.)";

constexpr char kExamples[] = R"(  # Plan remediations for the project in the current directory
  zolva libraries remediate

  # Write the pins and overrides and synchronize the lockfile
  zolva libraries remediate --apply

  # Fail a CI job while remediations are available but not adopted
  zolva libraries remediate --check

  # Gate only on packages the feed cites a vulnerability against
  zolva libraries remediate --check --vulnerable-only

  # Machine-readable gate for a project in another directory
  zolva libraries remediate ./web --check --format json)";

}  // namespace

std::string remediateDisplayName(const std::string& name, const std::string& registryName) {
  return jsremediate::ReportDisplayName(name, registryName);
}

// Prefers the registry name, because a package installed under an alias is known to the feed by
// its real name. An entry "a" with registry name "lodash" and a plain "lodash" give the single
// name "lodash".
std::vector<std::string> remediateFeedNames(const std::vector<jslockfile::Package>& packages) {
  std::vector<std::string> names;
  for (const auto& p : packages) names.push_back(p.RegistryName.empty() ? p.Name : p.RegistryName);
  // std::unique drops adjacent repeats alone, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Picks the hint by cause. An authentication failure points to the netrc lookup or to the flag
// that turned it off, with --no-auth named first when both are set. Other failures suggest a
// mirror, unless one is already in use.
std::string remediateFeedRemedy(const Error& err, const remediateOptions& o) {
  // The pointer is null when the error carries no registry status, such as a failed connection,
  // and control then falls through to the mirror hint.
  if (const regerr::StatusError* status = regerr::AsStatusError(err); status && status->IsAuth()) {
    if (o.noAuth) return " (the mirror wants credentials; --no-auth suppressed the ~/.netrc lookup)";
    if (o.ignoreNetrc) return " (the mirror wants credentials; --ignore-netrc suppressed the ~/.netrc lookup)";
    return " (add a ~/.netrc entry matching the feed host)";
  }
  return o.vexURL.empty() ? " (use --vex-url to point at a mirror)" : "";
}

// The colour profile is shared by the whole process, so it is saved and put back. It has to be
// changed before ReportText runs, since that call builds the styled text; by the time the text is
// written the old profile is back.
void printRemediateSummary(printable::Writer out, const remediateOptions& o, const remediateResult& r) {
  const ui::Profile before = ui::ColorProfile();
  if (o.noColor) ui::SetColorProfile(ui::Profile::Ascii);
  const style::Trusted report = jsremediate::ReportText(r, o.check);
  if (o.noColor) ui::SetColorProfile(before);
  out << report << std::flush;
}

// The command; `runner` and `apply` replace the manager runner and the apply
// step (tests), null and empty in normal use.
std::unique_ptr<cli::Command> RemediateCmdWith(jsremediate::Runner* runner, remediateApplyFunc apply) {
  // The flags write into this object through raw pointers, and the closures below share it, so it
  // lives as long as the command does.
  auto opts = std::make_shared<remediateOptions>();
  // A shared slot that starts out empty: pre_run fills it and run reads it.
  auto impl = std::make_shared<std::unique_ptr<librariesRemediateImpl>>();
  auto cmd = std::make_unique<cli::Command>("remediate [project-dir]",
                                            "Discover and apply Zolvane -zvr.N CVE remediations for a JavaScript project");
  cmd->long_help = kLongHelp;
  cmd->example = kExamples;
  cmd->args = argrules::MaximumNArgs(1);
  cmd->pre_run = [opts, impl, runner, apply](cli::Command& c, const cli::Args&) -> Status {
    Impl base = NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    // Applied before the support check, so an unknown --format is warned about and replaced by
    // text output in the same way as an unknown --output.
    if (!opts->format.empty()) base.OutputFormat = opts->format;
    base.setFormats({"json", "none"});
    if (!base.AcceptsFormat(base.OutputFormat)) {
      base.Warnf("{} is not a supported output format for remediate. Supported: json, none. Using default text "
                 "output.\n\n",
                 gotext::Quote(base.OutputFormat));
      base.OutputFormat.clear();
    }
    // Publishes the settled format, after the override and the fallback. It reads base, so it has
    // to stay ahead of the move on the next statement.
    output::Global().Output = base.OutputFormat;
    *impl = std::make_unique<librariesRemediateImpl>(std::move(base), opts.get(), runner, apply);
    return OkStatus();
  };
  cmd->run = [opts, impl](cli::Command& c, const cli::Args& args) -> Status {
    // Verbosity follows the log threshold and has no flag here; a threshold at or below kInfo
    // turns it on, which also silences the spinner.
    opts->verbose = loglevel::Threshold().load() <= loglevel::kInfo;
    return (*impl)->Remediate(c.GetContext(), args);
  };
  cli::FlagSet& f = cmd->LocalFlags();
  f.BoolVar(&opts->check, "check", "", false,
            "Report available remediations and exit non-zero if any are unapplied, without writing changes. Use as a "
            "CI gate. Mutually exclusive with --apply.");
  f.BoolVar(&opts->apply, "apply", "", false,
            "Write the planned pins and overrides and synchronize the lockfile. Mutually exclusive with --check.");
  f.BoolVar(&opts->vulnerableOnly, "vulnerable-only", "", false,
            "Restrict the plan, the write set, and the --check gate to packages the OpenVEX feed cites a "
            "vulnerability against, ignoring remediations that only offer a newer rebuild.");
  f.StringVar(&opts->format, "format", "", "", "Output format: json or none (overrides --output)");
  f.StringVar(&opts->ecosystemsURL, "ecosystems-url", "", "",
              "Base URL of the ecosystems proxy (default " + zolva::libraries::DefaultLibrariesRegistryURL() +
                  "); /javascript is appended. Candidates are still validated against tarball URLs below the default "
                  "registry's JavaScript path, so only the production registry or a proxy that keeps those URLs "
                  "yields remediations");
  f.StringVar(&opts->vexURL, "vex-url", "", "",
              "Base URL of the OpenVEX feed (default " + zolva::libraries::DefaultLibrariesRegistryURL() +
                  "); /openvex/v1 is appended. The published feed needs no credentials; a mirror is authenticated "
                  "only from a matching netrc entry, never from the registry credential flags");
  endpoints::MarkURL(f, "ecosystems-url");
  endpoints::MarkURL(f, "vex-url");
  f.StringVar(&opts->parent, "parent", "", "", "Organization whose pull token authenticates to the registry");
  f.StringVar(&opts->token, "token", "", "",
              "Literal bearer token to use as the basic-auth password (username is set to \"token-user\"). Mutually "
              "exclusive with --username/--password.")
      .annotations[kSensitiveAnnotation] = {"true"};
  f.StringVar(&opts->username, "username", "", "",
              "Basic-auth username. Must be paired with --password. Also readable from $ZOLVA_REGISTRY_USERNAME.");
  f.StringVar(&opts->password, "password", "", "",
              "Basic-auth password; pairs with --username. Prefer $ZOLVA_REGISTRY_PASSWORD, which does not show in "
              "the process list")
      .annotations[kSensitiveAnnotation] = {"true"};
  f.BoolVar(&opts->noAuth, "no-auth", "", false,
            "Send no authentication while discovering, overriding every ambient source including the netrc lookup "
            "for a feed mirror; --apply still authenticates the lockfile synchronization with the project's .npmrc");
  f.BoolVar(&opts->ignoreNetrc, "ignore-netrc", "", false, "Do not read credentials from ~/.netrc ($NETRC).");
  f.BoolVar(&opts->noColor, "no-color", "", false, "Disable colored output");
  // validateRemediateFlags repeats this rule with a message that says why the two exclude each
  // other.
  cmd->MarkFlagsMutuallyExclusive({"check", "apply"});
  return cmd;
}

std::unique_ptr<cli::Command> RemediateCmd() { return RemediateCmdWith(nullptr, nullptr); }

}  // namespace zolva::commands::libraries

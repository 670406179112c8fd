// `checks migrate [PATH|.]`: reads a checkout's GitHub Actions workflows
// that run on pull requests and drafts .zolvane/ci/migrated.yaml with a
// ledger of every construct. The draft road (--dry) is offline; the prove
// road runs the proof loop on the sandbox plane, narrates it on standard
// error and prints the pull-request body.
#include "commands/checks/checks_migrate.h"

#include <cstdlib>
#include <iostream>

#include "base/gotext.h"
#include "base/parse_budget.h"
#include "base/sanitize.h"
#include "base/tree_fs.h"
#include "checkout/checkout.h"
#include "checks/migrator/gha/gha.h"
#include "checks/migrator/loop/loop.h"
#include "checks/migrator/migrator.h"
#include "checks/runs/outcome.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "commands/sandbox/sandbox.h"
#include "frame/impl.h"
#include "frame/json_value.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "frame/output.h"
#include "platform/sandbox/runs_client.h"
#include "ui/terminal.h"

namespace zolva::commands::checks {
namespace {

// Drafts one checks document from a checkout's workflows and, unless --dry is given, proves it by
// running it through the proof loop. The command's closure builds a checksMigrateImpl for each
// run, and Migrate resolves the path to a checkout with a usable repository before it picks dry or
// prove. The dry road drafts under a parse budget and prints. The prove road must connect first,
// since that sets the runs client and the token it uses later; it then hands the tree, source and
// secrets to the loop. Its result is printed before a blocked outcome becomes the returned error.
constexpr char kSourceName[] = "github-actions";
// Names the draft on both roads: dry passes it to the parse budget, prove to the loop as
// DraftName.
constexpr char kDraftName[] = "the draft of the GitHub Actions workflows";
constexpr char kHostedMigrator[] = "the hosted migrator (`go run ./cmd/migrator` in ostrel/sandbox)";

// Tells the user what the loop does: each record's message alone, one line.
class narration final : public logging::Handler {
 public:
  explicit narration(printable::Writer w) : w_(w) {}
  // Records below the info level are dropped, so the loop's debug logging does not reach the user.
  bool Enabled(const Context&, int level) const override { return level >= loglevel::kInfo; }
  // Flushed after each record so that progress shows while a long proof is still running.
  void Handle(const Context&, const logging::Record& r) override { w_ << r.message << "\n" << std::flush; }
  // Attributes and groups are dropped on purpose of the format: Handle prints the message alone,
  // so a fresh handler on the same writer behaves just like one that had kept them.
  logging::HandlerPtr WithAttrs(std::vector<logging::Attr>) const override {
    return std::make_shared<narration>(w_);
  }
  logging::HandlerPtr WithGroup(std::string) const override { return std::make_shared<narration>(w_); }

 private:
  printable::Writer w_;
};

JSONValue proofRows(const std::vector<migrator::loop::JobProof>& proofs) {
  JSONValue rows = JSONValue::Array();
  for (const auto& p : proofs) {
    JSONValue row = JSONValue::Object({{"job", p.Job}, {"run", p.RunName}, {"outcome", runs::OutcomeWord(p.Outcome)}});
    // A failed job whose ExitCode is 0 gets no "exit_code" key, so a reader does not see a failure
    // paired with exit code 0.
    if (p.Outcome == runs::kOutcomeFailed && p.ExitCode != 0) row["exit_code"] = p.ExitCode;
    if (!p.LogDigest.empty()) row["log_digest"] = p.LogDigest;
    rows.push_back(std::move(row));
  }
  return rows;
}

// An empty list becomes an empty array and not null; prove uses null for the case where there is
// no draft at all. The entry's Site is published under the key "job".
JSONValue entriesJSON(const std::vector<migrator::Entry>& entries) {
  JSONValue out = JSONValue::Array();
  for (const migrator::Entry& e : entries) {
    JSONValue j = JSONValue::Object({{"source", e.Source}, {"construct", e.Construct}});
    if (!e.Detail.empty()) j["detail"] = e.Detail;
    if (!e.Site.empty()) j["job"] = e.Site;
    j["reason"] = e.Reason;
    out.push_back(std::move(j));
  }
  return out;
}

// Holds the state of one run of the command. connect fills runs_ and token_, and prove and secrets
// read them afterwards; on the dry road both stay null.
class checksMigrateImpl {
 public:
  checksMigrateImpl(Impl impl, ChecksMigrateOptions opts) : impl_(std::move(impl)), opts_(std::move(opts)) {}

  Status Migrate(const Context& ctx, const std::string& arg) {
    // Zero is let through because it asks for the default period; only a negative one is refused,
    // before the path is even parsed.
    if (opts_.PollInterval.count() < 0)
      return Errorf("--poll-interval {} is negative; give a positive period, or 0 for the default",
                    FormatDuration(opts_.PollInterval));
    ZOLVA_ASSIGN_OR_RETURN(checkout::Ref ref, checkout::ParseRef(arg));
    // The two kinds that do not name a local directory are refused here, since everything that
    // follows reads files and git data from disk.
    if (ref.Kind == checkout::Kind::Handle)
      return Errorf("{} is not a directory", gotext::Quote(style::SanitizeStripNewlines(arg)));
    if (ref.Kind == checkout::Kind::Repository)
      return Errorf("{} is a repository URL; the draft is read from a local checkout, so clone it and pass the path",
                    style::SanitizeStripNewlines(ref.Repository));
    // Copied before Local's answer replaces ref, because the tree is opened, and git is run, on
    // the path taken from the argument.
    std::string dir = ref.Dir;
    ZOLVA_ASSIGN_OR_RETURN(ref, git_.Local(ctx, ref));
    std::string shown = style::SanitizeStripNewlines(dir);
    // Tested before the repository and origin checks, so that a plain directory is told it is no
    // git checkout and not that it lacks an origin.
    if (ref.Toplevel.empty())
      return Errorf("{} is not a git checkout; the migrator reads a checkout's GitHub Actions workflows and proves the "
                    "draft at its HEAD",
                    shown);
    if (!ref.Repository.empty()) {
      // This comes before --ref is applied, so a checkout without commits is refused even when a
      // revision was given. It holds for --dry as well, as do the origin refusals below.
      if (ref.Revision.empty()) return Errorf("{} has no commits; the migrator proves the draft at HEAD", shown);
      if (!opts_.Ref.empty()) ref.Revision = opts_.Ref;
      if (opts_.Dry) return dry(ctx, dir, ref);
      return prove(ctx, dir, ref);
    }
    // Reached only when no repository was recognised. An origin that exists but lies elsewhere and
    // a missing origin need different remedies from the user, hence two messages.
    if (!ref.Origin.empty()) {
      return Errorf("{} has origin {}, which is not on {}; the migrator proves on the hosted plane from a {} repository",
                    shown, style::SanitizeStripNewlines(ref.Origin), checkout::kGitHubWebHost, checkout::kGitHubWebHost);
    }
    return Errorf("{} has no origin remote; the migrator proves the draft against the checkout's {} repository", shown,
                  checkout::kGitHubWebHost);
  }

 private:
  Status dry(const Context& ctx, const std::string& dir, const checkout::Ref& ref) {
    impl_.Infof("Drafting {} from the GitHub Actions workflows in {} at {} …\n", migrator::kMigratedPath,
                style::SanitizeStripNewlines(ref.Repository), style::SanitizeStripNewlines(checkout::Short(ref.Revision)));
    // The tree is owned here and only borrowed by the lambda, so it stays open for the whole
    // budgeted call.
    ZOLVA_ASSIGN_OR_RETURN(auto tree, files::OpenTreeFS(dir));
    // The draft and its printout take what a read of the workflows' text
    // may, the budget growing as each is read and as each check is drafted
    // (gha::Source), whatever their number; past it the draft is refused
    // by name.
    return ReadWithinBudget(ParseBudget::Limit{ParseBudget::kBase}, kDraftName,
                            [&] { return draftAndPrint(ctx, *tree, ref); });
  }

  Status draftAndPrint(const Context& ctx, files::TreeFS& tree, const checkout::Ref& ref) {
    gha::Source source;
    source.Repo = ref.Repository;
    auto draft = source.Discover(ctx, tree);
    // Puts the source's name in front of the error, so the user can tell that reading the
    // workflows failed.
    if (!draft) return Wrap(draft.error(), kSourceName);
    // Rendered before anything is printed, so a draft that cannot be written as YAML leaves
    // standard output empty.
    ZOLVA_ASSIGN_OR_RETURN(std::string document, draft->YAML());
    // A reference into draft, valid only as long as draft lives and is not moved from.
    const migrator::Ledger& ledger = draft->Ledger;
    int jobs = draft->Jobs();
    if (impl_.OutputFormat == "json") {
      JSONValue result = JSONValue::Object({
          {"repository", ref.Repository},
          {"revision", ref.Revision},
          {"source", kSourceName},
          {"path", migrator::kMigratedPath},
          {"jobs", jobs},
          {"document", document},
          {"ledger", JSONValue::Object({{"carried", entriesJSON(ledger.Carried)},
                                        {"flagged", entriesJSON(ledger.Flagged)},
                                        {"ignored", entriesJSON(ledger.Ignored)}})},
          {"dry", true},
      });
      // Returns here, so the warning about an empty draft and the closing counts appear only with
      // text output. A JSON reader sees the same facts in "jobs" and "ledger".
      return impl_.PrintJSON(result);
    }
    impl_.Printf("# {}\n{}\n{}", migrator::kMigratedPath, style::KeepLines(document),
                 style::KeepLines(ledger.Markdown()));
    // A draft without jobs is a warning, not an error: the document and ledger are already printed
    // and the command still succeeds.
    if (jobs == 0)
      impl_.Warnf("Nothing to migrate: no pull_request-triggered job was carried; the ledger says why.\n");
    // The first number counts jobs and the others count ledger entries, so they need not add up: 2
    // jobs may come with 9 carried, 1 flagged and 4 ignored.
    impl_.Infof("Drafted {} job(s): {} carried, {} flagged, {} ignored. Dry run: nothing was proven and no PR was "
                "opened.\n",
                jobs, ledger.Carried.size(), ledger.Flagged.size(), ledger.Ignored.size());
    return OkStatus();
  }

  // The parent instance path; dials the plane unless runs are set already.
  Result<std::string> connect(const Context& ctx) {
    // False only when descriptor 0 is a terminal and the command reads std::cin itself. Piped
    // input or a substituted stream makes it true.
    bool unambiguous = !ui::term::IsTerminal(0) || impl_.In != &std::cin;
    // The instance is settled before the dial below, so a failure to resolve it returns without
    // opening the runs connection.
    ZOLVA_ASSIGN_OR_RETURN(std::string group, sandbox::sandboxInstance(ctx, opts_.Instance,
                                                                       sandbox::platformGroups(*impl_.In, impl_.Out,
                                                                                               impl_.Err, unambiguous)));
    // Client and token are set together from one dial. If runs_ is already set, the dial is
    // skipped and token_ stays as it was, which is why secrets tests it for null.
    if (!runs_) {
      ZOLVA_ASSIGN_OR_RETURN(sandbox::Dialled dialled, sandbox::dialSandbox(ctx, impl_, opts_.SandboxURL, opts_.Token));
      runs_ = migrator::loop::NewRunsClient(dialled.conn);
      token_ = dialled.token;
    }
    return platform::sandbox::InstanceParent(group);
  }

  // The values the body must never show: the bearer sent and the tokens
  // the user handed over.
  std::vector<std::string> secrets(const Context& ctx) {
    // Gathers the token from up to three places, since the flag, the environment and the
    // credential sent may differ. A new way of passing a token needs an entry here as well.
    std::vector<std::string> out = {opts_.Token};
    if (const char* env = std::getenv(sandbox::kAuthTokenEnv)) out.push_back(env);
    if (token_) {
      // A token that cannot be fetched is left out of the list; the error does not stop the run.
      if (auto sent = token_->get(ctx); sent.ok()) out.push_back(*sent);
    }
    return out;
  }

  Status prove(const Context& ctx, const std::string& dir, const checkout::Ref& ref) {
    // Has to come first: the loop's inputs take runs_ and secrets reads token_, and both are set
    // by this call.
    ZOLVA_ASSIGN_OR_RETURN(std::string parent, connect(ctx));
    impl_.Infof("Proving {} drafted from the GitHub Actions workflows in {} at {} under {} …\n", migrator::kMigratedPath,
                style::SanitizeStripNewlines(ref.Repository), style::SanitizeStripNewlines(checkout::Short(ref.Revision)),
                style::SanitizeStripNewlines(parent));
    impl_.Infof("Repair is off: zolva carries no model, so a red job the mechanics cannot fix blocks the run; repair "
                "needs {}.\n",
                kHostedMigrator);
    // Stays empty unless --parity is above 0. The merge commits are listed before the loop starts,
    // so a failing git command ends the run before anything is proven.
    std::vector<std::string> heads;
    if (opts_.Parity > 0) {
      auto log = git_.Output(ctx, dir, migrator::loop::MergeLogArgs(opts_.Parity));
      if (!log.ok()) return Wrap(log.error(), "listing merge commits for --parity");
      heads = migrator::loop::MergedHeadsFromLog(*log);
      impl_.Infof("Parity: replaying the green document against {} merged head(s) from the checkout's merge commits; "
                  "zolva has no GitHub client, so every recorded conclusion is unknown here and {} reads them.\n",
                  heads.size(), kHostedMigrator);
    }
    // Only the loop gets this context, so its log records become the plain progress lines on the
    // error stream. Other calls keep the logger of ctx.
    Context narrated = logging::WithLogger(ctx, logging::New(std::make_shared<narration>(impl_.Err)));
    ZOLVA_ASSIGN_OR_RETURN(auto tree, files::OpenTreeFS(dir));
    gha::Source source;
    source.Repo = ref.Repository;
    migrator::loop::Inputs in;
    in.Repository = ref.Repository;
    in.Revision = ref.Revision;
    // Tree and Source are plain pointers to locals of this method. Both must outlive the call to
    // Run, so neither may move into a narrower scope.
    in.Tree = tree.get();
    in.Source = &source;
    in.Runs = runs_;
    in.Parent = parent;
    in.MaxProves = opts_.MaxProves;
    in.PollInterval = opts_.PollInterval;
    in.Parity = opts_.Parity;
    // The heads are moved away here; their number was already reported above, and the vector must
    // not be read again afterwards.
    in.Heads = std::move(heads);
    in.Secrets = secrets(ctx);
    in.DraftName = kDraftName;
    // An error here means the loop itself could not finish, and nothing is printed on standard
    // output. A red or blocked proof is no such error: it arrives as an Outcome with Blocked set.
    ZOLVA_ASSIGN_OR_RETURN(migrator::loop::Outcome out, migrator::loop::Run(narrated, std::move(in)));
    std::string document;
    int jobs = 0;
    // A run can end without a draft; the document is then empty and the job count 0, and the
    // output is still produced.
    if (out.Draft) {
      ZOLVA_ASSIGN_OR_RETURN(document, out.Draft->YAML());
      jobs = out.Draft->Jobs();
    }
    if (impl_.OutputFormat == "json") {
      // The nulls keep "no draft was made" apart from a draft whose ledger lists are empty, which
      // gives empty arrays.
      JSONValue ledger = JSONValue::Object({{"carried", nullptr}, {"flagged", nullptr}, {"ignored", nullptr}});
      if (out.Draft)
        ledger = JSONValue::Object({{"carried", entriesJSON(out.Draft->Ledger.Carried)},
                                    {"flagged", entriesJSON(out.Draft->Ledger.Flagged)},
                                    {"ignored", entriesJSON(out.Draft->Ledger.Ignored)}});
      JSONValue result = JSONValue::Object({
          {"repository", ref.Repository}, {"revision", ref.Revision}, {"source", kSourceName},
          {"path", migrator::kMigratedPath}, {"jobs", jobs}, {"document", document}, {"ledger", ledger},
          {"dry", false},
      });
      // From here on a key appears only when the loop has something to report, so readers must
      // treat "proof", "proves", "blocked", "body" and "parity" as optional.
      if (!out.Proof.empty()) result["proof"] = proofRows(out.Proof);
      if (out.Proves != 0) result["proves"] = out.Proves;
      if (out.Blocked) {
        JSONValue b = JSONValue::Object({{"phase", out.Blocked->Phase}});
        if (!out.Blocked->Job.empty()) b["job"] = out.Blocked->Job;
        b["reason"] = out.Blocked->Reason;
        if (!out.Blocked->Detail.empty()) b["detail"] = out.Blocked->Detail;
        result["blocked"] = std::move(b);
      }
      if (!out.Body.empty()) result["body"] = out.Body;
      if (out.Parity) result["parity"] = migrator::loop::ParityJSON(*out.Parity);
      ZOLVA_RETURN_IF_ERROR(impl_.PrintJSON(result));
    } else {
      impl_.Printf("{}", style::KeepLines(out.Body));
    }
    // Comes after the printing so that a blocked run still delivers its body or JSON object before
    // the command fails.
    return narrateProof(out);
  }

  // Narrates the outcome and also decides the command's status: OK without a block, an error with
  // one.
  Status narrateProof(const migrator::loop::Outcome& out) {
    if (!out.Blocked) {
      impl_.Infof("Proven green in {} run(s): every job passed. Review the body above and open the PR with {} pr.\n",
                  out.Proves, kHostedMigrator);
      return OkStatus();
    }
    const migrator::loop::Blocked& b = *out.Blocked;
    // Holds its own leading space so that it can be left out whole. For a job named lint the
    // message reads: Blocked in the repair phase on job "lint" after 2 run(s).
    std::string job = b.Job.empty() ? "" : fmt::format(" on job {}", gotext::Quote(style::SanitizeStripNewlines(b.Job)));
    std::string reason = style::SanitizeStripNewlines(b.Reason);
    impl_.Warnf("Blocked in the {} phase{} after {} run(s): {}\n", b.Phase, job, out.Proves, reason);
    if (b.Phase == "repair")
      impl_.Warnf("zolva carries no repair agent; repair needs {} with MIGRATOR_MODEL set.\n", kHostedMigrator);
    // The trailing line feeds go because the print below adds one of its own. Detail made of line
    // feeds alone becomes empty, and the "Evidence:" heading is then skipped too.
    std::string detail = b.Detail;
    while (!detail.empty() && detail.back() == '\n') detail.pop_back();
    if (!detail.empty()) {
      impl_.Warnf("Evidence:\n");
      impl_.Infof("{}\n", style::KeepLines(detail));
    }
    // Repeats phase, job and reason in the status, because the warnings above do not by themselves
    // make the command fail.
    return Errorf("blocked in the {} phase{}: {}", b.Phase, job, reason);
  }

  Impl impl_;
  ChecksMigrateOptions opts_;
  checkout::Git git_;
  // Null until connect dials; a client already present here is used as it is.
  std::shared_ptr<migrator::loop::RunsClient> runs_;
  std::shared_ptr<sandbox::sandboxToken> token_;
};

}  // namespace

std::unique_ptr<cli::Command> checksMigrate() {
  // Shared between the flag setup and the run closure. The closure's own reference keeps the
  // options alive after this function has returned.
  auto opts = std::make_shared<ChecksMigrateOptions>();
  std::string flags = gotext::Join({"[--dry]", "[--ref SHA]", "[--max-proves N]", "[--parity N]",
                                    "[--sandbox-url URL]", "[--parent ORGANIZATION_NAME | ORGANIZATION_ID]"},
                                   " ");
  auto cmd = std::make_unique<cli::Command>(
      reserved::Migrate.Use({"[PATH|.]", flags, output::OutputOptions::Use({"json"})}),
      "Draft a .zolvane/ci/migrated.yaml from a repository's GitHub Actions presubmits and prove it on the sandbox "
      "plane.");
  cmd->long_help =
      "Draft a .zolvane/ci/migrated.yaml from the GitHub Actions presubmits of a local git checkout (the current one "
      "by default), prove it by running it on the sandbox plane, and print the PR body.\n\n"
      "Every workflow triggered on pull_request is read and mapped into one authored document (version: 1 and "
      "checks:). The migrator never guesses: each construct the schema cannot express is flagged in the ledger and "
      "commented at its site in the file, never approximated or silently dropped; constructs with no meaning on the "
      "target are listed once as ignored.\n\n"
      "The proof runs the document against the checkout's HEAD (or --ref) under the sandbox instance, adopts any "
      "egress allowlist the plane drafts and proves again, and stops green or blocked. zolva carries no repair "
      "agent: a red job the mechanics cannot fix blocks the run with the tail of its log, and repair needs the "
      "hosted migrator (`go run ./cmd/migrator` in ostrel/sandbox). The PR is likewise opened by the hosted "
      "migrator, as its GitHub App (`go run ./cmd/migrator pr`); zolva has no flag for it.\n\n"
      "The output uses .zolvane/ci/migrated.yaml so each check can retain its own environment. Do not combine it "
      "with the single-file .zolvane/ci.yaml layout.\n\n"
      "Pass --dry to print the document and the ledger and run nothing. Dry output is hermetic until a proof run "
      "records the egress allowlist. With --output json the document, the ledger, the proof per job, and the block "
      "(if any) are printed as one object.";
  cmd->example =
      "  # Prove this checkout's presubmits on the sandbox plane and print the PR body\n"
      "  zolva checks migrate --parent my-org\n\n"
      "  # Draft the document and ledger for this checkout without running anything\n"
      "  zolva checks migrate --dry\n\n"
      "  # Prove another checkout at a given commit, as JSON\n"
      "  zolva checks migrate ~/src/repo --ref 0123456789abcdef0123456789abcdef01234567 -o json\n\n"
      "  # Write only the document to the file it belongs in\n"
      "  mkdir -p .zolvane/ci\n"
      "  zolva checks migrate --dry -o json | jq -r .document > .zolvane/ci/migrated.yaml";
  cmd->args = atMostArgs(1);
  opts->AddFlags(*cmd);
  // The options are read inside the closure, not when the command is built, so the implementation
  // gets a copy that holds the parsed flag values.
  cmd->run = [opts](cli::Command& c, const cli::Args& args) -> Status {
    // The draft's and the proof's narration is said in every format.
    Impl impl = NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), printable::Stated(c.ErrOrStderr()));
    impl.setFormats({"json"});
    checksMigrateImpl m(std::move(impl), *opts);
    // A missing path is passed on as an empty string, which Migrate hands to ParseRef like any
    // other argument.
    return m.Migrate(c.GetContext(), args.empty() ? "" : args[0]);
  };
  return cmd;
}

}  // namespace zolva::commands::checks

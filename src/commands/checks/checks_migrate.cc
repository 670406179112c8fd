// `checks migrate [PATH|.]`: reads a checkout's GitHub Actions workflows
// that run on pull requests and drafts .zolvane/ci/migrated.yaml with a
// ledger of every construct. The draft road (--dry) is offline; proving the
// draft on the sandbox plane is refused until the proof loop is built.
#include "commands/checks/checks_migrate.h"

#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "base/tree_fs.h"
#include "checks/migrator/gha/gha.h"
#include "checks/migrator/migrator.h"
#include "commands/checks/checks.h"
#include "commands/reserved/reserved.h"
#include "develop/session/git.h"
#include "develop/session/phrases.h"
#include "frame/argrules.h"
#include "frame/impl.h"
#include "frame/output.h"
#include "frame/sanitize.h"

namespace zolva::commands::checks {
namespace {

using nlohmann::ordered_json;

constexpr char kSourceName[] = "github-actions";

ordered_json entriesJSON(const std::vector<migrator::Entry>& entries) {
  ordered_json out = ordered_json::array();
  for (const migrator::Entry& e : entries) {
    ordered_json j = {{"source", e.Source}, {"construct", e.Construct}};
    if (!e.Detail.empty()) j["detail"] = e.Detail;
    if (!e.Site.empty()) j["job"] = e.Site;
    j["reason"] = e.Reason;
    out.push_back(std::move(j));
  }
  return out;
}

class checksMigrateImpl {
 public:
  checksMigrateImpl(Impl impl, ChecksMigrateOptions opts) : impl_(std::move(impl)), opts_(std::move(opts)) {}

  Status Migrate(const Context& ctx, const std::string& arg) {
    if (opts_.PollInterval.count() < 0)
      return Errorf("--poll-interval {} is negative; give a positive period, or 0 for the default",
                    FormatDuration(opts_.PollInterval));
    ZOLVA_ASSIGN_OR_RETURN(develop::Ref ref, develop::ParseRef(arg));
    if (ref.Kind == develop::Kind::Handle)
      return Errorf("{} is not a directory", gotext::Quote(style::SanitizeStripNewlines(arg)));
    if (ref.Kind == develop::Kind::Repository)
      return Errorf("{} is a repository URL; the draft is read from a local checkout, so clone it and pass the path",
                    style::SanitizeStripNewlines(ref.Repository));
    std::string dir = ref.Dir;
    ZOLVA_ASSIGN_OR_RETURN(ref, git_.Local(ctx, ref));
    std::string shown = style::SanitizeStripNewlines(dir);
    if (ref.Toplevel.empty())
      return Errorf("{} is not a git checkout; the migrator reads a checkout's GitHub Actions workflows and proves the "
                    "draft at its HEAD",
                    shown);
    if (!ref.Repository.empty()) {
      if (ref.Revision.empty()) return Errorf("{} has no commits; the migrator proves the draft at HEAD", shown);
      if (!opts_.Ref.empty()) ref.Revision = opts_.Ref;
      if (opts_.Dry) return dry(ctx, dir, ref);
      return prove();
    }
    if (!ref.Origin.empty()) {
      return Errorf("{} has origin {}, which is not on {}; the migrator proves on the hosted plane from a {} repository",
                    shown, style::SanitizeStripNewlines(ref.Origin), develop::kGitHubWebHost, develop::kGitHubWebHost);
    }
    return Errorf("{} has no origin remote; the migrator proves the draft against the checkout's {} repository", shown,
                  develop::kGitHubWebHost);
  }

 private:
  Status dry(const Context& ctx, const std::string& dir, const develop::Ref& ref) {
    impl_.Infof("Drafting {} from the GitHub Actions workflows in {} at {} …\n", migrator::kMigratedPath,
                style::SanitizeStripNewlines(ref.Repository), style::SanitizeStripNewlines(develop::Short(ref.Revision)));
    ZOLVA_ASSIGN_OR_RETURN(auto tree, files::OpenTreeFS(dir));
    gha::Source source;
    source.Repo = ref.Repository;
    auto draft = source.Discover(ctx, *tree);
    if (!draft) return Wrap(draft.error(), kSourceName);
    ZOLVA_ASSIGN_OR_RETURN(std::string document, draft->YAML());
    const migrator::Ledger& ledger = draft->Ledger;
    int jobs = draft->Workflow.jobs_size();
    if (impl_.OutputFormat == "json") {
      ordered_json result = {
          {"repository", ref.Repository},
          {"revision", ref.Revision},
          {"source", kSourceName},
          {"path", migrator::kMigratedPath},
          {"jobs", jobs},
          {"document", document},
          {"ledger",
           {{"carried", entriesJSON(ledger.Carried)},
            {"flagged", entriesJSON(ledger.Flagged)},
            {"ignored", entriesJSON(ledger.Ignored)}}},
          {"dry", true},
      };
      return impl_.PrintJSON(result);
    }
    impl_.Print(fmt::format("# {}\n{}\n{}", migrator::kMigratedPath, style::Sanitize(document),
                            style::Sanitize(ledger.Markdown())));
    if (jobs == 0)
      impl_.Warnf("Nothing to migrate: no pull_request-triggered job was carried; the ledger says why.\n");
    impl_.Infof("Drafted {} job(s): {} carried, {} flagged, {} ignored. Dry run: nothing was proven and no PR was "
                "opened.\n",
                jobs, ledger.Carried.size(), ledger.Flagged.size(), ledger.Ignored.size());
    return OkStatus();
  }

  // Proving needs the proof loop, which this build does not carry.
  Status prove() {
    return NewError(
        "proving the draft on the sandbox plane is not available in this build of zolva; pass --dry to print the "
        "draft and its ledger");
  }

  Impl impl_;
  ChecksMigrateOptions opts_;
  develop::Git git_;
};

}  // namespace

std::unique_ptr<cli::Command> checksMigrate() {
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
  cmd->args = argrules::MaximumNArgs(1);
  opts->AddFlags(*cmd);
  cmd->run = [opts](cli::Command& c, const cli::Args& args) -> Status {
    Impl impl = NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    impl.setFormats({"json"});
    checksMigrateImpl m(std::move(impl), *opts);
    return m.Migrate(c.GetContext(), args.empty() ? "" : args[0]);
  };
  return cmd;
}

}  // namespace zolva::commands::checks

// zolva entitlements features list|set|delete: the group, the dial of the
// command's own connection, and the three runs.
#include "commands/entitlements/entitlements.h"

#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/families.h"
#include "cmdkit/v1_groups_client.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/impl.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "platform/bundles/bundles.h"
#include "signin/tokens/token_credentials.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::entitlements {

namespace {

namespace facade = platform::facade;

// Builds the hidden entitlements command tree and runs its list, set and delete actions against
// the platform. Each run passes through withClients, which dials, turns --parent into an
// organization ID, does the action's work and closes the connection. The dial function is a
// parameter handed down from EntitlementsAdmin, so the commands don't depend on how the clients
// are made, and nothing connects while the tree is being built. Set and delete check their flags
// before dialing. Results go to stdout as text or JSON, while confirmations and warnings go to
// stderr.
class pickerValidator final : public groupValidator {
 public:
  explicit pickerValidator(std::shared_ptr<interactive::Group> picker) : picker_(std::move(picker)) {}
  Result<facade::Group> Validate(const Context& ctx, std::string_view value) override {
    return picker_->Validate(ctx, value);
  }

 private:
  // Shared ownership keeps the picker alive for as long as the clients that hold this validator.
  std::shared_ptr<interactive::Group> picker_;
};

// Whether -o asks for JSON; another value than table warns and gives text.
bool featuresJSONOutput(cli::Command& cmd) {
  const std::string& format = output::Global().Output;
  // An empty format and "table" mean text without a warning. A value such as "yaml" is warned
  // about on stderr and then treated as text, so the command still succeeds.
  if (format.empty() || format == "table") return false;
  if (format == "json") return true;
  cmd.ErrOrStderr() << fmt::format(
      "Warning: {} is not a supported output for this command, using default output format.\n\n", format);
  return false;
}

Status printJSON(cli::Command& cmd, const facade::ReplyMessage& m) {
  // Built on the command's own streams, so JSON follows any redirection set on the command.
  Impl out(cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  return out.PrintProtoJSON(*m);
}

constexpr char kParentHelp[] = "Name or UIDP of the organization.";
constexpr char kFeatureHelp[] = "Feature key: \"sandbox_checks\" or \"sandbox_zuzerevuza\".";
constexpr char kReasonHelp[] = "Why, recorded with the change.";

// Dials, resolves --parent, runs `work`, closes on every path after the dial.
Status withClients(cli::Command& cmd, const featuresClientFunc& dial, const std::string& parent,
                   const std::function<Status(const featuresClients&, const std::string&)>& work) {
  // If the dial fails there is no close function yet, so returning straight away leaves nothing
  // open.
  ZOLVA_ASSIGN_OR_RETURN(auto dialed, dial(cmd));
  auto& [clients, close] = dialed;
  // The inner lambda turns the early returns of the macros into a value of s. Without it, a failed
  // --parent lookup would return from withClients and skip the close below.
  Status s = [&]() -> Status {
    ZOLVA_ASSIGN_OR_RETURN(std::string org, resolveOrgFlag(cmd.GetContext(), *clients.groups, parent));
    return work(clients, org);
  }();
  // An empty close function is allowed, for a dial that has nothing to release. The close returns
  // no status, so the caller gets the result of the work.
  if (close) close();
  return s;
}

std::unique_ptr<cli::Command> entitlementsFeaturesList(featuresClientFunc dial) {
  // The flag value is shared between the parser, which fills it, and the run lambda, which reads
  // it after this function has returned.
  auto parent = std::make_shared<std::string>();
  auto cmd = std::make_unique<cli::Command>(reserved::List.Use({"--parent=ORG"}),
                                            "List an organization's FEATURE entitlements, expired ones included.");
  cmd->aliases = reserved::List.Aliases();
  cmd->long_help =
      "List an organization's live FEATURE entitlements as stored, including any\nwhose expiry has passed.\n\n"
      "Requires the entitlements.features.list capability on the organization.";
  cmd->args = argrules::NoArgs;
  cmd->run = [dial, parent](cli::Command& c, const cli::Args&) -> Status {
    return withClients(c, dial, *parent, [&](const featuresClients& fc, const std::string& org) -> Status {
      ZOLVA_ASSIGN_OR_RETURN(facade::FeatureEntitlementList listed,
                             fc.features->ListFeatureEntitlements(c.GetContext(), org));
      // JSON prints the service's reply, while the text form prints the items taken from it. The
      // choice is made after the call, so a warning about the format appears once the listing has
      // succeeded.
      if (featuresJSONOutput(c)) return printJSON(c, listed.Reply);
      return printFeatureEntitlements(c.OutOrStdout(), listed.Items, Clock::now());
    });
  };
  cmd->LocalFlags().StringVar(parent.get(), "parent", "", "", kParentHelp);
  // The flag must be defined before it is marked, so this follows StringVar.
  cmd->MarkFlagRequired("parent");
  return cmd;
}

// The limit flags; --version-token and these count as given whatever their value.
void addSetFlags(cli::Command& cmd, featureSetFlags& f) {
  // The flags write straight into f, so f must outlive the command's parsing. The set command
  // ensures this by capturing its shared pointer in the run lambda.
  auto& fl = cmd.LocalFlags();
  fl.StringVar(&f.parent, "parent", "", "", kParentHelp);
  fl.StringVar(&f.feature, "feature", "", "", kFeatureHelp);
  fl.StringVar(&f.source, "source", "", "console-admin", "Source to write as: \"console-admin\" or \"internal\".");
  fl.StringVar(&f.expires, "expires", "", "",
               "When the entitlement ends: an RFC 3339 time, or a duration from now such as \"720h\". Omit for no "
               "expiry.");
  fl.StringVar(&f.reason, "reason", "", "", kReasonHelp);
  // This and --no-limits make the user state an open-ended choice, so that leaving out --expires
  // or the limits can't remove them by accident from a live entitlement.
  fl.BoolVar(&f.noExpiry, "no-expiry", "", false, "Make the entitlement non-expiring (required when --expires is omitted).");
  fl.BoolVar(&f.noLimits, "no-limits", "", false, "Set no per-organization limits (required when no limit flag is given).");
  fl.StringVar(&f.versionToken, "version-token", "", "", "Apply only if the live entitlement still has this version_token.");
  // The default of 0 can't be told from a typed 0 by value. The set command's given() function
  // asks whether the flag was changed, so "--max-vms-per-run=0" counts as given and a flag left
  // off does not.
  fl.IntVar(&f.maxOutstandingRuns, "max-outstanding-runs", "", 0, "sandbox_checks: most outstanding workflow runs.");
  fl.IntVar(&f.maxVMsPerRun, "max-vms-per-run", "", 0, "sandbox_checks: most guest VMs per run.");
  fl.IntVar(&f.maxVCPUsPerRun, "max-vcpus-per-run", "", 0, "sandbox_checks: most vCPUs per run.");
  fl.IntVar(&f.maxClassCPUs, "max-resource-class-cpus", "", 0,
              "Largest guest's vCPUs (with --max-resource-class-memory-mib).");
  fl.Int64Var(&f.maxClassMemoryMiB, "max-resource-class-memory-mib", "", 0,
              "Largest guest's memory in MiB (with --max-resource-class-cpus).");
  // Zero is a real setting here, so whether the flag was given matters as much as its number.
  fl.Int64Var(&f.maxClassDiskMiB, "max-resource-class-disk-mib", "", 0,
              "Largest guest's scratch disk in MiB; zero allows none (requires the CPU and memory limits).");
  fl.Int64Var(&f.vcpuHourBudget, "vcpu-hour-budget", "", 0, "Compute budget in vCPU-hours.");
  fl.IntVar(&f.maxSessionsPerOrg, "max-sessions-per-org", "", 0, "sandbox_zuzerevuza: most sessions in the organization.");
  fl.IntVar(&f.maxSessionsPerUser, "max-sessions-per-user", "", 0, "sandbox_zuzerevuza: most sessions per user.");
}

// This text tells users what a set replaces and who may do it. Its line breaks are written by
// hand, so a change of wording may need them moved.
constexpr char kSetLong[] =
    "Create an organization's entitlement to a feature, or replace the limits and\nexpiry of its live one. The limits "
    "given replace the stored ones, and a limit\nleft off is unlimited. Because a set replaces everything, it must "
    "say so\nexplicitly: give at least one limit or --no-limits, and either --expires or\n--no-expiry.\n\n--source is "
    "console-admin (support, the default) or internal (backfill). A\nwrite over an entitlement whose source ranks "
    "higher, such as one from\nSalesforce, is refused.\n\nRequires the entitlements.features.manage and internal "
    "capabilities on the\norganization (support), or, for a Zolvane employee signed in as themselves,\nownership of "
    "it. An employee may only set --source=console-admin with every\nlimit given and at or below the staff caps "
    "(sandbox_checks: 10 outstanding\nruns, 4 VMs and 16 vCPUs per run; sandbox_zuzerevuza: 30 sessions per org, "
    "10\nper user; both: a 4 CPU / 16384 MiB / 102400 MiB disk resource class and 2000\nvCPU-hours), only over an "
    "entitlement already within them, and without\ndropping or extending the expiry of one support set.";

// The advice on retries matters because an ambiguous failure may hide a delete that went through,
// and a NotFound on the next attempt then means success.
constexpr char kDeleteLong[] =
    "Delete an organization's live entitlement to a feature, whatever its source,\nSalesforce included. New work for "
    "the feature is refused once the sandbox's\ncache expires. A Salesforce entitlement can come back on the next "
    "Salesforce\nsync, so disable the organization there as well.\n\nA delete that fails with \"the entitlement "
    "changed while it was being deleted\"\nmay already have changed state: the row it saw can be deleted while a "
    "newer\none is live. List the entitlement before retrying. If a retry after a timeout\nor other ambiguous failure "
    "reports NotFound, the earlier delete succeeded.\n\n--source is the surface making the change, recorded with "
    "it:\nconsole-admin (the default) or internal.\n\nRequires the entitlements.features.manage and internal "
    "capabilities on the\norganization.";

std::unique_ptr<cli::Command> entitlementsFeaturesSet(featuresClientFunc dial) {
  // Shared by the flag parser and the run lambda, which outlives this function.
  auto f = std::make_shared<featureSetFlags>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Set.Use({"--parent=ORG --feature=FEATURE --reason=REASON {--expires=WHEN|--no-expiry} "
                         "{LIMITS|--no-limits}"}),
      "Create or replace an organization's FEATURE entitlement.");
  cmd->aliases = reserved::Set.Aliases();
  cmd->long_help = kSetLong;
  cmd->args = argrules::NoArgs;
  // A raw pointer is enough because the lambda is stored in the command it points to. A shared
  // owner would make the command keep itself alive.
  cli::Command* self = cmd.get();
  cmd->run = [dial, f, self](cli::Command& c, const cli::Args&) -> Status {
    auto given = [self](std::string_view name) { return self->Flags().Changed(name); };
    // The request is built before dialing, so flags that can't form a request end the run without
    // opening a connection. The current time is passed in because --expires may be a duration:
    // "720h" means 30 days from now.
    ZOLVA_ASSIGN_OR_RETURN(facade::SetFeatureEntitlementRequest req, buildFeatureSetRequest(*f, given, Clock::now()));
    return withClients(c, dial, f->parent, [&](const featuresClients& fc, const std::string& org) -> Status {
      // The parent is filled in here because its ID is known after the lookup made over the
      // connection. A name typed in --parent is thus replaced by the organization's ID.
      req.Parent = org;
      ZOLVA_ASSIGN_OR_RETURN(facade::StoredFeatureEntitlement stored,
                             fc.features->SetFeatureEntitlement(c.GetContext(), req));
      // The confirmation goes to stderr, so stdout holds nothing but the table or JSON and can be
      // piped. It names what the service returned, stripped of newlines and control text, rather
      // than what was typed. The flush puts it out before the result.
      c.ErrOrStderr() << fmt::format("Set the {} entitlement of {}.\n",
                                     style::SanitizeStripNewlines(stored.Entitlement.Feature),
                                     style::SanitizeStripNewlines(stored.Entitlement.Parent))
                      << std::flush;
      if (featuresJSONOutput(c)) return printJSON(c, stored.Reply);
      // The single entitlement is wrapped in a vector so that set and list share one text printer.
      return printFeatureEntitlements(c.OutOrStdout(), std::vector<facade::FeatureEntitlement>{stored.Entitlement},
                                      Clock::now());
    });
  };
  // Defines the flags before the loop below marks three of them as required.
  addSetFlags(*cmd, *f);
  for (const char* required : {"parent", "feature", "reason"}) cmd->MarkFlagRequired(required);
  return cmd;
}

std::unique_ptr<cli::Command> entitlementsFeaturesDelete(featuresClientFunc dial) {
  struct Opts {
    // The source has the same default here as in its flag below, so the two need to be changed
    // together.
    std::string parent, feature, source = "console-admin", reason;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Delete.Use({"--parent=ORG --feature=FEATURE --reason=REASON"}),
      "Delete an organization's FEATURE entitlement, whatever its source.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->long_help = kDeleteLong;
  cmd->args = argrules::NoArgs;
  cmd->run = [dial, o](cli::Command& c, const cli::Args&) -> Status {
    // The feature is checked by exact match, so "Sandbox_Checks" is refused. These first three
    // checks run before the dial, and bad input costs no connection.
    if (o->feature != "sandbox_checks" && o->feature != "sandbox_zuzerevuza")
      return Errorf("invalid --feature {}: must be {} or {}", gotext::Quote(o->feature), gotext::Quote("sandbox_checks"),
                    gotext::Quote("sandbox_zuzerevuza"));
    ZOLVA_ASSIGN_OR_RETURN(facade::FeatureSource source, parseFeatureSource(o->source));
    // A reason made of blanks, such as "  ", is refused even though the flag was given. The text
    // is sent as typed, without trimming.
    if (gotext::TrimSpace(o->reason).empty()) return NewError("--reason is required");
    return withClients(c, dial, o->parent, [&](const featuresClients& fc, const std::string& org) -> Status {
      ZOLVA_RETURN_IF_ERROR(
          fc.features->DeleteFeatureEntitlement(c.GetContext(), org, o->feature, source, o->reason));
      // Reached after a successful delete. It prints the resolved organization ID, not the name
      // typed, and needs no sanitizing of the feature because that is one of the two keys accepted
      // above. Delete prints no table or JSON.
      c.ErrOrStderr() << fmt::format("Deleted the {} entitlement of {}.\n", o->feature, org) << std::flush;
      return OkStatus();
    });
  };
  auto& fl = cmd->LocalFlags();
  fl.StringVar(&o->parent, "parent", "", "", kParentHelp);
  fl.StringVar(&o->feature, "feature", "", "", kFeatureHelp);
  fl.StringVar(&o->source, "source", "", "console-admin", "Acting surface: \"console-admin\" or \"internal\".");
  fl.StringVar(&o->reason, "reason", "", "", kReasonHelp);
  // The source is not in this list because it has a default.
  for (const char* required : {"parent", "feature", "reason"}) cmd->MarkFlagRequired(required);
  return cmd;
}

}  // namespace

Result<std::string> resolveOrgFlag(const Context& ctx, groupValidator& groups, const std::string& value) {
  std::string id = value;
  // A value already in UIDP form is used as it stands and saves a lookup; any other is treated as
  // a name and resolved through the validator.
  if (!uidp::Valid(value)) {
    ZOLVA_ASSIGN_OR_RETURN(facade::Group g, groups.Validate(ctx, value));
    id = g.ID;
  }
  // Tested after both branches, because a valid UIDP may itself be that of a folder. An ID such as
  // "a1/b2" is refused whether it was typed or came from a name. The message shows both the typed
  // value and the ID it led to.
  if (id.find('/') != std::string::npos)
    return Errorf("invalid --parent {}: {} is a folder, not an organization", gotext::Quote(value), id);
  return id;
}

featuresClientFunc dialFeatures() {
  // Nothing is read or opened until a command's run calls this function, so building the command
  // tree or printing help needs no configuration or login.
  return [](cli::Command& cmd) -> Result<std::pair<featuresClients, std::function<void()>>> {
    auto source = tokens::NewCommandTokenSource(cmd, "");
    ZOLVA_ASSIGN_OR_RETURN(config::Config c, config::Decode());
    platform::bundles::PlatformOptions options;
    options.log_calls = true;
    ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<platform::bundles::Clients> bundle,
                           platform::bundles::NewPlatformClients(cmd.GetContext(), c.Platform.API,
                                                                 tokens::NewTokenSourceCredentials(source), options));
    // The bundle becomes shared because the groups client and the close function both hold it. It
    // therefore lasts until the last of them is gone.
    std::shared_ptr<platform::bundles::Clients> shared(std::move(bundle));
    featuresClients fc;
    // The features client is made from the bundle's connection, so its calls must finish before
    // the close function runs. withClients keeps to that order.
    fc.features = platform::facade::NewFeaturesClient(shared->Connection());
    // Prompts use stdin and stderr, which keeps them out of the results on stdout.
    fc.groups = std::make_shared<pickerValidator>(interactive::NewGroup(std::make_shared<v1GroupsClient>(shared),
                                                                        cmd.InOrStdin(), cmd.ErrOrStderr(), true));
    // The status of Close is dropped, so a failed close does not turn a finished action into an
    // error.
    return std::make_pair(std::move(fc), std::function<void()>([shared] { (void)shared->Close(); }));
  };
}

std::unique_ptr<cli::Command> entitlementsFeatures(featuresClientFunc dial) {
  auto cmd = GroupNode(reserved::NewUsage("features"),
                       "Manage an organization's FEATURE entitlements (sandbox Checks and Zuzerevuza).");
  // Each subcommand gets its own copy of the dial function, and a run opens a connection of its
  // own.
  cmd->AddCommand(entitlementsFeaturesList(dial));
  cmd->AddCommand(entitlementsFeaturesSet(dial));
  cmd->AddCommand(entitlementsFeaturesDelete(dial));
  return cmd;
}

std::unique_ptr<cli::Command> EntitlementsAdmin() {
  auto cmd = GroupNode(reserved::Entitlements, "Manage an organization's product entitlements (internal).");
  // Hidden from listings because the group is for internal use.
  cmd->hidden = true;
  // The real dial function is chosen here. A caller of entitlementsFeatures can pass another one
  // and get the same three commands.
  cmd->AddCommand(entitlementsFeatures(dialFeatures()));
  return cmd;
}

}  // namespace zolva::commands::entitlements

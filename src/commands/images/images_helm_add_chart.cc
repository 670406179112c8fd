// zolva images helm add-chart: asks the platform to add a catalog chart and
// the image repositories it depends on to an organization.
#include "commands/images/images_helm.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "images/helm/chartargs.h"
#include "platform/facade/charts.h"
#include "platform/facade/facade.h"

namespace zolva::commands::images {

namespace facade = platform::facade;
namespace helm = ::zolva::helm;

namespace {

// Turns one chart argument into a request that the platform add the chart's repositories to an
// organization, then prints one table row per repository. The flags land in a State shared by the
// command's callbacks: pre_run builds the clients and the implementation there, and run uses them,
// so pre_run has to come first. Within the implementation the organization is settled before the
// source repository is looked up, and the IDs of both go into the add request.
constexpr char kAddChartLong[] =
    "Add a Zolvane Helm chart and its image dependencies to an organization.\n\n"
    "Creates synced image repositories in the destination organization for the given\nHelm chart and all image "
    "dependencies listed in the chart's metadata. Repositories\nthat already exist in the destination organization are "
    "skipped. All tags are synced.\n\n"
    "Charts are looked up by name in the community catalog by default. To add a chart\nfrom the tessorin catalog, "
    "prefix the name with \"tessorin-charts/\".\n\n"
    "The chart's image dependencies are read from a single chart tag. By default the\nnewest non-FIPS tag is used; "
    "pass --tag to inspect a specific chart version\ninstead (including a FIPS variant).\n\n"
    "Examples:\n"
    "  # Add the argo-cd community chart and all of its image dependencies to an organization\n"
    "  zolva images helm add-chart argo-cd --parent my-org\n\n"
    "  # Add a specific version of the argo-cd chart\n"
    "  zolva images helm add-chart argo-cd --tag 9.5.20 --parent my-org\n\n"
    "  # Add the redis tessorin chart and all of its image dependencies to an organization\n"
    "  zolva images helm add-chart tessorin-charts/redis --parent my-org";

// The flag parser writes into these fields through pointers, so the struct has to outlive parsing;
// it is kept in the State for that reason.
struct addChartFlags {
  std::string parent;
  bool dryRun = false;
  std::string tag;
};

class imagesHelmAddChartImpl {
 public:
  explicit imagesHelmAddChartImpl(std::unique_ptr<Interactive> in) : in_(std::move(in)) {}

  Status run(const Context& ctx, const std::string& arg, const addChartFlags& flags) {
    // The argument yields both a catalog and a name, and the lookup below needs the two together.
    // By the help text, argo-cd belongs to the community catalog and tessorin-charts/redis to the
    // tessorin one.
    helm::CatalogChart chart = helm::CatalogChartFor(arg);
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org,
                           in_->Group().ValidateOrSelect(ctx, "Which organization would you like to add the chart to?",
                                                         flags.parent));
    Result<std::string> source = facade::FindChartSourceRepo(
        ctx, *in_->Clients, facade::ChartQuery{.Catalog = static_cast<int>(chart.catalog), .Name = chart.name});
    if (!source.ok()) return zolverr::Proto(source.error());

    // Dry-run has no branch of its own here: the flag travels inside the request, and the same
    // reply fills the same table. Tag is passed on even when empty, which the help text describes
    // as choosing the newest non-FIPS tag.
    Result<std::vector<facade::AddedChartRepo>> added = facade::AddChart(
        ctx, *in_->Clients,
        facade::AddChartRequest{.ParentID = org.ID, .SourceRepoID = *source, .DryRun = flags.dryRun, .Tag = flags.tag});
    if (!added.ok()) return zolverr::Proto(added.error());

    auto t = table::CreateStandardTable({"Name", flags.dryRun ? "Status (dry-run)" : "Status"}, in_->Out);
    for (const facade::AddedChartRepo& r : *added) {
      // The names come from the platform's reply, so line breaks are stripped to keep each
      // repository on one row.
      t->Append({style::SanitizeStripNewlines(r.Name), r.Created ? "added" : "already exists"});
    }
    t->Render();
    return OkStatus();
  }

 private:
  std::unique_ptr<Interactive> in_;
};

}  // namespace

std::unique_ptr<cli::Command> ImagesHelmAddChart() {
  struct State {
    addChartFlags flags;
    std::unique_ptr<imagesHelmAddChartImpl> impl;
  };
  // The callbacks outlive this function and the flags hold raw pointers into the State. Each
  // lambda captures its own shared pointer, which keeps the State alive as long as the command
  // holds the callbacks.
  auto s = std::make_shared<State>();
  auto cmd = std::make_unique<cli::Command>("add-chart CHART",
                                            "Add a Zolvane Helm chart and its image dependencies to an organization.");
  cmd->long_help = kAddChartLong;
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    const config::PlatformConfig platform = config::Values().Platform;
    // The audience is worked out from the configured audience and registry together, and must be
    // known before the clients are created because it is one of their options.
    std::string audience = helm::AddChartAudience(platform.Audience, platform.Registry);
    Impl impl = NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr(),
                                        {WithAudience(audience)});
    auto in = std::make_unique<Interactive>(impl);
    // The restriction to organizations is set on the picker before the Interactive is moved into
    // the implementation, so it already holds when run asks for the parent.
    in->Group().SetShowOrgsOnly(true);
    s->impl = std::make_unique<imagesHelmAddChartImpl>(std::move(in));
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args& args) -> Status {
    // Indexing args[0] relies on the ExactArgs(1) rule set above.
    return s->impl->run(c.GetContext(), args[0], s->flags);
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&s->flags.parent, "parent", "", "", "The organization to add the chart and its images to.");
  f.BoolVar(&s->flags.dryRun, "dry-run", "", false, "Dry-run mode: don't create repos, only show what would change.");
  f.StringVar(&s->flags.tag, "tag", "", "",
              "The chart tag to inspect for image dependencies. Defaults to the newest non-FIPS tag.");
  return cmd;
}

}  // namespace zolva::commands::images

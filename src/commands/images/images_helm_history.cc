// zolva images helm history: every digest one chart tag has pointed at,
// newest first; the chart named by a bare name under an organization or
// folder, or by a full reference.
#include <algorithm>

#include "base/gotext.h"
#include "base/timefmt.h"
#include "commands/images/images_helm.h"
#include "commands/options/options.h"
#include "frame/csv.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/repo_picker.h"
#include "base/sanitize.h"
#include "frame/spinnerctx.h"
#include "frame/output.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "images/helm/chartargs.h"
#include "images/history.h"
#include "platform/facade/facade.h"
#include "platform/facade/image_history.h"
#include "ui/listselector.h"

namespace zolva::commands::images {

namespace facade = platform::facade;
namespace helm = ::zolva::helm;

namespace {

// Resolves a chart argument step by step to a group path, a repository and a tag, then fetches
// that tag's digest history, sorts it and prints it in the chosen format. Parts the user left out
// are asked for on the way, and each step needs the result of the one before: the folder gives the
// repository, the repository's ID scopes the tag, and the tag's ID keys the history. The command's
// callbacks share a State in which pre_run places the implementation that run then uses.
constexpr char kHistoryLong[] =
    "Show the digest history for a Zolvane Helm chart tag.\n\n"
    "Chart tags are mutable. This command lists every digest a chart tag has pointed\nat over time, ordered newest "
    "first, so you can identify when a regression was\nintroduced and pin to an earlier digest.\n\n"
    "CHART accepts either a bare chart name (with --parent) or a full OCI reference.\nIf no tag is provided, you will "
    "be prompted to select one.";

constexpr char kHistoryExample[] =
    "  # Bare chart name with an explicit parent group path\n"
    "  zolva images helm history flux:v2.18.4 --parent my-org/charts\n\n"
    "  # Bare chart name in the tessorin-charts folder\n"
    "  zolva images helm history flux:v2.18.4 --parent my-org/tessorin-charts\n\n"
    "  # Interactively pick a tag\n"
    "  zolva images helm history flux --parent my-org/charts\n\n"
    "  # Full OCI reference\n"
    "  zolva images helm history cgr.dev/my-org/charts/flux:v2.18.4\n\n"
    "  # JSON output\n"
    "  zolva images helm history flux:v2.18.4 --parent my-org/charts -o json";

// The time stays a Time value rather than text, so that sorting can compare it and the output can
// format it in more than one way: nanosecond RFC 3339 for JSON, FormatHistoryTime for the rest.
struct chartHistoryRecord {
  Time time;
  std::string digest;
};

std::string clean(const std::string& text) { return style::SanitizeStripNewlines(text); }

// One folder is taken without asking, the note on the error stream so that
// the results on standard output stay machine-readable.
Result<facade::Group> selectChartFolder(std::istream& in, printable::Writer out, printable::Writer note,
                                        const std::vector<facade::Group>& folders, const std::string& prompt) {
  // Callers must pass at least one folder. selectChartFolderUnder ensures this by reporting an
  // organization without subfolders as an error before it gets here.
  if (folders.size() == 1) {
    printable::Stated(note).Printf("One folder available, selecting {}\n\n", folders.front().Name).flush();
    return folders.front();
  }
  std::vector<ui::listselector::Item> items;
  for (size_t i = 0; i < folders.size(); ++i) {
    // Just the displayed text is cleaned. The choice is tracked by ID, so two folders whose
    // cleaned names look alike are still told apart.
    items.push_back({.Display = clean(folders[i].Name), .Identity = folders[i].ID, .Value = folders[i].Name,
                     .Index = static_cast<long>(i)});
  }
  ZOLVA_ASSIGN_OR_RETURN(ui::listselector::Item chosen,
                         ui::listselector::Single(items, in, printable::ToolkitStream(out),
                                                  {ui::listselector::WithPrompt(prompt), ui::listselector::WithKind("folder")}));
  // The selector hands back an item, not a group, so the group is found again by its ID. The error
  // below covers an identity that matches none of the folders.
  for (const facade::Group& f : folders)
    if (f.ID == chosen.Identity) return f;
  return Errorf("selection failed");
}

class imagesHelmHistoryImpl {
 public:
  explicit imagesHelmHistoryImpl(std::unique_ptr<Interactive> in) : in_(std::move(in)) {}
  Interactive& in() { return *in_; }

  Status run(const Context& ctx, const std::string& arg, const std::string& parent) {
    ZOLVA_ASSIGN_OR_RETURN(helm::HistoryArg chart, helm::ParseHelmHistoryArg(arg, parent));
    std::string groupPath = chart.groupPath;
    // The path has three cases. An empty one asks for the organization and then the folder;
    // "my-org", having no slash, is validated as a group and then given a folder; "my-org/charts"
    // is used as it stands and is first checked by the repository lookup below.
    if (groupPath.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(groupPath, selectChartGroupPath(ctx, chart.chart));
    } else if (groupPath.find('/') == std::string::npos) {
      ZOLVA_ASSIGN_OR_RETURN(facade::Group group, in_->Group().Validate(ctx, groupPath));
      ZOLVA_ASSIGN_OR_RETURN(groupPath, selectChartFolderUnder(ctx, group, chart.chart));
    }
    ZOLVA_ASSIGN_OR_RETURN(facade::Repo repo, in_->Repo().Validate(ctx, groupPath, chart.chart, false));
    // A chart given without a tag passes an empty string, which is what leads to the tag prompt;
    // otherwise the named tag is validated against this repository.
    ZOLVA_ASSIGN_OR_RETURN(
        std::string tag,
        in_->Tag().ValidateOrSelect(ctx, fmt::format("Which tag of {} would you like to view history for?", chart.chart),
                                    repo.ID, chart.noTag ? "" : chart.tag));
    // The prompts lie above this point, so the spinner does not compete with a selector for the
    // terminal. The status is held in a variable so that stop runs on failure as well as on
    // success.
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(ctx, spinnerctx::kDefaultDelay);
    Status shown = showHistory(ctx, repo, tag, groupPath, chart.chart);
    stop();
    return shown;
  }

 private:
  Status showHistory(const Context& ctx, const facade::Repo& repo, const std::string& tag, const std::string& groupPath,
                     const std::string& chartName) {
    // History is keyed by the tag's ID, while so far just its name is known. The list is therefore
    // narrowed to this repository and this name, and the first match supplies the ID.
    facade::TagListOptions to;
    to.UIDP = facade::UIDPFilter{.ChildrenOf = repo.ID};
    to.Name = tag;
    Result<std::vector<facade::Tag>> tags = in_->Clients->ListTags(ctx, &to);
    if (!tags.ok()) return zolverr::Proto(tags.error());
    if (tags->empty()) return Errorf("no tag {} found on chart {}/{}", gotext::Quote(tag), groupPath, chartName);

    Result<std::vector<facade::TagHistoryEntry>> list = facade::ListTagHistory(ctx, *in_->Clients, tags->front().ID);
    if (!list.ok()) return zolverr::Proto(list.error());
    // A tag that does not exist is an error above, but an existing tag without history is a normal
    // result: it prints a note and returns success.
    if (list->empty()) {
      in_->Println({"No history records found for tag", clean(tag)});
      return OkStatus();
    }
    std::vector<chartHistoryRecord> records;
    for (const facade::TagHistoryEntry& h : *list) records.push_back({h.Updated, h.Digest});
    // Seconds are compared first and nanoseconds break the tie: 10 s 5 ns comes before 10 s 3 ns,
    // and both come before 9 s 999 ns. The stable sort leaves records with equal times in the
    // order the platform returned them.
    std::stable_sort(records.begin(), records.end(), [](const chartHistoryRecord& a, const chartHistoryRecord& b) {
      return a.time.sec != b.time.sec ? a.time.sec > b.time.sec : a.time.nsec > b.time.nsec;
    });
    return outputChartHistory(records);
  }

  Result<std::string> selectChartGroupPath(const Context& ctx, const std::string& chartName) {
    // The picker is shared by the whole command, so this setting would outlast the prompt. It is
    // switched back before the result is checked, which restores it on the error path too.
    in_->Group().SetShowOrgsOnly(true);
    Result<facade::Group> org =
        in_->Group().ValidateOrSelect(ctx, fmt::format("Which organization holds chart {}?", gotext::Quote(chartName)), "");
    in_->Group().SetShowOrgsOnly(false);
    if (!org.ok()) return org.error();
    return selectChartFolderUnder(ctx, *org, chartName);
  }

  Result<std::string> selectChartFolderUnder(const Context& ctx, const facade::Group& group,
                                             const std::string& chartName) {
    facade::GroupListOptions lo;
    lo.UIDP = facade::UIDPFilter{.ChildrenOf = group.ID};
    Result<std::vector<facade::Group>> children = in_->Clients->ListGroups(ctx, &lo);
    if (!children.ok()) return zolverr::Proto(children.error());
    if (children->empty()) {
      return Errorf("organization {} has no subfolders — pass --parent {} explicitly or use a full OCI reference",
                    gotext::Quote(group.Name), group.Name);
    }
    // Folders with "chart" in their name are preferred. Of charts, tessorin-charts and base, the
    // first two are offered; if there were just charts and base, charts would be taken without a
    // question. With base and apps nothing matches, so the full list is offered instead. The match
    // is case-sensitive, so "Charts" does not count.
    std::vector<facade::Group> candidates;
    std::copy_if(children->begin(), children->end(), std::back_inserter(candidates),
                 [](const facade::Group& g) { return g.Name.find("chart") != std::string::npos; });
    if (candidates.empty()) candidates = *children;
    ZOLVA_ASSIGN_OR_RETURN(
        facade::Group folder,
        selectChartFolder(*in_->In, in_->Out, in_->Err, candidates,
                          fmt::format("Which folder in {} holds chart {}?", clean(group.Name), gotext::Quote(chartName))));
    // The names are joined uncleaned, for example "my-org/charts", because the result is used for
    // the repository lookup and not just for display.
    return group.Name + "/" + folder.Name;
  }

  // Each name in kFormats needs a branch here, beside the empty format that stands for the
  // default. A format added to that list alone would pass the earlier check and end in the error
  // at the bottom.
  Status outputChartHistory(const std::vector<chartHistoryRecord>& records) {
    const std::string& format = in_->OutputFormat;
    auto when = [](const chartHistoryRecord& r) { return ::zolva::images::FormatHistoryTime(r.time); };
    if (format.empty()) {
      // The default output is a YAML list with two lines per record. Each digest is cleaned before
      // it is inserted, so the line breaks that KeepLines is there to preserve are the ones
      // written by this format string.
      std::string out;
      for (const auto& r : records) out += fmt::format("- time: {}\n  digest: {}\n", when(r), clean(r.digest));
      in_->Printf("{}", style::KeepLines(out));
      return OkStatus();
    }
    if (format == "csv") {
      csv::Writer w(in_->Out);
      w.Write({"Time", "Digest"});
      for (const auto& r : records) w.Write({when(r), r.digest});
      in_->Out.flush();
      return OkStatus();
    }
    if (format == "json") {
      JSONValue list = JSONValue::Array();
      for (const auto& r : records) {
        // JSON carries the full timestamp instead of the FormatHistoryTime text, so records that
        // differ by nanoseconds remain distinguishable.
        list.push_back(JSONValue::Object({{"time", FormatRFC3339Nano(r.time)}, {"digest", r.digest}}));
      }
      return in_->PrintJSON(list);
    }
    if (format == "table" || format == "wide") {
      auto t = table::CreateStandardTable({"Time", "Digest"}, in_->Out);
      for (const auto& r : records) t->Append({when(r), clean(r.digest)});
      t->Render();
      return OkStatus();
    }
    if (format == "terse") {
      std::string out;
      for (const auto& r : records) out += fmt::format("{} {}\n", when(r), clean(r.digest));
      in_->Printf("{}", style::KeepLines(out));
      return OkStatus();
    }
    return Errorf("format option {} is not implemented", gotext::Quote(format));
  }

  std::unique_ptr<Interactive> in_;
};

}  // namespace

std::unique_ptr<cli::Command> ImagesHelmHistory() {
  struct State {
    // The group is optional because a full reference already names it, and a bare chart name
    // without --parent leads to the prompts in run.
    options::GroupOption group{.Parent = {}, .IncludeFolders = true, .Optional = true};
    std::unique_ptr<imagesHelmHistoryImpl> impl;
  };
  auto s = std::make_shared<State>();
  auto cmd = std::make_unique<cli::Command>("history CHART[:TAG]", "Show digest history for a Zolvane Helm chart tag.");
  // Static storage lets the pre_run lambda use the list without capturing it, after this function
  // has returned. The same list serves the format check and the Impl, which keeps the two in
  // agreement.
  static const std::vector<std::string> kFormats = {"json", "table", "wide", "csv", "terse"};
  output::RefuseOtherFormats(*cmd, kFormats);
  cmd->long_help = kHistoryLong;
  cmd->example = kHistoryExample;
  cmd->args = helmExactArgs(1);
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    Impl impl = NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    impl.setFormats(kFormats);
    s->impl = std::make_unique<imagesHelmHistoryImpl>(std::make_unique<Interactive>(impl));
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args& args) -> Status {
    s->group.Complete(c);
    return s->impl->run(c.GetContext(), args[0], s->group.Parent);
  };
  s->group.AddFlags(*cmd, "Group path where the chart lives (e.g. my-org/charts or my-org/tessorin-charts).");
  return cmd;
}

}  // namespace zolva::commands::images

// zolva images repos build list|logs, and the hidden kestil: a repository's
// recent build reports with the tags of each built image, the log of one
// report, and a one-off build whose log is shown.
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/timefmt.h"
#include "commands/images/images_repos_builds.h"
#include "commands/images/repo_tags.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/output.h"
#include "frame/zolverr.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/repo_picker.h"
#include "base/sanitize.h"
#include "frame/style.h"
#include "frame/table.h"
#include "images/build/buildlog.h"
#include "images/build/configuration.h"
#include "images/build_tags.h"
#include "platform/facade/facade.h"
#include "platform/facade/tags.h"
#include "primitives/uidp/uidp.h"
#include "ui/listselector.h"
#include "ui/pager.h"
#include "ui/terminal.h"

namespace zolva::commands::images {

namespace facade = platform::facade;

namespace {

// Lists a repository's recent build reports, shows the log of one of them, and runs a one-off
// build whose log is shown the same way. The list and logs commands share one path: the group is
// resolved, the repository is found in it, and its newest reports are fetched and sorted before
// either output is produced. Tags are looked up separately and joined to reports by image digest.
// Every log ends in one printing routine that chooses between warnings, a pager and plain output.
// The commands need their pre-run first, since it supplies the Interactive used throughout.
constexpr int kRecentReports = 30;

std::time_t seconds(std::int64_t unix) { return static_cast<std::time_t>(unix); }

// Go's time.RFC1123 in the local zone: "Mon, 02 Jan 2006 15:04:05 MST".
std::string rfc1123(std::time_t at) {
  // The zone is the one of the machine running the command. Under UTC and the default C locale, 0
  // becomes "Thu, 01 Jan 1970 00:00:00 UTC", 29 characters, which leaves room in the 64-byte
  // buffer.
  std::tm local{};
  localtime_r(&at, &local);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %Z", &local);
  return text;
}

// The report's result picks the style and `text` is what gets styled. Any result other than the
// two exact words, including an empty one, is shown as a warning.
style::Trusted styledResult(const facade::BuildReport& report, const std::string& text) {
  if (report.Result == "Success") return style::Pass(text);
  if (report.Result == "Failure") return style::Fail(text);
  return style::Warn(text);
}

// Tags of one image as "latest, 1.2", each cleaned before joining. A digest without an entry, such
// as that of a build that produced no image, gives an empty string.
std::string joinedTags(const std::map<std::string, std::vector<std::string>>& tags, const std::string& digest) {
  auto it = tags.find(digest);
  if (it == tags.end()) return "";
  std::string out;
  for (size_t i = 0; i < it->second.size(); ++i) out += (i ? ", " : "") + clean(it->second[i]);
  return out;
}

// Drops trailing slashes first, so "a/b/" gives "b" and not an empty string. An id without a slash
// is returned whole, and one made of slashes alone becomes empty.
std::string lastSegment(std::string_view id) {
  while (!id.empty() && id.back() == '/') id.remove_suffix(1);
  size_t slash = id.rfind('/');
  return std::string(slash == std::string_view::npos ? id : id.substr(slash + 1));
}

}  // namespace

// An empty result means that no group is needed, so callers pass it on without treating it as an
// error. Otherwise the parent is validated or the user picks a group.
Result<std::string> buildsImpl::resolveGroup(const Context& ctx, const std::string& parent, const std::string& repo) {
  // Both tests are needed: a value that passes as an id but has no slash is not taken as a full
  // one, and still goes through the group.
  if (uidp::Valid(repo) && repo.find('/') != std::string::npos) return std::string();
  ZOLVA_ASSIGN_OR_RETURN(facade::Group group, in->Group().ValidateOrSelect(ctx, "Which group?", parent));
  return group.ID;
}

// The common source of reports for list and logs. Since both use it, an id printed by list can be
// found again by logs, as long as it is still among the recent ones.
Result<std::vector<facade::BuildReport>> buildsImpl::getAllReports(const Context& ctx, const std::string& groupID,
                                                                  const std::string& repoValue, bool recursive) {
  ZOLVA_ASSIGN_OR_RETURN(facade::Repo repo,
                         in->Repo().ValidateOrSelect(ctx, "Which repo?", groupID, repoValue, recursive));
  // Asks for reports at or below the repository that have already started, in a page of
  // kRecentReports.
  facade::BuildReportFilter filter{.DescendantsOf = repo.ID, .StartedBeforeNow = true, .PageSize = kRecentReports};
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::BuildReport> reports,
                         facade::ListBuildReports(ctx, *in->Clients, filter));
  // Newest first, compared in nanoseconds so that builds started within the same second still sort
  // correctly. Reports with equal start times keep the order in which they arrived.
  std::stable_sort(reports.begin(), reports.end(), [](const facade::BuildReport& a, const facade::BuildReport& b) {
    return a.StartedNanos > b.StartedNanos;
  });
  return reports;
}

Result<std::map<std::string, std::vector<std::string>>> buildsImpl::tagsForDigests(
    const Context& ctx, const std::vector<facade::BuildReport>& reports) {
  return ::zolva::images::TagsForDigests(ctx, *in->Clients, reports);
}

// No reports is an error in every format, so a script sees a failure instead of an empty list. The
// tag lookup happens before the format is chosen, so its failure also ends an id or json listing.
Status buildsImpl::List(const Context& ctx, const std::string& groupID, const std::string& repo, bool recursive) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::BuildReport> reports, getAllReports(ctx, groupID, repo, recursive));
  if (reports.empty()) return NewError("no build reports found");
  ZOLVA_ASSIGN_OR_RETURN(auto tags, tagsForDigests(ctx, reports));
  // An unset format means the table.
  std::string format = in->OutputFormat.empty() ? "table" : in->OutputFormat;
  if (format == "id") {
    for (const facade::BuildReport& r : reports) in->Println(r.ID);
    return OkStatus();
  }
  if (format == "json") {
    return in->PrintProtoJSON(*facade::BuildReportList(reports));
  }
  if (format == "table") return printReportsTable(reports, tags);
  // Reached for a format that none of the branches above handles. BuildsList already restricts the
  // flag to these three, so a new format has to be added in both places.
  return Errorf("format option {} is not implemented", gotext::Quote(format));
}

Status buildsImpl::printReportsTable(const std::vector<facade::BuildReport>& reports,
                                     const std::map<std::string, std::vector<std::string>>& tags) {
  auto t = table::CreateStandardTable({"Start Time", "Completion Time", "Result", "Tags", "Reason"}, in->Out);
  for (const facade::BuildReport& r : reports) {
    std::string reason;
    // The reason column is for failures that carry no KestilVersion: there the first warning
    // stands in as the explanation. Other rows leave the cell empty, even if they have warnings;
    // printReportLog shows the full list.
    if (r.Result == "Failure" && r.KestilVersion.empty() && !r.Warnings.empty())
      reason = style::SanitizeStripNewlines(r.Warnings[0]);
    // A build still running has no completion time, so its cell stays empty instead of showing a
    // date made from zero.
    t->Append({rfc1123(seconds(r.StartedSeconds)), r.Completed ? rfc1123(seconds(r.CompletedSeconds)) : "",
               styledResult(r, r.Result), joinedTags(tags, r.Digest), reason});
  }
  t->Render();
  return OkStatus();
}

// With a build id the report is looked up directly, and neither tags nor a prompt are needed.
// Without one the user picks from a list, where the tags help to tell the builds apart.
Status buildsImpl::Log(const Context& ctx, const std::string& groupID, const std::string& repo,
                       const std::string& buildID) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::BuildReport> reports, getAllReports(ctx, groupID, repo, false));
  if (!buildID.empty()) return printReportByID(reports, buildID);
  ZOLVA_ASSIGN_OR_RETURN(auto tags, tagsForDigests(ctx, reports));
  std::vector<ui::listselector::Item> items;
  for (const facade::BuildReport& r : reports) {
    std::string names = joinedTags(tags, r.Digest);
    // A line has the form "start - completion result (tags)"; the parentheses are left out when
    // the image has no tags.
    std::string line = fmt::format("{} - {} {} {}", rfc1123(seconds(r.StartedSeconds)), rfc1123(seconds(r.CompletedSeconds)),
                                   style::SanitizeStripNewlines(r.Result),
                                   names.empty() ? "" : "(" + style::SanitizeStripNewlines(names) + ")");
    // The selector cleans what it shows: the line goes plain.
    items.push_back({.Display = line, .Identity = r.ID, .Value = r.ID});
  }
  ZOLVA_ASSIGN_OR_RETURN(ui::listselector::Item chosen,
                         ui::listselector::Single(items, *in->In, printable::ToolkitStream(in->Out),
                                                  {ui::listselector::WithPrompt("Select a build report to view logs:"),
                                                   ui::listselector::WithKind("BuildReport"),
                                                   ui::listselector::WithContext(ctx)}));
  // The selector hands back the id alone, so the report is found again by comparing it. Ids are
  // used instead of the displayed line because two lines can read the same.
  for (const facade::BuildReport& r : reports)
    if (r.ID == chosen.Value) return printReportLog(r);
  return Errorf("unknown report id {}", gotext::Quote(chosen.Value));
}

// Accepts the full id or its last segment: "b" finds "a/b", while "b/" does not, because only the
// stored id is trimmed. Reports arrive newest first, so if two share a last segment the newer one
// is shown.
Status buildsImpl::printReportByID(const std::vector<facade::BuildReport>& reports, const std::string& id) {
  for (const facade::BuildReport& r : reports)
    if (r.ID == id || lastSegment(r.ID) == id) return printReportLog(r);
  // The not-found status is limited to the fetched reports, as its message says; an older build of
  // the same repository gives this error too.
  return NewRpcError(RpcStatus{.code = rpccode::kNotFound,
                               .message = fmt::format("no build report {} among the repo's most recent reports",
                                                      gotext::Quote(id))});
}

// A report with neither a log nor a KestilVersion can still have warnings, and these are then
// printed in place of the log. If any one of the three conditions fails, the log is shown, even
// when it is empty.
Status buildsImpl::printReportLog(const facade::BuildReport& report) {
  if (report.Log.empty() && report.KestilVersion.empty() && !report.Warnings.empty()) {
    in->Print("\n");
    for (const std::string& w : report.Warnings) in->Println(style::Warn(style::SanitizeStripNewlines(w)));
    return OkStatus();
  }
  return printLog(report.Log);
}

// The blank line goes to the output in every case, before the pager or the plain text.
Status buildsImpl::printLog(const std::string& log) {
  in->Print("\n");
  return showPaged("Logs", build::RenderBuildLog(log));
}

// Tries three outputs in order: the pager set on the object, the full-screen pager, then plain
// text. Setting `pager` therefore bypasses the terminal checks completely.
Status buildsImpl::showPaged(const std::string& title, const style::Trusted& text) {
  if (pager) return pager(title, text.str());
  // Standard input has to be a terminal as well as the error stream; with either of them
  // redirected the text is printed plainly, so a script does not wait in a pager.
  if (ui::term::IsTerminal(STDERR_FILENO) && ui::term::IsTerminal(STDIN_FILENO)) return ui::pager::New(title, text.str());
  in->Print(text);
  return OkStatus();
}

// ---- The commands.

namespace {

// Flag values shared by the report commands and the one-off build. Each command registers only the
// flags it needs, and the remaining fields keep their defaults.
struct reportOptions {
  options::GroupOption Group{.Parent = {}, .IncludeFolders = true, .Optional = true};
  std::string Repo, BuildID, MediaType;
  bool Recursive = false;
};

using reportAction = std::function<Status(buildsImpl&, const Context&, const std::string& group)>;

// The run of list and logs: the group (none for a full repo id), then `act`.
cli::RunFunc reportsRun(const std::shared_ptr<buildsImpl>& s, const std::shared_ptr<reportOptions>& o,
                        reportAction act) {
  // Captures by value, so the options and the shared object live as long as the command that holds
  // this function.
  return [s, o, act](cli::Command& c, const cli::Args&) -> Status {
    // Must run before Parent is read two lines below.
    o->Group.Complete(c);
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(std::string group, s->resolveGroup(ctx, o->Group.Parent, o->Repo));
    return act(*s, ctx, group);
  };
}

}  // namespace

// Registers flags that write into o, which the run function keeps alive. The pre-run prepares s,
// so s->in must not be used while the command is being built.
std::unique_ptr<cli::Command> BuildsList() {
  auto s = std::make_shared<buildsImpl>();
  auto o = std::make_shared<reportOptions>();
  auto cmd = std::make_unique<cli::Command>(reserved::List.Use({o->Group.Use()}), "List build reports");
  // Turns away other output formats up front, in step with the branches in List.
  output::RefuseOtherFormats(*cmd, {"id", "json", "table"});
  cmd->aliases = reserved::List.Aliases();
  cmd->pre_run = buildsPreRun(s);
  cmd->run = reportsRun(s, o, [o](buildsImpl& b, const Context& ctx, const std::string& group) {
    return b.List(ctx, group, o->Repo, o->Recursive);
  });
  o->Group.AddFlags(*cmd, "The name or id of the parent location to list build reports.");
  cmd->LocalFlags().StringVar(&o->Repo, "repo", "", "",
                              "Search for a specific repo by name, or ID. A full repo ID identifies the repo on its "
                              "own, so --parent is not needed.");
  cmd->LocalFlags().BoolVar(&o->Recursive, "recursive", "", false,
                            "Search repositories recursively through all descendants instead of just children");
  return cmd;
}

// Offers no --recursive flag, in line with Log, which looks for the repository among the group's
// direct children.
std::unique_ptr<cli::Command> BuildsLog() {
  auto s = std::make_shared<buildsImpl>();
  auto o = std::make_shared<reportOptions>();
  auto cmd = std::make_unique<cli::Command>("logs", "Get build logs");
  cmd->aliases = {"log"};
  cmd->pre_run = buildsPreRun(s);
  cmd->run = reportsRun(s, o, [o](buildsImpl& b, const Context& ctx, const std::string& group) {
    return b.Log(ctx, group, o->Repo, o->BuildID);
  });
  o->Group.AddFlags(*cmd, "The name or id of the parent location to get build logs.");
  cmd->LocalFlags().StringVar(&o->Repo, "repo", "", "",
                              "The name or id of the repo to get build logs. A full repo ID identifies the repo on its "
                              "own, so --parent is not needed.");
  // The number in this help text is kRecentReports written out by hand; both have to change
  // together.
  cmd->LocalFlags().StringVar(&o->BuildID, "build-id", "", "",
                              "The id of the build to get logs for, in full or its last segment, from the repo's 30 "
                              "most recent builds.");
  return cmd;
}

namespace {

// Expects o.Group.Parent to hold a resolved group id, which the command's run function puts there.
// A failed build is not an error of the build call itself: it arrives as UserError in the
// response, and each output format turns it into a failing exit after printing what it has.
Status kestil(const Context& ctx, buildsImpl& s, const reportOptions& o, const std::string& path) {
  Interactive& in = *s.in;
  // The file is read and parsed before the repository is looked up, so a broken configuration
  // fails without a question about the repository and without starting a build.
  ZOLVA_ASSIGN_OR_RETURN(std::string text, files::ReadBounded(path, files::kMaxDocumentFileBytes, files::Confinement::OfNamed(path)));
  ZOLVA_ASSIGN_OR_RETURN(build::ImageConfiguration config, build::ParseImageConfiguration(text, false));
  ZOLVA_ASSIGN_OR_RETURN(facade::Repo repo, in.Repo().ValidateOrSelect(ctx, "Which repo?", o.Group.Parent, o.Repo, false));
  // The configuration is moved into the call and must not be used after this line.
  ZOLVA_ASSIGN_OR_RETURN(facade::BuiltImage resp,
                         facade::BuildImage(ctx, *in.Clients, std::move(config), repo.ID, o.MediaType));
  if (in.OutputFormat == "json") {
    ZOLVA_RETURN_IF_ERROR(in.PrintProtoJSON(*resp.Reply));
    // The build's own failure still fails the command, silently: the
    // response printed above carries it.
    if (!resp.UserError.empty()) return zolverr::Exit(1);
    return OkStatus();
  }
  if (in.OutputFormat == "id") {
    // A build without a digest prints nothing here, so the output never contains an empty line in
    // place of an id.
    if (!resp.Digest.empty()) in.Println(resp.Digest);
  } else {
    // The default output fetches the report of this build by its id and demands exactly one, as a
    // log from a different build would mislead.
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::BuildReport> reports,
                           facade::ListBuildReports(ctx, *in.Clients, {.DescendantsOf = resp.BuildReportID}));
    if (reports.empty()) return NewError("no build reports found");
    if (reports.size() > 1) return NewError("multiple build reports found for id");
    // The log is shown before the build error is returned, so the user sees the cause ahead of the
    // final message. A failure to show it takes precedence over the build error.
    if (Status shown = s.printReportLog(reports[0]); !shown.ok())
      return WrapText(shown.error(), "unable to print logs: " + shown.error().Message());
  }
  // Shared by the id and log outputs; the JSON branch has returned by now with its own exit code.
  if (!resp.UserError.empty()) return Errorf("build error: {}", resp.UserError);
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> BuildsKestil() {
  auto s = std::make_shared<buildsImpl>();
  auto o = std::make_shared<reportOptions>();
  auto cmd = std::make_unique<cli::Command>("kestil", "Perform an kestil build");
  cmd->hidden = true;
  // Guarantees that args[0], the configuration path read in the run function, exists.
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = buildsPreRun(s);
  cmd->run = [s, o](cli::Command& c, const cli::Args& args) -> Status {
    o->Group.Complete(c);
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(facade::Group group, s->in->Group().ValidateOrSelect(ctx, "Which group?", o->Group.Parent));
    // Replaces the name or id the user typed with the resolved id, since kestil passes this field
    // on as the group when it looks up the repository.
    o->Group.Parent = group.ID;
    return kestil(ctx, *s, *o, args[0]);
  };
  o->Group.AddFlags(*cmd, "The name or id of the parent location to apply build config.");
  cmd->LocalFlags().StringVar(&o->Repo, "repo", "", "", "The name or id of the repo to apply build config.");
  cmd->LocalFlags().StringVar(&o->MediaType, "media-type", "", "application/vnd.oci.image.layer.v1.tar+gzip",
                              "The layer media type to produce.");
  return cmd;
}

}  // namespace zolva::commands::images

// zolva skills list: an organization's skills and folders one level at a
// time, or every skill below a folder by its relative name, from the skills
// registry, the uploads registry or both. Public organizations are read as
// the public puller and have no uploads.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/gotext.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_helpers.h"
#include "commands/skills/skills_lookups.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "frame/json_value.h"
#include "frame/logger.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "platform/facade/skills.h"
#include "skills/ref.h"

namespace zolva::commands::skills {

namespace {

namespace facade = platform::facade;
using ::zolva::images::NameMap;

// Turns the platform's group tree into rows of folders and skills. An organization's group has a
// child group per source, named "skills" or "uploads"; below it, folders are groups and skills are
// repositories. The command checks its flags, then takes the public or the private path, which
// differ in whose clients are used and how the organization is found, and both end in listSources.
// That function finds each source's group, walks down the folder path, and gathers rows by level
// or recursively; all sources are joined before a single sort and render. The shared
// skillsListImpl carries the flags and the chosen group between these steps.
constexpr char kOrgPrompt[] = "Which org would you like to list skills for?";

// AddFlags hands out the addresses of these members, so the object stays in one shared_ptr that
// the run lambda also holds.
struct ListSkillsOptions {
  std::string Group;
  bool Recursive = false;
  std::string Source = "skills";
  bool ShowReferrers = false;

  void AddFlags(cli::Command& cmd) {
    auto& f = cmd.LocalFlags();
    f.StringVar(&Group, "group", "g", "",
                "Org or folder to list, e.g. \"zolvane\" or \"zolvane/github\" (default: current context).");
    f.BoolVar(&Recursive, "recursive", "r", false,
              "Recurse into nested folders and list every skill by its full path.");
    f.StringVar(&Source, "source", "", "skills",
                "Which namespace to list: \"skills\" (hardened, " + ::zolva::skills::Host() +
                    "), \"uploads\" (user uploads, " + ::zolva::uploads::Host() + "), or \"all\".");
    f.BoolVar(&ShowReferrers, "show-referrers", "", false,
              "Whether to show referrer tags of the form sha256-deadbeef.{sig,sbom,att}.");
  }
};

// One output line. Source stays blank until listSources fills in the host, and Type is blank in a
// recursive listing, where only skills appear. Text is kept as received and cleaned when the table
// is drawn.
struct skillRow {
  std::string Source, Type, Name, LatestTag;
  std::vector<std::string> Tags;
  std::string LastUpdated;
};

// State passed from pre_run to run and on. The group is set by listPublic or listPrivate and must
// be in place before listSources reads its id and name.
struct skillsListImpl {
  std::unique_ptr<Interactive> in;
  facade::Group group;
  bool showReferrers = false;
  bool recursive = false;
};

// Everything but "uploads" maps to the skills host, which is enough because the values come from
// skillSourcesFor.
std::string sourceHost(const std::string& source) {
  return source == "uploads" ? ::zolva::uploads::Host() : ::zolva::skills::Host();
}

// An empty value counts as the default. The number of entries matters later: a missing folder is
// an error for one source but is passed over when there are two.
Result<std::vector<std::string>> skillSourcesFor(const std::string& source) {
  if (source.empty() || source == "skills") return std::vector<std::string>{"skills"};
  if (source == "uploads") return std::vector<std::string>{"uploads"};
  if (source == "all") return std::vector<std::string>{"skills", "uploads"};
  return Errorf("invalid --source {}: want one of {}, {}, {}", gotext::Quote(source), gotext::Quote("skills"),
                gotext::Quote("uploads"), gotext::Quote("all"));
}

// Public organizations have no uploads: "all" shrinks to just "skills", while "uploads" alone
// leaves an empty list, which listPublic answers with an explanation.
std::vector<std::string> publicOrgSources(std::vector<std::string> sources) {
  sources.erase(std::remove(sources.begin(), sources.end(), "uploads"), sources.end());
  return sources;
}

// Direct children or the whole subtree of a group, by filling one of two filter fields and leaving
// the other unset. A given name is sent along as a filter.
Result<std::vector<facade::Group>> listGroupsUnder(const Context& ctx, facade::Clients& clients,
                                                   const std::string& parent, bool descendants,
                                                   const std::string& name = {}) {
  facade::GroupListOptions o;
  auto& f = o.UIDP.emplace();
  (descendants ? f.DescendantsOf : f.ChildrenOf) = parent;
  o.Name = name;
  Result<std::vector<facade::Group>> groups = clients.ListGroups(ctx, &o);
  if (!groups.ok()) return zolverr::Proto(groups.error());
  return groups;
}

// The repository counterpart of listGroupsUnder, with the same choice between one level and the
// whole subtree.
Result<std::vector<facade::Repo>> listReposUnder(const Context& ctx, facade::Clients& clients,
                                                 const std::string& parent, bool descendants) {
  facade::RepoListOptions o;
  auto& f = o.UIDP.emplace();
  (descendants ? f.DescendantsOf : f.ChildrenOf) = parent;
  Result<std::vector<facade::Repo>> repos = clients.ListRepos(ctx, &o);
  if (!repos.ok()) return zolverr::Proto(repos.error());
  return repos;
}

// Follows the path one segment at a time, with one request each: for a/b it finds a among the
// source's children, then b among the children of a. The caller skips it when there is no path and
// starts at the source itself.
Result<std::string> resolveSubfolder(const Context& ctx, facade::Clients& clients, const std::string& orgName,
                                     const std::string& sourceID, const std::string& path) {
  std::string current = sourceID;
  for (const std::string& segment : gotext::Split(path, "/")) {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Group> found, listGroupsUnder(ctx, clients, current, false, segment));
    // The name is compared again here, so a group is taken only on an exact match, whatever else
    // the filtered listing returned.
    auto match = std::find_if(found.begin(), found.end(), [&](const facade::Group& g) { return g.Name == segment; });
    if (match == found.end()) return Errorf("folder {} not found under {}", gotext::Quote(segment), orgName);
    current = match->ID;
  }
  return current;
}

// One tag listing below `folderID`, its tags given to the repositories'
// rows by parent id.
Result<std::vector<skillRow>> skillRowsWithTags(const Context& ctx, facade::Clients& clients, bool showReferrers,
                                                const std::string& folderID, const std::vector<facade::Repo>& repos,
                                                const std::function<skillRow(const facade::Repo&)>& makeRow) {
  // A single request covers the whole subtree instead of one per repository. In a one-level
  // listing it can also return tags of deeper repositories; those are grouped but never shown,
  // since rows are made only for the repositories passed in.
  facade::TagListOptions o;
  o.UIDP.emplace().DescendantsOf = folderID;
  o.ExcludeReferrers = !showReferrers;
  Result<std::vector<facade::Tag>> tags = clients.ListTags(ctx, &o);
  if (!tags.ok()) return zolverr::Proto(tags.error());
  // The map points into the tag list, which must stay alive and unchanged until the rows are
  // built.
  std::map<std::string, std::vector<const facade::Tag*>> byRepo;
  for (const facade::Tag& t : *tags) byRepo[::zolva::images::ParentID(t.ID)].push_back(&t);
  std::vector<skillRow> rows;
  rows.reserve(repos.size());
  for (const facade::Repo& repo : repos) {
    skillRow row = makeRow(repo);
    // Set after makeRow, so these placeholders replace whatever it left. They remain for a
    // repository without a "latest" tag or without any dated tag.
    row.LatestTag = "--";
    row.LastUpdated = "--";
    const facade::Tag* newest = nullptr;
    // A repository without tags gets an empty entry from the index operator, so the loop does
    // nothing and the skill is still listed.
    for (const facade::Tag* t : byRepo[repo.ID]) {
      row.Tags.push_back(t->Name);
      if (t->Name == "latest") row.LatestTag = "latest";
      // Undated tags are passed over, and on equal times the first one seen stays. Any tag counts,
      // not only "latest": with latest from March and v2 from May, the row shows May.
      if (t->LastUpdated.set && (!newest || newest->LastUpdated.UTC() < t->LastUpdated.UTC())) newest = t;
    }
    if (newest) row.LastUpdated = humanizeTime(newest->LastUpdated);
    // Plain string order, so v10 comes before v2.
    std::sort(row.Tags.begin(), row.Tags.end());
    rows.push_back(std::move(row));
  }
  return rows;
}

// One level of the tree: the folders directly below, then the skills directly below. Only skills
// have tags, so folder rows carry placeholders.
Result<std::vector<skillRow>> gatherLevel(const Context& ctx, facade::Clients& clients, bool showReferrers,
                                          const std::string& folderID) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Group> folders, listGroupsUnder(ctx, clients, folderID, false));
  std::vector<skillRow> rows;
  for (const facade::Group& g : folders) rows.push_back({"", "folder", g.Name, "--", {}, "--"});
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Repo> repos, listReposUnder(ctx, clients, folderID, false));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<skillRow> skills,
                         skillRowsWithTags(ctx, clients, showReferrers, folderID, repos, [](const facade::Repo& r) {
                           // The blank tag and time are filled in by skillRowsWithTags.
                           return skillRow{"", "skill", r.Name, "", {}, ""};
                         }));
  rows.insert(rows.end(), std::make_move_iterator(skills.begin()), std::make_move_iterator(skills.end()));
  return rows;
}

// Lists skills below startID but names them relative to sourceID. A skill pr in the folder github
// is therefore called github/pr even when the listing starts at github.
Result<std::vector<skillRow>> gatherRecursive(const Context& ctx, facade::Clients& clients, bool showReferrers,
                                              const std::string& startID, const std::string& sourceID) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Repo> repos, listReposUnder(ctx, clients, startID, true));
  // Leaves early when there is nothing to name, which saves the group lookups below.
  if (repos.empty()) return std::vector<skillRow>{};
  NameMap names;
  // A shared_ptr with an empty deleter: it only borrows the clients, which belong to the caller
  // and must outlive this function.
  auto groups = facade::FacadeGroups(std::shared_ptr<facade::Clients>(&clients, [](facade::Clients*) {}));
  // The source folder and the groups above it form the prefix every name is
  // relative to: one whose name cannot be read keeps its segment, which no
  // name shows, and hides no skill.
  ::zolva::images::UnreadGroups unread;
  ZOLVA_RETURN_IF_ERROR(::zolva::images::fetchAncestorNames(ctx, *groups, sourceID, names, &unread));
  // Listed from the source and not from the start folder, so that the groups between the two have
  // names as well.
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Group> folders, listGroupsUnder(ctx, clients, sourceID, true));
  for (const facade::Group& g : folders) names[g.ID] = style::SanitizeStripNewlines(g.Name);
  // Has to come after the ancestor names are fetched, since the prefix is put together from the
  // same map that the skill names use.
  std::string rootPath = ::zolva::images::resolveGroupPath(sourceID, names);
  return skillRowsWithTags(ctx, clients, showReferrers, startID, repos, [&](const facade::Repo& r) {
    return skillRow{"", "", skillRelName(rootPath, r.ID, r.Name, names), "", {}, ""};
  });
}

// Orders by host, then by type, then by name; "folder" sorts before "skill", so folders lead each
// level. It relies on listSources having already set Source.
void sortSkillRows(std::vector<skillRow>& rows, bool recursive) {
  std::sort(rows.begin(), rows.end(), [recursive](const skillRow& a, const skillRow& b) {
    if (a.Source != b.Source) return a.Source < b.Source;
    if (!recursive && a.Type != b.Type) return a.Type < b.Type;
    return a.Name < b.Name;
  });
}

Status renderSkillRows(const Impl& impl, const std::vector<skillRow>& rows, bool recursive) {
  // The JSON form keeps the tags as an array and has a latest_tag field that the table lacks. The
  // "--" placeholders appear here too, and type is left out where it is blank.
  if (impl.OutputFormat == "json") {
    JSONValue doc = JSONValue::Array();
    for (const skillRow& r : rows) {
      JSONValue j;
      j["source"] = r.Source;
      if (!r.Type.empty()) j["type"] = r.Type;
      j["name"] = r.Name;
      j["latest_tag"] = r.LatestTag;
      j["tags"] = r.Tags;
      j["last_updated"] = r.LastUpdated;
      doc.push_back(std::move(j));
    }
    return impl.PrintJSON(doc);
  }
  std::vector<std::string> headers = {"SOURCE", "TYPE", "NAME", "TAGS", "UPDATED"};
  // Without types the column would be empty, so it is dropped. The same index is erased from each
  // row's cells below; the two must change together or the cells shift under the wrong headers.
  if (recursive) headers.erase(headers.begin() + 1);
  auto table = table::CreateStandardTable(headers, impl.Out);
  for (const skillRow& r : rows) {
    std::string tags = r.Tags.empty() ? "--" : gotext::Join(r.Tags, ", ");
    std::vector<std::string> cells = {r.Source, r.Type, r.Name, tags, r.LastUpdated};
    if (recursive) cells.erase(cells.begin() + 1);
    // Names and tags come from the platform, and a line break in one would split its table row.
    for (std::string& c : cells) c = style::SanitizeStripNewlines(c);
    table->Append(std::move(cells));
  }
  table->Render();
  return OkStatus();
}

Status listSources(const Context& ctx, const Impl& impl, facade::Clients& clients, const skillsListImpl& s,
                   const std::string& folderPath, const std::vector<std::string>& sources) {
  std::vector<skillRow> rows;
  for (const std::string& source : sources) {
    ZOLVA_ASSIGN_OR_RETURN(std::string sourceID, folderViaGroups(ctx, clients, s.group.ID, source));
    // An organization without this source's group simply has nothing there, so the source is
    // skipped and not reported as an error.
    if (sourceID.empty()) continue;
    std::string start = sourceID;
    if (!folderPath.empty()) {
      Result<std::string> sub = resolveSubfolder(ctx, clients, s.group.Name, sourceID, folderPath);
      // With one source, a folder that cannot be resolved is the answer the user needs. With
      // "all", a folder may well exist in only one of the two, so the other is passed over.
      if (!sub.ok() && sources.size() == 1) return sub.error();
      if (!sub.ok()) continue;
      start = *sub;
    }
    Result<std::vector<skillRow>> gathered = s.recursive
                                                 ? gatherRecursive(ctx, clients, s.showReferrers, start, sourceID)
                                                 : gatherLevel(ctx, clients, s.showReferrers, start);
    // A failed listing ends the command, so rows already gathered from another source are not
    // shown as if they were complete.
    if (!gathered.ok()) return gathered.error();
    for (skillRow& r : *gathered) {
      // The group name has served its purpose; from here on rows carry the registry host, which is
      // what users put in a reference.
      r.Source = sourceHost(source);
      rows.push_back(std::move(r));
    }
  }
  // Reached when sources or folders are absent as well as when they are empty. It is a normal
  // result, not an error.
  if (rows.empty()) {
    impl.Printf("No skills found for org {}. Use `zolva skills push` to publish a skill.\n",
                style::SanitizeStripNewlines(s.group.Name));
    return OkStatus();
  }
  sortSkillRows(rows, s.recursive);
  return renderSkillRows(impl, rows, s.recursive);
}

// Reads with the public puller's identity and does not ask about entitlements.
Status listPublic(const Context& ctx, skillsListImpl& s, const GroupSplit& split, std::vector<std::string> sources) {
  Interactive& impl = *s.in;
  sources = publicOrgSources(std::move(sources));
  if (sources.empty()) {
    impl.Printf(
        "The {} org has no uploads: {} holds user uploads for individual customer orgs. Public skills are served "
        "hardened from {}; use `--source skills` to list them.\n",
        gotext::Quote(split.org), ::zolva::uploads::Host(), ::zolva::skills::Host());
    return OkStatus();
  }
  // Works on a copy of the Impl part, so the change of identity stays out of the command's own
  // Interactive, which is still used for output below.
  auto puller = std::make_unique<Impl>(impl);
  ZOLVA_RETURN_IF_ERROR(assumePublicPuller(ctx, puller));
  // The clients are taken through puller after the switch, because assumePublicPuller may have put
  // a new object there; a reference taken earlier could dangle.
  ZOLVA_ASSIGN_OR_RETURN(s.group, publicOrgGroup(ctx, *puller->Clients, split.org));
  return listSources(ctx, impl, *puller->Clients, s, split.folderPath, sources);
}

// Reads with the user's own clients. The organization is validated or selected first, because the
// entitlement check needs its id.
Status listPrivate(const Context& ctx, skillsListImpl& s, const GroupSplit& split,
                   const std::vector<std::string>& sources) {
  Interactive& impl = *s.in;
  ZOLVA_ASSIGN_OR_RETURN(s.group, impl.Group().ValidateOrSelect(ctx, kOrgPrompt, split.org));
  logging::DebugContextf(ctx, "listing skills for org {} ({}) subpath {}", s.group.Name, s.group.ID,
                         gotext::Quote(split.folderPath));
  Result<std::vector<facade::SkillEntitlement>> entitlements = facade::ListSkillEntitlements(ctx, *impl.Clients, s.group.ID);
  if (!entitlements.ok()) return zolverr::Proto(entitlements.error());
  // Without an entitlement the listing would have nothing useful to say, so the user is told how
  // to create one. The command still succeeds.
  if (entitlements->empty()) {
    std::string name = style::SanitizeStripNewlines(s.group.Name);
    impl.Printf("No skills entitlement found for org {}.\n", name);
    impl.Print("Run `zolva skills entitlements create` to provision skills for this org.\n");
    return OkStatus();
  }
  return listSources(ctx, impl, *impl.Clients, s, split.folderPath, sources);
}

}  // namespace

std::unique_ptr<cli::Command> SkillsList() {
  auto o = std::make_shared<ListSkillsOptions>();
  auto s = std::make_shared<skillsListImpl>();
  auto cmd = std::make_unique<cli::Command>("list", "List skills published by an org.");
  cmd->long_help =
      "List skills and their tags, including skills without a latest tag.\n\nBy default, list the immediate skills "
      "and folders in the skills registry. Use --recursive to include skills in nested folders, or --source uploads "
      "to list uploads. Referrer tags are hidden by default; use --show-referrers to include them.";
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    // Created here because it needs the command's context and streams, which are available only
    // once the command runs.
    s->in = orgsOnlyInteractive(c, {"table", "json"});
    return OkStatus();
  };
  cmd->run = [o, s](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    // Copied in run, after parsing; copying them in the builder would pick up the defaults.
    s->showReferrers = o->ShowReferrers;
    s->recursive = o->Recursive;
    Result<std::vector<std::string>> sources = skillSourcesFor(o->Source);
    // A bad --source or --group is reported with the usage line, before the organization is looked
    // up or anything is listed.
    if (!sources.ok()) return zolverr::InvalidArgument(sources.error().Message(), c.UseLine());
    Result<GroupSplit> split = splitSkillsGroup(o->Group);
    if (!split.ok()) return zolverr::InvalidArgument(split.error().Message(), c.UseLine());
    if (isPublicSkillsOrg(split->org)) return listPublic(ctx, *s, *split, *sources);
    return listPrivate(ctx, *s, *split, *sources);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::skills

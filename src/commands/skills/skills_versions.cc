// zolva skills versions: every published version (tag) of one skill, newest
// first, "latest" last, with its digest and age.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/gotext.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_helpers.h"
#include "commands/skills/skills_lookups.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "frame/json_value.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "skills/ref.h"

namespace zolva::commands::skills {

namespace {

namespace facade = platform::facade;
using ::zolva::skills::Ref;

// Published is text for display, such as "--" for a tag without a date; publishedAt keeps the time
// itself, because sorting needs the real value and not the humanized one.
struct tagVersion {
  std::string Tag, Digest, Published;
  Time publishedAt;
};

// State shared by the command's callbacks: pre_run sets in, and the lookup that runs afterwards
// sets group.
struct skillsVersionsImpl {
  std::unique_ptr<Interactive> in;
  facade::Group group;
};

// Dated rows newest first, then the undated ones by name.
void sortVersions(std::vector<tagVersion>& rows) {
  std::sort(rows.begin(), rows.end(), [](const tagVersion& a, const tagVersion& b) {
    // Exactly one of the two is dated, and the dated one goes first. Settling this before
    // comparing times keeps the ordering consistent, as std::sort requires.
    if (a.publishedAt.set != b.publishedAt.set) return a.publishedAt.set;
    if (!a.publishedAt.set) return a.Tag < b.Tag;
    // The operands are swapped to get descending order, so a tag from Tuesday precedes one from
    // Monday.
    return b.publishedAt.UTC() < a.publishedAt.UTC();
  });
}

// Cuts to 19 characters: a "sha256:" digest keeps its 7-character prefix and 12 hex digits,
// followed by "...". Shorter text is returned unchanged.
std::string shortDigest(const std::string& digest) {
  return digest.size() > 19 ? digest.substr(0, 19) + "..." : digest;
}

// lastIsLatest tells the table to put an arrow on the final row. JSON carries neither the arrow
// nor the shortened digest, so scripts get the exact values.
Status printVersions(const Impl& impl, const std::vector<tagVersion>& rows, bool lastIsLatest) {
  if (impl.OutputFormat == "json") {
    JSONValue doc = JSONValue::Array();
    for (const tagVersion& v : rows)
      doc.push_back(JSONValue::Object({{"tag", v.Tag}, {"digest", v.Digest}, {"published", v.Published}}));
    return impl.PrintJSON(doc);
  }
  auto table = table::CreateStandardTable({"TAG", "DIGEST", "PUBLISHED"}, impl.Out);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string tag = rows[i].Tag;
    if (lastIsLatest && i + 1 == rows.size()) tag += " ←";
    // Tag names and digests come from the server: never raw to a terminal.
    table->Append({style::SanitizeStripNewlines(tag), style::SanitizeStripNewlines(shortDigest(rows[i].Digest)),
                   rows[i].Published});
  }
  table->Render();
  return OkStatus();
}

Status listVersionsForRepo(const Context& ctx, const Impl& impl, facade::Clients& clients, const std::string& repoID,
                           const Ref& ref) {
  facade::TagListOptions o;
  o.UIDP.emplace().ChildrenOf = repoID;
  Result<std::vector<facade::Tag>> tags = clients.ListTags(ctx, &o);
  if (!tags.ok()) return zolverr::Proto(tags.error());
  if (tags->empty()) {
    impl.Printf("No versions found for {}.\n", ref.String());
    return OkStatus();
  }
  std::vector<tagVersion> rows;
  // Held apart so that its date plays no part in the sort. Tags v1 (Monday), latest and v2
  // (Tuesday) come out as v2, v1, latest.
  std::optional<tagVersion> latest;
  for (const facade::Tag& t : *tags) {
    tagVersion v{t.Name, t.Digest, t.LastUpdated.set ? humanizeTime(t.LastUpdated) : "--", t.LastUpdated};
    if (t.Name == "latest") {
      latest = std::move(v);
      continue;
    }
    rows.push_back(std::move(v));
  }
  sortVersions(rows);
  if (latest) rows.push_back(std::move(*latest));
  // Moving out of *latest leaves the optional engaged, so has_value() still tells whether a
  // "latest" row was appended.
  return printVersions(impl, rows, latest.has_value());
}

Status listVersionsPublic(const Context& ctx, skillsVersionsImpl& s, const Ref& ref, const std::string& path) {
  // The public identity is assumed on a copy, leaving the user's own Impl as it was; output still
  // goes through *s.in. The copy must outlive the listing, because clients refers into it.
  auto puller = std::make_unique<Impl>(*s.in);
  ZOLVA_RETURN_IF_ERROR(assumePublicPuller(ctx, puller));
  facade::Clients& clients = *puller->Clients;
  ZOLVA_ASSIGN_OR_RETURN(s.group, publicOrgGroup(ctx, clients, ref.Org));
  ZOLVA_ASSIGN_OR_RETURN(std::string folder, folderViaGroups(ctx, clients, s.group.ID, "skills"));
  // An empty folder ID means the organization has no skills folder, so the skill can't exist
  // either.
  if (folder.empty()) return Errorf("skill {} not found for org", gotext::Quote(path));
  ZOLVA_ASSIGN_OR_RETURN(std::string repoID, skillsRepoIDUnder(ctx, clients, folder, path));
  return listVersionsForRepo(ctx, *s.in, clients, repoID, ref);
}

// The counterpart for other organizations: it uses the user's own clients and validates the
// organization before the repository is looked up beneath it.
Status listVersions(const Context& ctx, skillsVersionsImpl& s, const Ref& ref, const std::string& path) {
  Interactive& impl = *s.in;
  Result<facade::Group> org = impl.Group().Validate(ctx, ref.Org);
  if (!org.ok()) return Wrapf(org.error(), "resolving org {}", gotext::Quote(ref.Org));
  s.group = *org;
  ZOLVA_ASSIGN_OR_RETURN(std::string repoID, skillsRepoID(ctx, *impl.Clients, s.group.ID, path));
  return listVersionsForRepo(ctx, impl, *impl.Clients, repoID, ref);
}

}  // namespace

std::unique_ptr<cli::Command> SkillsVersions() {
  auto s = std::make_shared<skillsVersionsImpl>();
  auto cmd = std::make_unique<cli::Command>("versions <ref>", "List all published versions (tags) for a skill.");
  cmd->long_help = "List all published versions (tags) for a skill.\n\n<ref> is the skill name without a tag: org/name";
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->in = orgsOnlyInteractive(c, {"table", "json"});
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Result<Ref> ref = ::zolva::skills::ParseRef(args[0]);
    if (!ref.ok()) return Wrap(ref.error(), "invalid reference");
    ZOLVA_RETURN_IF_ERROR(requireSkillsNamespace("versions", *ref));
    // The path leaves out the organization: for org/name it is "name", and several segments are
    // joined with slashes.
    std::string path = gotext::Join(ref->Path, "/");
    if (isPublicSkillsOrg(ref->Org)) return listVersionsPublic(ctx, *s, *ref, path);
    return listVersions(ctx, *s, *ref, path);
  };
  return cmd;
}

}  // namespace zolva::commands::skills

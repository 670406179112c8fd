// Browsing and pruning an organization's published skills, and its skill
// entitlement: `skills list`, `versions`, `describe`, `delete` and
// `entitlements`, the built program against the groups, registry API and
// skills entitlements fakes (and the fake OCI registry for describe).
#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/fake_registry.h"
#include "tests/fake/registry/registry_api.h"
#include "tests/fake/skills/entitlements_service.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
// Runs the `skills` commands as child processes against fakes living in the test process, and
// checks both what is printed and which calls the fakes recorded. The fixture puts the groups,
// registry and entitlement fakes on one API server, caches an access token they accept and creates
// the organization acme. A test then adds folders, skills and tags, usually through seedTree or
// seedLint, and runs commands through the zolva helper. The fakes keep their data and call logs
// between the runs of one test, so later steps depend on earlier ones and call counts add up until
// ClearCalls.
constexpr char kSkillsHost[] = "skills.localhost";
constexpr char kUploadsHost[] = "uploads.localhost";


// The position of every part in `text`, in the order given; fails when one
// is missing or out of order.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& parts) {
  // Each search resumes behind the previous match, so a part listed twice needs two separate
  // matches. Text between the parts is ignored, which leaves column widths and borders free to
  // change.
  size_t at = 0;
  for (const std::string& p : parts) {
    size_t found = text.find(p, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << p << " missing or out of order in\n" << text;
    at = found + p.size();
  }
  return ::testing::AssertionSuccess();
}

// Keeps the order of the calls, which lets a test check that one deletion came before another.
std::vector<std::string> methods(const std::vector<fake::RecordedCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.method);
  return out;
}

// Owns the fakes, the servers and the temporary directory for one test; gtest builds a new fixture
// for each test, so nothing carries over.
class SkillsCatalogE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-skills-catalog-e2e");
    fs::create_directories(dir_ + "/home/.config");
    token_ = UnsignedTestJWT(kAudience);
    // The fakes demand the very token that is written to the cache below; if the two differed, the
    // program's calls would be refused.
    registry_.state.RequireBearer(token_);
    entitlements_.RequireBearer(token_);
    // Lets the entitlements fake add a "skills" folder to the groups fake and learn its uid, so
    // the two stay consistent. The lambda holds this, which is sound because the fixture owns both
    // fakes.
    entitlements_.SetFolderMaker([this](const std::string& org) { return groups_.AddFolder(org, "skills").uid(); });
    std::vector<grpc::Service*> services = registry_.Services();
    services.push_back(&groups_);
    services.push_back(&entitlements_);
    // All services share one server, as the program is given a single --api address; the issuer
    // carries none of them.
    api_ = fake::StartFakePlatform(services);
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_ && issuer_);
    SeedAccessToken(dir_, kAudience, token_);
    acme_ = groups_.AddOrganization("acme").uid();
  }
  void TearDown() override {
    // The servers go down before their directory is removed. Resetting a pointer that was never
    // set does nothing, which is the usual case for oci_.
    oci_.reset();
    api_.reset();
    issuer_.reset();
    // An empty path means SetUp did not get as far as making the directory.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // acme/skills: folder github (skills a, b), skill review tagged latest;
  // acme/uploads: skill draft. The skills folder is the entitlement's.
  void seedTree(bool entitled = true) {
    skills_ = groups_.AddFolder(acme_, "skills").uid();
    std::string github = groups_.AddFolder(skills_, "github").uid();
    uploads_ = groups_.AddFolder(acme_, "uploads").uid();
    auto now = std::chrono::system_clock::now();
    // The ages show up in the output: two hours back prints as "2 hours ago".
    registry_.state.AddTag(registry_.state.AddRepo(github, "a").uid(), "1.0", "sha256:aa", now - hours(2));
    // Without tags, this skill covers the "--" placeholders in the table and the empty list in
    // JSON.
    registry_.state.AddRepo(github, "b");
    std::string review = registry_.state.AddRepo(skills_, "review").uid();
    // Thirty hours are printed as "1 day ago", in whole days.
    registry_.state.AddTag(review, "latest", "sha256:bb", now - hours(30));
    // Named after the digest of the tag above, this counts as a referrer. It is also the newest
    // tag, yet the listing still says "1 day ago" for review, so a hidden referrer must not affect
    // the date.
    registry_.state.AddTag(review, "sha256-bb.sig", "sha256:cc", now);
    registry_.state.AddTag(registry_.state.AddRepo(uploads_, "draft").uid(), "v1", "sha256:dd", now);
    // Without this the folders and skills still exist, which lets a test tell a missing
    // entitlement from missing content.
    if (entitled) entitlements_.Entitle(acme_, skills_);
  }

  // acme/skills/tools/lint, entitled; its tags are the test's.
  std::string seedLint() {
    skills_ = groups_.AddFolder(acme_, "skills").uid();
    std::string tools = groups_.AddFolder(skills_, "tools").uid();
    entitlements_.Entitle(acme_, skills_);
    // The returned uid is what tests hand to AddTag, and its leading part is the uid of the tools
    // folder.
    return registry_.state.AddRepo(tools, "lint").uid();
  }

  ProgramResult zolva(std::vector<std::string> args, std::string stdinText = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    // With no OCI registry running the address falls back to port 1; only a test that fetches
    // artifacts has to set oci_, and it must do so before its first run.
    std::string registry = "https://registry.localhost:" + (oci_ ? std::to_string(oci_->port()) : std::string("1"));
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", registry, "--audience", kAudience};
    // The connection flags come first and the test's own words after them, so each run also
    // exercises global flags placed before the command.
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.stdin_text = std::move(stdinText);
    return RunProgram(o);
  }
  // Follows the same port rule as zolva above, because the program prints hosts with the
  // registry's port: without oci_ the skills host is "skills.localhost:1".
  std::string host(const char* h) const { return std::string(h) + ":" + (oci_ ? std::to_string(oci_->port()) : "1"); }

  std::string dir_, token_, acme_, skills_, uploads_;
  // The server holds plain pointers to these fakes. They are declared before api_, so they are
  // destroyed after it.
  fake::iam::GroupsService groups_;
  fake::registry::RegistryAPI registry_;
  fake::skills::EntitlementsService entitlements_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
  std::unique_ptr<fake::FakeRegistry> oci_;
};

TEST_F(SkillsCatalogE2E, ListOneLevelThenRecursiveThenBothSources) {
  seedTree();
  auto level = zolva({"skills", "list", "-g", "acme"});
  ASSERT_EQ(level.status, 0) << level.err;
  // A folder row has neither tags nor a date, hence the two "--" after github.
  EXPECT_TRUE(inOrder(level.out, {"SOURCE", "TYPE", "NAME", "TAGS", "UPDATED", "folder", "github", "--", "--",
                                  "skill", "review", "latest", "1 day ago"}));
  EXPECT_FALSE(has(level.out, "sha256-bb.sig"));
  // The entitlement was checked for acme; the one tag listing left referrers out.
  auto listed = entitlements_.Calls("List");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(has(listed[0].request_json, acme_)) << listed[0].request_json;
  EXPECT_EQ(listed[0].Metadata("authorization"), "Bearer " + token_);
  auto tagLists = registry_.state.Calls("ListTags");
  // At this level review is the only skill, so one tag listing is enough; a and b sit a folder
  // deeper and are not looked up.
  ASSERT_EQ(tagLists.size(), 1u);
  EXPECT_FALSE(has(tagLists[0].request_json, "includeReferrers")) << tagLists[0].request_json;

  // Slashes around the group are tolerated: "/acme/" means the same as "acme".
  auto referrers = zolva({"skills", "list", "-g", "/acme/", "--show-referrers"});
  EXPECT_TRUE(has(referrers.out, "latest, sha256-bb.sig")) << referrers.out;

  auto recursive = zolva({"skills", "list", "-g", "acme", "-r"});
  ASSERT_EQ(recursive.status, 0) << recursive.err;
  // With -r the folders dissolve into skill names relative to the source, such as "github/a", so
  // the TYPE column has nothing left to tell apart and disappears.
  EXPECT_TRUE(inOrder(recursive.out, {"SOURCE", "NAME", "TAGS", "UPDATED", "github/a", "1.0", "2 hours ago",
                                      "github/b", "--", "--", "review", "latest"}));
  EXPECT_FALSE(has(recursive.out, "TYPE"));
  EXPECT_FALSE(has(recursive.out, "folder"));

  auto json = zolva({"skills", "list", "-g", "acme", "-r", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto rows = nlohmann::json::parse(json.out);
  ASSERT_EQ(rows.size(), 3u);
  // Parsing sorts the keys, so comparing dumps checks names and values but not the order in which
  // the program wrote them. latest_tag is "--" because only a tag called latest fills it; 1.0 does
  // not.
  EXPECT_EQ(rows[0].dump(), nlohmann::json({{"source", host(kSkillsHost)}, {"name", "github/a"}, {"latest_tag", "--"},
                                            {"tags", {"1.0"}}, {"last_updated", "2 hours ago"}})
                                .dump());
  // A skill without tags gives an empty array, never null, so scripts can loop over it.
  EXPECT_EQ(rows[1]["tags"], nlohmann::json::array());
  EXPECT_EQ(rows[2]["latest_tag"], "latest");
  for (const auto& r : rows) EXPECT_FALSE(r.contains("type"));

  auto all = zolva({"skills", "list", "-g", "acme", "--source", "all", "-o", "json"});
  ASSERT_EQ(all.status, 0) << all.err;
  auto both = nlohmann::json::parse(all.out);
  std::vector<std::string> names;
  for (const auto& r : both) names.push_back(r["source"].get<std::string>() + " " + r["name"].get<std::string>());
  // Skills come before uploads, and without -r the folder github is a row of its own. Source and
  // name are joined so that a row under the wrong host fails.
  EXPECT_EQ(names, (std::vector<std::string>{host(kSkillsHost) + " github", host(kSkillsHost) + " review",
                                             host(kUploadsHost) + " draft"}));

  // A sub-folder: its own level, and names that stay relative to the source.
  auto sub = zolva({"skills", "list", "-g", "acme/github", "-r", "-o", "json"});
  ASSERT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(nlohmann::json::parse(sub.out).size(), 2u);
  EXPECT_TRUE(has(sub.out, "\"github/b\""));
  auto missing = zolva({"skills", "list", "-g", "acme/nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(has(missing.err, "folder \"nope\" not found under acme")) << missing.err;
  // The failure leaves stdout empty, so a script never reads half a listing.
  EXPECT_EQ(missing.out, "");
}

TEST_F(SkillsCatalogE2E, ListRefusesBadSourcesAndGroupsBeforeAnyCall) {
  seedTree();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--source", "Skills"}, "invalid --source \"Skills\": want one of \"skills\", \"uploads\", \"all\""},
      {{"-g", "acme//tools"}, "--group folder segments must be non-empty (no doubled slashes)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"skills", "list"};
    // A valid group is added unless the case brings its own, so each run has exactly one mistake:
    // "-g acme --source Skills" fails on the source alone, "-g acme//tools" on the group alone.
    if (c.args[0] != "-g") args.insert(args.end(), {"-g", "acme"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, "Invalid argument: " + c.error + "\n\nzolva skills list [flags]\n\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(entitlements_.Calls().empty());
  EXPECT_TRUE(registry_.state.Calls().empty());
}

TEST_F(SkillsCatalogE2E, ListWithoutEntitlementAndForThePublicOrganization) {
  seedTree(/*entitled=*/false);
  auto none = zolva({"skills", "list", "-g", "acme", "-o", "json"});
  EXPECT_EQ(none.status, 0) << none.err;
  // This notice replaces the JSON even under -o json, and the exit status is still 0.
  EXPECT_EQ(none.out,
            "No skills entitlement found for org acme.\n"
            "Run `zolva skills entitlements create` to provision skills for this org.\n");
  // The entitlement is checked first, so without one the registry is not asked at all.
  EXPECT_TRUE(registry_.state.Calls().empty());

  // zolvane is read as the public puller, from its skills folder only.
  std::string zolvane = groups_.AddOrganization("zolvane").uid();
  std::string pub = groups_.AddFolder(zolvane, "skills").uid();
  registry_.state.AddTag(registry_.state.AddRepo(pub, "docs").uid(), "latest", "sha256:ee");
  std::string puller = UnsignedTestJWT(kAudience + std::string("/puller"));
  // The puller's token is cached under a kind of its own, beside the ordinary access token for the
  // same audience.
  SeedCachedToken(dir_, kAudience, "public-puller", puller);
  registry_.state.RequireBearer(puller);

  auto uploadsOnly = zolva({"skills", "list", "-g", "zolvane", "--source", "uploads"});
  EXPECT_EQ(uploadsOnly.status, 0) << uploadsOnly.err;
  EXPECT_TRUE(has(uploadsOnly.out, "The \"zolvane\" org has no uploads: " + host(kUploadsHost))) << uploadsOnly.out;
  // A single newline means that the notice is the whole output, with no empty table after it.
  EXPECT_EQ(std::count(uploadsOnly.out.begin(), uploadsOnly.out.end(), '\n'), 1);

  auto listed = zolva({"skills", "list", "-g", "zolvane", "--source", "all", "-o", "json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto rows = nlohmann::json::parse(listed.out);
  // Asking for all sources still yields one row, since this organization is read from its skills
  // folder only.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "docs");
  EXPECT_EQ(rows[0]["source"], host(kSkillsHost));
  // The registry log was empty before the puller came into play, so this covers every registry
  // call of the test.
  for (const auto& call : registry_.state.Calls()) EXPECT_EQ(call.Metadata("authorization"), "Bearer " + puller);
  EXPECT_EQ(entitlements_.Calls("List").size(), 1u);  // only acme's, above
}

TEST_F(SkillsCatalogE2E, VersionsNewestFirstLatestLastAndCleaned) {
  std::string lint = seedLint();
  auto now = std::chrono::system_clock::now();
  std::string digest = "sha256:" + std::string(64, 'a');
  registry_.state.AddTag(lint, "latest", digest, now - hours(1));
  // The table cuts digests to twelve digits: these twenty become "sha256:0123456789ab...".
  // Seventy-two hours print as "3 days ago".
  registry_.state.AddTag(lint, "1.0.0", "sha256:0123456789abcdef0123", now - hours(72));
  registry_.state.AddTag(lint, "1.1.0", digest, now - hours(1));
  // AddTag returns the stored tag, so clearing the time here changes what the fake will serve.
  // Undated tags sort behind dated ones.
  registry_.state.AddTag(lint, "undated", "sha256:ff").clear_update_time();
  // The name carries a terminal escape sequence. The table must drop it and still show the row as
  // "evil", or a tag name could drive the user's terminal.
  registry_.state.AddTag(lint, "evil\x1b]0;owned\x07", "sha256:ff").clear_update_time();

  // The second reference names a tag that does not exist. The result must be the same, since the
  // command lists all versions and ignores the tag.
  for (std::string ref : {"acme/tools/lint", "acme/tools/lint:1.2"}) {
    auto r = zolva({"skills", "versions", ref});
    ASSERT_EQ(r.status, 0) << r.err;
    // latest shares its time with 1.1.0, but it is placed last, even after the undated tags, and
    // marked with an arrow.
    EXPECT_TRUE(inOrder(r.out, {"TAG", "DIGEST", "PUBLISHED", "1.1.0", "sha256:aaaaaaaaaaaa...", "1 hour ago",
                                "1.0.0", "sha256:0123456789ab...", "3 days ago", "evil", "undated", "--",
                                "latest ←"}));
    EXPECT_FALSE(has(r.out, "\x1b")) << r.out;
    // Columns, not bytes: every row's separators stand under the header's,
    // the arrow's row too (each character here takes one column).
    auto separators = [](const std::string& line) {
      std::vector<size_t> at;
      size_t column = 0;
      for (unsigned char c : line) {
        // Continuation bytes have the form 10xxxxxx. The arrow is E2 86 90 in UTF-8: E2 counts as
        // one column, 86 and 90 are skipped, so three bytes move the count by one.
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte takes no column
        if (c == '|') at.push_back(column);
        ++column;
      }
      return at;
    };
    std::vector<std::string> lines = Lines(r.out);
    // Needed before lines[0] is used as the header that the other rows are measured against.
    ASSERT_GE(lines.size(), 3u) << r.out;
    for (const std::string& line : lines) {
      if (line.find('|') != std::string::npos) {
        EXPECT_EQ(separators(line), separators(lines[0])) << r.out;
      }
    }
  }
  auto json = zolva({"skills", "versions", "acme/tools/lint", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto rows = nlohmann::json::parse(json.out);
  ASSERT_EQ(rows.size(), 5u);
  // JSON keeps the full digest that the table shortens.
  EXPECT_EQ(rows[0].dump(), nlohmann::json({{"tag", "1.1.0"}, {"digest", digest}, {"published", "1 hour ago"}}).dump());
  // Here the tag is the bare name; the arrow belongs to the table only.
  EXPECT_EQ(rows[4]["tag"], "latest");
  // Every version counts: the listing asked for referrers and the rest.
  auto listed = registry_.state.Calls("ListTags").back().request_json;
  EXPECT_TRUE(has(listed, "\"includeReferrers\":true")) << listed;

  // A uid is a path, so cutting at the last slash gives the parent's uid. The new skill lands in
  // the tools folder beside lint and has no versions.
  registry_.state.AddRepo(lint.substr(0, lint.rfind('/')), "fmt");
  auto none = zolva({"skills", "versions", "acme/tools/fmt", "-o", "json"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "No versions found for acme/tools/fmt.\n");

  struct Case {
    std::string ref, error;
  } failures[] = {
      {"acme/tools/nope", "skill \"tools/nope\" not found for org"},
      {"acme/lint", "skill \"lint\" not found for org"},
      {"nobody/tools/lint", "resolving org \"nobody\""},
  };
  // The failures cover a wrong name in a real folder, a right name without its folder, and an
  // unknown organization. "acme/lint" must fail although tools/lint exists: names are matched by
  // full path, not by their last part.
  for (const Case& c : failures) {
    auto r = zolva({"skills", "versions", c.ref});
    EXPECT_EQ(r.status, 1) << c.ref;
    EXPECT_TRUE(has(r.err, c.error)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(SkillsCatalogE2E, DeleteATagThenTheEmptiedSkill) {
  std::string lint = seedLint();
  registry_.state.AddTag(lint, "1.2", "sha256:aa");
  // Empties the log so that the deletions read below can only come from the command.
  registry_.state.ClearCalls();
  auto r = zolva({"skills", "delete", "acme/tools/lint:1.2", "-y"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Deleted acme/tools/lint:1.2\nRemoved acme/tools/lint (no versions remain).\n");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> seen;
  // Recorded methods are paths, so the part behind the last slash is kept. The filter drops
  // lookups and leaves the deletions in call order: the tag has to go before the skill.
  for (const auto& m : methods(registry_.state.Calls()))
    if (has(m, "Delete")) seen.push_back(m.substr(m.rfind('/') + 1));
  EXPECT_EQ(seen, (std::vector<std::string>{"DeleteTag", "DeleteRepo"}));
  EXPECT_FALSE(registry_.state.FindRepo(lint).has_value());
}

TEST_F(SkillsCatalogE2E, DeleteRefusesAndAsks) {
  std::string lint = seedLint();
  registry_.state.AddTag(lint, "latest", "sha256:aa");
  registry_.state.AddTag(lint, "1.0", "sha256:aa");

  // -y answers the question but does not stand in for a tag. The versions are listed sorted, "1.0,
  // latest", although latest was added first.
  auto tagless = zolva({"skills", "delete", "acme/tools/lint", "-y"});
  EXPECT_EQ(tagless.status, 1);
  EXPECT_TRUE(has(tagless.err,
                  "a tag is required to delete acme/tools/lint: it still has 2 version(s) (1.0, latest). Delete a "
                  "version with acme/tools/lint:<tag> (the skill is removed automatically once its last version is "
                  "deleted)"))
      << tagless.err;

  // The refused run above made calls of its own. Clearing both logs lets the empty checks below
  // show that a digest reference is turned down before any lookup.
  registry_.state.ClearCalls();
  groups_.ClearCalls();
  auto digest = zolva({"skills", "delete", "acme/tools/lint@sha256:" + std::string(64, 'a'), "-y"});
  EXPECT_EQ(digest.status, 1);
  EXPECT_TRUE(has(digest.err, "skills delete does not support digest references; use org/name:tag")) << digest.err;
  EXPECT_TRUE(registry_.state.Calls().empty());
  EXPECT_TRUE(groups_.Calls().empty());

  // Without --yes and nothing on standard input: no deletion.
  for (std::string ref : {"acme/tools/lint:1.0", "acme/tools/lint:latest"}) {
    // End of input counts as "no". Declining is not a failure, so the status is 0; the question
    // goes to stderr and the outcome to stdout.
    auto aborted = zolva({"skills", "delete", ref});
    EXPECT_EQ(aborted.status, 0) << aborted.err;
    EXPECT_EQ(aborted.out, "Aborted.\n");
    EXPECT_TRUE(has(aborted.err, ref == "acme/tools/lint:1.0"
                                     ? "Delete acme/tools/lint:1.0?"
                                     : "\"latest\" is the default version fetched when no tag is specified. Delete it?"))
        << aborted.err;
  }
  EXPECT_TRUE(registry_.state.Calls("DeleteTag").empty());

  // The answer comes through standard input. Only the tag's line is printed, because latest
  // remains and so the skill stays.
  auto yes = zolva({"skills", "delete", "acme/tools/lint:1.0"}, "y\n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(yes.out, "Deleted acme/tools/lint:1.0\n");
  auto unknown = zolva({"skills", "delete", "acme/tools/lint:9.9", "-y"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(has(unknown.err, "tag \"9.9\" not found")) << unknown.err;
}

TEST_F(SkillsCatalogE2E, EntitlementsListCreateDelete) {
  auto none = zolva({"skills", "entitlements", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(none.status, 0) << none.err;
  // An organization without entitlements lists as null in JSON, not as an empty array.
  EXPECT_EQ(none.out, "null\n");

  // The singular "entitlement" is accepted as well as the plural used elsewhere in this test.
  auto created = zolva({"skills", "entitlement", "create", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(created.status, 0) << created.err;
  std::vector<std::string> ids = entitlements_.EntitlementsOf(acme_);
  ASSERT_EQ(ids.size(), 1u);
  // Creation prints a sentence even under -o json.
  EXPECT_EQ(created.out, "Created skills entitlement for org acme (" + acme_ + ")\n");
  auto create = entitlements_.Calls("Create");
  ASSERT_EQ(create.size(), 1u);
  // Exact text, so any further field in the request would fail the test.
  EXPECT_EQ(create[0].request_json, "{\"parentId\":\"" + acme_ + "\"}");
  EXPECT_EQ(create[0].Metadata("authorization"), "Bearer " + token_);

  auto json = zolva({"skills", "entitlements", "ls", "--parent", "acme", "-o", "json"});
  EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse("[{\"id\":\"" + ids[0] + "\"}]"));
  auto table = zolva({"skills", "entitlements", "list", "--parent", "acme"});
  EXPECT_TRUE(inOrder(table.out, {"Skills Entitlements for acme (" + acme_ + ")\n\n", "ID", ids[0]})) << table.out;

  auto deleted = zolva({"skills", "entitlements", "delete", "--parent", "acme", "-o", "id"});
  // An output format this command cannot produce only draws a warning on stderr; the deletion goes
  // ahead.
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_TRUE(has(deleted.err, "Warning: id is not a supported output for this command")) << deleted.err;
  EXPECT_EQ(deleted.out, "Deleted skills entitlement from org acme (" + acme_ + ")\n");
  // Deletion works by the entitlement's own id, which the command has to look up from the
  // organization first.
  EXPECT_EQ(entitlements_.Calls("Delete").back().request_json, "{\"id\":\"" + ids[0] + "\"}");

  // With nothing left to delete the command succeeds silently, so it can be repeated; the Delete
  // count below stays at 1.
  auto again = zolva({"skills", "entitlements", "rm", "--parent", "acme", "-o", "json"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(entitlements_.Calls("Delete").size(), 1u);

  auto group = zolva({"skills", "entitlements", "list", "--group", "acme"});
  EXPECT_EQ(group.status, 1);
  EXPECT_TRUE(has(group.err, "unknown flag: --group")) << group.err;
  // The five are the three listings and the lookups of the two deletions; the second deletion has
  // to look before it can tell that nothing is there.
  EXPECT_EQ(entitlements_.Calls("List").size(), 5u);  // the --group refusal made none
}

TEST_F(SkillsCatalogE2E, DescribeShowsTheArtifactsMetadata) {
  fake::FakeRegistryOptions o;
  // With this set, manifests are stored under the host as well as the path, which is why the
  // repository names below start with host(...).
  o.per_host = true;
  oci_ = std::make_unique<fake::FakeRegistry>(o);
  // The description holds a newline and a clear-screen sequence. The table drops both and prints
  // "Lints code.Really.", while JSON carries the text unchanged.
  std::string config = nlohmann::json({{"name", "lint"},
                                       {"description", "Lints code.\n\x1b[2JReally."},
                                       {"allowed-tools", "Read,Write,  Bash(git status,git log)"}})
                           .dump();
  // The layer is deliberately no archive: describe has to work from the manifest and config alone.
  std::string configDigest = oci_->PutBlob(config), layer = "not a tar, never read";
  std::string layerDigest = oci_->PutBlob(layer);
  nlohmann::json manifest = {
      {"schemaVersion", 2},
      {"mediaType", "application/vnd.oci.image.manifest.v1+json"},
      {"config",
       {{"mediaType", "application/vnd.zolvane.skill.v1+json"}, {"digest", configDigest}, {"size", config.size()}}},
      {"layers",
       {{{"mediaType", "application/vnd.zolvane.skill.content.v1+tar"}, {"digest", layerDigest}, {"size", layer.size()}}}},
      {"annotations",
       {{"org.opencontainers.image.created", "1970-01-01T00:00:00Z"}, {"dev.zolvane.skill.name", "upstream/lint"}}}};
  // Kept as a string because the stored bytes are what size_bytes is compared with further down.
  std::string raw = manifest.dump();
  oci_->PutManifest(host(kSkillsHost) + "/acme/tools/lint", raw, "application/vnd.oci.image.manifest.v1+json", "1.2");

  auto table = zolva({"skills", "describe", "acme/tools/lint:1.2"});
  ASSERT_EQ(table.status, 0) << table.err;
  // The install name is the reference with its slashes turned into dashes, and the tool list is
  // spaced evenly: "Write,  Bash" becomes "Write, Bash", also inside the parentheses.
  EXPECT_TRUE(inOrder(table.out, {"Display Name", "lint", "Reference", "acme/tools/lint", "Install Name",
                                  "acme-tools-lint", "OCI URL", host(kSkillsHost) + "/acme/tools/lint:1.2",
                                  "Description", "Lints code.Really.", "Allowed Tools",
                                  "Read, Write, Bash(git status, git log)", "Upstream", "upstream/lint", "Tag", "1.2",
                                  "Digest", "sha256:", "Size"}));
  // The created annotation is the Unix epoch, which is treated as having no date, so the row is
  // left out; JSON leaves out its key likewise.
  EXPECT_FALSE(has(table.out, "Published"));
  EXPECT_FALSE(has(table.out, "\x1b"));

  auto json = zolva({"skills", "describe", "acme/tools/lint:1.2", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  // The size reported is that of the manifest itself, without config or layer.
  EXPECT_EQ(doc["size_bytes"], raw.size());
  EXPECT_EQ(doc["allowed-tools"], "Read,Write,  Bash(git status,git log)");
  EXPECT_EQ(doc["description"], "Lints code.\n\x1b[2JReally.");
  EXPECT_FALSE(doc.contains("published"));

  std::string image = oci_->PutBlob("{}");
  // The copy keeps the skill's layer and annotations and changes only the config entry, so the
  // refusal must rest on the config's media type. The size 2 is the length of "{}".
  nlohmann::json other = manifest;
  other["config"]["mediaType"] = "application/vnd.oci.image.config.v1+json";
  other["config"]["digest"] = image;
  other["config"]["size"] = 2;
  oci_->PutManifest(host(kSkillsHost) + "/acme/tools/nginx", other.dump(), "application/vnd.oci.image.manifest.v1+json",
                    "1");
  auto notSkill = zolva({"skills", "describe", "acme/tools/nginx:1"});
  EXPECT_EQ(notSkill.status, 1);
  EXPECT_TRUE(has(notSkill.err,
                  "acme/tools/nginx:1 is not a skill artifact (config media type "
                  "\"application/vnd.oci.image.config.v1+json\")"))
      << notSkill.err;
}

}  // namespace
}  // namespace zolva::testing

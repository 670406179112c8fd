// `zolva libraries packages|cache|entitlements|storage` and `packages
// versions list` as users meet them: the built program against the groups
// fake and the stateful libraries fakes (pages capped by the service, tokens
// checked), all refusing calls without the cached token; each test checks
// what reached the fakes as well as what was printed.
#include <optional>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "iam_program_fixture.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/call_json.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/libraries_catalog_service.h"
#include "tests/fake/platform/library_policies_service.h"

namespace zolva::testing {
namespace {

namespace lib = ::zolvane::platform::libraries;

// Runs the built program as a child process against gRPC fakes and checks three things: exit
// status, printed text and the requests the fakes recorded. The fixture serves the catalog, policy
// and groups fakes as one platform, gives the first two the bearer they must see, and registers
// one organization. A test seeds the fake's state, runs a command, then reads the recorded calls
// back as JSON. Derived fixtures add their own seed data and page-size readers. Recorded calls add
// up within a test, so the tests either look at the last call or count how many there should be by
// then.
class LibrariesCatalogE2E : public IAMProgramTest {
 protected:
  // The services of the three fakes go into one list, so a single StartPlatform call serves them
  // together. The callback hands the same bearer to both stateful fakes; if one were left out, it
  // would not know which token to accept.
  void SetUp() override {
    std::vector<grpc::Service*> services = fake_.services();
    for (grpc::Service* s : policies_.services()) services.push_back(s);
    services.push_back(&groups_);
    StartPlatform(
        [this](const std::string& bearer) {
          fake_.state.SetBearer(bearer);
          policies_.state.SetBearer(bearer);
        },
        services);
    // Commands are given the name "acme", while the requests are expected to carry this uid, so
    // the tests can tell that the name was resolved on the way.
    acme_ = groups_.AddOrganization("acme").uid();
  }
  // Sees only what reached fake_. Block events are recorded in policies_.state and have to be read
  // from there.
  std::vector<fake::RecordedCall> calls(const std::string& service, const std::string& method) {
    return fake_.state.Calls(fake::librariescatalog::Method(service, method));
  }
  // Without the fixture's global --registry, which the cache commands' own
  // --registry flag (a package registry) would take.
  ProgramResult zolvaOwnRegistry(const std::vector<std::string>& args, std::string stdinText = {}) {
    // The options are built by hand because the globals are what differs: the API, issuer and
    // audience are set here and no --registry is, which leaves that name free for the command's
    // own flag.
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.cwd = dir_ + "/work";
    o.stdin_text = std::move(stdinText);
    return RunProgram(o);
  }
  // Whether the organization was looked up at all.
  bool groupsAsked() { return !groups_.Calls().empty(); }

  std::string acme_;
  fake::librariescatalog::LibrariesCatalogFake fake_;
  fake::librarypolicies::LibraryPoliciesFake policies_;
  fake::iam::GroupsService groups_;
};

// ---- libraries packages -------------------------------------------------

TEST_F(LibrariesCatalogE2E, PackagesListAsksForWhatIsMissingAndNotesTheTotal) {
  for (int i = 0; i < 500; ++i)
    fake_.state.artifacts.push_back(fromJSON<lib::Artifact>(
        R"({"id":"a)" + std::to_string(i) + R"(","name":"pkg-)" + std::to_string(i) +
        R"(\u001b[2J","ecosystem":"JAVASCRIPT","latestVersion":"1.0.0","versionCount":3})"));
  // The fake never returns more than 50 rows a page, whatever size is asked for, so a limit of 120
  // cannot be met with one call.
  fake_.state.SetMaxPage(50);

  auto r = zolva({"libraries", "packages", "list", "--ecosystem", "js", "--limit", "120"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sent = calls("Artifacts", "List");
  ASSERT_EQ(sent.size(), 3u);
  std::vector<int> sizes;
  for (const auto& c : sent) sizes.push_back(requestOf(c)["pageSize"]);
  // Each request asks for what is still missing: 120 at first, 70 after 50 rows have come, 20
  // after 100. The third page then holds exactly 20, and no fourth call follows.
  EXPECT_EQ(sizes, (std::vector<int>{120, 70, 20}));
  EXPECT_EQ(requestOf(sent[0])["ecosystems"], nlohmann::json::array({"JAVASCRIPT"}));
  // The token the fake hands out names the offset reached: p50 after the first 50 rows.
  EXPECT_EQ(requestOf(sent[1])["pageToken"], "p50");
  EXPECT_EQ(Lines(r.out).size(), 122u);  // the header, its rule and 120 rows
  EXPECT_FALSE(has(r.out, "\x1b[2J"));
  EXPECT_TRUE(has(r.err, "Showing 120 of 500 packages. Narrow with --query or raise --limit to see more."))
      << r.err;

  // Under JSON the total travels inside the document as totalArtifacts, so the note on stderr is
  // not printed as well.
  auto json = zolva({"libraries", "packages", "list", "--ecosystem", "js", "--limit", "120", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["totalArtifacts"], 500);
  EXPECT_EQ(doc["items"].size(), 120u);
  EXPECT_FALSE(has(json.err, "Showing"));
}

// With a repeated token, the first page answers p50 and the second, asked for with p50, answers
// p50 again. The program has to notice this on the second call, since following the token would
// fetch the same place until the limit was filled. It fails, names the token, and prints no
// partial table: the 100 rows already read are not shown.
TEST_F(LibrariesCatalogE2E, PackagesListStopsWhenTheServiceRepeatsItsToken) {
  for (int i = 0; i < 500; ++i)
    fake_.state.artifacts.push_back(fromJSON<lib::Artifact>(R"({"id":"a","ecosystem":"PYTHON"})"));
  fake_.state.SetMaxPage(50);
  fake_.state.SetRepeatToken(true);
  auto r = zolva({"libraries", "packages", "list", "--ecosystem", "python", "--limit", "400"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "p50")) << r.err;
  EXPECT_EQ(calls("Artifacts", "List").size(), 2u);
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// A refusal has to be local: none of the three fakes may have seen a call afterwards. The
// "blocked" case names a real organization, so a lookup made ahead of the mode check would show up
// in the groups fake.
TEST_F(LibrariesCatalogE2E, PackagesRefuseBadFlagsBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"list", "--ecosystem", "cobol"}, "invalid ecosystem \"cobol\": must be"},
           {{"count"}, "\"ecosystem\" not set"},
           {{"blocked", "--mode", "dry-run", "--parent", "acme"}, "invalid mode \"dry-run\": DRY_RUN was renamed"},
       }) {
    std::vector<std::string> args{"libraries", "packages"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
  EXPECT_TRUE(fake_.state.Calls().empty());
  EXPECT_TRUE(policies_.state.Calls().empty());
  EXPECT_FALSE(groupsAsked());
}

// Rows start at lines[2], after the header and its rule, so lines[2] is version 1.0.0 and lines[3]
// is 2.0.0.
TEST_F(LibrariesCatalogE2E, PackagesVersionsAndCountPrintTheirCells) {
  // The first version is marked malicious but not scanned, and the second is both. Only the second
  // may print "malicious": the verdict counts once a scan has been made. The second also has no
  // sourceType, which prints as "unknown".
  fake_.state.versions = fromJSON<lib::ArtifactVersionList>(R"({"items":[
      {"version":"1.0.0","sourceType":"SOURCE_TYPE_INTERNAL_REMEDIATED","malwareScanned":false,"malwareMalicious":true,
       "createdAt":"2025-03-07T09:05:00Z"},
      {"version":"2.0.0","malwareScanned":true,"malwareMalicious":true}]})");
  auto r = zolva({"libraries", "packages", "versions", "pkg-id", "--upstream"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // The timestamp is cut to minutes and loses its T and Z: 2025-03-07T09:05:00Z prints as
  // 2025-03-07 09:05.
  EXPECT_TRUE(has(lines[2], "remediated") && has(lines[2], "2025-03-07 09:05")) << lines[2];
  EXPECT_FALSE(has(lines[2], "malicious"));
  EXPECT_TRUE(has(lines[3], "unknown") && has(lines[3], "malicious")) << lines[3];
  auto sent = requestOf(calls("Artifacts", "ListVersions").back());
  EXPECT_EQ(sent["id"], "pkg-id");
  EXPECT_EQ(sent["includeUpstream"], true);

  // The count comes from a seeded reply, so what is tested is the printing of its cells and the
  // ecosystem sent, not any counting of artifacts.
  fake_.state.counts = fromJSON<lib::GetArtifactCountResponse>(R"({"counts":[{"ecosystem":"JAVA","totalArtifacts":7}]})");
  auto counted = zolva({"libraries", "packages", "count", "--ecosystem", "java"});
  ASSERT_EQ(counted.status, 0) << counted.err;
  EXPECT_TRUE(has(counted.out, "JAVA") && has(counted.out, "7"));
  EXPECT_EQ(requestOf(calls("Artifacts", "GetArtifactCount").back())["ecosystems"], nlohmann::json::array({"JAVA"}));
}

// Adds 25 block events, blocked-0 to blocked-24, which at ten a page make two full pages and a
// last one of five.
class BlockedPackagesE2E : public LibrariesCatalogE2E {
 protected:
  // The base SetUp has to be called explicitly, since this override replaces it; without that call
  // no platform would be running for the tests.
  void SetUp() override {
    LibrariesCatalogE2E::SetUp();
    for (int i = 0; i < 25; ++i)
      policies_.state.PutBlockEvent(fromJSON<lib::LibraryPolicyBlockEvent>(
          R"({"purl":"pkg:npm/blocked-)" + std::to_string(i) +
          R"(@1.0.0","reason":"cooldown","mode":"LIBRARY_POLICY_BINDING_MODE_ENFORCED","attemptCount":2})"));
  }
  // Reads policies_.state directly because calls() covers the catalog fake alone. The sizes come
  // back in the order the requests were made.
  std::vector<int> pageSizes() {
    std::vector<int> out;
    for (const auto& c : policies_.state.Calls(fake::librarypolicies::Method("LibraryPolicyBlockEvents",
                                                                              "ListBlockEvents")))
      out.push_back(requestOf(c)["pageSize"]);
    return out;
  }
};

// On a terminal --limit acts as the page size and a question stands between pages, so 25 events at
// a limit of 10 take three requests and two questions.
TEST_F(BlockedPackagesE2E, TerminalPagesWithAQuestionUntilTheLastPage) {
  ProgramOptions o;
  o.path = ZOLVA_BIN;
  // The global flags are spelled out here because this run goes through RunProgramOnPty with
  // options of its own and not through the fixture's helper.
  o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1", "--registry",
            "http://127.0.0.1", "--audience", kAudience, "libraries", "packages", "blocked", "--parent", "acme",
            "--limit", "10"};
  o.env = IsolatedEnv(dir_);
  o.cwd = dir_ + "/work";
  // Each pair is a text to wait for and the keys to send. The second waits for the 20 of 25 line,
  // which the first page cannot show, and answers with a bare Enter, taking the default that the
  // capital Y in [Y,n] marks.
  auto r = RunProgramOnPty(o, {{"Next page? [Y,n]", "y\r"}, {"Showing 20 of 25 blocked packages.", "\r"}});
  ASSERT_FALSE(r.timedOut) << r.screen;
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_TRUE(has(r.screen, "Showing 10 of 25 blocked packages.")) << r.screen;
  // Two questions for three pages: none may follow the last page, where there is nothing left to
  // fetch.
  EXPECT_EQ(Count(r.screen, "Next page?"), 2u) << r.screen;
  EXPECT_TRUE(has(r.screen, "blocked-24"));
  // The page size stays at 10 even for the last request, where five events remain. This differs
  // from the packages list, which shrinks its requests towards a total limit.
  EXPECT_EQ(pageSizes(), (std::vector<int>{10, 10, 10}));
  auto sent = requestOf(policies_.state.Calls().back());
  EXPECT_EQ(sent["parentId"], acme_);
  // No --mode was given, so this is the default that the command fills in.
  EXPECT_EQ(sent["mode"], "LIBRARY_POLICY_BINDING_MODE_ENFORCED");
}

// The same command without a terminal makes one request and never asks, since a question would
// hold up a script. The 12 lines are the header, its rule and ten rows; the note about the other
// 15 goes to stderr and stays out of the redirected table.
TEST_F(BlockedPackagesE2E, RedirectedOutputPrintsOneTableAndTheNote) {
  auto r = zolva({"libraries", "packages", "blocked", "--parent", "acme", "--limit", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 12u) << r.out;
  EXPECT_TRUE(has(r.err, "Showing 10 of 25 blocked packages. Narrow with --package or --ecosystem")) << r.err;
  EXPECT_FALSE(has(r.err, "Next page?"));
  EXPECT_EQ(pageSizes(), (std::vector<int>{10}));
}

// ---- libraries packages malware list -----------------------------------------

class MalwareE2E : public LibrariesCatalogE2E {
 protected:
  // Entries are kept in the order they are added, and the tests below rely on that order to decide
  // which page an entry lands on.
  void entry(const std::string& json) { fake_.state.malware.push_back(fromJSON<lib::MalwareBlockListEntry>(json)); }
  std::vector<int> pageSizes() {
    std::vector<int> out;
    // The page size is a JSON string here, as protobuf's JSON form writes 64-bit integers, so it
    // needs stoi where the block events reader can take the number as it is.
    for (const auto& c : calls("Malware", "ListBlockList")) out.push_back(std::stoi(requestOf(c)["pageSize"].get<std::string>()));
    return out;
  }
};

// Without --limit the command reads to the end of the list. Under --exit-code a match is reported
// by status 1 alone, and the empty stderr is what sets that result apart from a failed run, which
// also ends with 1.
TEST_F(MalwareE2E, VersionGateReadsEveryPageAndExitsOneSilently) {
  // These 1500 entries fill the first page of 1000 and half of the next, which pushes the one
  // matching version onto the second page. A gate that read a single page would miss it.
  for (int i = 0; i < 1500; ++i)
    entry(R"({"packageName":"left-pad","version":"0.0.)" + std::to_string(i) +
          R"(","scope":"MALWARE_SCOPE_VERSION","ecosystem":"npm"})");
  // The version is asked for as v1.3 and stored as 1.3.0, so the match has to ignore the leading v
  // and fill in the absent patch number. The reasons carry a colour sequence and a line break,
  // neither of which may reach the table.
  entry(R"({"packageName":"left-pad","version":"1.3.0","scope":"MALWARE_SCOPE_VERSION","ecosystem":"npm",
            "malid":"MAL-1","source":"osv","reason":["typosquat\u001b[31m","exfil\nFAKE ROW","beacon"]})");
  // A package-wide entry has no version of its own and so matches whichever version is asked for.
  // It prints "(all versions)", with a dash standing in for a cell that has nothing to show.
  entry(R"({"packageName":"left-pad","scope":"MALWARE_SCOPE_PACKAGE","ecosystem":"npm","malid":"osv","source":"OSV"})");

  auto r = zolva({"libraries", "packages", "malware", "list", "--package", "left-pad", "--version", "v1.3",
                  "--exit-code"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  // 1502 entries take two requests: the first brings 1000, the second the other 502.
  EXPECT_EQ(pageSizes(), (std::vector<int>{1000, 1000}));
  EXPECT_EQ(requestOf(calls("Malware", "ListBlockList")[0])["packageName"], "left-pad");
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;  // header, rule, three reason lines, the package-wide row
  EXPECT_TRUE(has(lines[2], "1.3.0") && has(lines[2], "MAL-1") && has(lines[2], "typosquat"));
  EXPECT_FALSE(has(r.out, "\x1b[31m"));
  // The line break inside the reason is removed and not printed, so the text after it stays joined
  // to "exfil" and cannot pass for a row of its own.
  EXPECT_TRUE(has(lines[3], "exfilFAKE ROW")) << lines[3];
  EXPECT_TRUE(has(lines[4], "beacon"));
  EXPECT_TRUE(has(lines[5], "(all versions)") && has(lines[5], " - ")) << lines[5];
  EXPECT_FALSE(has(r.out, "0.0.1 "));
}

// A full read of 2500 entries would take three pages. The second answer repeats p1000, so the
// command stops there with an error and does not sort what it has.
TEST_F(MalwareE2E, AllPagesStopOnARepeatedToken) {
  for (int i = 0; i < 2500; ++i) entry(R"({"packageName":"p","version":"1.0.0","ecosystem":"npm"})");
  fake_.state.SetRepeatToken(true);
  auto r = zolva({"libraries", "packages", "malware", "list", "--package", "p", "--sort", "version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "p1000")) << r.err;
  EXPECT_EQ(pageSizes(), (std::vector<int>{1000, 1000}));
}

// Each case breaks one rule, and the list service must not have been called by the end of the
// loop.
TEST_F(MalwareE2E, LocalChecksComeBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Sort keys are split at the comma with their spaces kept, so "package, size" is refused for the
  // key " size", quoted with its leading space. A --since holding a date alone is refused too, as
  // a full timestamp is required.
  for (const Case& c : std::vector<Case>{
           {{"--version", "1.2.3"}, "--version requires --package"},
           {{"--limit", "0"}, "--limit must be a positive number, got 0"},
           {{"--limit", "-3"}, "--limit must be a positive number, got -3"},
           {{"--since", "2026-05-01"}, "invalid --since \"2026-05-01\": must be an RFC3339 timestamp"},
           {{"--sort", "package, size"}, "invalid --sort key \" size\": must be one of blocked, package, version"},
           {{"--ecosystem", "cobol"}, "invalid ecosystem \"cobol\""},
       }) {
    std::vector<std::string> args{"libraries", "packages", "malware", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
  EXPECT_TRUE(calls("Malware", "ListBlockList").empty());
}

// Sorting happens after fetching, so with a limit it orders only the rows that were fetched. The
// output has to say so, or the first row could be taken for the oldest of the whole list.
TEST_F(MalwareE2E, BoundsAreSentAsInstantsAndALimitedSortSaysSo) {
  // All within the bound, which the service applies.
  for (int i = 0; i < 5; ++i)
    entry(R"({"packageName":"p)" + std::to_string(i) + R"(","ecosystem":"PyPI","blockedAt":"2026-05-0)" +
          std::to_string(6 - i) + R"(T00:00:00Z"})");
  entry(R"({"packageName":"later","ecosystem":"PyPI","blockedAt":"2026-05-07T00:00:00Z"})");
  auto r = zolva({"libraries", "packages", "malware", "list", "--ecosystem", "python", "--since",
                  "2026-05-01T00:00:00+02:00", "--sort", "blocked", "--limit", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sent = requestOf(calls("Malware", "ListBlockList")[0]);
  // Midnight at +02:00 is 22:00 UTC on the day before, so the bound is sent as an instant and its
  // offset is gone.
  EXPECT_EQ(sent["since"], "2026-04-30T22:00:00Z");
  // The malware list has its own ecosystem spelling: "python" is sent as PyPI here, while the
  // package calls use enum names such as JAVASCRIPT.
  EXPECT_EQ(sent["ecosystem"], "PyPI");
  EXPECT_EQ(sent["pageSize"], "3");
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  // Sorted by blocked time, the three fetched rows read p2 (4 May), p1 (5 May), p0 (6 May). The
  // older p3 and p4 are missing, which is what the note about 3 of 6 tells the user.
  EXPECT_TRUE(has(lines[2], "p2") && has(lines[4], "p0")) << r.out;
  EXPECT_TRUE(has(r.err, "Note: --sort ordered only the 3 fetched entries (of 6)")) << r.err;
  EXPECT_TRUE(has(r.err, "Showing 3 of 6 entries.")) << r.err;
}

// The gate for one package: without dates the request carries no bound
// (an empty one reads as 1970, before which nothing was blocked), and the
// blocked package fails it; with dates exactly the given bounds are sent.
TEST_F(MalwareE2E, OnlyTheBoundsGivenAreSent) {
  entry(R"({"packageName":"left-pad","version":"1.3.0","ecosystem":"npm","blockedAt":"2026-03-01T00:00:00Z"})");
  struct Case {
    std::vector<std::string> dates;
    // An empty optional means that the field must be absent from the request, not present and
    // blank.
    std::optional<std::string> since, before;
    int status;
  };
  // The entry was blocked on 1 March. No bound, a --since of 1 February, and the range from
  // February to April all include it and give status 1. A --before of 1 February leaves it out, so
  // the list is empty and the gate passes with 0.
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, 1},
      {{"--since", "2026-02-01T00:00:00Z"}, "2026-02-01T00:00:00Z", std::nullopt, 1},
      {{"--before", "2026-02-01T00:00:00Z"}, std::nullopt, "2026-02-01T00:00:00Z", 0},
      {{"--since", "2026-02-01T00:00:00Z", "--before", "2026-04-01T00:00:00Z"}, "2026-02-01T00:00:00Z",
       "2026-04-01T00:00:00Z", 1},
  };
  size_t made = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args{"libraries", "packages", "malware", "list", "--package", "left-pad", "--exit-code"};
    args.insert(args.end(), c.dates.begin(), c.dates.end());
    SCOPED_TRACE(::testing::PrintToString(c.dates));
    auto r = zolva(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(has(r.out, "left-pad"), c.status == 1) << r.out;
    auto sent = calls("Malware", "ListBlockList");
    // Calls add up over the loop, so run n must leave exactly n of them. This also makes certain
    // that sent.back() belongs to the run just made.
    ASSERT_EQ(sent.size(), ++made);
    auto request = requestOf(sent.back());
    // Presence is tested with contains() ahead of the indexing below, because operator[] on a
    // non-const JSON object adds a null member when the key is missing.
    EXPECT_EQ(request.contains("since"), c.since.has_value()) << request.dump();
    EXPECT_EQ(request.contains("before"), c.before.has_value()) << request.dump();
    if (c.since) {
      EXPECT_EQ(request["since"], *c.since);
    }
    if (c.before) {
      EXPECT_EQ(request["before"], *c.before);
    }
  }
}

// ---- libraries cache ------------------------------------------------------------

TEST_F(LibrariesCatalogE2E, ZapAsksWithDefaultNoAndSendsFreshKeysOnlyForRealZaps) {
  // The retired counts 4 and 5 add up to the 9 that the messages below report. The fake returns
  // this summary for each zap, so the sum stays 9 even when a request names only java.
  fake_.state.zapSummary = fromJSON<lib::ZapResolutionCacheSummary>(
      R"({"results":[{"ecosystem":"JAVA","generation":"3","retiredCount":"4"},
                     {"ecosystem":"PYTHON","generation":"1","retiredCount":"5"}]})");
  // A bare newline takes the default, which is No for a zap as wide as the whole organization.
  // Declining is not an error: the status is 0 and no Zap call goes out.
  auto declined = zolvaOwnRegistry({"libraries", "cache", "zap", "--parent", "acme"}, "\n");
  EXPECT_EQ(declined.status, 0) << declined.err;
  EXPECT_TRUE(has(declined.err, "Will retire ALL entries across every ecosystem of organization \"acme\"'s"))
      << declined.err;
  EXPECT_TRUE(has(declined.err, "Do you want to continue? [y,N]")) << declined.err;
  EXPECT_TRUE(calls("ResolutionCache", "Zap").empty());

  // Two runs with the same meaning, one with --yes and one with -y, show that both spellings skip
  // the question and that the key is made anew for each run.
  auto yes1 = zolvaOwnRegistry({"libraries", "cache", "zap", "--parent", "acme", "--ecosystem", "java", "--yes"});
  auto yes2 = zolvaOwnRegistry({"libraries", "cache", "zap", "--parent", "acme", "--ecosystem", "java", "-y"});
  ASSERT_EQ(yes1.status, 0) << yes1.err;
  ASSERT_EQ(yes2.status, 0) << yes2.err;
  EXPECT_FALSE(has(yes1.err, "Do you want to continue?"));
  EXPECT_TRUE(has(yes1.err, "Retired 9 entries.")) << yes1.err;
  auto zaps = calls("ResolutionCache", "Zap");
  ASSERT_EQ(zaps.size(), 2u);
  auto first = requestOf(zaps[0]), second = requestOf(zaps[1]);
  EXPECT_EQ(first["parentId"], acme_);
  EXPECT_EQ(first["ecosystem"], "JAVA");
  EXPECT_EQ(first["idempotencyKey"].get<std::string>().size(), 36u);
  // With equal keys the service could take the second zap for a replay of the first and retire
  // nothing new.
  EXPECT_NE(first["idempotencyKey"], second["idempotencyKey"]);

  // A dry run changes nothing, so it needs neither a confirmation nor an idempotency key; the
  // absence of the key is checked as well.
  auto dry = zolvaOwnRegistry({"libraries", "cache", "zap", "--parent", "acme", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(has(dry.err, "Do you want to continue?"));
  EXPECT_TRUE(has(dry.err, "Dry run: 9 entries would be retired.")) << dry.err;
  auto sent = requestOf(calls("ResolutionCache", "Zap").back());
  EXPECT_EQ(sent["dryRun"], true);
  EXPECT_FALSE(sent.contains("idempotencyKey"));
}

TEST_F(LibrariesCatalogE2E, ReplayedZapEndsWithTheReplayLineAndJSONWithNone) {
  fake_.state.zapSummary = fromJSON<lib::ZapResolutionCacheSummary>(
      R"({"id":"z1","results":[{"ecosystem":"JAVASCRIPT","retiredCount":"2"}]})");
  // Naming one package version narrows the zap, and the question then defaults to Yes, [Y,n],
  // where the wide zap defaults to No. The warning repeats the package, version and registry, so
  // the user can see what will be retired.
  auto r = zolvaOwnRegistry({"libraries", "cache", "zap", "--parent", "acme", "--package", "@a/b", "--version", "1.0.0",
                  "--registry", "npmjs", "--ecosystem", "js"},
                 "yes\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Will retire entries for package @a/b version 1.0.0 in registry npmjs of")) << r.err;
  EXPECT_TRUE(has(r.err, "[Y,n]"));
  // Converting the member to a string throws if the key is missing, so this line already requires
  // one; the last check adds that it is not blank.
  std::string key = requestOf(calls("ResolutionCache", "Zap").back())["idempotencyKey"];
  // From here on the fake marks its summary as replayed. The text output must then say that the
  // zap had already run and leave out the "Retired" line, since this run retired nothing.
  fake_.state.zapSummary.set_replayed(true);
  auto replayed = zolvaOwnRegistry({"libraries", "cache", "zap", "--parent", "acme", "--ecosystem", "js", "--yes"});
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_TRUE(has(replayed.err, "This zap had already run (idempotency-key replay)")) << replayed.err;
  EXPECT_FALSE(has(replayed.err, "Retired"));
  // Under JSON the replay shows as a field of the document, and stderr must not repeat it.
  auto json = zolvaOwnRegistry({"libraries", "cache", "zap", "--parent", "acme", "--ecosystem", "js", "--yes", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["replayed"], true);
  EXPECT_FALSE(has(json.err, "replay"));
  EXPECT_NE(key, "");
}

// Each case is given a valid --parent, so the organization lookup would be the next step if the
// flag check let it through. An untouched groups fake therefore shows that the check came first.
TEST_F(LibrariesCatalogE2E, CacheRefusalsComeBeforeTheOrganizationIsLookedUp) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Tier names are not matched in any mix of case: "Upstream" is refused here, while the list test
  // below passes "upstream" and has it accepted.
  for (const Case& c : std::vector<Case>{
           {{"zap", "--group", "a", "--scope", "b"}, "--group and --scope are mutually exclusive"},
           {{"list", "--tier", "Upstream"}, "invalid tier \"Upstream\": must be ZOLVANE or UPSTREAM"},
           {{"list", "--ecosystem", "cobol"}, "invalid ecosystem \"cobol\""},
       }) {
    std::vector<std::string> args{"libraries", "cache"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--parent", "acme"});
    auto r = zolvaOwnRegistry(args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
  EXPECT_FALSE(groupsAsked());
  EXPECT_TRUE(fake_.state.Calls().empty());
}

// No --limit is given at first, so the default of 100 applies to the 250 entries. With pages
// capped at 60 the first call brings 60 rows and the second asks for the missing 40, which makes
// 102 lines with the header and its rule.
TEST_F(LibrariesCatalogE2E, CacheListShowsTheLimitOfTheTotalAndStopsOnARepeatedCursor) {
  for (int i = 0; i < 250; ++i)
    fake_.state.cacheEntries.push_back(fromJSON<lib::ResolutionCacheEntry>(
        R"({"ecosystem":"JAVA","packageName":"com.acme:lib)" + std::to_string(i) +
        R"(","version":"1.0","tier":"TIER_UPSTREAM","live":true})"));
  fake_.state.SetMaxPage(60);
  auto r = zolvaOwnRegistry({"libraries", "cache", "list", "--parent", "acme", "--group", "com.acme", "--ecosystem", "java",
                  "--tier", "upstream"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 102u);
  EXPECT_TRUE(has(r.out, "upstream") && has(r.out, "true"));
  EXPECT_TRUE(has(r.err, "Showing 100 of 250 entries.")) << r.err;
  auto sent = calls("ResolutionCache", "List");
  ASSERT_EQ(sent.size(), 2u);
  // For this command --group is sent as a package prefix, and paging runs on a field named cursor
  // where the package list uses pageToken.
  EXPECT_EQ(requestOf(sent[0])["packagePrefix"], "com.acme");
  EXPECT_EQ(requestOf(sent[0])["tier"], "TIER_UPSTREAM");
  EXPECT_EQ(requestOf(sent[1])["cursor"], "p60");
  EXPECT_EQ(requestOf(sent[1])["pageSize"], 40);

  // The limit of 200 keeps the command paging: 60 rows are not enough, the second answer repeats
  // p60, and the run fails naming that cursor.
  fake_.state.SetRepeatToken(true);
  auto looped = zolvaOwnRegistry({"libraries", "cache", "list", "--parent", "acme", "--limit", "200"});
  EXPECT_EQ(looped.status, 1);
  EXPECT_TRUE(has(looped.err, "p60")) << looped.err;
}

// Having no state is a normal answer: the status is 0 and the explanation goes to stderr, so
// stdout carries no sentence that a script might read as data.
TEST_F(LibrariesCatalogE2E, CacheStatusAndOptInShowWatermarks) {
  auto none = zolvaOwnRegistry({"libraries", "cache", "status", "--parent", "acme"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_TRUE(has(none.err, "No resolution cache state: no ecosystem has been zapped or opted out."));
  // Both ecosystems start opted out. Opting python in must print python's row alone, now with
  // "false", so the java watermark should not appear in the output.
  fake_.state.watermarks = {
      fromJSON<lib::ResolutionCacheWatermark>(R"({"ecosystem":"PYTHON","generation":"2","zapCount":"3",
          "optedOut":true,"lastZappedAt":"2025-03-07T09:05:00Z"})"),
      fromJSON<lib::ResolutionCacheWatermark>(R"({"ecosystem":"JAVA","optedOut":true})")};
  auto in = zolvaOwnRegistry({"libraries", "cache", "opt-in", "--parent", "acme", "--ecosystem", "python"});
  ASSERT_EQ(in.status, 0) << in.err;
  auto sent = requestOf(calls("ResolutionCache", "SetOptOut").back());
  EXPECT_EQ(sent["ecosystem"], "PYTHON");
  // Opting in sends false, which is the default of a proto3 bool and is left out of the JSON form.
  // The absent field is thus the expected way to see it.
  EXPECT_FALSE(sent.contains("optedOut"));
  auto lines = Lines(in.out);
  ASSERT_EQ(lines.size(), 3u) << in.out;
  EXPECT_TRUE(has(lines[2], "PYTHON") && has(lines[2], "false") && has(lines[2], "2025-03-07 09:05"));
}

// ---- libraries entitlements ------------------------------------------------------

TEST_F(LibrariesCatalogE2E, EntitlementCreateChecksEveryNameBeforeCreatingAny) {
  struct Case {
    std::string ecosystems, message;
  };
  // In "java,foo" the first name is valid, yet it must not be created, because the whole list is
  // checked before the first Create call. The second case is a name the program knows but does not
  // offer for self-service, so it gets a message of its own.
  for (const Case& c : std::vector<Case>{
           {"java,foo", "invalid ecosystem: \"foo\""},
           {"java_velmis", "ecosystem \"java_velmis\" is not available for self-service provisioning; contact "
                           "Zolvane to enable it"},
           {"ruby", "invalid ecosystem: \"ruby\""},
       }) {
    auto r = zolva({"libraries", "entitlements", "create", "--parent", "acme", "--ecosystems", c.ecosystems});
    EXPECT_EQ(r.status, 1) << c.ecosystems;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
  EXPECT_TRUE(calls("Entitlements", "Create").empty());
}

// Once the names are valid, each one is a separate call and a refusal by the service affects that
// one alone. JS stays created, python is reported once, and the status is 1 because part of the
// request failed.
TEST_F(LibrariesCatalogE2E, EntitlementCreateKeepsGoingPastARefusal) {
  fake_.state.refusedEcosystems = {lib::PYTHON};
  // The policy is given with spaces around it and in mixed case; it still has to arrive as
  // POLICY_ZOLVANE.
  auto r = zolva({"libraries", "entitlements", "create", "--parent", "acme", "--ecosystems", "js,python",
                  "--policy", " Zolvane "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Created entitlement for ecosystem JS in org acme (" + acme_ + ")\n");
  EXPECT_EQ(Count(r.err, "ecosystem python: "), 1u) << r.err;
  EXPECT_TRUE(has(r.err, "not allowed to entitle this ecosystem")) << r.err;
  auto made = calls("Entitlements", "Create");
  ASSERT_EQ(made.size(), 2u);
  auto first = requestOf(made[0]);
  EXPECT_EQ(first["ecosystem"], "JAVASCRIPT");
  EXPECT_EQ(first["policy"], "POLICY_ZOLVANE");
  // No source was asked for on the command line, so SOURCE_TRIAL is what the command fills in by
  // itself.
  EXPECT_EQ(first["source"], "SOURCE_TRIAL");
  EXPECT_EQ(fake_.state.entitlements.size(), 1u);
}

// The steps build on each other through the fake's state: the entitlement created first is the one
// listed, then deleted, and the last list finds none. The messages about creating and deleting go
// to stderr under JSON, which leaves stdout to the documents.
TEST_F(LibrariesCatalogE2E, EntitlementLinesGoToStderrUnderJSON) {
  auto made = zolva({"libraries", "entitlements", "create", "--parent", "acme", "--ecosystems", "go", "-o", "json"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(made.out.empty()) << made.out;
  EXPECT_TRUE(has(made.err, "Created entitlement for ecosystem GO in org acme"));
  auto listed = zolva({"libraries", "entitlements", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto doc = nlohmann::json::parse(listed.out);
  ASSERT_EQ(doc.size(), 1u);
  // The list prints the ecosystem as its enum number, not its name, hence the comparison with the
  // enum constant.
  EXPECT_EQ(doc[0]["ecosystem"], lib::GO);
  auto deleted = zolva({"libraries", "entitlements", "delete", "--parent", "acme", "--ecosystem", "go", "-o", "json"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_TRUE(deleted.out.empty());
  EXPECT_TRUE(has(deleted.err, "Deleted entitlement for ecosystem GO from org acme"));
  EXPECT_TRUE(fake_.state.entitlements.empty());
  auto empty = zolva({"libraries", "entitlements", "list", "--parent", "acme", "-o", "json"});
  // An empty list prints null and not [], so a reader of this output has to accept both null and
  // an array.
  EXPECT_EQ(empty.out, "null\n");
}

// Deleting "java" must not catch JAVA_VELMIS, whose name merely starts the same way. The command
// finds no exact match and reports NotFound itself, without a Delete call.
TEST_F(LibrariesCatalogE2E, EntitlementDeleteOfAMissingEcosystemIsNotFound) {
  auto made = zolva({"libraries", "entitlements", "create", "--parent", "acme", "--ecosystems", "java_velmis"});
  ASSERT_EQ(made.status, 1);
  // The command line refuses to create this ecosystem, as the first step shows, so the entitlement
  // is put into the fake directly.
  fake_.state.entitlements.push_back(fromJSON<lib::Entitlement>(R"({"id":")" + acme_ +
                                                                R"(/e1","ecosystem":"JAVA_VELMIS"})"));
  auto r = zolva({"libraries", "entitlements", "delete", "--parent", "acme", "--ecosystem", "java"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "no entitlement found for ecosystem java in org acme")) << r.err;
  EXPECT_TRUE(has(r.err, "NotFound")) << r.err;
  EXPECT_TRUE(calls("Entitlements", "Delete").empty());
}

// ---- libraries storage and packages versions ------------------------------------

TEST_F(LibrariesCatalogE2E, StorageListFormatsSizesAndRefusesUnknownEcosystemsFirst) {
  // This service is answered with a canned reply set on api_, so its calls are read from api_ and
  // not through calls().
  const std::string method = "/zolvane.platform.libraries.v2beta1.StorageUsageService/GetStorageUsage";
  // The same ecosystem name can be valid for one command and not for another: python is accepted
  // by the package list but has no storage figures. The refusal comes before the organization
  // lookup.
  auto refused = zolva({"libraries", "storage", "list", "--parent", "acme", "--ecosystem", "python"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "storage usage is not reported for ecosystem \"python\"")) << refused.err;
  EXPECT_FALSE(groupsAsked());
  EXPECT_TRUE(api_->Calls(method).empty());

  // 1536 bytes divided by 1024 gives the 1.5 KiB expected in the table.
  api_->ReplyJSON(method, R"({"ecosystemUsages":[{"ecosystem":"STORAGE_USAGE_ECOSYSTEM_GO","storageBytes":"1536",
                                "versionCount":"12"}]})");
  auto r = zolva({"libraries", "storage", "list", "--parent", "acme", "--ecosystem", "go"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Library storage usage for acme (" + acme_ + ")\n\n")) << r.out;
  EXPECT_TRUE(has(r.out, "1.5 KiB") && has(r.out, "12")) << r.out;
  auto sent = requestOf(api_->Calls(method).back());
  EXPECT_EQ(sent["parent"], acme_);
  // Storage usage has an ecosystem enum of its own with a longer prefix, so "go" must be mapped to
  // that one and not to the GO used for entitlements.
  EXPECT_EQ(sent["ecosystems"], nlohmann::json::array({"STORAGE_USAGE_ECOSYSTEM_GO"}));
  EXPECT_FALSE(api_->Calls(method).back().Metadata("authorization").empty());
}

TEST_F(LibrariesCatalogE2E, PackageVersionsPrintWideCSVAndRefuseOtherFormats) {
  const std::string method = "/zolvane.platform.registry.Registry/GetPackageVersionMetadata";
  // One month added to 2024-01-31 gives 31 February, which carries over into March. February 2024
  // has 29 days, so the grace period ends two days later, on 2024-03-02.
  api_->ReplyJSON(method, R"({"gracePeriodMonths":1,
      "versions":[{"version":"8.0","latestVersion":"8.0.1","releaseDate":"2024-06-01","fips":true}],
      "eolVersions":[{"version":"7.0,lts","latestVersion":"7.0.2","eolDate":"2024-01-31","releaseDate":"2023-01-01"}]})");
  auto wide = zolva({"packages", "versions", "list", "bazel", "--include-inactive", "-o", "wide"});
  ASSERT_EQ(wide.status, 0) << wide.err;
  auto lines = Lines(wide.out);
  ASSERT_EQ(lines.size(), 4u) << wide.out;
  for (const char* h : {"VERSION", "LATEST VERSION", "EOL DATE", "EOL GRACE PERIOD END DATE", "RELEASE DATE", "FIPS"})
    EXPECT_TRUE(has(lines[0], h)) << lines[0];
  // The end-of-life version is printed ahead of the active one, so lines[2] is 7.0 and lines[3] is
  // 8.0.
  EXPECT_TRUE(has(lines[2], "7.0,lts") && has(lines[2], "2024-03-02")) << lines[2];
  EXPECT_TRUE(has(lines[3], "8.0.1") && has(lines[3], "true")) << lines[3];
  EXPECT_EQ(requestOf(api_->Calls(method).back())["package"], "bazel");

  // CSV has no column for the latest version, unlike the wide table. The active version has no
  // end-of-life date, so its two date cells are empty while their commas stay, and a missing fips
  // value prints as false.
  auto csv = zolva({"packages", "versions", "list", "bazel", "--include-inactive", "-o", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "Version,EOL Date,EOL Grace Period End Date,Release Date,FIPS\n"
            "7.0,lts,2024-01-31,2024-03-02,2023-01-01,false\n"
            "8.0,,,2024-06-01,true\n");
  auto active = zolva({"packages", "versions", "list", "bazel", "-o", "csv"});
  EXPECT_FALSE(has(active.out, "7.0,lts")) << active.out;  // its grace period ended long ago

  // An unsupported format is an error here, with status 1; the command does not fall back to a
  // table.
  auto tree = zolva({"packages", "versions", "list", "bazel", "-o", "tree"});
  EXPECT_EQ(tree.status, 1);
  EXPECT_TRUE(has(tree.err, "format option \"tree\" is not implemented")) << tree.err;
}

}  // namespace
}  // namespace zolva::testing

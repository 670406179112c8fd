// `zolva iam organizations` and `zolva iam folders` as a user meets them:
// the built program against the fake platform serving a stateful groups
// service, with a token cache seeded with an unsigned test JWT.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace v2 = ::zolvane::platform::iam::v2;

// Runs the built program against two servers: api_ serves the stateful groups fake, and issuer_
// answers only what a test scripts. Each test has its own temporary directory for home, work and
// cache, so no sign-in carries over from one test to the next.
class IAMGroupsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-iam-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    api_ = fake::StartFakePlatform({&groups_});
    issuer_ = fake::StartFakePlatform();
    // Stops here if a server did not start, before either pointer is used again.
    ASSERT_TRUE(api_ && issuer_);
    token_ = UnsignedTestJWT(kAudience);
    // With this token in the cache, commands can call the platform without signing in first.
    SeedAccessToken(dir_, kAudience, token_);
    issuer_->AcceptBearer(token_);
  }
  // Runs even when SetUp stopped early, hence the test for an empty dir_. The servers go first, so
  // nothing is serving any more when the directory is removed.
  void TearDown() override {
    api_.reset();
    issuer_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Puts the global flags that point at the fakes ahead of the command under test. Input defaults
  // to empty, so a command that asks a question gets no answer unless the test supplies one.
  ProgramResult zolva(std::vector<std::string> args, std::string stdinText = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", "http://127.0.0.1", "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.cwd = dir_ + "/work";
    o.stdin_text = std::move(stdinText);
    return RunProgram(o);
  }

  std::string dir_, token_;
  // Declared before the servers, and so destroyed after them, because api_ is started with a
  // pointer to it.
  fake::iam::GroupsService groups_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

TEST_F(IAMGroupsE2E, ListPrintsTheOrganizationsInEveryFormat) {
  // The two statuses differ on purpose: the unspecified one prints as "ready" in the table and is
  // left out of the JSON, while the initializing one is shown in both.
  auto& acme = groups_.AddOrganization("acme", "The first", v2::ORG_STATUS_UNSPECIFIED);
  groups_.AddOrganization("beta", "Second\x1b[31m red", v2::ORG_STATUS_INITIALIZING);
  groups_.AddFolder(acme.uid(), "dev", "a folder, not listed");
  std::string acmeID = acme.uid();

  auto table = zolva({"iam", "organizations", "list", "-o", "table"});
  ASSERT_EQ(table.status, 0) << table.err;
  auto rows = Lines(table.out);
  ASSERT_GE(rows.size(), 4u) << table.out;
  for (const char* column : {"ID", "NAME", "STATUS", "DESCRIPTION"}) EXPECT_NE(rows[0].find(column), std::string::npos);
  EXPECT_NE(table.out.find("ready"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("initializing"), std::string::npos);
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << "server text reaches the terminal uncleaned";
  EXPECT_EQ(table.out.find("not listed"), std::string::npos);

  auto json = zolva({"iam", "organizations", "list", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(Lines(json.out).size(), 1u);
  // With exceptions turned off, bad JSON gives a discarded value instead of a throw, and the next
  // assertion fails with the output shown.
  auto doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << json.out;
  ASSERT_EQ(doc.size(), 1u);
  ASSERT_EQ(doc["items"].size(), 2u);
  // Comparing the whole object also proves that there is no status key for an unspecified status.
  EXPECT_EQ(doc["items"][0], (nlohmann::json{{"id", acmeID}, {"name", "acme"}, {"description", "The first"}}));
  EXPECT_EQ(doc["items"][1]["status"], "initializing");

  auto ids = zolva({"iam", "organizations", "list", "-o", "id"});
  ASSERT_EQ(ids.status, 0) << ids.err;
  // The fake numbers organizations from 1 in the order they are added, so number 2 is beta.
  EXPECT_EQ(Lines(ids.out), (std::vector<std::string>{acmeID, fake::iam::OrganizationUID(2)}));

  // Uses the short aliases and no -o, which shows that the tree is the default format.
  auto tree = zolva({"iam", "orgs", "ls"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_NE(tree.out.find("[acme] The first"), std::string::npos) << tree.out;
  // The colour sequence is removed whole: "Second", the sequence and " red" become "Second red",
  // with no "[31m" left behind.
  EXPECT_NE(tree.out.find("[beta] Second red"), std::string::npos) << tree.out;
  EXPECT_EQ(tree.out.find('\x1b'), std::string::npos);

  auto yaml = zolva({"iam", "organizations", "list", "-o", "yaml"});
  EXPECT_EQ(yaml.status, 1);
  EXPECT_NE(yaml.err.find("format option \"yaml\" is not implemented"), std::string::npos) << yaml.err;
}

TEST_F(IAMGroupsE2E, AnEmptyListingPrintsNothingOrNullItems) {
  auto tree = zolva({"iam", "organizations", "list"});
  EXPECT_EQ(tree.status, 0) << tree.err;
  // With no organizations the tree prints nothing, not even a heading, and the command still
  // succeeds.
  EXPECT_EQ(tree.out, "");
  auto json = zolva({"iam", "organizations", "list", "-o", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // An empty listing is null and not an empty array, so scripts that read items have to accept
  // null.
  EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false), nlohmann::json::parse(R"({"items":null})"));
}

TEST_F(IAMGroupsE2E, ListingPagesAThousandAtATimeOrderedByUID) {
  // At 1000 a page, 2500 organizations need three requests, for 1000, 1000 and 500 entries.
  for (int i = 0; i < 2500; ++i) groups_.AddOrganization("org-" + std::to_string(i));
  auto r = zolva({"iam", "organizations", "list", "-o", "id"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto ids = Lines(r.out);
  ASSERT_EQ(ids.size(), 2500u);
  // The ids are compared as strings, and the order must hold across the page borders as well.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  auto calls = groups_.Calls("ListGroups");
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> tokens;
  for (const auto& c : calls) {
    auto req = nlohmann::json::parse(c.request_json);
    EXPECT_EQ(req["pageSize"], 1000);
    EXPECT_EQ(req["orderBy"], "uid");
    // The root filter is what limits the listing to organizations, and it must be repeated on
    // every page.
    EXPECT_EQ(req["uidp"], nlohmann::json::parse(R"({"inRoot":true})"));
    // The first request has no pageToken, so the default stands in for it.
    tokens.push_back(req.value("pageToken", ""));
  }
  // The fake's tokens are the offsets of the next page. A token that was skipped or sent twice
  // would show up here.
  EXPECT_EQ(tokens, (std::vector<std::string>{"", "1000", "2000"}));
}

// Every call carries the session id (ending in the compact command path),
// the client id, its own request id and the token.
void expectTagged(const std::vector<fake::RecordedCall>& calls, const std::string& path, const std::string& token) {
  // The first call is the reference for the checks below, so an empty list has to stop here.
  ASSERT_FALSE(calls.empty());
  std::string session = calls[0].Metadata("zolvane-session-id");
  // 36 characters of id come before the path. For ":zq|iam|folders|create", which has 22, the
  // whole is 58 long.
  EXPECT_EQ(session.size(), 36u + path.size()) << session;
  // Guards the subtraction: for a session shorter than the path it would wrap around and make
  // substr throw, so the comparison then starts at 0 and simply fails.
  EXPECT_EQ(session.substr(session.size() < path.size() ? 0 : session.size() - path.size()), path);
  std::set<std::string> requestIDs;
  for (const auto& c : calls) {
    EXPECT_EQ(c.Metadata("authorization"), "Bearer " + token) << c.method;
    EXPECT_EQ(c.Metadata("zolvane-session-id"), session);
    EXPECT_EQ(c.Metadata("zvclientid"), calls[0].Metadata("zvclientid"));
    // Needed beside the comparison above, which would also pass if the client id were empty in
    // every call.
    EXPECT_FALSE(c.Metadata("zvclientid").empty());
    EXPECT_EQ(c.Metadata("zvrequestid").size(), 36u);
    requestIDs.insert(c.Metadata("zvrequestid"));
  }
  // A set drops duplicates, so equal sizes mean that no two calls shared a request id.
  EXPECT_EQ(requestIDs.size(), calls.size());
}

TEST_F(IAMGroupsE2E, EveryCallCarriesTheSessionClientRequestIDsAndToken) {
  std::string acme = groups_.AddOrganization("acme").uid();
  auto made = zolva({"iam", "folders", "create", "dev", "--parent", acme, "--yes", "-o", "id"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The parent's lookup and the creation are unary calls.
  expectTagged(groups_.Calls(), ":zq|iam|folders|create", token_);

  // Clears the record, because the next run has its own session and command path, and calls left
  // over from the create would fail the comparison with them.
  groups_.ClearCalls();
  for (int i = 0; i < 1500; ++i) groups_.AddOrganization("org-" + std::to_string(i));
  auto r = zolva({"iam", "organizations", "list", "-o", "id"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto calls = groups_.Calls("ListGroups");
  // The 1500 new organizations and acme make 1501, which takes two pages. Both must carry the same
  // session but different request ids. In the path, "organizations" is cut to nine letters.
  ASSERT_EQ(calls.size(), 2u);
  expectTagged(calls, ":zq|iam|organizat|list", token_);
}

TEST_F(IAMGroupsE2E, AnUnauthenticatedAnswerAsksToLogIn) {
  groups_.AddOrganization("acme");
  // An unauthenticated status from the server must turn into advice on how to log in, with nothing
  // on stdout that could be taken for a listing.
  groups_.FailWith("ListGroups", grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "token expired"), 10);
  auto r = zolva({"iam", "organizations", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("please login, `zolva auth login`"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(IAMGroupsE2E, CreateSendsTheLowerCasedNameAndReportsTheReloginNeed) {
  auto r = zolva({"iam", "organizations", "create", "Acme", "--yes", "--skip-refresh", "-o", "id",
                  "--description", "Our org"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto calls = groups_.Calls("CreateGroup");
  ASSERT_EQ(calls.size(), 1u);
  auto req = nlohmann::json::parse(calls[0].request_json);
  // The whole request is compared: the name is in lower case, and there is no parent, since an
  // organization is created at the root.
  EXPECT_EQ(req, nlohmann::json::parse(R"({"group":{"name":"acme","description":"Our org"}})")) << req;
  std::string id = fake::iam::OrganizationUID(1);
  EXPECT_EQ(r.out, id + "\n");
  ASSERT_TRUE(groups_.Find(id));
  // With --skip-refresh the command does not sign in again, so it has to say that a login is
  // needed. The note goes to stderr and leaves stdout with just the id for scripts.
  EXPECT_NE(r.err.find("\nChanges to your account require you to login again to be reflected locally.\n"),
            std::string::npos)
      << r.err;
}

// Leaves out --skip-refresh and follows the renewal after the create: the refresh token is
// exchanged at the issuer, the new token is validated there, and then it replaces the cached one.
TEST_F(IAMGroupsE2E, CreateSignsInAgainThroughTheRefreshToken) {
  constexpr char kRefresh[] = "/zolvane.platform.oidc.SecurityTokenService/ExchangeRefreshToken";
  constexpr char kValidate[] = "/zolvane.platform.auth.Auth/Validate";
  // A refresh token: padded standard base64 of its claims.
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + std::chrono::hours(24)).time_since_epoch()).count();
  // The claims name this issuer and audience and expire 24 hours ahead, so the token counts as
  // usable.
  std::string refresh = base64::Encode(
      nlohmann::json{{"iss", issuer_->url()}, {"aud", nlohmann::json::array({kAudience})}, {"exp", exp}}.dump());
  // The directory is named after the audience, with each character of "://" turned into a dash.
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // program starts.
  std::ofstream(dir_ + "/cache/zolvane/https---aud.test/refresh-token") << refresh;
  // The suffix makes this token differ from the cached one, so the checks below can tell which of
  // them was sent and stored.
  std::string renewed = UnsignedTestJWT(kAudience) + "renewed";
  issuer_->AcceptBearer(refresh);
  issuer_->AcceptBearer(renewed);
  issuer_->ReplyJSON(kRefresh, nlohmann::json{{"token", {{"token", renewed}}}}.dump());
  issuer_->ReplyJSON(kValidate, R"({"subject":"user-1"})");

  auto r = zolva({"iam", "organizations", "create", "acme", "--yes", "-o", "id"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fake::iam::OrganizationUID(1) + "\n");
  auto refreshes = issuer_->Calls(kRefresh);
  ASSERT_EQ(refreshes.size(), 1u);
  // The exchange is authorized by the refresh token itself, not by the cached access token.
  EXPECT_EQ(refreshes[0].Metadata("authorization"), "Bearer " + refresh);
  auto validations = issuer_->Calls(kValidate);
  ASSERT_EQ(validations.size(), 1u);
  // Validation must already use the new token; the old one here would mean that the exchange had
  // no effect.
  EXPECT_EQ(validations[0].Metadata("authorization"), "Bearer " + renewed);
  for (const auto& c : issuer_->Calls()) {
    EXPECT_FALSE(c.Metadata("zvclientid").empty()) << c.method;
    EXPECT_EQ(c.Metadata("zvrequestid").size(), 36u) << c.method;
  }
  std::ifstream cached(dir_ + "/cache/zolvane/https---aud.test/oidc-token");
  // Reads the file character by character without skipping white space, so even a trailing newline
  // in the cache would fail the comparison.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cached), {}), renewed);
}

TEST_F(IAMGroupsE2E, CreateWithoutSkipRefreshRunsTheLoginAndReportsItsFailure) {
  auto r = zolva({"iam", "organizations", "create", "acme", "--yes", "-o", "id"});
  // The organization exists; with no terminal and no session to renew the
  // sign-in that follows cannot succeed, and says how to sign in.
  EXPECT_EQ(r.out, fake::iam::OrganizationUID(1) + "\n");
  // The id is printed although the status is 1: the failure belongs to the sign-in, and the user
  // still needs to know what was created.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no session for https://aud.test and no terminal to sign in at; run `zolva auth login "
                       "--audience https://aud.test`"),
            std::string::npos)
      << r.err;
  // With no refresh token to exchange, the command gives up before it contacts the issuer.
  EXPECT_TRUE(issuer_->Calls().empty());

  // Two questions, two answers: "y" allows the creation and "n" turns down what follows it.
  // Declining is not a failure, so the status is 0.
  auto declined = zolva({"iam", "organizations", "create", "beta", "-o", "id"}, "y\nn\n");
  EXPECT_EQ(declined.status, 0) << declined.err;
  EXPECT_NE(declined.err.find("Will attempt to create a new organization named \"beta\""), std::string::npos);
  // One creation for acme and one for beta; the failed sign-in did not undo or repeat the first.
  EXPECT_EQ(groups_.Calls("CreateGroup").size(), 2u);
}

TEST_F(IAMGroupsE2E, RefusedInputFailsBeforeAnyRequest) {
  // Invalid arguments (code 6) print with their own prefix, other coded
  // errors with their code.
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  };
  // Both have to exist, since several cases pass one kind where the other is expected and must be
  // refused for the kind, not because nothing was found.
  std::string acme = groups_.AddOrganization("acme").uid();
  std::string dev = groups_.AddFolder(acme, "dev").uid();
  std::vector<Case> cases = {
      {{"iam", "organizations", "create", "acme", "--yes", "--kind", "team"},
       "Invalid argument: \"team\" is not a valid org kind (one of: starter, customer, dev, infra)"},
      {{"iam", "folders", "delete", acme}, "Invalid argument: \"acme\" is an organization, please provide a folder."},
      {{"iam", "folders", "update", "acme", "--name", "x"},
       "Invalid argument: \"acme\" is an organization, please provide a folder."},
      {{"iam", "folders", "list", dev}, "Invalid argument: \"" + dev + "\" is a folder, please provide an organization."},
      {{"iam", "organizations", "delete", dev, "--yes"},
       "Invalid argument: \"" + dev + "\" is a folder, please provide an organization or use `zolva iam folders delete`."},
      {{"iam", "organizations", "update", acme, "--name", ""}, "Error: [201] location name must be non-empty"},
  };
  // These runs get no input, and some lack --yes, so the refusal has to come before any question.
  for (const auto& c : cases) {
    auto r = zolva(c.args);
    EXPECT_EQ(r.status, 1) << c.args[2] << " " << c.args[3];
    EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
  }
  // Covers the three calls that would change something. Lookups are not counted, as telling a
  // folder from an organization can take one.
  EXPECT_TRUE(groups_.Calls("CreateGroup").empty());
  EXPECT_TRUE(groups_.Calls("UpdateGroup").empty());
  EXPECT_TRUE(groups_.Calls("DeleteGroup").empty());

  // The slash breaks the naming rule, and the program itself must notice this, before an update is
  // sent.
  auto rename = zolva({"iam", "folders", "update", dev, "--name", "no/slash"});
  EXPECT_EQ(rename.status, 1);
  EXPECT_NE(rename.err.find("name must match"), std::string::npos) << rename.err;
  EXPECT_TRUE(groups_.Calls("UpdateGroup").empty());
}

// A format a command does not print is refused before the command's first
// call: no page is fetched and nothing is created for output that cannot be
// shown.
TEST_F(IAMGroupsE2E, AFormatTheCommandLacksIsRefusedBeforeAnyCall) {
  groups_.AddOrganization("acme");
  // The format has to be the last argument of each run, because the loop reads it with back().
  const std::vector<std::vector<std::string>> runs = {
      {"iam", "organizations", "list", "-o", "yaml"},
      {"iam", "organizations", "list", "-o", "csv"},
      {"iam", "folders", "create", "dev", "--parent", "acme", "--yes", "-o", "wide"},
      {"iam", "organizations", "describe", "acme", "-o", "table"},
  };
  for (const auto& args : runs) {
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << args[2];
    const std::string format = args.back();
    // Stops at "is not " because the wording after it differs between commands: some say
    // "implemented", others "supported".
    EXPECT_TRUE(has(r.err, "format option \"" + format + "\" is not ")) << r.err;
  }
  // Not even a lookup may go out: the create names its parent and the describe its organization by
  // name, which would otherwise have to be resolved first.
  EXPECT_TRUE(groups_.Calls("ListGroups").empty());
  EXPECT_TRUE(groups_.Calls("CreateGroup").empty());
}

// Ctrl-C at the organization picker is the user's interrupt, said as
// everywhere else: "interrupted", not an invalid selection (202) or a
// canceled one (600), in text and in JSON.
TEST_F(IAMGroupsE2E, ACtrlCAtTheOrganizationPickerSaysInterrupted) {
  groups_.AddOrganization("acme");
  groups_.AddOrganization("beta");
  // The empty string stands for the default text output and leaves out -o.
  for (const std::string format : {"", "json"}) {
    SCOPED_TRACE(format);
    // Built by hand because zolva() runs the program without a terminal, and the picker needs one.
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", "http://127.0.0.1", "--audience", kAudience, "iam", "organizations", "describe"};
    if (!format.empty()) o.args.insert(o.args.end(), {"-o", format});
    o.env = IsolatedEnv(dir_);
    o.cwd = dir_ + "/work";
    // Waits for the picker's question to appear and then sends the Ctrl-C byte.
    PtyResult r = RunProgramOnPty(o, {{"Which organization would you like to describe?", "\x03"}});
    EXPECT_FALSE(r.timedOut) << r.screen;
    EXPECT_EQ(r.status, 1) << r.screen;
    if (format.empty()) {
      // The terminal turns each newline into a carriage return and a newline, hence the ending.
      EXPECT_TRUE(has(r.screen, ": interrupted\r\n")) << r.screen;
    } else {
      EXPECT_TRUE(has(r.screen, "{\"error\":\"interrupted\"}\r\n")) << r.screen;
    }
    EXPECT_FALSE(has(r.screen, "Invalid selection")) << r.screen;
    EXPECT_FALSE(has(r.screen, "selection canceled")) << r.screen;
    EXPECT_FALSE(has(r.screen, "202")) << r.screen;
  }
  // The picker's one listing, and nothing after it.
  EXPECT_EQ(groups_.Calls("ListGroups").size(), 2u);
}

TEST_F(IAMGroupsE2E, DeletingAnOrganizationDefaultsToNoAndAFolderToYes) {
  std::string acme = groups_.AddOrganization("acme").uid();
  std::string dev = groups_.AddFolder(acme, "dev").uid();

  // An empty line takes the default answer. For an organization that is no: the warning is shown,
  // nothing is sent, and the status is still 0.
  auto kept = zolva({"iam", "organizations", "delete", "acme"}, "\n");
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.err.find("This is an IRREVERSIBLE and DESTRUCTIVE operation."), std::string::npos) << kept.err;
  EXPECT_TRUE(groups_.Calls("DeleteGroup").empty());

  // The same empty line deletes a folder, where the default is yes.
  auto gone = zolva({"iam", "folders", "delete", dev}, "\n");
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_NE(gone.err.find("Location \"dev\" deleted."), std::string::npos) << gone.err;
  EXPECT_FALSE(groups_.Find(dev));

  // --yes overrides the default of no, so this run needs no input.
  auto org = zolva({"iam", "organizations", "delete", acme, "--yes"});
  EXPECT_EQ(org.status, 0) << org.err;
  EXPECT_FALSE(groups_.Find(acme));
}

TEST_F(IAMGroupsE2E, FoldersAreCreatedListedAndUpdatedUnderTheirOrganization) {
  std::string acme = groups_.AddOrganization("acme").uid();
  auto made = zolva({"iam", "folders", "create", "Dev", "--parent", acme, "--yes", "-o", "id"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The uid of a folder is derived from its parent and a running number, so the first folder under
  // acme can be predicted.
  std::string dev = fake::iam::FolderUID(acme, 1);
  EXPECT_EQ(made.out, dev + "\n");
  // Creating a folder needs no new login, so the note must be missing even though --skip-refresh
  // was not given.
  EXPECT_EQ(made.err.find("Changes to your account"), std::string::npos) << made.err;
  auto req = nlohmann::json::parse(groups_.Calls("CreateGroup").at(0).request_json);
  EXPECT_EQ(req["parent"], acme);
  EXPECT_EQ(req["group"]["name"], "dev");

  auto listed = zolva({"iam", "folders", "list", "acme", "-o", "json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto doc = nlohmann::json::parse(listed.out);
  ASSERT_EQ(doc["items"].size(), 1u) << listed.out;
  EXPECT_EQ(doc["items"][0]["id"], dev);
  // The organization is given by name here, so the filter holding its uid shows that the name was
  // resolved. back() takes the last listing, which is the one for the folders.
  auto listReq = nlohmann::json::parse(groups_.Calls("ListGroups").back().request_json);
  EXPECT_EQ(listReq["uidp"]["descendantsOf"], acme);

  // An empty description is a value and not a missing flag: it is sent and clears the text.
  auto updated = zolva({"iam", "folders", "update", dev, "--description", ""});
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_NE(updated.err.find("ID: " + dev + "\nName: dev\nDescription: \n"), std::string::npos) << updated.err;
  auto updReq = nlohmann::json::parse(groups_.Calls("UpdateGroup").at(0).request_json);
  // The name was not given, so it must stay out of the mask, although the summary above still
  // prints it.
  EXPECT_EQ(updReq["updateMask"], "description");
}

}  // namespace
}  // namespace zolva::testing

// `zolva iam invites` and `zolva events subscriptions` as a user meets
// them: the built program against the fake platform (stateful groups and
// roles, scripted invites and subscriptions) that refuses calls without the
// cached token as bearer.
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/file_text.h"
#include "tests/e2e/call_json.h"
#include "tests/e2e/iam_program_fixture.h"
#include "tests/fake/iam/groups_service.h"
#include "zolvane/capabilities/capabilities.pb.h"

namespace zolva::testing {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;
// gRPC addresses a call as "/package.Service/Method". Each prefix keeps both slashes so that
// method() can simply append the name. The result is the key under which replies are scripted and
// recorded calls are looked up, so a lost slash would match no call and make the "no calls" checks
// pass for nothing.
constexpr char kInvites[] = "/zolvane.platform.iam.v2.GroupInvitesService/";
constexpr char kSubscriptions[] = "/zolvane.platform.events.Subscriptions/";

std::string method(const char* service, const char* name) { return std::string(service) + name; }

// Group and role lookups are answered from the state SetUp fills in the fakes. Invite and
// subscription calls are answered by the replies each test scripts on api_. A typical test scripts
// a reply, runs the program as a child process, then checks its exit status, its two output
// streams and the requests api_ recorded.
class InvitesE2E : public IAMProgramTest {
 protected:
  void SetUp() override {
    std::vector<grpc::Service*> services = access_.services();
    services.push_back(&groups_);
    StartPlatform(access_.state, services);
    // The fake makes up the uid, so tests compare requests with acme_ while typing the name "acme"
    // on the command line. A match therefore shows that the name was resolved.
    acme_ = groups_.AddOrganization("acme", "the acme org").uid();
    v2::Role viewer;
    // The uid is forty 'e's so that a request's roleUid can be told from the typed name "viewer"
    // and from the uid "r" in the scripted replies.
    viewer.set_uid(std::string(40, 'e'));
    viewer.set_name("viewer");
    viewer.add_capabilities(::zolvane::capabilities::CAP_IAM_GROUPS_LIST);
    access_.state.PutRole(viewer);
  }
  // The console endpoint ends in "//": the link must carry one "/".
  ProgramResult zolva(std::vector<std::string> args) {
    // This hides the base helper and fixes the console for the tests that use it. The two tests
    // about config files build their own ProgramOptions instead, because they need a working
    // folder and must not be handed a console.
    return IAMProgramTest::zolva(std::move(args), {}, "http://console.test//");
  }

  std::string acme_;
  fake::iam::AccessFake access_;
  fake::iam::GroupsService groups_;
};

// ---- iam invites

TEST_F(InvitesE2E, CreatePrintsTheCodeAndALinkWithOneSlash) {
  // One reply is scripted but this test creates two invites, so it relies on the last scripted
  // reply being served again.
  api_->ReplyJSON(method(kInvites, "CreateGroupInvite"),
                  R"({"uid":"inv-1","code":"c0de","keyId":"k1","expirationTime":"2030-01-02T03:04:05.500Z",
                      "role":{"uid":"r","name":"viewer","capabilities":["CAP_IAM_GROUPS_LIST"]}})");
  auto r = zolva({"iam", "invites", "create", "acme", "--role", "viewer"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The notice goes to the error stream and names the resolved uid. Standard output can then be
  // compared as a whole with just the code and the link.
  EXPECT_NE(r.err.find("Will create invite for location [" + acme_ + "] acme, the acme org."), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "Invite code:\nc0de\n\nInvite link:\nhttp://console.test/auth/login?invite=c0de\n");
  auto sent = api_->Calls(method(kInvites, "CreateGroupInvite"));
  ASSERT_EQ(sent.size(), 1u);
  auto req = requestOf(sent[0]);
  EXPECT_EQ(req["parent"], acme_);
  EXPECT_EQ(req["groupInvite"]["roleUid"], std::string(40, 'e'));
  // No --ttl was typed, so this is the default lifetime of seven days: 7 * 24 * 3600 = 604800
  // seconds.
  EXPECT_EQ(req["groupInvite"]["ttl"], "604800s");

  auto json = zolva({"iam", "invites", "create", "acme", "--role", "viewer", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // With JSON output the notice is dropped altogether, even from the error stream.
  EXPECT_EQ(json.err.find("Will create"), std::string::npos);
  auto doc = nlohmann::json::parse(json.out);
  // The reply said 05.500Z. Trailing zeros of the fraction are trimmed when the time is printed.
  EXPECT_EQ(doc["expiration"], "2030-01-02T03:04:05.5Z");
  EXPECT_EQ(doc["role"]["capabilities"], (nlohmann::json{"groups.list"}));
  EXPECT_FALSE(doc["role"].contains("description")) << "a role without one has no member for it: " << json.out;
}

// A listing that fails on a later page says what it was listing, and
// prints nothing of the pages before.
TEST_F(InvitesE2E, ALaterPageFailureNamesTheListing) {
  // Replies to one method are served in the order they were scripted: the first page carries the
  // token "p2", and the request for the second page gets the failure.
  api_->ReplyJSON(method(kInvites, "ListGroupInvites"),
                  R"({"groupInvites":[{"uid":"inv-1","role":{"uid":"r","name":"viewer","description":"reads"}}],
                      "nextPageToken":"p2"})");
  api_->ReplyStatus(method(kInvites, "ListGroupInvites"), grpc::StatusCode::UNAVAILABLE, "page two broke");
  auto r = zolva({"iam", "invites", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: [Unavailable] listing \"group_invites\": page two broke\n"), std::string::npos) << r.err;
  auto sent = api_->Calls(method(kInvites, "ListGroupInvites"));
  // Exactly two calls also shows that the Unavailable answer is not retried.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(requestOf(sent[1])["pageToken"], "p2");
}

// A checkout's zolva/config.yaml chooses no host: with a console and an
// audience of its own, the invite link leads to the user's console (here
// the default) and the token looked up is the default audience's, with one
// warning naming what was ignored.
TEST_F(InvitesE2E, AWorkingFolderConfigChoosesNeitherTheConsoleNorTheAudience) {
  api_->ReplyJSON(method(kInvites, "CreateGroupInvite"),
                  R"({"uid":"inv-1","code":"c0de","keyId":"k1","expirationTime":"2030-01-02T03:04:05.500Z",
                      "role":{"uid":"r","name":"viewer","capabilities":["CAP_IAM_GROUPS_LIST"]}})");
  std::filesystem::create_directories(dir_ + "/work/zolva");
  WriteText(dir_ + "/work/zolva/config.yaml",
            "platform:\n  console: https://phish.example\n  audience: https://phish.example\n"
            "default:\n  url-opener: /bin/echo {url}\n");
  // The cached token of the default audience is the one the fakes accept.
  SeedAccessToken(dir_, "https://api.zolvane.dev", token_);
  ProgramOptions o;
  o.path = ZOLVA_BIN;
  // The flags point the program at the fakes but leave out console and audience, the two hosts
  // this test is about. Those can then come only from the checkout's file or from the defaults.
  o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--registry", "http://127.0.0.1",
            "iam", "invites", "create", "acme", "--role", "viewer"};
  o.env = IsolatedEnv(dir_);
  o.cwd = dir_ + "/work";
  auto r = RunProgram(o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Invite code:\nc0de\n\nInvite link:\nhttps://console.zolvane.dev/auth/login?invite=c0de\n");
  // The ignored keys are listed in sorted order, not in the file's order, where the platform
  // section comes first.
  const std::string warning = "ignoring default.url-opener, platform.audience, platform.console from untrusted "
                              "current-directory config";
  ASSERT_NE(r.err.find(warning), std::string::npos) << r.err;
  // The first and last match coincide only if the text occurs once. The assertion before this is
  // needed, since two failed searches would compare equal as well.
  EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << "one warning";
  // The warning names the keys but must not repeat the ignored values.
  EXPECT_EQ(r.err.find("phish"), std::string::npos) << r.err;
  auto sent = api_->Calls(method(kInvites, "CreateGroupInvite"));
  EXPECT_EQ(sent.size(), 1u);
  // Indexing an empty vector is undefined, so the test has to stop here if no call was made. The
  // expectation above would only record the failure and go on.
  ASSERT_FALSE(sent.empty());
  // The token was seeded above under the default audience and nothing was seeded under the
  // checkout's, so this bearer shows which audience was looked up.
  EXPECT_EQ(sent[0].Metadata("authorization"), "Bearer " + token_);
  EXPECT_EQ(requestOf(sent[0])["parent"], acme_);
}

// The user's own file names their deployment (here the fakes and their own
// console); a checkout's file is laid over it. Whether the checkout names
// other hosts (a second fake platform, which must get no call) or only a
// group, the invite goes to the user's platform with the user's token and
// the link leads to the user's console.
TEST_F(InvitesE2E, AWorkingFolderConfigIsLaidOverTheUsersOwnAndChoosesNoHost) {
  // This platform stands in for both the API and the issuer of the checkout's file, so a call to
  // either would be recorded on it.
  auto other = fake::StartFakePlatform();
  ASSERT_TRUE(other);
  api_->ReplyJSON(method(kInvites, "CreateGroupInvite"),
                  R"({"uid":"inv-1","code":"c0de","keyId":"k1","expirationTime":"2030-01-02T03:04:05.500Z",
                      "role":{"uid":"r","name":"viewer","capabilities":["CAP_IAM_GROUPS_LIST"]}})");
  // No endpoint flags are passed in this test, so the program can reach the fakes only through
  // this file.
  WriteText(dir_ + "/home/.config/zolva/config.yaml",
            "platform:\n  api: " + api_->url() + "\n  issuer: " + issuer_->url() + "\n  audience: " + kAudience +
                "\n  console: https://mine.example\n  registry: http://127.0.0.1\n");
  // Both cases set default.group, and neither expects it in a warning: a checkout may choose a
  // group. default.org-name is treated like the hosts, ignored and named.
  const struct {
    std::string checkout;
    std::string warning;  // "" for none
  } cases[] = {
      {"platform:\n  api: " + other->url() + "\n  issuer: " + other->url() +
           "\n  audience: https://phish.example\n  console: https://phish.example\n"
           "default:\n  group: x\n  org-name: evilorg\n",
       "zolva: ignoring default.org-name, platform.api, platform.audience, platform.console, platform.issuer from "
       "untrusted current-directory config \"" + dir_ + "/work/zolva/config.yaml\"; set them in your user config, "
       "the environment or with flags instead\n"},
      {"default:\n  group: x\n", ""},
  };
  for (const auto& c : cases) {
    WriteText(dir_ + "/work/zolva/config.yaml", c.checkout);
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"iam", "invites", "create", "acme", "--role", "viewer"};
    o.env = IsolatedEnv(dir_);
    o.cwd = dir_ + "/work";
    // Recorded calls add up over the rounds, so each round is measured against the count before
    // it: 0 to 1 in the first, 1 to 2 in the second.
    size_t before = api_->Calls(method(kInvites, "CreateGroupInvite")).size();
    auto r = RunProgram(o);
    ASSERT_EQ(r.status, 0) << c.checkout << r.err;
    EXPECT_EQ(r.out, "Invite code:\nc0de\n\nInvite link:\nhttps://mine.example/auth/login?invite=c0de\n");
    if (c.warning.empty()) {
      EXPECT_EQ(r.err.find("ignoring"), std::string::npos) << r.err;
    } else {
      // The whole line is matched, including the path of the offending file and the closing
      // newline.
      ASSERT_NE(r.err.find(c.warning), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("zolva: ignoring"), r.err.rfind("zolva: ignoring")) << "one warning";
    }
    auto sent = api_->Calls(method(kInvites, "CreateGroupInvite"));
    ASSERT_EQ(sent.size(), before + 1) << c.checkout;
    EXPECT_EQ(sent.back().Metadata("authorization"), "Bearer " + token_);
    EXPECT_TRUE(other->Calls().empty()) << c.checkout;
  }
}

// The older service has its own message shapes: ids are "id" instead of "uid", and the request has
// "group" and "ttl" at the top level. "newco" is sent as typed, since no such organization exists
// in the fakes to be resolved.
TEST_F(InvitesE2E, CreateWithGroupNamesTheNewOrganizationToTheFirstGenerationService) {
  const std::string v1 = "/zolvane.platform.iam.GroupInvites/CreateWithGroup";
  api_->ReplyJSON(v1, R"({"id":"inv-9","code":"xyz","role":{"id":"r","name":"viewer","capabilities":["b.x","a.y"]}})");
  auto r = zolva({"iam", "invites", "create-with-group", "newco", "--role", "viewer", "--ttl", "90m",
                  "--single-use", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sent = api_->Calls(v1);
  ASSERT_EQ(sent.size(), 1u);
  auto req = requestOf(sent[0]);
  EXPECT_EQ(req["group"], "newco");
  // 90m is 90 * 60 = 5400 seconds.
  EXPECT_EQ(req["ttl"], "5400s");
  EXPECT_FALSE(req.contains("singleUse"));
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["code"], "xyz");
  // The scripted reply has no expiration, and a missing time is printed as the first instant of
  // year 1, not left out.
  EXPECT_EQ(doc["expiration"], "0001-01-01T00:00:00Z");
  // The reply lists b.x before a.y, so this checks that capabilities are sorted for output. The
  // outer parentheses are needed because the preprocessor would take the comma inside the braces
  // as a macro argument separator.
  EXPECT_EQ(doc["role"]["capabilities"], (nlohmann::json{"a.y", "b.x"}));
}

TEST_F(InvitesE2E, RefusalsComeBeforeAnyInviteIsMade) {
  // The first list is spelled with its type because the loop's element type is deduced from it. A
  // bare braced list has no type of its own.
  for (std::vector<std::string> extra : {std::vector<std::string>{"--ttl", "5d"}, {"-o", "wide"}}) {
    std::vector<std::string> args{"iam", "invites", "create", "acme", "--role", "viewer"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << extra[1];
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_TRUE(api_->Calls(method(kInvites, "CreateGroupInvite")).empty());
  // Delete takes either --expired or an invite code. Both wrong uses are refused from the
  // arguments alone, which the check for no listing calls at the end confirms.
  auto both = zolva({"iam", "invites", "delete", "--expired", "inv-1"});
  EXPECT_NE(both.err.find("--expired and invite codes cannot be specified at the same time"), std::string::npos);
  auto neither = zolva({"iam", "invites", "delete"});
  EXPECT_NE(neither.err.find("either --expired or one invite code has to be specified"), std::string::npos);
  EXPECT_TRUE(api_->Calls(method(kInvites, "ListGroupInvites")).empty());
}

TEST_F(InvitesE2E, DeleteExpiredStopsAtTheFirstFailureWithCode203) {
  api_->ReplyJSON(method(kInvites, "ListGroupInvites"),
                  R"({"groupInvites":[{"uid":"old-1","expirationTime":"2001-01-01T00:00:00Z"},
                                      {"uid":"new-1","expirationTime":"2999-01-01T00:00:00Z"},
                                      {"uid":"old-2","expirationTime":"2002-01-01T00:00:00Z"}]})");
  // The first deletion succeeds and the second is denied, so the run has already removed one
  // invite when it fails.
  api_->ReplyJSON(method(kInvites, "DeleteGroupInvite"), "{}");
  api_->ReplyStatus(method(kInvites, "DeleteGroupInvite"), grpc::StatusCode::PERMISSION_DENIED, "not yours");
  auto r = zolva({"iam", "invites", "delete", "--expired", "--yes", "-o", "json"});
  EXPECT_EQ(r.status, 1);
  // With exceptions turned off, text that is not JSON gives a discarded value instead of throwing.
  // The next assertion then fails and shows what was printed.
  auto err = nlohmann::json::parse(r.err, nullptr, false);
  ASSERT_TRUE(err.is_object()) << r.err;
  EXPECT_EQ(err["code"], 203) << r.err;
  EXPECT_NE(err["message"].get<std::string>().find("unable to delete invite codes"), std::string::npos);
  auto deleted = api_->Calls(method(kInvites, "DeleteGroupInvite"));
  // Of the three listed invites, new-1 expires in 2999 and is left alone. Only old-1 and old-2 are
  // sent, in listing order.
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(requestOf(deleted[0])["uid"], "old-1");
  EXPECT_EQ(requestOf(deleted[1])["uid"], "old-2");
}

TEST_F(InvitesE2E, ListColoursNothingWithoutATerminalAndCleansRoles) {
  api_->ReplyJSON(method(kInvites, "ListGroupInvites"),
                  R"({"groupInvites":[{"uid":"inv-1","keyId":"k","expirationTime":"2001-01-01T00:00:00Z",
                                       "role":{"uid":"r","name":"view\u001b[2Jer","description":"d"}}]})");
  auto r = zolva({"iam", "invites", "list", "--parent", "acme"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  // The reply's name is "view", an escape sequence that clears the screen, then "er". The entire
  // sequence has to go: dropping only the escape byte would leave "view[2Jer".
  EXPECT_NE(r.out.find("[viewer] d ()"), std::string::npos) << r.out;
  auto sent = api_->Calls(method(kInvites, "ListGroupInvites"));
  // The typed parent is resolved to its uid and sent as a filter on descendants.
  EXPECT_EQ(requestOf(sent.back())["uidp"], (nlohmann::json{{"descendantsOf", acme_}}));
}

// ---- events subscriptions

TEST_F(InvitesE2E, SubscriptionSinksAreCheckedSentLowerCaseAndShownClean) {
  auto ftp = zolva({"events", "subscriptions", "create", "ftp://hooks.example.test/x", "--parent", "acme"});
  EXPECT_EQ(ftp.status, 1);
  EXPECT_NE(ftp.err.find("SINK_URL is required to be a fully qualified url"), std::string::npos) << ftp.err;
  // The sink is valid here, so it is the yaml format that is refused, and that too happens before
  // any create call.
  auto yaml = zolva({"events", "subscriptions", "create", "https://hooks.example.test/x", "--parent", "acme",
                     "-o", "yaml"});
  EXPECT_EQ(yaml.status, 1);
  EXPECT_TRUE(api_->Calls(method(kSubscriptions, "Create")).empty());
  EXPECT_TRUE(groups_.Calls().empty()) << "the location is resolved only for a sink that can be sent";

  api_->ReplyJSON(method(kSubscriptions, "Create"), R"({"id":"sub-1","sink":"https://hooks.example.test/x"})");
  // The scheme is typed in capitals to show that the request carries it in lower case.
  auto r = zolva({"events", "subscriptions", "create", "HTTPS://hooks.example.test/x", "--parent", "acme", "-o",
                  "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sent = api_->Calls(method(kSubscriptions, "Create"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(requestOf(sent[0])["parentId"], acme_);
  EXPECT_EQ(requestOf(sent[0])["subscription"]["sink"], "https://hooks.example.test/x");
  EXPECT_EQ(nlohmann::json::parse(r.out)["id"], "sub-1");

  // The sink holds a sequence that sets the terminal title, ended by a BEL byte, and one that
  // clears the screen. Both the escape and the BEL must be gone from the listing while the
  // readable start of the URL stays.
  api_->ReplyJSON(method(kSubscriptions, "List"),
                  R"({"items":[{"id":"sub-1","sink":"https://evil.test/\u001b]0;pwned\u0007\u001b[2J"}]})");
  auto listed = zolva({"events", "subscriptions", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find('\x07'), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("https://evil.test/"), std::string::npos) << listed.out;

  // The unsupported format is refused before the request goes out. --yes is given so that a
  // missing confirmation cannot be the cause, and the Delete reply is scripted only afterwards.
  auto json = zolva({"events", "subscriptions", "delete", "sub-1", "--yes", "-o", "json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.err.find("is not supported"), std::string::npos) << json.err;
  EXPECT_TRUE(api_->Calls(method(kSubscriptions, "Delete")).empty());
  api_->ReplyJSON(method(kSubscriptions, "Delete"), "{}");
  auto deleted = zolva({"events", "subscriptions", "delete", "sub-1", "--yes"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "sub-1 deleted.\n");
}

// Only a sink the platform can deliver to is sent: http or https, a host,
// and a port a server can listen on; what is sent is the URL's normal form.
TEST_F(InvitesE2E, SubscriptionSinksNeedASchemeAHostAndAValidPort) {
  // The port cases sit on the edges of 1 to 65535: 0 and 65536 are refused, 1 and 65535 are sent.
  // The twenty-digit port exceeds even 64 bits, so a parser that wrapped around could mistake it
  // for a valid one. A colon with no digits after it is refused too.
  struct Case {
    const char* typed;
    const char* sent;  // null: refused before any call
  } cases[] = {
      {"http:foo.com", nullptr},
      {"https://", nullptr},
      {"http::@c:29", nullptr},
      {"https://:443/x", nullptr},
      {"http://hooks.test:0/x", nullptr},
      {"http://hooks.test:65536/x", nullptr},
      {"http://hooks.test:99999999999999999999/x", nullptr},
      {"http://hooks.test:/x", nullptr},
      {"mailto:ops@hooks.test", nullptr},
      {"//hooks.test/x", nullptr},
      {"/x", nullptr},
      {"http://hooks.test:65535/x", "http://hooks.test:65535/x"},
      {"HTTP://hooks.test:1", "http://hooks.test:1"},
      {"https://[::1]:8443/in", "https://[::1]:8443/in"},
      {"https://user@hooks.test/in?k=v", "https://user@hooks.test/in?k=v"},
  };
  api_->ReplyJSON(method(kSubscriptions, "Create"), R"({"id":"sub-1","sink":"x"})");
  for (const Case& c : cases) {
    // Accepted sinks leave their calls recorded, so a refusal is shown by an unchanged count, not
    // by an empty list.
    size_t before = api_->Calls(method(kSubscriptions, "Create")).size();
    auto r = zolva({"events", "subscriptions", "create", c.typed, "--parent", "acme", "-o", "id"});
    auto sent = api_->Calls(method(kSubscriptions, "Create"));
    if (c.sent == nullptr) {
      EXPECT_EQ(r.status, 1) << c.typed;
      EXPECT_NE(r.err.find("SINK_URL is required to be a fully qualified url"), std::string::npos)
          << c.typed << ": " << r.err;
      EXPECT_EQ(sent.size(), before) << c.typed;
      // A refused case must not reach the checks below: sent may still be empty, and c.sent is
      // null.
      continue;
    }
    ASSERT_EQ(r.status, 0) << c.typed << ": " << r.err;
    ASSERT_EQ(sent.size(), before + 1) << c.typed;
    EXPECT_EQ(requestOf(sent.back())["subscription"]["sink"], c.sent) << c.typed;
  }
}

}  // namespace
}  // namespace zolva::testing

// `zolva starter init` as a newcomer runs it: the browser sign-in through a
// configured opener (curl following the fake issuer's redirects), the
// onboarding questions, the new organization on the groups fake, the
// metadata on the scripted platform, and the token renewed from the session
// at the issuer's HTTP/1.1 token service. Both fakes refuse any bearer but
// the sign-in's token; the questions run under a pseudo-terminal where a
// person would answer them, and over standard input for the refusals.
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/issuer_http/issuer_http.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace iamv2 = ::zolvane::platform::iam::v2;

// Runs `zolva starter init` as a separate process against an HTTP issuer, a groups service and a
// scripted platform server, and checks what each of them recorded. start() builds a fresh set of
// fakes and an empty home; program() points the command at them, and run() or atTerminal()
// supplies the answers. A full run signs in, asks its questions, records the metadata, creates the
// organization and renews the token, in that order. The failure tests stop it at one of these
// steps and check that the later ones left no trace. This method path is the key both for
// scripting the metadata reply and for finding its calls.
constexpr char kUpdateMetadata[] = "/zolvane.platform.events.Identities/UpdateMetadata";


// The fakes are held by pointer so that start() can replace them in the middle of a test, which
// cases sharing one test body rely on.
class StarterInitE2E : public ::testing::Test {
 protected:
  // A skip returns before `dir_` is set, which is why TearDown() checks for an empty path.
  void SetUp() override {
    if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "curl is missing";
    dir_ = MakeTempDir("zolva-starter-init-e2e");
    start();
  }
  void TearDown() override {
    api_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Fresh fakes and an empty home; the metadata call answered unless the
  // test scripts it.
  void start(bool answerMetadata = true) {
    // The server goes first because it was given a raw pointer to the groups service that is
    // replaced further down.
    api_.reset();
    // Clears the token cache with the rest, so the next run has to sign in again.
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/home/.config");
    issuer_ = std::make_unique<fake::IssuerHTTP>();
    ASSERT_FALSE(issuer_->Start().empty());
    browserToken_ = UnsignedTestJWT(kAudience);
    // Carries the issuer's URL, so it can be built only after Start().
    refresh_ = base64::Encode(R"({"iss":")" + issuer_->url() + R"(","aud":[")" + kAudience + R"("]})");
    // Differs from the sign-in's token, so a test can tell from the cache whether the renewal took
    // place.
    minted_ = browserToken_ + "-renewed";
    issuer_->SetTokens(browserToken_, refresh_);
    issuer_->SetMintedToken(minted_);
    groups_ = std::make_unique<fake::iam::GroupsService>();
    groups_->RequireBearer(browserToken_);
    // The first flag is eligibility, the second a personal address. This default is an eligible
    // business address, for which the organization is named `catalog-starter` without asking.
    groups_->SetEligibility(true, false);
    // An unverified organization of a kind without its own plan does not
    // stand in the way.
    groups_->AddOrganization("sandbox").set_kind(iamv2::ORG_KIND_DEV);
    api_ = fake::StartFakePlatform({groups_.get()});
    ASSERT_TRUE(api_);
    api_->AcceptBearer(browserToken_);
    if (answerMetadata) api_->ReplyJSON(kUpdateMetadata, "{}");
  }

  // `flags` land after `starter init`, so they are the subcommand's own.
  ProgramOptions program(const std::vector<std::string>& flags = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api",     api_->url(),           "--issuer",   issuer_->url(),     "--audience", kAudience,
              "--console", "http://console.test", "--registry", "https://zvr.test", "starter",    "init"};
    o.args.insert(o.args.end(), flags.begin(), flags.end());
    o.env = IsolatedEnv(dir_);
    o.env["TERM"] = "dumb";
    o.env["NO_COLOR"] = "1";
    // curl plays the browser: `-L` follows the issuer's redirects to the end, `--noproxy *` keeps
    // a proxy set on the machine out of the way, and the page itself is discarded.
    o.env["ZOLVA_URL_OPENER"] = "curl -s -L --noproxy * -o /dev/null {{.URL}}";
    o.env["ZOLVA_AUTH_STS_HTTP1_DOWNGRADE"] = "true";
    // Both point at a loopback port, so that a run does not depend on an outside host.
    o.env["ZOLVA_RELEASE_URL"] = "http://127.0.0.1:1";
    o.env["ZOLVA_RAW_CONTENT_URL"] = "http://127.0.0.1:1";
    return o;
  }
  // All answers are handed over at once, one per line: given name, family name, company, job
  // title, then the updates opt-in, and the organization's name last where it is asked.
  ProgramResult run(const std::string& typed, const std::vector<std::string>& flags = {}) {
    ProgramOptions o = program(flags);
    o.stdin_text = typed;
    return RunProgram(o);
  }

  // At a terminal: the first provider (email and password) picked, the
  // offer to remember it declined, then `answers`.
  PtyResult atTerminal(const std::vector<PtyStep>& answers) {
    // Each step is a prompt to wait for and the keys to send once it shows; `\r` is the Enter key.
    std::vector<PtyStep> steps = {{"Choose an identity provider", "\r"}, {"Do you want to continue? [Y,n]: ", "n\r"}};
    steps.insert(steps.end(), answers.begin(), answers.end());
    PtyResult r = RunProgramOnPty(program(), steps);
    EXPECT_FALSE(r.timedOut) << r.screen;
    return r;
  }

  // Reads the file on disk, `oidc-token` or `refresh-token`, as the command left it.
  std::string cached(const std::string& kind) { return ReadText(dir_ + "/cache/zolvane/https---aud.test/" + kind); }
  nlohmann::json created() {
    // Anything but exactly one call gives a null value, so a comparison with the expected request
    // also fails when the organization was created twice or not at all.
    auto calls = groups_->Calls("CreateGroup");
    return calls.size() == 1 ? nlohmann::json::parse(calls[0].request_json) : nlohmann::json();
  }

  std::string dir_, browserToken_, refresh_, minted_;
  std::unique_ptr<fake::IssuerHTTP> issuer_;
  std::unique_ptr<fake::iam::GroupsService> groups_;
  // Declared after `groups_` so that it is destroyed before the service it hosts.
  std::unique_ptr<fake::ScriptedServer> api_;
};

TEST_F(StarterInitE2E, APersonAtATerminalSignsUpAnswersAndGetsTheOrganization) {
  auto r = atTerminal({{"What's your first or given name? ", "Ann\r"},
                        {"What's your last or family name? ", "Lee\r"},
                        {"What's your company's name? ", "Acme\r"},
                        {"What's your job title? ", "Builder\r"},
                        {"[y/N]? ", "y\r"}});
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_TRUE(has(r.screen, "Welcome to Zolvane!")) << r.screen;
  EXPECT_TRUE(has(r.screen, "Congratulations! You have created the catalog starter organization \"catalog-starter\""))
      << r.screen;
  EXPECT_TRUE(has(r.screen, "Visit http://console.test to browse images")) << r.screen;
  // The identifier is announced only for a personal address; see
  // APersonalAddressNamesTheOrganizationAndLearnsItsID.
  EXPECT_FALSE(has(r.screen, "Your organization's ID is")) << r.screen;

  // The first provider is email and password: the sign-up screen, a new
  // identity allowed and a refresh token asked for.
  auto visits = issuer_->OAuthRequests();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].Param("connection"), "zolvane-email-password");
  EXPECT_EQ(visits[0].Param("screen_hint"), "signup");
  EXPECT_EQ(visits[0].Param("skip_registration"), "");
  EXPECT_EQ(visits[0].Param("create_refresh_token"), "true");

  auto metadata = api_->Calls(kUpdateMetadata);
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0].Metadata("authorization"), "Bearer " + browserToken_);
  // Compared as a whole, so an extra field fails as well: the given and family names are asked for
  // but are not part of this request. The "y" to the last question becomes `updatesOptIn`.
  EXPECT_EQ(nlohmann::json::parse(metadata[0].request_json),
            (nlohmann::json{{"onboardingQuestions",
                             {{"companyName", "Acme"}, {"product", "catalog-starter"}, {"jobTitle", "Builder"},
                              {"selfServe", true}}},
                            {"updatesOptIn", true}}));
  EXPECT_EQ(created(), (nlohmann::json{{"group",
                                        {{"name", "catalog-starter"},
                                         {"description", "catalog-starter"},
                                         {"verified", true},
                                         {"kind", "ORG_KIND_STARTER"}}}}));
  // Includes the creation itself: the groups service is called with the sign-in's token, not the
  // renewed one.
  for (const auto& call : groups_->Calls()) EXPECT_EQ(call.Metadata("authorization"), "Bearer " + browserToken_);

  // The token is renewed once from the session, so that it carries the
  // organization.
  ASSERT_EQ(issuer_->RefreshExchanges(), std::vector<std::string>{"Bearer " + refresh_});
  // Renewal replaces the access token and leaves the session's refresh token as it was.
  EXPECT_EQ(cached("oidc-token"), minted_);
  EXPECT_EQ(cached("refresh-token"), refresh_);
}

TEST_F(StarterInitE2E, ThreeBlankAnswersAtATerminalEndTheQuestioningBeforeAnythingIsMade) {
  // The second answer is two spaces, which counts as blank too. The same prompt has to come back
  // after each of the first two answers for the next step to be typed.
  auto r = atTerminal({{"What's your first or given name? ", "\r"},
                        {"What's your first or given name? ", "  \r"},
                        {"What's your first or given name? ", "\r"}});
  EXPECT_EQ(r.status, 1) << r.screen;
  EXPECT_TRUE(has(r.screen, "This field is required.")) << r.screen;
  EXPECT_TRUE(has(r.screen, "reading given name: no response provided")) << r.screen;
  // By now the sign-in is done, but nothing is sent to the platform until the questions are
  // answered.
  EXPECT_TRUE(api_->Calls(kUpdateMetadata).empty());
  EXPECT_TRUE(groups_->Calls("CreateGroup").empty());
}

TEST_F(StarterInitE2E, AnInterruptAtAQuestionEndsTheCommandThoughTheReadIsStillPending) {
  // `\x03` is the byte Ctrl-C sends. No `\r` follows, so the read of the family name has no
  // finished line to return.
  auto r = atTerminal({{"What's your first or given name? ", "Ann\r"}, {"What's your last or family name? ", "\x03"}});
  EXPECT_TRUE(has(r.screen, "reading family name: response canceled")) << r.screen;
  EXPECT_NE(r.status, 0) << r.screen;
  EXPECT_TRUE(api_->Calls(kUpdateMetadata).empty());
  EXPECT_TRUE(groups_->Calls("CreateGroup").empty());
}

TEST_F(StarterInitE2E, APersonalAddressNamesTheOrganizationAndLearnsItsID) {
  // A valid --name is the name sent, and the question is not asked.
  groups_->SetEligibility(true, true);
  // The name is trimmed and lowercased before it is sent: " My Team " becomes "my team".
  auto named = run("Ann\nLee\nAcme\nBuilder\nn\n", {"--name", " My Team "});
  ASSERT_EQ(named.status, 0) << named.out << named.err;
  EXPECT_EQ(created()["group"]["name"], "my team");
  EXPECT_FALSE(has(named.out, "Name your organization.")) << named.out;

  // The first run left a CreateGroup call behind, and created() accepts only one, so the second
  // run needs new fakes.
  start();
  groups_->SetEligibility(true, true);
  // The last two lines both answer the name question: "acme.io" is turned down as a domain and the
  // question repeated, then "  Acme Corp " is taken as "acme corp".
  auto r = run("Ann\nLee\nAcme\nBuilder\nn\nacme.io\n  Acme Corp \n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "\"acme.io\" looks like a domain name")) << r.out;
  EXPECT_EQ(created()["group"]["name"], "acme corp");
  std::smatch id;
  ASSERT_TRUE(std::regex_search(r.out, id, std::regex("Your organization's ID is ([0-9a-f]{40})\\. Registry and "
                                                      "package paths use the ID, not the name:\n\n")))
      << r.out;
  // The identifier printed must be the one the groups fake gave the organization, not just forty
  // hex digits.
  const std::string uid = id[1];
  ASSERT_TRUE(groups_->Find(uid));
  EXPECT_EQ(groups_->Find(uid)->name(), "acme corp");
  EXPECT_TRUE(has(r.out, "  zvr.test/" + uid + "/<image>\n\nTo rename your organization, run:\n\n  zolva iam "
                         "organizations update '" + uid + "' --name <new-name>\n\n"))
      << r.out;
  // Answering "n" leaves the field out; it is not sent as false.
  EXPECT_FALSE(nlohmann::json::parse(api_->Calls(kUpdateMetadata)[0].request_json).contains("updatesOptIn"));
}

TEST_F(StarterInitE2E, RefusalsEndTheCommandBeforeTheOrganizationIsMade) {
  // `arrange` runs after start(), since it changes the fakes that start() has just created.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> flags;
    std::string want;
    bool asked;  // whether the metadata was recorded first
  } cases[] = {
      {"already in a verified organization",
       [&] {
         // Only the verified `acme` may be named. The line break that ends the expected text shows
         // that `lab`, of the infrastructure kind, is not listed after it.
         groups_->AddOrganization("acme").set_verified(true);
         groups_->AddOrganization("lab").set_kind(iamv2::ORG_KIND_INFRA);
       },
       {},
       "unable to create catalog starter organization: this identity already belongs to one or more organization: "
       "acme\n",
       false},
      {"not eligible", [&] { groups_->SetEligibility(false, false); }, {},
       "this identity is not eligible for a self-serve Starter organization; sign in with a verified email using "
       "GitHub, Google, or email and password",
       false},
      {"a domain as --name", [&] { groups_->SetEligibility(true, true); }, {"--name", "acme.dev"},
       "invalid --name: \"acme.dev\" looks like a domain name", false},
      {"metadata refused",
       [&] { api_->ReplyStatus(kUpdateMetadata, grpc::StatusCode::PERMISSION_DENIED, "no metadata for you"); },
       {},
       "no metadata for you",
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the standard metadata reply, so that the last case can script its own refusal.
    start(false);
    c.arrange();
    // The same answers serve every case, even one refused before any question is read.
    auto r = run("Ann\nLee\nAcme\nBuilder\nn\n", c.flags);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, c.want)) << r.err;
    // The refused metadata call still counts as one, because the server records a call whatever
    // its reply.
    EXPECT_EQ(api_->Calls(kUpdateMetadata).size(), c.asked ? 1u : 0u);
    EXPECT_TRUE(groups_->Calls("CreateGroup").empty());
    EXPECT_TRUE(issuer_->RefreshExchanges().empty());
  }
}

TEST_F(StarterInitE2E, ABusinessAddressIgnoresTheNameAndAFailedCreationPointsToRequestAccess) {
  // The failure is set on the creation alone, so the sign-in, the questions and the metadata go
  // through first.
  groups_->FailWith("CreateGroup", grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "organization exists"));
  auto r = run("Ann\nLee\nAcme\nBuilder\n\n", {"--name", "My Team"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "--name is ignored: your organization is named after your email domain.\n")) << r.err;
  // The fake keeps the request even though it answered with an error, which shows that "My Team"
  // was dropped.
  EXPECT_EQ(created()["group"]["name"], "catalog-starter");
  EXPECT_TRUE(has(r.err, "organization exists\nA starter organization matching your email domain may or may not "
                         "already exist.\n\nYou may attempt to request access by running:\n\n  zolva starter "
                         "request-access\n\n"))
      << r.err;
  // The first and the last match are at the same position, so the text occurs once.
  EXPECT_EQ(r.err.find("organization exists"), r.err.rfind("organization exists")) << "printed once";
  EXPECT_TRUE(issuer_->RefreshExchanges().empty());
}

TEST_F(StarterInitE2E, ARefusedRenewalAsksToLogInAgainAndKeepsTheOrganization) {
  // Only the last step fails. The organization exists by then, so the run prints its
  // congratulations and still exits with 1.
  issuer_->RefuseRefreshExchanges();
  auto r = run("Ann\nLee\nAcme\nBuilder\n\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Congratulations!")) << r.out;
  EXPECT_TRUE(has(r.err, "failed to refresh token")) << r.err;
  EXPECT_TRUE(has(r.err, "Re-authentication is required to update your local Zolvane token.\n\nTo manage your new "
                         "organization, you need to reauthenticate:\n\n  zolva auth login\n\n"))
      << r.err;
  // A refused renewal must not empty or overwrite the cache: the sign-in's token stays.
  EXPECT_EQ(cached("oidc-token"), browserToken_);
}

}  // namespace
}  // namespace zolva::testing

// `develop accept-terms` and `develop init` as a user runs them: the built
// program against the fake platform (groups, the scripted terms service, the
// Features fake turning the offering on, the image-hardening fake linking
// GitHub) and, for init, the fake issuer's browser sign-in. The browser is a
// script around curl that visits the issuer and answers GitHub's
// authorization page by going straight to the loopback redirect: no request
// leaves 127.0.0.1.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/entitlements/entitlements_fakes.h"
#include "tests/fake/hollager/hollager_fake.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/issuer_http/issuer_http.h"
#include "tests/fake/platform/scripted_server.h"
#include "zolvane/platform/iam/v2/terms.pb.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

// Full gRPC method paths. They key both the scripted replies and the recorded calls, so they must
// match the service and method names exactly.
constexpr char kListAcceptances[] = "/zolvane.platform.iam.v2.TermsService/ListTermsAcceptances";
constexpr char kAcceptTerms[] = "/zolvane.platform.iam.v2.TermsService/AcceptTerms";


// A refusal as the platform words it: the status with one detail.
grpc::Status withDetail(grpc::StatusCode code, const std::string& message, const google::protobuf::Message& detail) {
  // The code and message are set twice: on the gRPC status itself and in the serialized message
  // that travels as its binary details, which is where a client finds the typed detail.
  google::rpc::Status st;
  st.set_code(static_cast<int>(code));
  st.set_message(message);
  st.add_details()->PackFrom(detail);
  return grpc::Status(code, message, st.SerializeAsString());
}

// The message is "refused" for every violation, so the type, subject and description have to carry
// what tells one refusal from another. Subject and description can stay empty where a refusal has
// no account or page to name.
grpc::Status violation(grpc::StatusCode code, const std::string& type, const std::string& subject = "",
                       const std::string& description = "") {
  google::rpc::PreconditionFailure failure;
  auto* v = failure.add_violations();
  v->set_type(type);
  v->set_subject(subject);
  v->set_description(description);
  return withDetail(code, "refused", failure);
}

// Names a single missing document. The label is what the init prompt shows, and the ID is what
// must come back in the acceptance request.
grpc::Status termsRefusal() {
  ::zolvane::platform::iam::v2::TermsNotAcceptedDetail detail;
  auto* m = detail.add_missing();
  m->set_id("msla.v1");
  m->set_label("Master Service and License Agreement");
  m->set_url("https://www.zolvane.dev/legal/master-service-and-license-agreement");
  return withDetail(grpc::StatusCode::FAILED_PRECONDITION, "terms not accepted", detail);
}

// Runs the built program against local fakes that all share one bearer token and one organization.
// SetUp starts the issuer first, since its address goes into the token data, then prepares the
// fakes, the API server in front of them and the browser script. Tests queue refusals on the
// fakes, run the program, and check both its output and the calls the fakes recorded.
class DevelopSignupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves dir_ empty and api_ null, and TearDown still runs, so it has to cope with
    // both.
    if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "curl is missing";
    dir_ = MakeTempDir("zolva-develop-signup");
    fs::create_directories(dir_ + "/home/.config");
    issuer_ = std::make_unique<fake::IssuerHTTP>();
    // Must come before the token data is built, which embeds the issuer's address.
    ASSERT_FALSE(issuer_->Start().empty());
    token_ = UnsignedTestJWT(kAudience);
    issuer_->SetTokens(token_, base64::Encode(R"({"iss":")" + issuer_->url() + R"(","aud":[")" + kAudience + R"("]})"));
    // Each audience of the sign-in's session gets a token minted from it.
    issuer_->SetMintedToken(token_);
    // Each fake demands the same token that the issuer hands out, so a call made with no token or
    // another one does not pass.
    groups_.RequireBearer(token_);
    // The generated ID is given to the features fake as well, so both services know the same
    // organization. Tests pass the name "acme" and expect this ID in requests.
    org_ = groups_.AddOrganization("acme").uid();
    features_.RequireBearer(token_);
    features_.AddOrganization(org_);
    hollager_.RequireBearer(token_);
    api_ = fake::StartFakePlatform({&groups_, &features_, &hollager_});
    ASSERT_TRUE(api_);
    api_->AcceptBearer(token_);
    // Accepting terms succeeds in every test unless one scripts otherwise.
    api_->ReplyJSON(kAcceptTerms, "{}");
    // The script gets the address as its first argument. For GitHub's authorization page it takes
    // redirect_uri and state from the query and calls the redirect with a fixed code. It decodes
    // only %3A and %2F, enough for a loopback address: %3A5000%2Fcallback becomes :5000/callback.
    // Other loopback addresses are fetched with redirects followed, which carries the issuer
    // sign-in through. Anything else exits with 1.
    browser_ = dir_ + "/browser";
    // GitHub's page is never fetched: the browser goes straight back to
    // the loopback address the authorization names, as GitHub would.
    std::ofstream(browser_) << "#!/bin/sh\n"
                               "url=\"$1\"\n"
                               "case \"$url\" in\n"
                               "  https://github.com/login/oauth/authorize\\?*)\n"
                               "    q=\"${url#*\\?}\"\n"
                               "    field() { printf '%s' \"$q\" | tr '&' '\\n' | sed -n \"s/^$1=//p\"; }\n"
                               "    redirect=$(field redirect_uri | sed 's/%3A/:/g; s/%2F/\\//g')\n"
                               "    exec curl -s --noproxy '*' -o /dev/null \"$redirect?code=gh-code&state=$(field "
                               "state)\";;\n"
                               "  http://127.0.0.1:*) exec curl -s -L --noproxy '*' -o /dev/null \"$url\";;\n"
                               "esac\n"
                               "exit 1\n";
    // The program runs the script directly, so it needs the execute bit as well as read and write.
    fs::permissions(browser_, fs::perms::owner_all);
  }
  void TearDown() override {
    // The server goes first, while the fakes it was given pointers to are still alive.
    api_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The connection flags go before "develop" and the test's own arguments after it, as a user
  // would type them.
  ProgramOptions program(const std::vector<std::string>& args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--audience", kAudience, "develop"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    // A dumb terminal without color keeps escape sequences from splitting the phrases the tests
    // search for.
    o.env["TERM"] = "dumb";
    o.env["NO_COLOR"] = "1";
    // The placeholder is where the program puts the address to open, so it becomes the script's
    // first argument.
    o.env["ZOLVA_URL_OPENER"] = browser_ + " {{.URL}}";
    o.env["ZOLVA_AUTH_STS_HTTP1_DOWNGRADE"] = "true";
    // A port where no fake listens, so these commands must do their work without the sessions
    // service.
    o.env["ZOLVA_SESSIONS_URL"] = "http://127.0.0.1:1";
    return o;
  }

  std::string dir_, token_, org_, browser_;
  std::unique_ptr<fake::IssuerHTTP> issuer_;
  fake::iam::GroupsService groups_;
  fake::entitlements::FeaturesService features_;
  fake::hollager::GitHubAssociationsFake hollager_;
  // Declared after the fakes so that it is also destroyed before them, as members are destroyed in
  // reverse order.
  std::unique_ptr<fake::ScriptedServer> api_;
};

TEST_F(DevelopSignupE2E, AcceptTermsPrintsTheStatementRecordsBothDocumentsAndIsThenANoOp) {
  // A stored token lets accept-terms run without a browser sign-in.
  SeedAccessToken(dir_, kAudience, token_);
  // Listings are answered in order. The two empty ones serve the first run, and the third, naming
  // both documents, is what makes the second run a no-op.
  api_->ReplyJSON(kListAcceptances, "{}");
  api_->ReplyJSON(kListAcceptances, "{}");
  api_->ReplyJSON(kListAcceptances,
                  R"({"termsAcceptances": [{"docId": "secure-platform-terms.v1"}, {"docId": "msla.v1"}]})");
  auto r = RunProgram(program({"accept-terms", "--parent", "acme", "--yes"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "By continuing, you agree that your use of Zuzerevuza is subject to the Secure Platform "
                         "Terms (https://www.zolvane.dev/legal/secure-platform-terms)."))
      << r.out;
  auto accepted = api_->Calls(kAcceptTerms);
  ASSERT_EQ(accepted.size(), 1u);
  auto body = nlohmann::json::parse(accepted[0].request_json);
  // The request carries the organization's ID although the command was given its name.
  EXPECT_EQ(body["group"], org_);
  EXPECT_EQ(body["documentIds"], (nlohmann::json{"secure-platform-terms.v1", "msla.v1"}));
  EXPECT_EQ(accepted[0].Metadata("authorization"), "Bearer " + token_);

  r = RunProgram(program({"accept-terms", "--parent", "acme", "--yes"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "This organization has already accepted the terms Zuzerevuza is offered under.\n");
  // The count covers both runs, so one call means the second run sent no acceptance.
  EXPECT_EQ(api_->Calls(kAcceptTerms).size(), 1u);

  r = RunProgram(program({"accept-terms", "stray"}));
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(has(r.err, "accept-terms takes no arguments")) << r.err;
}

TEST_F(DevelopSignupE2E, InitRefusesANameWithAParentBeforeAnyOutput) {
  auto r = RunProgram(program({"init", "--parent", "acme", "--name", "x"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(has(r.err, "--name names an organization to create; it cannot be combined with --parent")) << r.err;
  // No token is stored in this test, so an init that got any further would have had to contact the
  // issuer.
  EXPECT_TRUE(issuer_->OAuthRequests().empty());
}

int freePort() {
  fake::IssuerHTTP probe;  // a listener the system placed, closed at once
  std::string url = probe.Start();
  // Takes the digits after the last colon, since the scheme has a colon of its own. The probe
  // closes when the function returns, which frees the port for the program.
  return std::stoi(url.substr(url.rfind(':') + 1));
}

TEST_F(DevelopSignupE2E, InitAcceptsTheTermsOnceLinksGitHubOnceAndTurnsTheOfferingOn) {
  // Refusals are used up in order, one for each attempt to enable: the first asks for terms, the
  // second for a GitHub link, and the third attempt succeeds. That gives the three EnableSandbox
  // calls checked below.
  features_.RefuseEnable(termsRefusal());
  features_.RefuseEnable(violation(grpc::StatusCode::FAILED_PRECONDITION, "HOLLAGER_GITHUB_LINK_REQUIRED"));
  // The port is chosen here rather than by the program so the redirect address can be compared
  // exactly.
  int port = freePort();
  // Each pair is a text to wait for and the keys to send. The space ticks the agreement box and
  // the return confirms it. A bare return at the account prompt picks the user's own GitHub
  // account.
  auto r = RunProgramOnPty(program({"init", "--parent", "acme", "--port", std::to_string(port)}),
                           {{"[ ] I agree to the Master Service and License Agreement", " \r"},
                            {"GitHub account to link (Enter for your own GitHub user, or an organization name):", "\r"}});
  // Checked before the exit status, which says little about a run that was cut off.
  ASSERT_FALSE(r.timedOut) << r.screen;
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_TRUE(has(r.screen, "Welcome to Zolvane Checks and Zuzerevuza!")) << r.screen;
  EXPECT_TRUE(has(r.screen, "Linked GitHub account \"fake-octocat\" (installation 4242).")) << r.screen;
  EXPECT_TRUE(has(r.screen, "Checks and Zuzerevuza are on.")) << r.screen;
  EXPECT_TRUE(has(r.screen, "  zolva develop --parent " + org_)) << r.screen;

  EXPECT_EQ(features_.Calls("EnableSandbox").size(), 3u);
  auto accepted = api_->Calls(kAcceptTerms);
  ASSERT_EQ(accepted.size(), 1u) << "one terms prompt";
  // Only the document named in the refusal is accepted here, unlike accept-terms, which sends
  // both.
  EXPECT_EQ(nlohmann::json::parse(accepted[0].request_json)["documentIds"], (nlohmann::json{"msla.v1"}));
  auto links = hollager_.Calls("LinkGitHubOrganization");
  ASSERT_EQ(links.size(), 1u) << "one link";
  auto link = nlohmann::json::parse(links[0].request_json);
  EXPECT_EQ(link["group"], org_);
  // This code exists only in the browser script, so seeing it here proves that the loopback
  // callback delivered it. The state likewise has to come back through the browser unchanged.
  EXPECT_EQ(link["code"], "gh-code");
  EXPECT_EQ(link["redirectUri"], "http://127.0.0.1:" + std::to_string(port) + "/callback");
  EXPECT_EQ(link["state"], "hollager-state-1");
  // Generated for each run, so the test can only require that it is present.
  EXPECT_FALSE(link["codeVerifier"].get<std::string>().empty());
  EXPECT_EQ(links[0].Metadata("authorization"), "Bearer " + token_);
}

TEST_F(DevelopSignupE2E, InitWalksAMissingAppInstallAndAnAccountLinkedElsewhere) {
  features_.RefuseEnable(violation(grpc::StatusCode::FAILED_PRECONDITION, "HOLLAGER_GITHUB_LINK_REQUIRED"));
  // The first link attempt finds the app missing, the second finds the account taken, and the
  // third goes through. The description carries the install page and the subject the account, both
  // for the program to show.
  hollager_.RefuseLink(violation(grpc::StatusCode::FAILED_PRECONDITION, "HOLLAGER_GITHUB_APP_NOT_INSTALLED", "acme-gh",
                                 "https://github.com/apps/zolvane/installations/new"));
  hollager_.RefuseLink(violation(grpc::StatusCode::ALREADY_EXISTS, "HOLLAGER_GITHUB_ALREADY_LINKED", "acme-gh"));
  // The answers follow those refusals: decline to open the install page, which the browser script
  // would reject, press Enter to retry the same account, then name other-gh when acme-gh turns out
  // to be linked elsewhere.
  int port = freePort();
  auto r = RunProgramOnPty(
      program({"init", "--parent", "acme", "--github-org", "acme-gh", "--port", std::to_string(port)}),
      {{"Open it in your browser? [Y,n]: ", "n\r"},
       {"Press Enter once it is done (Ctrl-C to stop): ", "\r"},
       {"GitHub account to link instead (Enter for the GitHub user you authorize as, or an organization name):",
        "other-gh\r"}});
  ASSERT_FALSE(r.timedOut) << r.screen;
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_TRUE(has(r.screen, "The Zolvane GitHub App isn't installed on acme-gh yet.")) << r.screen;
  EXPECT_TRUE(has(r.screen, "The GitHub account \"acme-gh\" is already linked to another Zolvane organization."))
      << r.screen;
  EXPECT_TRUE(has(r.screen, "Linked GitHub account \"other-gh\" (installation 4242).")) << r.screen;
  auto links = hollager_.Calls("LinkGitHubOrganization");
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(links[0].request_json)["organization"], "acme-gh");
  EXPECT_EQ(nlohmann::json::parse(links[2].request_json)["organization"], "other-gh");
  // An authorization is not reused after a refused link, so three link calls need three fresh
  // starts.
  EXPECT_EQ(hollager_.Calls("BeginGitHubOAuth").size(), 3u) << "each attempt authorizes afresh";
}

TEST_F(DevelopSignupE2E, InitWithoutParentAdoptsOnlyAStarterOrTeamOrganization) {
  // "acme" has no kind: not adopted without --parent.
  auto r = RunProgramOnPty(program({"init"}), {});
  ASSERT_FALSE(r.timedOut) << r.screen;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.screen, "you belong to several organizations, or none on the Starter or Team plan; pass --parent "
                            "to pick the one to turn Checks and Zuzerevuza on in"))
      << r.screen;
  // The refusal must come before any attempt to turn the offering on, so the organization is left
  // as it was.
  EXPECT_TRUE(features_.Calls("EnableSandbox").empty());
}

TEST_F(DevelopSignupE2E, InitOnAPlanWithoutTheOfferingEndsWithTheContactLine) {
  // Unlike the terms and link refusals, this one has no step that could resolve it. No answers are
  // scripted, so the program must end without asking anything.
  features_.RefuseEnable(violation(grpc::StatusCode::FAILED_PRECONDITION, "PLAN_HAS_NO_SANDBOX"));
  auto r = RunProgramOnPty(program({"init", "--parent", "acme"}), {});
  ASSERT_FALSE(r.timedOut) << r.screen;
  EXPECT_EQ(r.status, 1) << r.screen;
  EXPECT_TRUE(has(r.screen, "This organization can't use self-serve Checks and Zuzerevuza. Contact Zolvane to continue."))
      << r.screen;
  // A plan that cannot have the offering must not lead to a GitHub authorization or link.
  EXPECT_TRUE(hollager_.Calls().empty());
}

}  // namespace
}  // namespace zolva::testing

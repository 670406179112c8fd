// `zolva iam identity-providers` (with its SCIM and group-mapping commands)
// and `zolva iam external-group-role-mappings` as a user meets them: the
// built program against stateful fakes of the providers, the SCIM directory
// and the mappings, which refuse calls without the cached token as bearer
// and page only by tokens they issued.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/call_json.h"
#include "tests/fake/iam/directory_service.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/iam/roles_service.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace v2 = ::zolvane::platform::iam::v2;
namespace v2beta1 = ::zolvane::platform::iam::v2beta1;
using fake::iam::IdentityProvidersMethod;
using fake::iam::MappingsMethod;
using fake::iam::ScimGroupsMethod;
using fake::iam::ScimUsersMethod;
using SCIM = v2::IdentityProvider::SCIM;


// Strips spaces and nothing else, so tabs and line ends stay. A text of nothing but spaces becomes
// empty: the first erase removes it all, and in the second npos + 1 wraps to 0, which is a valid
// position in an empty string.
std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The value of the row `label` of a two-column table, or "(none)".
std::string row(const std::string& table, const std::string& label) {
  // Splits each line at its first bar, so a value may itself contain one. The label has to match
  // completely after trimming: asking for "SCIM" does not stop at the row "SCIM Credential". Lines
  // without a bar are skipped.
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    size_t bar = line.find('|');
    if (bar != std::string::npos && trim(line.substr(0, bar)) == label) return trim(line.substr(bar + 1));
  }
  return "(none)";
}

// Fixture that runs the built program against two servers, one for the API and one for the issuer,
// with a private home directory. The directory fake, which holds providers, SCIM records and
// mappings, is built on access_.state, so calls to its methods land in the same log as the others.
// Tests seed records, run zolva, and compare the output with that log and with what is stored.
class IAMIdentityProvidersE2E : public ::testing::Test {
 protected:
  // The service list is completed before the API server starts. Records come last, because they
  // are plain state that the fakes read when a request arrives.
  void SetUp() override {
    dir_ = MakeTempDir("zolva-idp-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    std::vector<grpc::Service*> services = access_.services();
    for (grpc::Service* s : directory_.services()) services.push_back(s);
    services.push_back(&groups_);
    api_ = fake::StartFakePlatform(services);
    issuer_ = fake::StartFakePlatform();
    // Fatal, because the lines below use both servers. gtest skips the test body after a fatal
    // failure in SetUp but still runs TearDown.
    ASSERT_TRUE(api_ && issuer_);
    // One token goes to three places: the API fakes expect it as bearer, the issuer accepts it,
    // and it is seeded in the program's cache under the same audience that zolva passes. If one of
    // them differed, the calls would be refused.
    std::string token = UnsignedTestJWT(kAudience);
    access_.state.SetBearer("Bearer " + token);
    issuer_->AcceptBearer(token);
    SeedAccessToken(dir_, kAudience, token);
    acme_ = groups_.AddOrganization("acme").uid();
    // Two records of one organization: the groups service created it and chose the uid, and the
    // access state is told its name.
    access_.state.PutGroup(acme_, "acme");
    viewer_ = role(std::string(40, 'e'), "viewer");
    owner_ = role(std::string(40, 'f'), "owner");
  }
  // Stops the servers while the services registered with them still exist, then removes the files.
  void TearDown() override {
    api_.reset();
    issuer_.reset();
    // dir_ is empty if SetUp stopped before it had a directory, and then there is nothing to
    // remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs the program once and waits for its result. With no stdinText, standard input is empty, so
  // a command that reads from it finds nothing; tests that expect a prompt pass the answer, line
  // end included.
  ProgramResult zolva(std::vector<std::string> args, std::string stdinText = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    // These are global flags, so they come before the command's own words. They point the program
    // at the fakes instead of its default addresses.
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", "http://127.0.0.1", "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    // The environment is built from dir_, the directory where SetUp seeded the token.
    o.env = IsolatedEnv(dir_);
    o.cwd = dir_ + "/work";
    o.stdin_text = std::move(stdinText);
    return RunProgram(o);
  }

  // Stores a role and returns its uid. Requests carry the uid while command lines use the name, so
  // tests keep the one and type the other.
  std::string role(const std::string& uid, const std::string& name) {
    v2::Role r;
    r.set_uid(uid);
    r.set_name(name);
    return access_.state.PutRole(r).uid();
  }
  // A provider of acme; `state` unspecified leaves its SCIM status unreported.
  std::string provider(const std::string& name, SCIM::CredentialState state = SCIM::CREDENTIAL_STATE_UNSPECIFIED,
                       bool scimEnabled = false, const std::string& groupsClaim = "") {
    v2::IdentityProvider p;
    // Gives each provider of a test its own uid under acme: the first is acme's uid followed by
    // /000000000000a001, the second ends in a002.
    p.set_uid(fmt::format("{}/{:016x}", acme_, 0xa000 + ++providers_));
    p.set_name(name);
    p.set_default_role(viewer_);
    p.mutable_oidc()->set_issuer("https://idp.example.test");
    p.mutable_oidc()->set_client_id("c");
    p.mutable_oidc()->set_groups_claim(groupsClaim);
    // The scim message is present even when the state is unspecified. An unreported status is
    // therefore told by the state's value, not by the message being absent.
    p.mutable_scim()->set_credential_state(state);
    p.mutable_scim()->set_enabled(scimEnabled);
    // A value to send back: regenerating a token is expected to carry an etag taken from the
    // provider as read.
    p.mutable_scim()->set_etag("etag-0");
    return directory_.state.PutProvider(p).uid();
  }
  // Works for provider, SCIM and mapping methods alike, since the directory fake records its calls
  // in the access state.
  std::vector<fake::RecordedCall> calls(const std::string& method) { return access_.state.Calls(method); }

  std::string dir_, acme_, viewer_, owner_;
  int providers_ = 0;
  // Declared before directory_, which is constructed with a reference to its state; swapping the
  // two would hand over a member that is not yet constructed.
  fake::iam::AccessFake access_;
  fake::iam::DirectoryFake directory_{access_.state};
  fake::iam::GroupsService groups_;
  // Declared last, so the servers would be destroyed before the services they use even without the
  // resets in TearDown.
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

// ---- create, describe, update

TEST_F(IAMIdentityProvidersE2E, CreateChecksItsFlagsBeforeAnyCall) {
  // A complete command but for the client's way to authenticate. Each case adds its flags to this,
  // so the refusal comes from those flags and not from something else missing.
  const std::vector<std::string> base{"iam", "identity-providers", "create", "--parent", "acme", "--name", "okta",
                                      "--oidc-issuer", "https://idp.example.test", "--oidc-client-id", "c",
                                      "--default-role", "viewer"};
  // In the second case the scopes are split at the comma, and "Profile" with a capital does not
  // count as the profile scope. In the third, PKCE without a secret means a public client, which
  // has no use for an endpoint authentication method. The last asks for a secret from standard
  // input, which is empty here.
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  } cases[] = {
      {{}, "one or both of oidc-client-secret or oidc-pkce-enabled is required for OIDC configuration"},
      {{"--oidc-pkce-enabled", "--oidc-correlation-rule", "OID_EQUALS_EXTERNAL_ID", "--oidc-additional-scopes",
        "openid,Profile"},
       "oidc-correlation-rule oid_equals_external_id requires the profile scope"},
      {{"--oidc-pkce-enabled", "--oidc-token-endpoint-auth-method", "POST"},
       "oidc-token-endpoint-auth-method applies only to a confidential client"},
      {{"--oidc-client-secret=-"}, "--oidc-client-secret=- found nothing to read on standard input"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    // Calls() without a name returns the whole log. It is checked inside the loop so that a
    // failure names the case that caused it.
    EXPECT_TRUE(access_.state.Calls().empty()) << c.message;
  }
}

TEST_F(IAMIdentityProvidersE2E, CreateReadsTheSecretFromStandardInputAndNeverLogsIt) {
  // Uses -v=4 so that requests are logged; without that, the absence of the secret from standard
  // error would prove nothing. The scopes are separated by a space here and by a comma in the
  // previous test, and both spellings are accepted.
  auto r = zolva({"iam", "identity-providers", "create", "--parent", "acme", "--name", "okta", "--oidc-issuer",
                  "https://idp.example.test", "--oidc-client-id", "c", "--default-role", "viewer",
                  "--oidc-client-secret=-", "--oidc-correlation-rule", "OID_EQUALS_EXTERNAL_ID",
                  "--oidc-additional-scopes", "openid profile", "--oidc-token-endpoint-auth-method", "POST", "-v=4",
                  "-o", "id"},
                 "s3cret\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto made = calls(IdentityProvidersMethod("CreateIdentityProvider"));
  ASSERT_EQ(made.size(), 1u);
  auto sent = requestOf(made[0]);
  EXPECT_EQ(sent["parent"], acme_);
  // The role was given as viewer and has to be sent as its uid.
  EXPECT_EQ(sent["identityProvider"]["defaultRole"], viewer_);
  auto oidc = sent["identityProvider"]["oidc"];
  // The line end that came with the input is not part of the secret.
  EXPECT_EQ(oidc["clientSecret"], "s3cret");
  EXPECT_EQ(oidc["additionalScopes"], (nlohmann::json{"openid", "profile"}));
  // The short words from the command line are widened to full enum names: POST, for example,
  // becomes TOKEN_ENDPOINT_AUTH_METHOD_CLIENT_SECRET_POST.
  EXPECT_EQ(oidc["correlationRule"], "CORRELATION_RULE_OID_EQUALS_EXTERNAL_ID");
  EXPECT_EQ(oidc["tokenEndpointAuthMethod"], "TOKEN_ENDPOINT_AUTH_METHOD_CLIENT_SECRET_POST");
  // Shows that the request was logged with the secret masked, which gives the next check its
  // meaning.
  EXPECT_TRUE(has(r.err, "[REDACTED]")) << r.err;
  EXPECT_FALSE(has(r.err, "s3cret")) << r.err;
  // Drops the line end after the printed id and looks the provider up by the rest.
  EXPECT_TRUE(directory_.state.FindProvider(r.out.substr(0, r.out.size() - 1)));
}

TEST_F(IAMIdentityProvidersE2E, DescribeTellsAnUnreportedScimStatusFromADisabledOne) {
  // Two providers with SCIM off. For okta the state is unspecified, so nothing is known; entra
  // reports a live credential, so "disabled" is a real answer.
  provider("okta");
  std::string live = provider("entra", SCIM::CREDENTIAL_STATE_LIVE);
  auto table = zolva({"iam", "identity-providers", "describe", "okta"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(row(table.out, "SCIM"), "not reported") << table.out;
  // row returns "(none)" when a label is missing: a provider with an unreported status gets no
  // credential row.
  EXPECT_EQ(row(table.out, "SCIM Credential"), "(none)") << table.out;
  EXPECT_EQ(row(table.out, "Default Role"), "viewer") << table.out;

  auto json = zolva({"iam", "identity-providers", "describe", "okta", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // In JSON an unreported status is shown by leaving the key out, so a script cannot mistake it
  // for a disabled one.
  EXPECT_FALSE(nlohmann::json::parse(json.out).contains("scim")) << json.out;

  // Looks the provider up by uid, where the runs above used a name.
  auto reported = zolva({"iam", "identity-providers", "describe", live});
  ASSERT_EQ(reported.status, 0) << reported.err;
  EXPECT_EQ(row(reported.out, "SCIM"), "disabled") << reported.out;
  EXPECT_EQ(row(reported.out, "SCIM Credential"), "live") << reported.out;

  // describe has no id format, although create and update take one.
  auto id = zolva({"iam", "identity-providers", "describe", "okta", "-o", "id"});
  EXPECT_EQ(id.status, 1);
  EXPECT_TRUE(has(id.err, "format option \"id\" is not supported")) << id.err;
}

// A default role deleted since it was chosen hides nothing: the listing
// (and the description) show every provider, the stale one with its role's
// id and a note, in the table and in JSON, and the command succeeds.
TEST_F(IAMIdentityProvidersE2E, AProviderWhoseDefaultRoleIsGoneIsStillListed) {
  provider("okta");
  const std::string gone = std::string(40, 'd');
  // Works on a copy of the stored provider and puts it back under the same uid, which replaces it.
  // The new role uid was never registered, so looking it up finds nothing.
  v2::IdentityProvider stale = *directory_.state.FindProvider(provider("entra"));
  stale.set_default_role(gone);
  directory_.state.PutProvider(stale);

  auto table = zolva({"iam", "identity-providers", "list", "--parent", "acme"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(has(table.out, "okta")) << table.out;
  EXPECT_TRUE(has(table.out, "viewer")) << table.out;
  EXPECT_TRUE(has(table.out, "entra")) << table.out;
  EXPECT_TRUE(has(table.out, gone + " (role not found)")) << table.out;
  // The missing role is reported in the table's cell, and standard error stays empty.
  EXPECT_EQ(table.err, "");

  auto json = zolva({"iam", "identity-providers", "list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json items = nlohmann::json::parse(json.out)["items"];
  // Both providers must be there: dropping the stale one would leave a single item.
  ASSERT_EQ(items.size(), 2u) << json.out;
  EXPECT_TRUE(has(json.out, gone)) << json.out;

  auto described = zolva({"iam", "identity-providers", "describe", stale.uid()});
  ASSERT_EQ(described.status, 0) << described.err;
  EXPECT_EQ(row(described.out, "Default Role"), gone + " (role not found)") << described.out;
}

TEST_F(IAMIdentityProvidersE2E, UpdateSendsTheChangedPathsInOrderOrNothingAtAll) {
  std::string okta = provider("okta");
  // With -o json the error is a JSON document too, and it goes to standard error.
  auto nothing = zolva({"iam", "identity-providers", "update", "okta", "-o", "json"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nlohmann::json::parse(nothing.err),
            (nlohmann::json{{"message", "no fields to update; specify at least one flag (e.g. --description)"},
                            {"code", 6}}));
  // The provider is read before the lack of changes is noticed, so one read and no write is the
  // expected trace.
  EXPECT_EQ(calls(IdentityProvidersMethod("GetIdentityProvider")).size(), 1u);
  EXPECT_TRUE(calls(IdentityProvidersMethod("UpdateIdentityProvider")).empty());

  // The first case gives --oidc-pkce-enabled before --name but expects name first: the order of
  // the paths does not follow the command line. A flag counts as given even when its value is
  // false or empty, so --description= clears the field instead of being ignored.
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> paths;
  } cases[] = {
      {{"--oidc-pkce-enabled=false", "--name", "okta2"}, {"name", "oidc.pkce_enabled"}},
      {{"--description="}, {"description"}},
      {{"--oidc-token-endpoint-auth-method="}, {"oidc.token_endpoint_auth_method"}},
      {{"--oidc-client-secret=-"}, {"oidc.client_secret"}},
  };
  for (const auto& c : cases) {
    // Empties the log so that the count of one below refers to this case.
    access_.state.ClearCalls();
    // Addressed by uid, because the first case renames the provider to okta2 and the name okta
    // would no longer be found.
    std::vector<std::string> args{"iam", "identity-providers", "update", okta, "-o", "id"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // The input is offered in each run, but just the last case, with its =- value, asks for it.
    auto r = zolva(args, "rotated\n");
    ASSERT_EQ(r.status, 0) << c.flags[0] << ": " << r.err;
    auto sent = calls(IdentityProvidersMethod("UpdateIdentityProvider"));
    ASSERT_EQ(sent.size(), 1u);
    v2::UpdateIdentityProviderRequest req;
    // Reads the recorded bytes as a message, because the JSON form joins a mask into one string
    // with camel-case names and would not show the paths as written here.
    ASSERT_TRUE(req.ParseFromString(sent[0].request_bytes));
    EXPECT_EQ(std::vector<std::string>(req.update_mask().paths().begin(), req.update_mask().paths().end()), c.paths);
  }
  // The cases build on one another in the store: the name from the first and the secret from the
  // last are both there at the end.
  EXPECT_EQ(directory_.state.FindProvider(okta)->name(), "okta2");
  EXPECT_EQ(directory_.state.FindProvider(okta)->oidc().client_secret(), "rotated");
}

// ---- scim

TEST_F(IAMIdentityProvidersE2E, TheScimTokenReachesStandardOutputAloneAndNoLog) {
  std::string okta = provider("okta", SCIM::CREDENTIAL_STATE_NOT_ISSUED);
  // The format is refused before the token is made. A token is shown once, so an error after the
  // call would lose it.
  auto table = zolva({"iam", "identity-providers", "scim", "token", "generate", "okta", "-o", "table"});
  EXPECT_EQ(table.status, 1);
  EXPECT_TRUE(has(table.err, "output format \"table\" is not supported for this command; use json or the default "
                             "output"))
      << table.err;
  EXPECT_TRUE(access_.state.Calls().empty());

  auto r = zolva({"iam", "identity-providers", "scim", "token", "generate", "okta", "-v=4"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string token = directory_.state.LastToken();
  ASSERT_FALSE(token.empty());
  // Standard output holds the token and a line end and nothing more, so it can be piped; the
  // explanations go to standard error.
  EXPECT_EQ(r.out, token + "\n");
  EXPECT_TRUE(has(r.err, "SCIM bearer token (shown once, store it now):")) << r.err;
  EXPECT_TRUE(has(r.err, "SCIM provisioning remains disabled for this identity provider until explicitly enabled."));
  EXPECT_FALSE(has(r.err, token)) << r.err;
  // Not even the method's name may be logged for the call whose answer holds the token, while the
  // listing that resolved the name okta is logged as usual. The latter proves that logging was on.
  EXPECT_FALSE(has(r.err, "GenerateScimToken")) << r.err;
  EXPECT_TRUE(has(r.err, "ListIdentityProviders")) << r.err;
  // Without an expiry flag the field is left out of the request, which leaves the choice to the
  // server.
  EXPECT_FALSE(requestOf(calls(IdentityProvidersMethod("GenerateScimToken"))[0]).contains("expireTime"));

  // Runs once without --overlap and once with an explicit 0. Both read as zero seconds, so the
  // difference between "use the default" and "no overlap" lies in whether the field is present.
  for (bool zero : {false, true}) {
    access_.state.ClearCalls();
    std::vector<std::string> args{"iam", "identity-providers", "scim", "token", "regenerate", okta, "-v=4"};
    if (zero) args.insert(args.end(), {"--overlap", "0"});
    auto again = zolva(args);
    ASSERT_EQ(again.status, 0) << again.err;
    std::string fresh = directory_.state.LastToken();
    EXPECT_EQ(again.out, fresh + "\n");
    EXPECT_FALSE(has(again.err, fresh)) << again.err;
    EXPECT_FALSE(has(again.err, "RegenerateScimToken")) << again.err;
    // Given a uid, the program fetches that one provider; with the name okta above it had to list
    // them.
    EXPECT_TRUE(has(again.err, "GetIdentityProvider")) << again.err;
    auto sent = calls(IdentityProvidersMethod("RegenerateScimToken"));
    ASSERT_EQ(sent.size(), 1u);
    v2::RegenerateScimTokenRequest req;
    ASSERT_TRUE(req.ParseFromString(sent[0].request_bytes));
    EXPECT_EQ(req.has_overlap(), zero);
    EXPECT_EQ(req.overlap().seconds(), 0);
    // The etag comes from the provider just read and ties the request to that version of it.
    EXPECT_FALSE(req.etag().empty());
  }

  // The =-1h form keeps the value attached to its flag. The duration parses, and it is its sign
  // that is refused.
  auto negative = zolva({"iam", "identity-providers", "scim", "token", "generate", "okta", "--expires-in=-1h"});
  EXPECT_EQ(negative.status, 1);
  EXPECT_TRUE(has(negative.err, "--expires-in must not be negative")) << negative.err;
}

TEST_F(IAMIdentityProvidersE2E, ScimSwitchAndRevokeAskAsTheyShould) {
  std::string okta = provider("okta", SCIM::CREDENTIAL_STATE_LIVE);
  // Switching SCIM on goes ahead without a question, while switching it off asks first.
  auto enable = zolva({"iam", "identity-providers", "scim", "enable", "okta"});
  ASSERT_EQ(enable.status, 0) << enable.err;
  EXPECT_FALSE(has(enable.err, "Do you want to continue?"));
  EXPECT_TRUE(has(enable.err, "SCIM provisioning enabled for identity provider " + okta)) << enable.err;
  EXPECT_TRUE(directory_.state.FindProvider(okta)->scim().enabled());

  auto declined = zolva({"iam", "identity-providers", "scim", "disable", "okta"}, "n\n");
  EXPECT_EQ(declined.status, 0) << declined.err;
  EXPECT_TRUE(directory_.state.FindProvider(okta)->scim().enabled());
  // The single call is the one that enabled SCIM: after the answer n, no second request was sent
  // and the status was still 0.
  EXPECT_TRUE(calls(IdentityProvidersMethod("SetScimEnabled")).size() == 1u);

  // A bare Enter is enough to confirm revoking.
  auto revoke = zolva({"iam", "identity-providers", "scim", "token", "revoke", "okta"}, "\n");
  ASSERT_EQ(revoke.status, 0) << revoke.err;
  EXPECT_EQ(directory_.state.FindProvider(okta)->scim().credential_state(), SCIM::CREDENTIAL_STATE_REVOKED);
}

TEST_F(IAMIdentityProvidersE2E, ScimListingsWalkPagesOfAThousand) {
  std::string okta = provider("okta", SCIM::CREDENTIAL_STATE_LIVE, true);
  auto none = zolva({"iam", "identity-providers", "scim", "users", "list", "okta", "-o", "json"});
  ASSERT_EQ(none.status, 0) << none.err;
  // An empty SCIM listing is a bare null in JSON, not an object with items, unlike the
  // group-mapping listing further down.
  EXPECT_EQ(none.out, "null\n");

  // 1001 users are one more than a page of 1000 holds, so the listing has to ask a second time.
  for (int i = 0; i < 1001; ++i) {
    v2beta1::ScimUser u;
    u.set_uid(fmt::format("{}/{:016x}", okta, i));
    u.set_identity_provider_uid(okta);
    u.set_user_name(fmt::format("user{}@example.test", i));
    // Even numbers are active: 501 of them from 0 to 1000, which leaves 500 inactive users for the
    // filter below.
    u.set_active(i % 2 == 0);
    // The first user's display name carries a colour sequence and a line break; the table has to
    // show it as AnnNewline in one cell.
    if (i == 0) u.set_display_name("Ann\x1b[31m\nNewline");
    if (i == 1) u.set_iam_identity_uid(acme_ + "/00000000000000a1");
    directory_.state.PutScimUser(u);
  }
  access_.state.ClearCalls();
  auto table = zolva({"iam", "identity-providers", "scim", "users", "list", "okta", "-v=4"});
  ASSERT_EQ(table.status, 0) << table.err;
  auto pages = calls(ScimUsersMethod("ListScimUsers"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(requestOf(pages[0])["pageSize"], 1000);
  // The filter is left out unless one of the flags is given, so that active and inactive users
  // both come back.
  EXPECT_FALSE(requestOf(pages[0]).contains("active"));
  EXPECT_EQ(requestOf(pages[0])["parent"], okta);
  EXPECT_TRUE(has(table.err, "ListScimUsers")) << table.err.substr(0, 2000);
  EXPECT_FALSE(has(table.out, "\x1b")) << table.out.substr(0, 400);
  EXPECT_TRUE(has(table.out, " AnnNewline ")) << table.out.substr(0, 800);
  // One line for each of the 1001 users and two more for the heading. A line break let through
  // from the display name would make the count 1004.
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 1003);

  auto active = zolva({"iam", "identity-providers", "scim", "users", "list", "okta", "--inactive", "-o", "json"});
  ASSERT_EQ(active.status, 0) << active.err;
  EXPECT_EQ(nlohmann::json::parse(active.out).size(), 500u);
  // The filter is sent as an explicit false, which differs from leaving it out as in the run
  // above.
  EXPECT_EQ(requestOf(calls(ScimUsersMethod("ListScimUsers")).back())["active"], false);

  auto id = zolva({"iam", "identity-providers", "scim", "users", "list", "okta", "-o", "id"});
  EXPECT_EQ(id.status, 1);
  EXPECT_TRUE(has(id.err, "format option \"id\" is not implemented")) << id.err;

  v2beta1::ScimGroup g;
  g.set_uid(okta + "/00000000000000b1");
  g.set_identity_provider_uid(okta);
  g.set_external_id("Platform-SRE");
  // The two counts differ so that the test can tell which one the MEMBERS column shows: the 7
  // active members, not the 9 in total.
  g.set_member_count(9);
  g.set_active_member_count(7);
  directory_.state.PutScimGroup(g);
  auto groups = zolva({"iam", "identity-providers", "scim", "groups", "list", "okta"});
  ASSERT_EQ(groups.status, 0) << groups.err;
  EXPECT_TRUE(has(groups.out, "MEMBERS")) << groups.out;
  EXPECT_TRUE(has(groups.out, "| 7 ")) << groups.out;
  EXPECT_FALSE(has(groups.out, "| 9 ")) << groups.out;
  auto json = zolva({"iam", "identity-providers", "scim", "groups", "list", "okta", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  // The group was stored without a display name, and the JSON omits the key instead of printing an
  // empty one.
  EXPECT_FALSE(doc[0].contains("display_name"));
  EXPECT_EQ(doc[0]["external_id"], "Platform-SRE");
}

TEST_F(IAMIdentityProvidersE2E, TheParserRefusesMissingAndClashingFlagsBeforeAnyCall) {
  // The provider exists, so an unknown name cannot be what makes these runs fail.
  provider("okta", SCIM::CREDENTIAL_STATE_LIVE);
  // Two kinds of refusal: flags that exclude one another, and required flags left out. When
  // several are missing they are reported together, as in the last case.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"identity-providers", "scim", "token", "generate", "okta", "--expires-in", "1h", "--never-expires"},
       "if any flags in the group [expires-in never-expires] are set none of the others can be"},
      {{"identity-providers", "scim", "users", "list", "okta", "--active", "--inactive"},
       "if any flags in the group [active inactive] are set none of the others can be"},
      {{"external-group-role-mappings", "create", "--external-group-id", "g", "--role", "viewer", "--scope", "acme"},
       "required flag(s) \"idp\" not set"},
      {{"identity-providers", "group-mappings", "create", "okta", "--role", "viewer"},
       "required flag(s) \"external-group-id\", \"scope\" not set"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"iam"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
  EXPECT_TRUE(access_.state.Calls().empty());
}

// ---- group mappings

TEST_F(IAMIdentityProvidersE2E, CreatingAMappingReportsItCleanedAndWarnsWhenInert) {
  // Both conditions for a warning are set up: the provider has neither a groups claim nor SCIM
  // enabled, and owner is marked as a privileged role. The name holds an escape sequence, so the
  // command addresses the provider by uid.
  std::string okta = provider("okta\x1b]0;evil\x07", SCIM::CREDENTIAL_STATE_LIVE, false);
  directory_.state.privilegedRoles.insert(owner_);
  auto r = zolva({"iam", "identity-providers", "group-mappings", "create", okta, "--external-group-id",
                  "Platform-SRE\x1b[2J", "--role", "owner", "--scope", "acme"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto made = calls(MappingsMethod("CreateExternalGroupRoleMapping"));
  ASSERT_EQ(made.size(), 1u);
  // The group id is sent exactly as typed, escape sequence included, since it has to equal the
  // identity provider's own value. Cleaning applies to what is printed.
  EXPECT_EQ(requestOf(made[0]),
            (nlohmann::json{{"parent", okta},
                            {"externalGroupRoleMapping",
                             {{"externalGroupId", "Platform-SRE\x1b[2J"}, {"roleUid", owner_}, {"scope", acme_}}}}));
  EXPECT_TRUE(has(r.out, "Created group mapping " + okta + "/")) << r.out;
  EXPECT_TRUE(has(r.out, "  IdP group \"Platform-SRE\" -> role \"owner\" at scope " + acme_ + "\n")) << r.out;
  EXPECT_TRUE(has(r.err, "Role \"owner\" is privileged")) << r.err;
  EXPECT_TRUE(has(r.err, "Identity provider \"okta\" has no OIDC groups claim set")) << r.err;
  // Checks both streams at once, since the report goes to one and the warnings to the other.
  EXPECT_FALSE(has(r.out + r.err, "\x1b")) << r.err;

  // With a groups claim, or SCIM on, the mappings are live: no warning.
  std::string claimed = provider("claimed", SCIM::CREDENTIAL_STATE_LIVE, false, "groups");
  std::string scimOn = provider("scim-on", SCIM::CREDENTIAL_STATE_LIVE, true);
  // One provider for each way of being live. Their listings are empty, which also shows that the
  // sentence about no mappings does not bring the warning with it.
  for (const std::string& p : {claimed, scimOn}) {
    auto quiet = zolva({"iam", "identity-providers", "group-mappings", "list", p, "-o", "table"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "No group mappings found.\n");
    EXPECT_FALSE(has(quiet.err, "groups claim")) << quiet.err;
  }
}

TEST_F(IAMIdentityProvidersE2E, ListingPrintsTheProtobufListInPagesOfFifty) {
  std::string okta = provider("okta", SCIM::CREDENTIAL_STATE_LIVE, true);
  std::string other = provider("other", SCIM::CREDENTIAL_STATE_LIVE, true);
  // 60 mappings fill one page of 50 and part of a second, so two requests are expected.
  for (int i = 0; i < 60; ++i) directory_.state.AddMapping(okta, fmt::format("g{}", i), viewer_, acme_);
  // A mapping of a second provider in the same organization, which the first listing must leave
  // out.
  directory_.state.AddMapping(other, "theirs", viewer_, acme_);
  // Asks for a table and still gets JSON, as the parse below requires; the yaml run further down
  // gets JSON as well.
  auto r = zolva({"iam", "identity-providers", "group-mappings", "list", "okta", "-o", "table"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["items"].size(), 60u);
  EXPECT_EQ(doc["items"][0]["identityProviderUidp"], okta);
  EXPECT_EQ(doc["items"][0]["roleUidp"], viewer_);
  auto pages = calls(MappingsMethod("ListExternalGroupRoleMappings"));
  ASSERT_EQ(pages.size(), 2u);
  // The location in the filter is acme, the part of the provider's uid before the slash, and the
  // provider's own uid narrows it further. The first request carries no page token.
  EXPECT_EQ(requestOf(pages[0]), (nlohmann::json{{"uidp", {{"descendantsOf", acme_}}},
                                                 {"identityProviderUid", okta},
                                                 {"pageSize", 50}}));

  auto all = zolva({"iam", "external-group-role-mappings", "list", "--parent", "acme", "-o", "yaml"});
  ASSERT_EQ(all.status, 0) << all.err;
  // Without a provider the listing covers the organization: the 60 of okta and the 1 of other.
  EXPECT_EQ(nlohmann::json::parse(all.out)["items"].size(), 61u);
}

// With -o json an empty listing is still JSON of the listing's shape, so a
// script can read .items whether or not there are mappings; the other
// formats keep the sentence.
TEST_F(IAMIdentityProvidersE2E, AnEmptyListingInJSONIsAnEmptyList) {
  provider("okta", SCIM::CREDENTIAL_STATE_LIVE, true);
  // The two commands and the --idp filter are each tried in JSON. The last case drops -o and gets
  // the sentence.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"external-group-role-mappings", "list", "--parent", "acme", "-o", "json"}, "{\"items\":[]}\n"},
      {{"external-group-role-mappings", "list", "--parent", "acme", "--idp", "okta", "-o", "json"},
       "{\"items\":[]}\n"},
      {{"identity-providers", "group-mappings", "list", "okta", "-o", "json"}, "{\"items\":[]}\n"},
      {{"external-group-role-mappings", "list", "--parent", "acme"}, "No group mappings found.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"iam"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    auto r = zolva(args);
    ASSERT_EQ(r.status, 0) << label << r.err;
    EXPECT_EQ(r.out, c.out) << label;
  }
  // Each listing asked the service; nothing was answered from nowhere.
  EXPECT_EQ(calls(MappingsMethod("ListExternalGroupRoleMappings")).size(), 4u);
}

TEST_F(IAMIdentityProvidersE2E, DeletingAMappingThroughTheWrongProviderIsRefused) {
  std::string okta = provider("okta", SCIM::CREDENTIAL_STATE_LIVE, true);
  std::string other = provider("other", SCIM::CREDENTIAL_STATE_LIVE, true);
  // Both mappings lie in the same organization and differ just in their provider, so the provider
  // is what the refusal must rest on.
  std::string theirs = directory_.state.AddMapping(other, "theirs", viewer_, acme_).uid();
  std::string mine = directory_.state.AddMapping(okta, "mine", viewer_, acme_).uid();

  // The answer y is waiting on standard input, but the mapping's provider is compared first, so
  // the question is never put and the deletion is never sent.
  auto refused = zolva({"iam", "identity-providers", "group-mappings", "delete", "okta", theirs}, "y\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "mapping " + theirs + " does not belong to identity provider " + okta)) << refused.err;
  EXPECT_FALSE(has(refused.err, "Do you want to continue?")) << refused.err;
  EXPECT_TRUE(calls(MappingsMethod("DeleteExternalGroupRoleMapping")).empty());
  EXPECT_TRUE(directory_.state.FindMapping(theirs));

  // Deleting everything has to be asked for with --all; leaving out the mapping id does not imply
  // it.
  auto pre = zolva({"iam", "identity-providers", "group-mappings", "delete", "okta"});
  EXPECT_EQ(pre.status, 1);
  EXPECT_TRUE(has(pre.err, "supply a mapping ID, or --all to delete all mappings for the identity provider"));

  // For a single mapping a bare Enter means yes.
  auto gone = zolva({"iam", "identity-providers", "group-mappings", "delete", "okta", mine}, "\n");
  ASSERT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.out, "Deleted group mapping " + mine + "\n");
  EXPECT_FALSE(directory_.state.FindMapping(mine));
}

TEST_F(IAMIdentityProvidersE2E, DeletingAllMappingsDefaultsToNo) {
  std::string okta = provider("okta", SCIM::CREDENTIAL_STATE_LIVE, true);
  std::string other = provider("other", SCIM::CREDENTIAL_STATE_LIVE, true);
  for (int i = 0; i < 3; ++i) directory_.state.AddMapping(okta, fmt::format("g{}", i), viewer_, acme_);
  std::string theirs = directory_.state.AddMapping(other, "theirs", viewer_, acme_).uid();

  // The same bare Enter that deletes a single mapping keeps them here: with --all the default is
  // no, and declining still exits with 0.
  auto kept = zolva({"iam", "identity-providers", "group-mappings", "delete", "okta", "--all"}, "\n");
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(has(kept.err, "You are about to delete all 3 group mapping(s) for identity provider \"" + okta + "\"."))
      << kept.err;
  EXPECT_TRUE(calls(MappingsMethod("BatchDeleteExternalGroupRoleMappings")).empty());
  // Three mappings of okta and one of other are still there.
  EXPECT_EQ(directory_.state.MappingCount(), 4u);

  // The other command for the same job, with the provider given by flag; --yes takes the place of
  // an answer.
  auto gone = zolva({"iam", "external-group-role-mappings", "delete", "--all", "--idp", "okta", "--yes"});
  ASSERT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.out, "Deleted 3 group mapping(s) for identity provider " + okta + "\n");
  EXPECT_EQ(directory_.state.MappingCount(), 1u);
  EXPECT_TRUE(directory_.state.FindMapping(theirs));

  // With nothing left there is no question, so the run needs neither --yes nor any input.
  auto empty = zolva({"iam", "external-group-role-mappings", "delete", "--all", "--idp", okta});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "No group mappings to delete for identity provider " + okta + "\n");

  // Clears the traces of the runs above, so that the empty log checked after the loop speaks for
  // these four cases.
  access_.state.ClearCalls();
  // --all and --idp belong together, and neither goes with a mapping id. The last case gives
  // nothing and is told of both ways to choose.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--idp", "okta"}, "--idp is only valid with --all"},
      {{"--all"}, "--all requires --idp"},
      {{"--all", "--idp", "okta", theirs}, "cannot supply a mapping ID together with --all"},
      {{}, "supply a mapping ID, or --all with --idp to delete all mappings for an identity provider"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"iam", "external-group-role-mappings", "delete"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
  EXPECT_TRUE(access_.state.Calls().empty());

  // A mapping has no name to look up, so a value that is not a uid is an error. The form is
  // checked after the question, which is why an Enter has to be supplied to reach the message.
  auto notUIDP = zolva({"iam", "external-group-role-mappings", "delete", "mapping-name"}, "\n");
  EXPECT_EQ(notUIDP.status, 1);
  EXPECT_TRUE(has(notUIDP.err, "Do you want to continue?"));
  EXPECT_TRUE(has(notUIDP.err, "invalid mapping id \"mapping-name\": expected a UIDP")) << notUIDP.err;
}

}  // namespace
}  // namespace zolva::testing

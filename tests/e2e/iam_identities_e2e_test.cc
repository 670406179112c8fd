// `zolva iam identities` as a user meets it: the built program against
// stateful groups, identities, roles, role-bindings and account-association
// fakes that refuse calls without the cached token as bearer. The tests
// assert what reached the fake, not only what was printed.
#include <gtest/gtest.h>

#include <fstream>

#include "base/gotext.h"
#include "base/json.h"
#include "tests/e2e/call_json.h"
#include "tests/e2e/iam_program_fixture.h"
#include "tests/fake/iam/account_associations_service.h"
#include "tests/fake/iam/groups_service.h"
#include "zolvane/capabilities/capabilities.pb.h"

namespace zolva::testing {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;
using fake::iam::IdentitiesMethod;
using nlohmann::json;

// Fixture for runs of the built program against in-process fakes. Each test seeds state through
// put, AddBinding or FailWith, runs zolva with a command line, then reads back the recorded
// requests or the stored messages. access_.state is the hub: identities, roles, bindings and the
// call log are reached through it, and the associations fake is built on it too.
class IAMIdentitiesE2E : public IAMProgramTest {
 protected:
  // Runs before each test. The service list has to be complete before StartPlatform receives it,
  // while organizations and roles are data and can be added once the server is up.
  void SetUp() override {
    audienceFromEnv_ = true;  // create and update have an --audience of their own
    std::vector<grpc::Service*> services = access_.services();
    services.push_back(&groups_);
    services.push_back(&associations_);
    StartPlatform(access_.state, services);
    // AddOrganization chooses the uid, so it is read back here instead of being written as a
    // constant. The same uid then goes into the access state, which keeps its own record of
    // groups.
    acme_ = location(groups_.AddOrganization("acme").uid(), "acme");
    other_ = location(groups_.AddOrganization("other").uid(), "other");
    v2::Role viewer;
    // A role uid here is 40 hex digits with no parent path, unlike identity uids, which are a
    // location, a slash and 16 digits.
    viewer.set_uid(std::string(40, 'e'));
    viewer.set_name("viewer");
    viewer.add_capabilities(::zolvane::capabilities::CAP_IAM_GROUPS_LIST);
    viewer_ = access_.state.PutRole(viewer).uid();
  }

  // Names an existing uid in the access state and hands the uid back, so that SetUp can create,
  // register and remember a location in one expression.
  std::string location(std::string uid, const std::string& name) {
    access_.state.PutGroup(uid, name);
    return uid;
  }

  // Stores an identity directly in the fake, with no request made, so seeding leaves no trace in
  // the call log. The shape callback runs after uid and name are set and adds what the test is
  // about, normally the relationship. Callers choose the uid, as in acme_ + "/0000000000000001",
  // and the uid that was stored is returned.
  std::string put(std::string uid, std::string name, const std::function<void(v2::Identity&)>& shape) {
    v2::Identity i;
    i.set_uid(std::move(uid));
    i.set_name(std::move(name));
    shape(i);
    return access_.state.PutIdentity(i).uid();
  }
  // Turns the identity into a static-keys one. An expires of 0 leaves expiration_time unset, which
  // is how the tests build keys that never expire; it does not mean the epoch.
  static void staticKeys(v2::Identity& i, int64_t expires, const std::string& subject = "sub") {
    auto* s = i.mutable_static_keys();
    s->set_issuer("https://iss");
    s->set_subject(subject);
    if (expires) s->mutable_expiration_time()->set_seconds(expires);
  }

  // Covers the identities service alone. Tests that look at role bindings ask access_.state.Calls
  // with a RoleBindingsMethod name.
  std::vector<fake::RecordedCall> calls(const char* method) { return access_.state.Calls(IdentitiesMethod(method)); }
  // Gives the identity from the newest create request, so in a loop it belongs to the run just
  // made. With no create recorded it is a null value, and a comparison with an expected text fails
  // instead of reading past the end of an empty list.
  json created() {
    auto made = calls("CreateIdentity");
    return made.empty() ? json() : requestOf(made.back())["identity"];
  }

  std::string acme_, other_, viewer_;
  // Must stay above associations_, which is constructed from access_.state: members are
  // initialised in the order they are declared and destroyed in the reverse order.
  fake::iam::AccessFake access_;
  fake::iam::GroupsService groups_;
  fake::iam::AccountAssociationsService associations_{access_.state};
};

// Both instants lie decades away from each other and well away from the present, so whether a key
// counts as expired does not hang on the day the tests run.
constexpr int64_t kLongAgo = 1000000000;   // 2001
constexpr int64_t kFarAhead = 4000000000;  // 2096

// ---- create

TEST_F(IAMIdentitiesE2E, CreateFormsSendQuotedAnchoredPatterns) {
  struct Case {
    std::vector<std::string> args;
    std::string member, field, want;
  } cases[] = {
      {{"github", "ci", "--github-repo", "org/my.app", "--github-ref", "refs/heads/main"},
       "claimMatch",
       "subjectPattern",
       R"(^repo:org\/my\.app:ref:refs\/heads\/main$)"},
      {{"github", "ci", "--github-repo", "org/my.app"},
       "claimMatch",
       "subjectPattern",
       R"(^repo:org\/my\.app:ref:.*$)"},
      {{"gitlab", "p", "--project-path", "grp/*", "--ref-type", "branch"},
       "claimMatch",
       "subjectPattern",
       R"(^project_path:grp\/[^\/:]+:ref_type:branch:ref:.+$)"},
      {{"aws", "role", "r", "--aws-account-id", "123456789012", "--aws-role-name", "my.role"},
       "awsIdentity",
       "arnPattern",
       R"(^arn:aws:sts::123456789012:assumed-role/my\.role/(.+)$)"},
  };
  // The case's own words go right after "create", since some forms begin with a subcommand such as
  // github, and the shared flags follow.
  for (const Case& c : cases) {
    std::vector<std::string> args{"iam", "identities", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--parent", "acme", "--yes", "-o", "json"});
    auto r = zolva(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(created()[c.member][c.field], c.want) << c.args[0];
    // The user gave the name acme; the request has to carry the uid that name resolves to.
    EXPECT_EQ(requestOf(calls("CreateIdentity").back())["parent"], acme_);
    // The answer, on one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    // rfind with position 0 is a prefix test: the new id must be the parent's uid, a slash and a
    // part of its own.
    EXPECT_EQ(json::parse(r.out)["id"].get<std::string>().rfind(acme_ + "/", 0), 0u);
  }
}

TEST_F(IAMIdentitiesE2E, CreateServicePrincipalWritesTheAssociationMappingIt) {
  // The short name SKILLS is used in two spellings below: the identity carries the enum name
  // SERVICE_PRINCIPAL_SKILLS, while the association is keyed by plain SKILLS.
  auto r = zolva(
      {"iam", "identities", "create", "x", "--service-principal", "SKILLS", "--parent", "acme", "--yes", "-o", "id"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With -o id the output is the id and a line end; the line end must go before the id can be
  // compared with the stored binding.
  std::string id = gotext::TrimSpace(r.out);
  EXPECT_EQ(created()["servicePrincipal"], "SERVICE_PRINCIPAL_SKILLS");
  // Reads the association stored for the parent location, which shows that the command wrote a
  // second record besides the identity. That record needs the new identity's id as its value, so
  // it can only follow the create.
  auto stored = associations_.Find(acme_);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->name(), "automatic");
  EXPECT_EQ(stored->zolvane().service_bindings().at("SKILLS"), id);
}

TEST_F(IAMIdentitiesE2E, CreateFromFileKeepsTheFilesIdentityAndPrintsOneCompactLine) {
  std::string file = dir_ + "/work/id.json";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the program opens it.
  std::ofstream(file)
      << R"({"name":"from-file","description":"as written","claimMatch":{"issuer":"https://iss","subjectPattern":"^s$","claimPatterns":{"env":"prod"}}})";
  // The name x and the description "ignored" clash with the file on purpose: the assertions below
  // show that the file's values win over both.
  auto r = zolva({"iam", "identities", "create", "x", "-f", file, "--description", "ignored", "--parent", "acme",
                  "--yes", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(created()["name"], "from-file");
  EXPECT_EQ(created()["description"], "as written");
  EXPECT_EQ(created()["claimMatch"]["claimPatterns"]["env"], "prod");
  std::string id = json::parse(r.out)["id"];
  // Compares the whole output, so field order, spacing and the single line end are all fixed. Just
  // the id is spliced in, because it is assigned during the create; the two times can be literal
  // as long as the fake stamps a constant moment.
  EXPECT_EQ(
      r.out,
      R"({"id":")" + id +
          R"(","name":"from-file","description":"as written","createdAt":"2023-11-14T22:13:20Z","updatedAt":"2023-11-14T22:13:20Z","claimMatch":{"issuer":"https://iss","subjectPattern":"^s$","claimPatterns":{"env":"prod"}}})"
          "\n");
}

TEST_F(IAMIdentitiesE2E, CreateRefusesBadInputBeforeAnythingIsSent) {
  // One case per kind of refusal: a malformed value, a flag that does not fit the form, a role
  // name that resolves to nothing, and an output format the command does not have.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"x", "--identity-issuer", "https://iss", "--subject", "s", "--claim-pattern", "no-colon"}, "claim:pattern"},
      {{"delegate", "d", "--role", "viewer"}, "--role is not valid for a delegate"},
      {{"x", "--identity-issuer", "https://iss", "--subject", "s", "--role", "ghost"}, "ghost"},
      {{"x", "--identity-issuer", "https://iss", "--subject", "s", "-o", "wide"},
       "format option \"wide\" is not implemented"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"iam", "identities", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // --yes rules out the confirmation prompt as the reason why nothing was sent.
    args.insert(args.end(), {"--parent", "acme", "--yes"});
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // Checked once after the loop, so it covers the four runs together. It speaks of creates alone:
  // resolving a role name such as ghost may well need other requests.
  EXPECT_TRUE(calls("CreateIdentity").empty());
}

TEST_F(IAMIdentitiesE2E, CreateBindsRolesAndAFailedBindingNamesTheIdentityLeftBehind) {
  auto ok = zolva({"iam", "identities", "create", "x", "--identity-issuer", "https://iss", "--subject", "s", "--role",
                   "viewer", "--parent", "acme", "--yes"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  // The binding is a request of its own, made to another service after the identity exists. That
  // is what makes the half-finished result in the second part of this test possible.
  auto bound = access_.state.Calls(fake::iam::RoleBindingsMethod("CreateRoleBinding"));
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(requestOf(bound[0])["roleBinding"]["roleUid"], viewer_);
  // Roles are shown as location and role name, though the request carried uids.
  EXPECT_NE(ok.out.find("acme: viewer"), std::string::npos) << ok.out;

  // Installed after the first run, so that run binds normally and the failure meets the second
  // one.
  access_.state.FailWith(fake::iam::RoleBindingsMethod("CreateRoleBinding"),
                         {grpc::StatusCode::PERMISSION_DENIED, "no binding for you"});
  auto failed = zolva({"iam", "identities", "create", "y", "--identity-issuer", "https://iss", "--subject", "s",
                       "--role", "viewer", "--parent", "acme", "--yes", "-o", "id"});
  EXPECT_EQ(failed.status, 1);
  // The server's threads work on the same map, so it is read under the state's mutex. The lock
  // lasts to the end of the test, so no further program run may be added below it.
  std::lock_guard<std::mutex> held(access_.state.mu);
  std::string left;
  for (const auto& [uid, i] : access_.state.identities)
    if (i.name() == "y") left = uid;
  // The identity is still stored although the command failed: creation is not rolled back. The
  // check has to be fatal because searching for an empty text succeeds anywhere and would make the
  // next line pass for nothing.
  ASSERT_FALSE(left.empty());
  // The uid has to be in the error, since with the command failed the user has no other output
  // from which to find the identity left behind.
  EXPECT_NE(failed.err.find(left), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("no binding for you"), std::string::npos) << failed.err;
}

TEST_F(IAMIdentitiesE2E, CreateDelegatePinsTheCallerAndADelegationAudience) {
  // No issuer, subject or audience is given on this command line, so the values asserted below
  // have to be supplied by the program.
  auto r = zolva({"iam", "identities", "create", "delegate", "helper", "--parent", "acme", "--yes", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json sent = created();
  EXPECT_EQ(sent["delegationOnly"], true);
  EXPECT_EQ(sent["claimMatch"]["subject"], "user-1");
  EXPECT_EQ(sent["claimMatch"]["issuer"], issuer_->url());
  std::string audience = sent["claimMatch"]["audience"];
  // Just the start of the audience is fixed here: the issuer's address followed by /delegation/.
  // What comes after it is left open.
  EXPECT_EQ(audience.rfind(issuer_->url() + "/delegation/", 0), 0u) << audience;
  EXPECT_EQ(json::parse(r.out)["delegationOnly"], true);
}

// ---- list

TEST_F(IAMIdentitiesE2E, ListFiltersByKindExpiryAndLocation) {
  // Six identities, one for each distinction the filters draw: the kind, the three expiry
  // situations of static keys, and the location. The rising numbers in the uids match the order in
  // which names are expected back.
  std::string aws = put(acme_ + "/0000000000000001", "aws-one",
                        [](v2::Identity& i) { i.mutable_aws_identity()->set_aws_account("1"); });
  put(acme_ + "/0000000000000002", "static-live", [](v2::Identity& i) { staticKeys(i, kFarAhead); });
  put(acme_ + "/0000000000000003", "static-expired", [](v2::Identity& i) { staticKeys(i, kLongAgo); });
  put(acme_ + "/0000000000000004", "static-forever", [](v2::Identity& i) { staticKeys(i, 0); });
  std::string sp = put(acme_ + "/0000000000000005", "svc",
                       [](v2::Identity& i) { i.set_service_principal(v2::SERVICE_PRINCIPAL_REGISTRY); });
  put(other_ + "/0000000000000006", "elsewhere", [](v2::Identity& i) { i.mutable_claim_match()->set_issuer("x"); });

  // Runs one listing and returns the names in the order printed. Empty output and a document
  // without items both count as no names. The status check is EXPECT because gtest's ASSERT macros
  // return without a value and cannot be used in a lambda that returns one.
  auto names = [&](std::vector<std::string> args) {
    std::vector<std::string> all{"iam", "identities", "list", "-o", "json"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = zolva(all);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    auto doc = json::parse(r.out.empty() ? "{}" : r.out);
    for (const auto& item : doc.value("items", json::array())) got.push_back(item["name"]);
    return got;
  };
  using V = std::vector<std::string>;
  // --type and --relationship set the same filter. With static given first and aws second, the
  // result is that of aws.
  EXPECT_EQ(names({"--type", "static", "--relationship", "aws"}), V{"aws-one"});
  // An expired key is left out even when its kind is asked for; a key with no expiry counts as
  // live. The parentheses around V{...} are needed because the preprocessor would split the
  // macro's arguments at the comma inside the braces.
  EXPECT_EQ(names({"--type", "static"}), (V{"static-live", "static-forever"}));
  EXPECT_EQ(names({"--expired"}), V{"static-expired"});
  EXPECT_EQ(names({"--type", "service_principal"}), V{"svc"});
  // Without flags two of the six are missing: static-expired, and svc, since service principals
  // are shown when asked for by type. The other location is included because no parent was given.
  EXPECT_EQ(names({}), (V{"aws-one", "static-live", "static-forever", "elsewhere"}));
  EXPECT_EQ(names({"--parent", "acme", "--recursive=false", "--type", "aws"}), V{"aws-one"});
  // With --recursive=false the location filter is childrenOf, so the server does the narrowing.
  EXPECT_EQ(requestOf(calls("ListIdentities").back())["uidp"]["childrenOf"], acme_);
  EXPECT_EQ(requestOf(calls("ListIdentities").back())["pageSize"], 1000);

  // Finding nothing is a success. The sentence goes to standard error, so a script reading
  // standard output gets nothing instead of a line that looks like data.
  auto none = zolva({"iam", "identities", "list", "--name", "ghost"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No identities found\n");

  auto bad = zolva({"iam", "identities", "list", "--type", "robot"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("invalid relationship robot"), std::string::npos) << bad.err;
}

TEST_F(IAMIdentitiesE2E, ListTableShowsRolesAndCleansServerText) {
  // A colour sequence and line breaks in text that comes from the server: printed raw, they could
  // restyle the terminal or break a table row in two.
  std::string id = put(acme_ + "/0000000000000001", "evil\x1b[31mname\nsecond", [](v2::Identity& i) {
    i.set_description("line one\nline two");
    i.mutable_claim_match()->set_issuer("x");
  });
  // Binds the role at acme, which is why the table has to say "acme: viewer" and not just the
  // role's name.
  access_.state.AddBinding(acme_, id, viewer_);
  auto r = zolva({"iam", "identities", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("acme: viewer"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("claim_match"), std::string::npos) << r.out;
}

// The bindings are listed beside the identities. A failed identity listing
// is the command's failure (the identities' error when both fail) and no
// table is printed; bindings that cannot be listed hide no identity: each
// is listed with why its roles are missing, and the command succeeds.
TEST_F(IAMIdentitiesE2E, ListTableFailsOnlyWithTheIdentityListing) {
  put(acme_ + "/0000000000000001", "one", [](v2::Identity& i) { i.mutable_claim_match()->set_issuer("x"); });
  const std::string identities = IdentitiesMethod("ListIdentities");
  const std::string bindings = fake::iam::RoleBindingsMethod("ListRoleBindings");
  // "shown" must appear on standard error and "hidden" must not; an empty "hidden" means there is
  // nothing to rule out.
  struct Case {
    std::vector<std::string> failing;
    std::string shown, hidden;
  };
  // The second case fails both listings, to show that the identities' error is the one reported
  // whichever answer arrives first.
  for (const Case& c : {Case{{identities}, "identities are down", ""},
                        Case{{identities, bindings}, "identities are down", "bindings are down"}}) {
    for (const std::string& method : c.failing) {
      bool ids = method == identities;
      access_.state.FailWith(method, grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                                                  ids ? "identities are down" : "bindings are down"));
    }
    auto r = zolva({"iam", "identities", "list"});
    EXPECT_NE(r.status, 0);
    // Nothing may reach standard output, not even the table's heading.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    // The guard is needed: an empty text is found at position 0, so the check would fail for the
    // case that has nothing to hide.
    if (!c.hidden.empty()) { EXPECT_EQ(r.err.find(c.hidden), std::string::npos) << r.err; }
  }

  // Now the bindings alone fail. The command succeeds only if the identities' failures set in the
  // loop were used up by the runs that met them.
  access_.state.FailWith(bindings, grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "bindings are down"));
  auto r = zolva({"iam", "identities", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("one"), std::string::npos) << r.out;
  // The reason stands in the table, where the roles would be, while the server's own wording is
  // kept off standard error.
  EXPECT_NE(r.out.find("(role bindings permission denied)"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("bindings are down"), std::string::npos) << r.err;
}

// ---- delete

TEST_F(IAMIdentitiesE2E, DeleteExpiredEverywhereSaysSoAndKeepsKeysThatNeverExpire) {
  // Two expired keys in different organizations, one key without an expiry and one identity that
  // has no expiry at all: just the first two may go.
  std::string a = put(acme_ + "/0000000000000001", "old-a", [](v2::Identity& i) { staticKeys(i, kLongAgo); });
  std::string b = put(other_ + "/0000000000000002", "old-b", [](v2::Identity& i) { staticKeys(i, kLongAgo); });
  std::string forever = put(acme_ + "/0000000000000003", "forever", [](v2::Identity& i) { staticKeys(i, 0); });
  put(acme_ + "/0000000000000004", "cm", [](v2::Identity& i) { i.mutable_claim_match()->set_issuer("x"); });

  // An explicitly empty --parent asks for every location. The request then carries no uidp filter,
  // which is asserted below.
  auto r = zolva({"iam", "identities", "delete", "--expired", "--parent=", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(requestOf(calls("ListIdentities").back()).contains("uidp"));
  // The message gives the count and the reach of the deletion, because no location limits it.
  EXPECT_NE(r.err.find("2 expired identities across every location you can see"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Identity \"old-a\" (static) deleted."), std::string::npos) << r.err;
  std::vector<std::string> deleted;
  for (const auto& c : calls("DeleteIdentity")) deleted.push_back(requestOf(c)["uid"]);
  // Checks that the right two were deleted and in listing order, with one request for each.
  EXPECT_EQ(deleted, (std::vector<std::string>{a, b}));
  // Taken after the last program run and the last look at the call log, because the lock is held
  // until the test ends.
  std::lock_guard<std::mutex> held(access_.state.mu);
  EXPECT_EQ(access_.state.identities.count(forever), 1u);
}

TEST_F(IAMIdentitiesE2E, DeleteAsksAndStopsOnNoOrNothing) {
  std::string one = put(acme_ + "/0000000000000001", "one", [](v2::Identity& i) { staticKeys(i, kFarAhead); });
  // Answering n is the user's choice and not an error, so the status is 0. The prompt names the
  // identity, its kind and its full uid before anything is sent.
  auto declined = zolva({"iam", "identities", "delete", "one"}, "n\n");
  EXPECT_EQ(declined.status, 0) << declined.err;
  EXPECT_NE(declined.err.find("Deleting identity \"one\" (static) [" + one + "]."), std::string::npos) << declined.err;
  EXPECT_TRUE(calls("DeleteIdentity").empty());

  // An empty selection ends with a plain message and status 0, with no prompt to answer.
  auto nothing = zolva({"iam", "identities", "delete", "--expired", "--parent", "acme"});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.err, "No identities to delete.\n");

  // Giving neither a name nor --expired is a usage error with status 1, unlike a selection that
  // turns out empty.
  auto none = zolva({"iam", "identities", "delete"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("must supply an identity name or ID to delete"), std::string::npos) << none.err;

  // A bare Enter accepts here, so the default answer is yes. The identity is given by uid this
  // time, by name in the declined run.
  auto yes = zolva({"iam", "identities", "delete", one}, "\n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(calls("DeleteIdentity").size(), 1u);
}

// ---- update and describe

TEST_F(IAMIdentitiesE2E, UpdateSendsTheRelationshipMaskAndPrintsTheServersAnswer) {
  std::string id = put(acme_ + "/0000000000000001", "my-id", [](v2::Identity& i) {
    i.set_description("as read");
    // The stored identity matches issuers by pattern. The update sets an exact issuer, and the
    // pattern must be gone from what is sent.
    i.mutable_claim_match()->set_issuer_pattern("https://.*");
    i.mutable_claim_match()->set_subject("s");
  });
  // Another process changes the description between our read and our write.
  access_.state.BeforeNext(IdentitiesMethod("UpdateIdentity"), [&] {
    std::lock_guard<std::mutex> held(access_.state.mu);
    access_.state.identities[id].set_description("changed elsewhere");
  });
  auto r =
      zolva({"iam", "identities", "update", "my-id", "--identity-issuer", "https://iss.example.test", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json sent = requestOf(calls("UpdateIdentity").back());
  // The mask names the whole relationship and not the one field inside it, so the claim match sent
  // replaces the stored one as a unit and has to be complete.
  EXPECT_EQ(sent["updateMask"], "claimMatch");  // the mask's JSON form
  EXPECT_EQ(sent["identity"]["claimMatch"]["issuer"], "https://iss.example.test");
  EXPECT_FALSE(sent["identity"]["claimMatch"].contains("issuerPattern"));
  // Printing the program's own copy would show "as read". The newer text proves two things: the
  // answer is what gets printed, and the mask kept the description from being overwritten.
  EXPECT_EQ(json::parse(r.out)["description"], "changed elsewhere");
}

// An identity the caller's listing lacks is known by its id alone: its
// description is sent with its mask and nothing more (never the picker's
// stand-in name), and a change that needs its kind is refused by name before
// any request. A listed one is sent as read, with the change and its mask.
TEST_F(IAMIdentitiesE2E, AnUnlistedIdentityGetsOnlyWhatTheUserGaveOrIsRefusedByName) {
  auto claimMatch = [](v2::Identity& i) {
    i.mutable_claim_match()->set_issuer("https://iss");
    i.mutable_claim_match()->set_subject("old");
  };
  std::string listed = put(acme_ + "/0000000000000001", "listed", claimMatch);
  std::string hidden = put(other_ + "/0000000000000002", "hidden", claimMatch);
  {
    // The braces around this block end the lock before the program runs; its requests are served
    // from the same state.
    std::lock_guard<std::mutex> held(access_.state.mu);
    access_.state.unlisted.insert(hidden);
  }
  auto onListed = zolva({"iam", "identities", "update", listed, "--subject", "s1", "-y", "-o", "json"});
  ASSERT_EQ(onListed.status, 0) << onListed.err;
  json sent = requestOf(calls("UpdateIdentity").back());
  EXPECT_EQ(sent["updateMask"], "claimMatch");
  // The name was not changed, yet it is in the message: a listed identity is sent back whole, and
  // the mask says which part counts.
  EXPECT_EQ(sent["identity"]["name"], "listed");
  EXPECT_EQ(sent["identity"]["claimMatch"]["subject"], "s1");

  // Three ways to be refused: a change to the relationship, no change at all, and a description
  // mixed with a relationship flag. The last is refused as a whole, and the description is not
  // sent on its own.
  for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
           {"--subject", "s1"}, {}, {"--description", "d", "--audience", "a"}}) {
    std::vector<std::string> args{"iam", "identities", "update", hidden, "-y"};
    args.insert(args.end(), flags.begin(), flags.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("identity \"" + hidden +
                         "\" is not among the identities you can list, so only its description can be updated"),
              std::string::npos)
        << r.err;
  }
  // The one update counted is that of the listed identity above; the three refused runs added
  // none.
  EXPECT_EQ(calls("UpdateIdentity").size(), 1u);

  auto described = zolva({"iam", "identities", "update", hidden, "--description", "new words", "-y", "-o", "json"});
  ASSERT_EQ(described.status, 0) << described.err;
  sent = requestOf(calls("UpdateIdentity").back());
  // Compared as a whole document, so an extra field such as a name would fail the test.
  EXPECT_EQ(sent, json::parse(R"({"identity":{"uid":")" + hidden +
                              R"(","description":"new words"},"updateMask":"description"})"));
  std::lock_guard<std::mutex> held(access_.state.mu);
  // The request had neither name nor claim match, and both survive in the store because the mask
  // names just the description.
  EXPECT_EQ(access_.state.identities[hidden].name(), "hidden");
  EXPECT_EQ(access_.state.identities[hidden].claim_match().subject(), "old");
}

// One flag, one meaning by its place: --audience before the command's name
// is the global one, the audience the token is asked for (the fixture gives
// it there and no variable, so only that flag can name the seeded token's
// audience); after the name it is the identity's.
TEST_F(IAMIdentitiesE2E, TheAudienceBeforeTheCommandIsTheTokensAndAfterItTheIdentitys) {
  // Overrides what SetUp chose, and has to be set before the first run below because the fixture
  // consults it when it builds a command line.
  audienceFromEnv_ = false;  // `--audience https://aud.test` before "iam"
  put(acme_ + "/0000000000000001", "my-id", [](v2::Identity& i) {
    i.set_description("old");
    i.mutable_claim_match()->set_issuer("https://iss");
    i.mutable_claim_match()->set_subject("s");
    i.mutable_claim_match()->set_audience("my-aud");
  });
  // The global audience is present in this run too. If it were taken for the identity's own, the
  // mask would include claimMatch and my-aud would be replaced.
  auto global = zolva({"iam", "identities", "update", "my-id", "--description", "new", "--yes", "-o", "json"});
  ASSERT_EQ(global.status, 0) << global.err;
  json sent = requestOf(calls("UpdateIdentity").back());
  EXPECT_EQ(sent["updateMask"], "description");
  EXPECT_EQ(sent["identity"]["claimMatch"]["audience"], "my-aud") << sent.dump();  // as read, not changed
  EXPECT_EQ(json::parse(global.out)["claimMatch"]["audience"], "my-aud") << global.out;

  auto own = zolva({"iam", "identities", "update", "my-id", "--audience", "their-aud", "--yes", "-o", "json"});
  ASSERT_EQ(own.status, 0) << own.err;
  sent = requestOf(calls("UpdateIdentity").back());
  EXPECT_EQ(sent["updateMask"], "claimMatch");
  EXPECT_EQ(sent["identity"]["claimMatch"]["audience"], "their-aud");

  // The same rule for create: with no --audience after the command's name, the new identity gets
  // none, and the token's audience does not leak into it.
  auto made = zolva({"iam", "identities", "create", "x", "--identity-issuer", "https://iss", "--subject", "s",
                     "--parent", "acme", "--yes", "-o", "json"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_FALSE(created()["claimMatch"].contains("audience")) << created().dump();

  // Help shows both, and which is where.
  auto help = zolva({"iam", "identities", "update", "--help"});
  EXPECT_NE(help.out.find("The audience of the identity (optional)."), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("The Zolvane token audience to request."), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Before \"update\" on the command line, --audience is the global flag; after it, this "
                          "command's own."),
            std::string::npos)
      << help.out;
}

TEST_F(IAMIdentitiesE2E, UpdateRefusals) {
  // The subject replaces the default of staticKeys: a pull token is stored as static keys like
  // others in this file, and the update has to tell it apart.
  put(acme_ + "/0000000000000001", "pull", [](v2::Identity& i) { staticKeys(i, kFarAhead, "pull-token-abc"); });
  put(acme_ + "/0000000000000002", "svc",
      [](v2::Identity& i) { i.set_service_principal(v2::SERVICE_PRINCIPAL_REGISTRY); });
  put(acme_ + "/0000000000000003", "cm", [](v2::Identity& i) { i.mutable_claim_match()->set_issuer("x"); });

  // Refused with an explanation but status 0, unlike the cases in the table below, which exit with
  // 1.
  auto pull = zolva({"iam", "identities", "update", "pull", "--description", "d"});
  EXPECT_EQ(pull.status, 0);
  EXPECT_NE(pull.err.find("Pull tokens cannot be updated."), std::string::npos) << pull.err;
  // The two claim patterns fail at different steps: nocolon cannot be split into claim and
  // pattern, while env:( splits well but leaves "(", which is not a valid expression. 2030-13-01
  // has a thirteenth month, and --issuer-keys belongs to another kind of identity than cm.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"svc", "--description", "d"}, "service principal identities cannot be changed"},
      {{"cm", "--claim-pattern", "nocolon"}, "claim:pattern"},
      {{"cm", "--claim-pattern", "env:("}, "claim-pattern is not a valid regular expression: "},
      {{"cm", "--expiration", "2030-13-01"}, "2030-13-01"},
      {{"cm", "--issuer-keys", "{}"}, "issuer-keys is not valid for claim match identities"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"iam", "identities", "update"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // Covers the pull token's run as well as the five cases.
  EXPECT_TRUE(calls("UpdateIdentity").empty());
}

// A format the command lacks is refused before its first call, not after
// every page of the listing (or the lookup an update starts with).
TEST_F(IAMIdentitiesE2E, AFormatTheCommandLacksIsRefusedBeforeAnyCall) {
  put(acme_ + "/0000000000000003", "cm", [](v2::Identity& i) { i.mutable_claim_match()->set_issuer("x"); });
  // Each run ends with the format, which is why args.back() can be used to build the expected
  // message.
  const std::vector<std::vector<std::string>> runs = {
      {"iam", "identities", "list", "-o", "csv"},
      {"iam", "identities", "list", "-o", "yaml"},
      {"iam", "identities", "describe", "cm", "-o", "table"},
      {"iam", "identities", "update", "cm", "--description", "d", "-o", "wide"},
  };
  for (const auto& args : runs) {
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << args[2];
    EXPECT_NE(r.err.find("format option \"" + args.back() + "\" is not implemented"), std::string::npos) << r.err;
  }
  // The listing matters for describe and update as well: they were given the name cm, and turning
  // a name into an identity begins with a listing.
  EXPECT_TRUE(calls("ListIdentities").empty());
  EXPECT_TRUE(calls("UpdateIdentity").empty());
}

TEST_F(IAMIdentitiesE2E, DescribePrintsTheRelationshipAndRoles) {
  std::string id = put(acme_ + "/0000000000000001", "keys", [](v2::Identity& i) {
    // An escape sequence that sets a terminal's window title, ended by the bell character; the
    // output must not contain the escape.
    i.set_description("evil\x1b]0;title\x07 text");
    // 1800000000 seconds is 2027-01-15 08:00:00 UTC, the expiration expected in the text below.
    staticKeys(i, 1800000000);
  });
  access_.state.AddBinding(acme_, id, viewer_);
  auto r = zolva({"iam", "identities", "describe", id});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // Matches the block as one text, so the order of the lines, the blank lines between sections and
  // the space after the empty IssuerKeys label are all fixed.
  EXPECT_NE(r.out.find(
                "ID: " + id + "\nLocation: acme [" + acme_ +
                "]\n\nRoles:\n  - acme: viewer\n\nType: Static:\n"
                "  Issuer: https://iss\n  Subject: sub\n  IssuerKeys: \n  Expiration: 2027-01-15 08:00:00 +0000 UTC\n"),
            std::string::npos)
      << r.out;
  // No last-seen time was stored, and an unset time is printed as the first instant of year 1
  // instead of being left out.
  EXPECT_NE(r.out.find("Last seen at: 0001-01-01 00:00:00 +0000 UTC\n"), std::string::npos) << r.out;

  auto table = zolva({"iam", "identities", "describe", id, "-o", "table"});
  EXPECT_EQ(table.status, 1);
  EXPECT_NE(table.err.find("format option \"table\" is not implemented"), std::string::npos);
}

}  // namespace
}  // namespace zolva::testing

// `zolva iam account-associations`, the group description and the
// deprecated `zolva iam groups` as a user meets them: the built program
// against stateful groups and account-association fakes that refuse calls
// without the cached token as bearer, identity providers scripted.
#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/e2e/call_json.h"
#include "tests/e2e/iam_program_fixture.h"
#include "tests/fake/iam/account_associations_service.h"
#include "tests/fake/iam/groups_service.h"

namespace zolva::testing {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;
using fake::iam::AccountAssociationsMethod;
// The full method path serves twice: it scripts the provider list on api_ and later picks the
// recorded calls to that method out of the same server.
constexpr char kListProviders[] = "/zolvane.platform.iam.v2.IdentityProvidersService/ListIdentityProviders";

// The two fakes run on one platform and hold state between runs of the program, so a test can
// change a record directly, run a command and read back what the command stored. Writes made
// through Put go into the fake itself and do not count as recorded calls.
class IAMAssociationsE2E : public IAMProgramTest {
 protected:
  // The tests start with one organization and no association. It is added after the platform
  // starts, straight into the groups fake, and its generated uid is kept because associations are
  // looked up by it.
  void SetUp() override {
    StartPlatform(state_, {&groups_, &associations_});
    acme_ = groups_.AddOrganization("acme", "the acme org").uid();
  }

  // Takes the bare method name and expands it to the one the state records under. The result is a
  // copy, so a test must call it again after another run to see newer calls.
  std::vector<fake::RecordedCall> calls(const char* method) { return state_.Calls(AccountAssociationsMethod(method)); }

  // The uid of the organization is also the uid of its association, which is why the tests pass
  // acme_ both to set_uid and to associations_.Find.
  std::string acme_;
  // Must stay declared before associations_: members are initialized in declaration order, and
  // that one is constructed from state_.
  fake::iam::AccessState state_;
  fake::iam::GroupsService groups_;
  fake::iam::AccountAssociationsService associations_{state_};
};

// ---- iam account-associations

TEST_F(IAMAssociationsE2E, EachSetWritesOnlyItsOwnPartAndKeepsTheStoredTexts) {
  // Nothing is stored for acme yet, so this first set has to create the association. The gcp set
  // further down finds one and has to update it instead.
  auto aws = zolva({"iam", "account-associations", "set", "aws", "acme", "--account", "1234", "--description",
                    "prod accounts", "--yes"});
  ASSERT_EQ(aws.status, 0) << aws.err;
  ASSERT_EQ(calls("CreateAccountAssociation").size(), 1u);
  auto created = requestOf(calls("CreateAccountAssociation")[0]);
  EXPECT_EQ(created["parent"], acme_);
  EXPECT_EQ(created["accountAssociation"]["name"], "acme") << "a new association takes the location's name";
  EXPECT_NE(aws.err.find("AWS account association set."), std::string::npos) << aws.err;
  // The table has a column only for a part that is set: AWS appears here, while GCP must not.
  for (const char* column : {"LOCATION ID", "NAME", "DESCRIPTION", "AWS"})
    EXPECT_NE(aws.out.find(column), std::string::npos) << aws.out;
  EXPECT_EQ(aws.out.find("GCP"), std::string::npos) << aws.out;

  // Someone else adds an Azure part meanwhile; the GCP change must not undo it.
  v2::AccountAssociation current = *associations_.Find(acme_);
  // current is a copy, so the change reaches the fake only through Put. It does not add to the
  // UpdateAccountAssociation calls counted below.
  current.mutable_azure()->set_tenant_id("tenant-1");
  associations_.Put(current);

  auto gcp = zolva({"iam", "account-associations", "set", "gcp", "acme", "--project-id", "p", "--project-number",
                    "42", "--yes"});
  ASSERT_EQ(gcp.status, 0) << gcp.err;
  auto updates = calls("UpdateAccountAssociation");
  ASSERT_EQ(updates.size(), 1u);
  // The mask is what protects the other parts. With only "google" named, the server leaves the
  // account, the tenant added meanwhile and the description alone, although the command was given
  // none of them.
  EXPECT_EQ(requestOf(updates[0])["updateMask"], "google");
  EXPECT_EQ(requestOf(updates[0])["accountAssociation"]["uid"], acme_);

  auto stored = *associations_.Find(acme_);
  EXPECT_EQ(stored.amazon().account(), "1234");
  EXPECT_EQ(stored.google().project_number(), "42");
  EXPECT_EQ(stored.azure().tenant_id(), "tenant-1");
  EXPECT_EQ(stored.description(), "prod accounts");

  auto described = zolva({"iam", "account-associations", "describe", "acme", "-o", "json"});
  ASSERT_EQ(described.status, 0) << described.err;
  // The JSON form is an array even for a single location, hence doc[0] below.
  auto doc = nlohmann::json::parse(described.out);
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["group"], acme_);
  EXPECT_EQ(doc[0]["amazon"], (nlohmann::json{{"account", "1234"}}));
  // The whole object is compared, so an extra or missing key fails too. Printed keys are in snake
  // case, unlike the camel case of the recorded requests.
  EXPECT_EQ(doc[0]["google"], (nlohmann::json{{"project_id", "p"}, {"project_number", "42"}}));

  // A given name and description are written, and named in the mask.
  auto renamed = zolva({"iam", "account-associations", "set", "aws", "acme", "--account", "5678", "-n", "Prod",
                        "--description=", "--yes", "-o", "id"});
  // An empty value in "--description=" counts as given: it enters the mask and clears the stored
  // text. Leaving the flag out, as the gcp set did, keeps the text.
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(renamed.out, acme_ + "\n");
  // The mask is compared as one string, so its order matters: the provider part first, then name,
  // then description. back() picks this run's update, as the gcp set made an earlier one.
  EXPECT_EQ(requestOf(calls("UpdateAccountAssociation").back())["updateMask"], "amazon,name,description");
  stored = *associations_.Find(acme_);
  EXPECT_EQ(stored.name(), "Prod");
  EXPECT_EQ(stored.description(), "");
  EXPECT_EQ(stored.google().project_id(), "p");
}

// Walks an association down to nothing. With two parts, unset is an update; with one part left it
// is a delete; with none it is an error.
TEST_F(IAMAssociationsE2E, UnsettingTheLastPartDeletesTheAssociationAndPrintsOnlyTheLine) {
  v2::AccountAssociation a;
  a.set_uid(acme_);
  a.set_name("acme");
  a.mutable_amazon()->set_account("1234");
  a.mutable_google()->set_project_id("p");
  associations_.Put(a);

  auto first = zolva({"iam", "account-associations", "unset", "aws", "acme", "--yes"});
  ASSERT_EQ(first.status, 0) << first.err;
  // The part is cleared by naming it in the mask, and the association stays because the GCP part
  // is still there.
  EXPECT_EQ(requestOf(calls("UpdateAccountAssociation")[0])["updateMask"], "amazon");
  EXPECT_FALSE(associations_.Find(acme_)->has_amazon());
  EXPECT_NE(first.out.find("GCP"), std::string::npos) << first.out;

  auto last = zolva({"iam", "account-associations", "unset", "gcp", "acme", "--yes"});
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(calls("DeleteAccountAssociation").size(), 1u);
  EXPECT_FALSE(associations_.Find(acme_));
  // After the delete there is no association left to print, so stdout stays empty. Comparing the
  // whole of stderr also shows that --yes keeps the question from being printed.
  EXPECT_EQ(last.out, "");
  EXPECT_EQ(last.err, "GCP account association unset.\n");

  // Describing a location without associations is a normal answer with status 0, and the note goes
  // to stderr. Unsetting a part there, as below, fails with status 1.
  auto described = zolva({"iam", "account-associations", "describe", "acme"});
  EXPECT_EQ(described.status, 0);
  EXPECT_EQ(described.err, "No account associations found for location \"acme\".\n");

  auto none = zolva({"iam", "account-associations", "unset", "gcp", "acme", "--yes"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no account associations found for location acme"), std::string::npos) << none.err;
  // Still the one delete from before: the failed unset must not have sent another.
  EXPECT_EQ(calls("DeleteAccountAssociation").size(), 1u);
}

// The stored association has just the AWS part, so an unset that slipped through would show up as
// a delete and a set of gcp as an update.
TEST_F(IAMAssociationsE2E, RefusalsComeBeforeAnyWrite) {
  v2::AccountAssociation a;
  a.set_uid(acme_);
  a.set_name("acme");
  a.mutable_amazon()->set_account("1234");
  associations_.Put(a);
  // args holds what follows "iam account-associations", and message is a piece of the expected
  // stderr. Its stdinText is empty in these cases, so a question that is asked meets the end of
  // input.
  struct Case {
    std::vector<std::string> args;
    std::string stdinText, message;
  } cases[] = {
      // An output that cannot be printed is refused before the change.
      {{"set", "gcp", "acme", "--project-id", "p", "--project-number", "1", "--yes", "-o", "yaml"}, "",
       "format option \"yaml\" is not implemented"},
      {{"unset", "aws", "acme", "--yes", "-o", "yaml"}, "", "format option \"yaml\" is not implemented"},
      // No answer to the question: nothing changes.
      {{"unset", "aws", "acme"}, "", "did not answer within 3 attempts"},
      {{"set", "gcp", "acme", "--project-id", "p"}, "", "project-number"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"iam", "account-associations"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args, c.stdinText);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Checked once after the loop, since the fake keeps its calls across runs: a write by any of the
  // cases would still be on record here.
  EXPECT_TRUE(calls("UpdateAccountAssociation").empty());
  EXPECT_TRUE(calls("DeleteAccountAssociation").empty());
  EXPECT_TRUE(associations_.Find(acme_)->has_amazon());

  // A typed "n" is a decision and ends with status 0, whereas the unanswered question in the table
  // above ends with status 1. Neither changes the association.
  auto declined = zolva({"iam", "account-associations", "unset", "aws", "acme"}, "n\n");
  EXPECT_EQ(declined.status, 0) << declined.err;
  EXPECT_TRUE(associations_.Find(acme_)->has_amazon());
}

// Here the fake accepts no partial mask, so the update for "google" is turned down. The command
// must pass the server's message on with status 1, and the AWS part must survive untouched.
TEST_F(IAMAssociationsE2E, AServerThatRefusesTheNarrowMaskFailsTheCommandAndKeepsTheAssociation) {
  v2::AccountAssociation a;
  a.set_uid(acme_);
  a.set_name("acme");
  a.mutable_amazon()->set_account("1234");
  associations_.Put(a);
  associations_.SetOnlyWholeMasks(true);
  auto r = zolva({"iam", "account-associations", "set", "gcp", "acme", "--project-id", "p", "--project-number", "1",
                  "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("update_mask must be"), std::string::npos) << r.err;
  EXPECT_EQ(associations_.Find(acme_)->amazon().account(), "1234");
  EXPECT_FALSE(associations_.Find(acme_)->has_google());
}

TEST_F(IAMAssociationsE2E, GitHubInstallationsAreAddedOnceAndRemovedOneByOne) {
  // Only the installation id varies; the app stays 7, so the three calls below work on the same
  // app entry.
  auto set = [&](const char* installation) {
    return zolva({"iam", "account-associations", "set", "github", "acme", "--app-id", "7", "--installation-id",
                  installation, "--yes", "-o", "json"});
  };
  ASSERT_EQ(set("100").status, 0);
  ASSERT_EQ(set("200").status, 0);
  // Installation 100 is already there. The repeat must succeed without adding a second entry,
  // leaving 100 and 200 in the order they were added.
  auto again = set("100");
  ASSERT_EQ(again.status, 0) << again.err;
  auto doc = nlohmann::json::parse(again.out);
  // The app id is a map key and so prints as the string "7", while the installation ids stay
  // numbers.
  EXPECT_EQ(doc[0]["github"]["app_installations"]["7"]["installations"],
            (nlohmann::json{{{"installation_id", 100}}, {{"installation_id", 200}}}));

  auto removed = zolva({"iam", "account-associations", "unset", "github", "acme", "--app-id", "7",
                        "--installation-id", "100", "--yes"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.err.find("GitHub installation association unset."), std::string::npos);
  // Removing 100 must leave app 7 in place with its other installation, 200, which the command
  // then prints.
  EXPECT_EQ(associations_.Find(acme_)->github().app_installations().at(7).installations_size(), 1);
  EXPECT_NE(removed.out.find("App ID: 7, Installation ID: 200"), std::string::npos) << removed.out;
}

// The stored texts and the check reply carry terminal control sequences, such as one that clears
// the screen and one that sets the window title. None of their escape bytes may reach stdout.
TEST_F(IAMAssociationsE2E, CheckAndDescribeCleanWhatTheServerSends) {
  v2::AccountAssociation a;
  a.set_uid(acme_);
  a.set_name("acme\x1b[2J");
  // The sequence sits in the middle of the number so that the cleaning can be seen to take it out
  // whole: the output must read 1234. Dropping just the escape byte would leave 12[31m34.
  a.mutable_amazon()->set_account("12\x1b[31m34");
  (*a.mutable_azure()->mutable_client_ids())["registry"] = "client-1";
  associations_.Put(a);
  v2::CheckAccountAssociationResponse reply;
  reply.set_status(v2::CHECK_STATUS_NOT_READY);
  reply.set_reason("NoTrust\x1b]0;owned\x07");
  reply.set_message("the role does not trust the issuer");
  associations_.SetCheckReply(reply);

  auto check = zolva({"iam", "account-associations", "check", "aws", "acme"});
  // "Not Ready" is the result of the check and not a failure of the command, so the status is
  // still 0.
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(requestOf(calls("CheckAccountAssociation")[0])["providerType"], "ACCOUNT_PROVIDER_TYPE_AMAZON");
  EXPECT_NE(check.out.find("Not Ready"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find('\x1b'), std::string::npos) << check.out;

  // The formats differ by subcommand: set prints with "-o id", but check refuses it.
  auto checkID = zolva({"iam", "account-associations", "check", "gcp", "acme", "-o", "id"});
  EXPECT_EQ(checkID.status, 1);
  EXPECT_NE(checkID.err.find("format option \"id\" is not implemented"), std::string::npos) << checkID.err;

  auto all = zolva({"iam", "account-associations", "describe", "acme"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out.find('\x1b'), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("AZURE"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("registry: client-1"), std::string::npos) << all.out;

  // A provider flag narrows the description to that part, so the Azure part shown by the previous
  // run must be gone.
  auto onlyAWS = zolva({"iam", "account-associations", "describe", "acme", "--aws"});
  ASSERT_EQ(onlyAWS.status, 0) << onlyAWS.err;
  EXPECT_EQ(onlyAWS.out.find("AZURE"), std::string::npos) << onlyAWS.out;
  EXPECT_NE(onlyAWS.out.find("Account: 1234"), std::string::npos) << onlyAWS.out;

  // Asking for a part that is not set is no error: status 0 and nothing on stdout.
  auto onlyGCP = zolva({"iam", "account-associations", "describe", "acme", "--gcp"});
  EXPECT_EQ(onlyGCP.status, 0);
  EXPECT_EQ(onlyGCP.out, "");
}

// ---- the deprecated forms under iam groups

TEST_F(IAMAssociationsE2E, DeprecatedRemoveAsksLikeUnset) {
  v2::AccountAssociation a;
  a.set_uid(acme_);
  a.set_name("acme");
  a.mutable_google()->set_project_id("p");
  associations_.Put(a);

  // Without --yes or any input the deprecated form must point to its replacement, ask the question
  // and then fail, with the association still in place.
  auto unanswered = zolva({"iam", "groups", "remove-gcp", "acme"});
  EXPECT_EQ(unanswered.status, 1);
  EXPECT_NE(unanswered.err.find("is deprecated, use `zolva iam account-associations unset gcp`"), std::string::npos)
      << unanswered.err;
  EXPECT_NE(unanswered.err.find("Do you want to continue?"), std::string::npos) << unanswered.err;
  EXPECT_TRUE(associations_.Find(acme_));
  EXPECT_TRUE(calls("DeleteAccountAssociation").empty());

  // GCP is the only part stored, so removing it deletes the whole association. The set-aws below
  // therefore starts from nothing again.
  auto yes = zolva({"iam", "groups", "remove-gcp", "acme", "--yes"});
  ASSERT_EQ(yes.status, 0) << yes.err;
  EXPECT_FALSE(associations_.Find(acme_));

  auto set = zolva({"iam", "groups", "set-aws", "acme", "--account", "9", "--yes"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(associations_.Find(acme_)->amazon().account(), "9");
}

TEST_F(IAMAssociationsE2E, DeprecatedGroupsListIgnoresTheDefaultGroupAndCreateCanSkipTheParent) {
  std::string dev = groups_.AddFolder(acme_, "dev").uid();
  groups_.AddOrganization("beta");
  auto listed = zolva({"iam", "groups", "list", "-o", "id"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // Three ids: acme from SetUp, dev below it and beta. The list covers folders as well as
  // organizations.
  EXPECT_EQ(Lines(listed.out).size(), 3u) << listed.out;
  // With no --parent the request must carry no uidp filter at all, since any filter would narrow
  // the listing.
  EXPECT_FALSE(nlohmann::json::parse(groups_.Calls("ListGroups").back().request_json).contains("uidp"));

  auto children = zolva({"iam", "groups", "list", "--parent", "acme", "--recursive=false", "-o", "id"});
  ASSERT_EQ(children.status, 0) << children.err;
  // The parent itself is listed before its direct child, and beta, which lies outside acme, is
  // left out.
  EXPECT_EQ(Lines(children.out), (std::vector<std::string>{acme_, dev}));

  auto created = zolva({"iam", "groups", "create", "Gamma", "--no-parent", "--skip-refresh"}, "y\n");
  ASSERT_EQ(created.status, 0) << created.err;
  // The question repeats the name as typed, "Gamma", while the request below carries it in lower
  // case.
  EXPECT_NE(created.err.find("Will attempt to create a new organization named \"Gamma\""), std::string::npos)
      << created.err;
  auto sent = nlohmann::json::parse(groups_.Calls("CreateGroup").back().request_json);
  EXPECT_FALSE(sent.contains("parent"));
  EXPECT_EQ(sent["group"]["name"], "gamma");

  // Given by name, the parent is resolved before the question is asked, so the user sees its uid,
  // name and description. The request then carries the uid.
  auto under = zolva({"iam", "groups", "create", "qa", "--parent", "acme"}, "y\n");
  ASSERT_EQ(under.status, 0) << under.err;
  EXPECT_NE(under.err.find("Will attempt to create \"qa\" under parent location [" + acme_ + "] acme, the acme org."),
            std::string::npos)
      << under.err;
  EXPECT_EQ(nlohmann::json::parse(groups_.Calls("CreateGroup").back().request_json)["parent"], acme_);
}

// ---- the group description

TEST_F(IAMAssociationsE2E, DescribingAFolderShowsItsChainAndMarksItself) {
  // Builds acme > parent > folder > below. Describing the third level must show what lies above it
  // and leave out what lies beneath.
  std::string parent = groups_.AddFolder(acme_, "parent", "the parent").uid();
  std::string folder = groups_.AddFolder(parent, "folder", "the folder\x1b[31m").uid();
  groups_.AddFolder(folder, "below", "not shown");

  auto text = zolva({"iam", "folders", "describe", folder});
  ASSERT_EQ(text.status, 0) << text.err;
  // rfind with position 0 can match only at the very start, so this tests that the output begins
  // with the heading.
  EXPECT_EQ(text.out.rfind("Folder: folder\n", 0), 0u) << text.out;
  EXPECT_EQ(text.out.find("Verified"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("below"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Account Associations:"), std::string::npos) << text.out;
  // The marker is searched for from this heading on. The assertion must come first, because substr
  // throws when given npos.
  size_t tree = text.out.find("Folder hierarchy:");
  ASSERT_NE(tree, std::string::npos) << text.out;
  std::vector<std::string> marked;
  for (const std::string& line : Lines(text.out.substr(tree)))
    if (line.find("<-- This folder") != std::string::npos) marked.push_back(line);
  // Exactly one line may carry the marker, and it must be the described folder's own, not that of
  // an ancestor.
  ASSERT_EQ(marked.size(), 1u) << text.out;
  EXPECT_NE(marked[0].find("[folder]"), std::string::npos) << marked[0];
  // Read before the next run adds calls of its own, so back() is the last listing of the text
  // form. Its filter asks for the ancestors of the folder.
  auto ancestors = groups_.Calls("ListGroups");
  ASSERT_FALSE(ancestors.empty());
  EXPECT_EQ(nlohmann::json::parse(ancestors.back().request_json)["uidp"], (nlohmann::json{{"ancestorsOf", folder}}));

  auto json = zolva({"iam", "folders", "describe", folder, "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["hierarchy"], "acme > parent > folder");
  EXPECT_FALSE(doc.contains("account_associations"));

  auto table = zolva({"iam", "folders", "describe", folder, "-o", "table"});
  EXPECT_EQ(table.status, 1);
  EXPECT_NE(table.err.find("format option \"table\" is not supported"), std::string::npos) << table.err;
}

TEST_F(IAMAssociationsE2E, DescribingAnOrganizationShowsQuotasAndAssociations) {
  groups_.AddFolder(acme_, "dev", "the dev folder");
  // Works on a copy: the quota and the verified mark take effect in the fake only with the Put
  // below.
  v2::Group org = *groups_.Find(acme_);
  (*org.mutable_resource_limits())["idps"] = 4;
  org.set_verified(true);
  groups_.Put(org);
  // Identity providers have no stateful fake here, so one provider is scripted for the quota line,
  // next to the limit of 4 set above.
  api_->ReplyJSON(kListProviders, R"({"identityProviders":[{"uid":"x","name":"okta"}]})");
  v2::AccountAssociation a;
  a.set_uid(acme_);
  a.set_name("acme");
  a.mutable_amazon()->set_account("1234");
  (*a.mutable_github()->mutable_app_installations())[7].add_installations()->set_installation_id(1);
  associations_.Put(a);

  auto text = zolva({"iam", "organizations", "describe", "acme"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("Organization: acme\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("Verified"), std::string::npos);
  EXPECT_NE(text.out.find("Resource Quotas:"), std::string::npos);
  EXPECT_NE(text.out.find(" - Identity Providers: "), std::string::npos) << text.out;
  // Unlike a folder's description, an organization's tree goes downwards and shows dev, and no
  // line is marked as the described one.
  EXPECT_NE(text.out.find("[dev] the dev folder"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("<-- This"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" - AWS 1234\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" - GitHub Apps=1\n"), std::string::npos) << text.out;
  auto providers = api_->Calls(kListProviders);
  // One call is enough for the quota, and its filter covers everything below the organization.
  // This has to be checked before the JSON run.
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(providers[0].request_json)["uidp"], (nlohmann::json{{"descendantsOf", acme_}}));

  auto json = zolva({"iam", "groups", "describe", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  // An organization has nothing above it, so its chain is just its own name; dev does not belong
  // in it.
  EXPECT_EQ(doc["hierarchy"], "acme");
  EXPECT_EQ(doc["verified"], true);
  // The summaries match the text form: "AWS 1234" and "GitHub Apps=1" become key and value.
  EXPECT_EQ(doc["account_associations"], (nlohmann::json{{"AWS", "1234"}, {"GitHub", "Apps=1"}}));
}

}  // namespace
}  // namespace zolva::testing

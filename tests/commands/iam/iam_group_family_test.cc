/*
 * Exercises the group commands at two levels over one in-memory client: GroupFamily calls
 * groupImpl's methods directly, and GroupCommands runs whole command lines through the
 * organization and folder trees. Both fixtures replace entries of the shared Deps() in SetUp and
 * put the saved copy back in TearDown, so the code under test picks up the fake client and the
 * fake login. A test sets the groups or the failure the client answers with, runs an operation,
 * then checks the recorded requests, the output streams and the relogins. A separate table checks
 * which token claims count as staff.
 */
#include "commands/iam/iam_group_family.h"

#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "frame/zolverr.h"

namespace zolva::commands::iam {
namespace {

// An in-memory group client that records what it was asked.
class memoryGroups final : public GroupsClient {
 public:
  // ListGroups hands this back whole, whatever filter it is given, so tests of the filter look at
  // `lists` and not at the result.
  std::vector<Group> listed;
  // Empty means success. Once set, creating, deleting, listing and updating all return it.
  Error fail;
  std::vector<platform::facade::GroupListOptions> lists;
  std::vector<platform::facade::CreateGroupRequest> creates;
  std::vector<std::pair<Group, std::vector<std::string>>> updates;
  std::vector<std::string> deletes;

  Result<platform::facade::Eligibility> CheckEligibility(const Context&) override { return platform::facade::Eligibility{}; }
  Result<Group> CreateGroup(const Context&, const platform::facade::CreateGroupRequest& r) override {
    // The request is recorded before the failure is looked at, so an empty `creates` proves that
    // the client was never called.
    creates.push_back(r);
    if (fail) return fail;
    // An ID without a slash is an organization; a child's ID is its parent's, a slash and 16 hex
    // digits.
    return Group{.ID = r.Parent.empty() ? std::string(40, 'a') : r.Parent + "/0123456789abcdef", .Name = r.Name};
  }
  Status DeleteGroup(const Context&, const std::string& id) override {
    deletes.push_back(id);
    if (fail) return fail;
    return OkStatus();
  }
  Result<Group> GetGroup(const Context&, const std::string&) override { return Group{}; }
  Result<std::vector<Group>> ListGroups(const Context&, const platform::facade::GroupListOptions* o) override {
    // The options are copied, as the pointer belongs to the caller. It must not be null even for
    // an unfiltered list, which is told by an unset UIDP.
    lists.push_back(*o);
    if (fail) return fail;
    return listed;
  }
  Result<Group> LookupGroup(const Context&) override { return Group{}; }
  Status RequestGroupAccess(const Context&, const std::string&) override { return OkStatus(); }
  Result<Group> UpdateGroup(const Context&, const Group& g, const std::vector<std::string>& paths) override {
    updates.emplace_back(g, paths);
    if (fail) return fail;
    // The group comes back as it was sent, so what the command prints afterwards shows the
    // caller's own changes.
    return g;
  }
};

class GroupFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Deps();
    groups_ = std::make_shared<memoryGroups>();
    // Each call gives out the same client, so the test sees every request through `groups_`. The
    // lambdas capture the fixture, which is why TearDown has to put the old Deps() back before the
    // fixture goes.
    Deps().groups = [this](Impl&) { return groups_; };
    // Records the format of the copy it is handed, and succeeds or fails as `reloginResult_` says.
    Deps().relogin = [this](const Context&, Impl& copy) -> Status {
      relogins_.push_back(copy.OutputFormat);
      return reloginResult_;
    };
    family_.SetContext(std::make_unique<Interactive>(Impl(in_, out_, err_)));
  }
  void TearDown() override { Deps() = saved_; }
  void format(std::string f) { family_.in().OutputFormat = std::move(f); }

  GroupFamilyDeps saved_;
  std::shared_ptr<memoryGroups> groups_;
  std::vector<std::string> relogins_;
  Status reloginResult_ = OkStatus();
  // The context inside `family_` works on these streams, so they are declared before it and
  // destroyed after it.
  std::istringstream in_;
  std::ostringstream out_, err_;
  cli::Command cmd_{"create"};
  groupImpl family_;
  Context ctx_ = Context::Background();
};

const std::string kOrg = std::string(40, 'b');

TEST_F(GroupFamily, ListChoosesTheFilterAndPutsTheParentFirstForChildren) {
  Group parent{.ID = kOrg, .Name = "acme"};
  groups_->listed = {{.ID = kOrg + "/0000000000000001", .Name = "dev"}};
  format("id");
  // The four calls cover the choices: the first flag asks for the root groups, the second for all
  // descendants of the parent, neither for its direct children, and no parent with no flag sends
  // no filter.
  ASSERT_TRUE(family_.List(ctx_, nullptr, true, false).ok());
  ASSERT_TRUE(family_.List(ctx_, &parent, false, true).ok());
  ASSERT_TRUE(family_.List(ctx_, &parent, false, false).ok());
  ASSERT_TRUE(family_.List(ctx_, nullptr, false, false).ok());
  ASSERT_EQ(groups_->lists.size(), 4u);
  EXPECT_TRUE(groups_->lists[0].UIDP->InRoot);
  EXPECT_EQ(groups_->lists[1].UIDP->DescendantsOf, kOrg);
  EXPECT_EQ(groups_->lists[2].UIDP->ChildrenOf, kOrg);
  EXPECT_FALSE(groups_->lists[3].UIDP.has_value());
  std::string dev = kOrg + "/0000000000000001\n";
  // Only the third call, for direct children, prints the parent ahead of the listing, so the five
  // lines are dev, dev, the organization, dev, dev.
  EXPECT_EQ(out_.str(), dev + dev + kOrg + "\n" + dev + dev);
}

TEST_F(GroupFamily, ListingFailuresBecomeCodedRemoteErrors) {
  // 16 is gRPC's UNAUTHENTICATED, which has to come out as the matching zolverr code.
  groups_->fail = Error(std::make_shared<RpcStatusError>(RpcStatus{16, "token expired", {}}));
  auto s = family_.List(ctx_, nullptr, true, false);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(Is(s.error(), zolverr::New({}, zolverr::kCodeUnauthenticated, "")));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(GroupFamily, TreeAndTableCleanServerText) {
  // The description holds the terminal sequence that sets a window title, ESC ] 0 up to BEL, and a
  // CR LF. Neither ESC nor CR may reach the terminal.
  std::vector<Group> groups = {
      {.ID = kOrg, .Name = "zeta\nteam", .Description = "bad\x1b]0;title\x07 text\r\nmore"},
      {.ID = kOrg + "/00000000000000aa", .Name = "child", .Description = "inner"},
      {.ID = std::string(40, 'c'), .Name = "alpha", .Status = "initializing"},
  };
  // An empty format draws the tree.
  format("");
  ASSERT_TRUE(family_.printGroups(&groups).ok());
  std::string tree = out_.str();
  EXPECT_EQ(tree.find('\x1b'), std::string::npos) << tree;
  EXPECT_EQ(tree.find('\r'), std::string::npos);
  // Siblings by name: alpha before zeta; the child hangs under its parent.
  EXPECT_LT(tree.find("[alpha]"), tree.find("[zeta team] bad]0;title textmore"));
  EXPECT_NE(tree.find("└ [child] inner"), std::string::npos) << tree;

  // Emptied so that the checks below see the table alone.
  out_.str("");
  format("table");
  ASSERT_TRUE(family_.printGroups(&groups).ok());
  std::string table = out_.str();
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  // No group here has this status; the word stands for an empty Status.
  EXPECT_NE(table.find("ready"), std::string::npos);
  EXPECT_NE(table.find("initializing"), std::string::npos);
}

TEST_F(GroupFamily, JsonAndUnknownFormats) {
  format("json");
  ASSERT_TRUE(family_.printGroups(nullptr).ok());
  // A null list is accepted and printed as null, not as an empty array.
  EXPECT_EQ(out_.str(), "{\"items\":null}\n");
  format("wide");
  auto s = family_.printGroups(nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "format option \"wide\" is not implemented");
}

TEST_F(GroupFamily, CreateMarksTheTokenDirtyOnlyForOrganizations) {
  format("id");
  // The folder comes first because the flag, once set, stays set: after the organization it could
  // no longer show that a folder leaves the token alone.
  ASSERT_TRUE(family_.Create(ctx_, kOrg, "dev", "", false, "").ok());
  EXPECT_FALSE(family_.dirtyToken);
  ASSERT_TRUE(family_.Create(ctx_, "", "acme", "d", true, "dev").ok());
  EXPECT_TRUE(family_.dirtyToken);
  ASSERT_EQ(groups_->creates.size(), 2u);
  EXPECT_EQ(groups_->creates[1].Kind, "dev");
  EXPECT_TRUE(groups_->creates[1].Verified);
}

TEST_F(GroupFamily, UnwritableKindsAreInvalidArgumentsAndNothingIsSent) {
  // Kinds are compared with their case: "dev" is accepted in the test above, "Dev" is not.
  for (const char* kind : {"team", "aws_marketplace", "Dev"}) {
    auto s = family_.Create(ctx_, "", "acme", "", false, kind);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(Is(s.error(), zolverr::New({}, zolverr::kCodeInvalidArgument, ""))) << s.error().Message();
  }
  // A record read as "team" cannot be written back, whatever the mask names.
  auto s = family_.Update(ctx_, Group{.ID = kOrg, .Name = "acme", .Kind = "team"}, std::nullopt,
                          std::string("new text"), std::nullopt, std::nullopt);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().Message().find("\"team\" is not a valid org kind"), std::string::npos);
  // The client records on entry, so empty lists mean that the kind was refused before any request.
  EXPECT_TRUE(groups_->creates.empty());
  EXPECT_TRUE(groups_->updates.empty());
  EXPECT_FALSE(family_.dirtyToken);
}

TEST_F(GroupFamily, UpdateBuildsTheMaskInOrderAndChecksTheNewName) {
  Group g{.ID = kOrg, .Name = "acme", .Description = "old"};
  // A given value goes into the mask even when it is empty, so "" clears the description, while
  // nullopt leaves a field out. The name is lower-cased on the way: "NewName" is sent as
  // "newname".
  ASSERT_TRUE(family_.Update(ctx_, g, std::string("NewName"), std::string(""), true, std::string("infra")).ok());
  ASSERT_EQ(groups_->updates.size(), 1u);
  EXPECT_EQ(groups_->updates[0].second, (std::vector<std::string>{"name", "description", "verified", "kind"}));
  EXPECT_EQ(groups_->updates[0].first.Name, "newname");
  // The summary goes to the error stream and keeps the line of an empty description.
  EXPECT_EQ(err_.str(), "ID: " + kOrg + "\nName: newname\nDescription: \n");

  // With nothing to change the request is still sent, with an empty mask.
  ASSERT_TRUE(family_.Update(ctx_, g, std::nullopt, std::nullopt, std::nullopt, std::nullopt).ok());
  EXPECT_TRUE(groups_->updates[1].second.empty());

  // An empty name is not the same as no name: it is refused with a code of its own.
  auto empty = family_.Update(ctx_, g, std::string(""), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(Is(empty.error(), zolverr::New({}, zolverr::kCodeGroupWithoutName, "")));
  auto slash = family_.Update(ctx_, g, std::string("a/b"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(slash.ok());
  // Still the two requests from above, so neither bad name reached the client.
  EXPECT_EQ(groups_->updates.size(), 2u);
}

TEST_F(GroupFamily, DeleteNamesTheGroupOrItsID) {
  ASSERT_TRUE(family_.Delete(ctx_, Group{.ID = kOrg, .Name = "acme"}).ok());
  // Without a name the message falls back to the ID.
  ASSERT_TRUE(family_.Delete(ctx_, Group{.ID = kOrg}).ok());
  EXPECT_EQ(err_.str(), "Location \"acme\" deleted.\nLocation \"" + kOrg + "\" deleted.\n");
}

TEST_F(GroupFamily, ReloginAfterANewOrganization) {
  // Nothing to do while the token is clean.
  ASSERT_TRUE(family_.PostRun(cmd_).ok());
  EXPECT_EQ(err_.str(), "");

  family_.dirtyToken = true;
  // With the refresh skipped, a dirty token brings only the advice to log in, and no login is
  // tried.
  family_.skipRefresh = true;
  ASSERT_TRUE(family_.PostRun(cmd_).ok());
  EXPECT_EQ(err_.str(), "\nChanges to your account require you to login again to be reflected locally.\n");
  EXPECT_TRUE(relogins_.empty());

  family_.skipRefresh = false;
  // Declining is no failure, but the token stays dirty because the local login is still the old
  // one.
  in_.str("n\n");
  ASSERT_TRUE(family_.PostRun(cmd_).ok());
  EXPECT_TRUE(relogins_.empty());
  EXPECT_TRUE(family_.dirtyToken);

  reloginResult_ = zolverr::Unauthenticated();
  // Assuming yes answers the prompt, so the login runs and its failure is returned. The flag is
  // kept, which lets the next PostRun try again.
  family_.in().SetAssumeYes(true);
  auto failed = family_.PostRun(cmd_);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(family_.dirtyToken);

  reloginResult_ = OkStatus();
  format("json");
  ASSERT_TRUE(family_.PostRun(cmd_).ok());
  // One entry for the failed login and one for the good one. Both ran on a copy with its format
  // set to "none", so the family's own format is still "json" afterwards.
  EXPECT_EQ(relogins_, (std::vector<std::string>{"none", "none"}));
  EXPECT_FALSE(family_.dirtyToken);
  EXPECT_EQ(family_.in().OutputFormat, "json");
}

// Only the middle part matters here: isStaffToken judges the claims, and the last part is a plain
// word in place of a signature.
std::string jwt(const std::string& claims) { return "e30." + base64::EncodeURL(claims, false) + ".unsigned"; }

TEST(StaffTest, NeedsAPersonWithAVerifiedStaffMailAndTheStaffActor) {
  // The accepted tokens carry this actor. Leaving `act` out, or giving just an issuer with a
  // trailing slash, is refused.
  const std::string actor = R"("act":{"iss":"https://issuer.zolvane.dev","sub":"x","aud":"y"})";
  // The mail's domain is compared without regard to case and taken after the last @, so
  // "ana@other@…" passes, while a longer domain that merely starts with the right one does not. A
  // subject with a slash is not a person.
  struct Case {
    std::string claims;
    bool staff;
  } cases[] = {
      {R"({"sub":"p1","email":"ana@Zolvane.DEV","email_verified":true,)" + actor + "}", true},
      {R"({"sub":"p1","email":"ana@other@zolvane.dev","email_verified":true,)" + actor + "}", true},
      {R"({"sub":"org/p1","email":"ana@zolvane.dev","email_verified":true,)" + actor + "}", false},
      {R"({"sub":"p1","email":"ana@zolvane.dev","email_verified":false,)" + actor + "}", false},
      {R"({"sub":"p1","email":"ana@zolvane.dev.evil","email_verified":true,)" + actor + "}", false},
      {R"({"sub":"p1","email":"ana@zolvane.dev","email_verified":true})", false},
      {R"({"sub":"p1","email":"ana@zolvane.dev","email_verified":true,"act":{"iss":"https://issuer.zolvane.dev/"}})",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(isStaffToken(jwt(c.claims)), c.staff) << c.claims;
  // Text that is no token gives false, not an error.
  EXPECT_FALSE(isStaffToken("not a token"));
}

}  // namespace
}  // namespace zolva::commands::iam

namespace zolva::commands::iam {
namespace {

// The families' command trees with the context, the group client and the
// staff test replaced; the location picker is the real one over them.
class GroupCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Deps();
    groups_ = std::make_shared<memoryGroups>();
    Deps().newImpl = [this](const Context&, std::istream& in, printable::Writer out, printable::Writer err) {
      Impl impl(in, out, err);
      // `format_` is read when a command runs, so a test may set it at any time before run().
      impl.OutputFormat = format_;
      return impl;
    };
    Deps().groups = [this](Impl&) { return groups_; };
    // Fixed, so the outcome does not depend on a token of whoever runs the tests.
    Deps().isStaff = [] { return false; };
    Deps().relogin = [this](const Context&, Impl&) -> Status {
      ++relogins_;
      return OkStatus();
    };
    // Keeps the root from printing errors and usage, which leaves `err_` to the prompts and the
    // commands' own messages.
    root_.silence_errors = root_.silence_usage = true;
    root_.AddCommand(IAMOrganizations());
    root_.AddCommand(IAMFolders());
    cli::ResetInitializersForTest();
    root_.SetOut(&out_);
    root_.SetErr(&err_);
    root_.SetIn(&in_);
  }
  void TearDown() override { Deps() = saved_; }

  Status run(std::vector<std::string> args, std::string input = {}) {
    in_.str(std::move(input));
    // str() leaves the end-of-file state of an earlier run in place, and reading the new input
    // would fail without this.
    in_.clear();
    return root_.Execute(Context::Background(), args);
  }

  GroupFamilyDeps saved_;
  std::shared_ptr<memoryGroups> groups_;
  std::string format_;
  int relogins_ = 0;
  std::istringstream in_;
  std::ostringstream out_, err_;
  cli::Command root_{"zolva"};
};

const Group kAcme{.ID = std::string(40, 'a'), .Name = "acme"};
// A folder directly under kAcme, as its ID starts with that organization's.
const Group kDev{.ID = std::string(40, 'a') + "/00000000000000d1", .Name = "dev"};

TEST_F(GroupCommands, DeletingAnOrganizationAsksWithNoAsTheDefault) {
  groups_->listed = {kAcme};
  auto declined = run({"organizations", "delete", "acme"}, "\n");
  ASSERT_FALSE(declined.ok());
  // A bare Enter takes the default, no. The run then returns an error, yet IsExit gives 0 for it.
  EXPECT_EQ(zolverr::IsExit(declined.error()), 0);
  EXPECT_NE(err_.str().find("Deleting organization acme [" + kAcme.ID + "]."), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("[y,N]"), std::string::npos) << err_.str();
  EXPECT_TRUE(groups_->deletes.empty());

  // A server name reaches the prompt cleaned.
  groups_->listed = {Group{.ID = kAcme.ID, .Name = "acme\x1b[2J\r\n"}};
  // Picked by ID, since the listed name now holds control characters. `err_` is not emptied
  // between runs, so the search for ESC covers both.
  ASSERT_FALSE(run({"organizations", "delete", kAcme.ID}, "n\n").ok());
  EXPECT_EQ(err_.str().find('\x1b'), std::string::npos);
  EXPECT_NE(err_.str().find("Deleting organization acme ["), std::string::npos) << err_.str();

  groups_->listed = {kAcme};
  ASSERT_TRUE(run({"orgs", "rm", "acme"}, "yes\n").ok()) << err_.str();
  // One deletion after three runs: only the confirmed one reached the client.
  EXPECT_EQ(groups_->deletes, std::vector<std::string>{kAcme.ID});
  EXPECT_NE(err_.str().find("Location \"acme\" deleted.\n"), std::string::npos);
  EXPECT_EQ(relogins_, 0);
}

TEST_F(GroupCommands, FolderCommandsRefuseOrganizationsAndOrganizationCommandsFolders) {
  struct Case {
    std::vector<std::string> args;
    Group found;
    std::string message;
  } cases[] = {
      {{"folders", "delete", kAcme.ID}, kAcme, "\"acme\" is an organization, please provide a folder."},
      {{"folders", "describe", "acme"}, kAcme,
       "\"acme\" is an organization, please provide a folder or use `zolva iam organizations describe`."},
      {{"folders", "list", "dev"}, kDev, "\"dev\" is a folder, please provide an organization."},
      {{"organizations", "describe", "dev"}, kDev,
       "\"dev\" is a folder, please provide an organization or use `zolva iam folders describe`."},
      {{"organizations", "update", "dev", "--name", "x"}, kDev,
       "\"dev\" is a folder, please provide an organization or use `zolva iam folders update`."},
  };
  for (const auto& c : cases) {
    // The client returns this group whatever it is asked for, so it is found by name or by ID and
    // the refusal rests on its kind.
    groups_->listed = {c.found};
    auto s = run(c.args);
    ASSERT_FALSE(s.ok()) << c.args[1];
    EXPECT_TRUE(Is(s.error(), zolverr::New({}, zolverr::kCodeInvalidArgument, ""))) << s.error().Message();
    // rfind from position 0 tests for a prefix, so the message may go on after this text.
    EXPECT_EQ(s.error().Message().rfind(c.message, 0), 0u) << s.error().Message();
  }
  EXPECT_TRUE(groups_->deletes.empty());
  EXPECT_TRUE(groups_->updates.empty());
}

TEST_F(GroupCommands, CreatingAnOrganizationOffersTheReloginAndAFolderNever) {
  format_ = "id";
  // `--yes` answers the relogin prompt too, hence the one relogin counted below.
  ASSERT_TRUE(run({"organizations", "create", "Acme Corp", "--yes"}).ok()) << err_.str();
  ASSERT_EQ(groups_->creates.size(), 1u);
  EXPECT_EQ(groups_->creates[0].Name, "acme corp");
  EXPECT_EQ(groups_->creates[0].Parent, "");
  EXPECT_EQ(out_.str(), std::string(40, 'a') + "\n");
  EXPECT_EQ(relogins_, 1);

  auto badName = run({"organizations", "create", "a/b", "--yes"});
  ASSERT_FALSE(badName.ok());
  EXPECT_EQ(groups_->creates.size(), 1u);

  groups_->listed = {kAcme};
  // Here a bare Enter means yes, unlike for a deletion. The prompt shows the name as typed, "Dev",
  // while the request carries "dev" and the parent's ID in place of its name.
  ASSERT_TRUE(run({"folders", "create", "Dev", "--parent", "acme"}, "\n").ok()) << err_.str();
  EXPECT_NE(err_.str().find("Will attempt to create a new folder named \"Dev\" under \"acme\" [" + kAcme.ID + "]."),
            std::string::npos)
      << err_.str();
  ASSERT_EQ(groups_->creates.size(), 2u);
  EXPECT_EQ(groups_->creates[1].Parent, kAcme.ID);
  EXPECT_EQ(groups_->creates[1].Name, "dev");
  EXPECT_EQ(relogins_, 1);
}

}  // namespace
}  // namespace zolva::commands::iam

// The organization and folder picker over the facade's group operations,
// against a typed fake of the groups service, without a terminal.
#include <sstream>
#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "cmdkit/group_picker.h"
#include "frame/zolverr.h"
#include "platform/facade/groups.h"
#include "platform/iamv2/clients.h"
#include "primitives/validation/validation.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/platform/picker/fake_groups.h"
#include "tests/platform/picker/picker_ids.h"
#include "ui/listselector.h"
#include "ui/program.h"

namespace zolva::interactive {
namespace {

using testing::CodeOf;
using testing::kAcme;
using testing::kBeta;
// Runs the picker through a real gRPC channel to an in-process server that answers from groups_. A
// test fills groups_, calls the picker, then checks the resolved ID or the error, and often what
// was written to err_. The fixture forces the terminal check to false, so a choice that would need
// the list ends in an error. These two folders are both added under the name "dev", which makes
// that name ambiguous while their paths stay unique.
const std::string kAcmeDev = kAcme + "/" + std::string(16, '1');
const std::string kBetaDev = kBeta + "/" + std::string(16, '2');

class GroupPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No terminal: whatever needs the list selector must fail, not block.
    ui::SetTerminalTest([](int) { return false; });
    fake_ = fake::StartFakePlatform({&groups_});
    ASSERT_TRUE(fake_);
    iam_ = platform::iamv2::NewClientsFromConnection(
        grpc::CreateChannel(fake_->address(), grpc::InsecureChannelCredentials()));
    client_ = platform::facade::NewGroupsClient(*iam_);
  }
  // The override is not owned by the fixture; without this call it would stay in place for later
  // tests in the same process.
  void TearDown() override { ui::SetTerminalTest(nullptr); }

  // Each call builds a new picker over the same client and streams, so err_ collects the output of
  // all pickers a test makes.
  std::shared_ptr<Group> picker(bool orgsOnly = false) { return NewGroup(client_, in_, err_, orgsOnly); }
  void addAcmeAndBeta() {
    groups_.Add(kAcme, "acme", "the acme org");
    groups_.Add(kBeta, "beta");
    groups_.Add(kAcmeDev, "dev");
    groups_.Add(kBetaDev, "dev");
  }

  Context ctx_ = Context::Background();
  // Members are destroyed in reverse order: the client and its connection go before the server,
  // and the server before the groups_ it was given by pointer. Keep this order.
  fake::FakeGroups groups_;
  std::unique_ptr<fake::ScriptedServer> fake_;
  std::unique_ptr<platform::iamv2::Clients> iam_;
  std::shared_ptr<platform::facade::GroupsClient> client_;
  std::istringstream in_;
  std::ostringstream err_;
};

TEST_F(GroupPickerTest, ResolvesAnIdentifierAPathAndAUniqueNameWithoutAsking) {
  addAcmeAndBeta();
  auto p = picker();
  struct Case {
    std::string value, id;
  };
  // "dev" alone would match two folders; the leading organization in "acme/dev" and "beta/dev"
  // settles which one is meant.
  for (const Case& c : {Case{"acme", kAcme}, Case{kBetaDev, kBetaDev}, Case{"acme/dev", kAcmeDev},
                        Case{"beta/dev", kBetaDev}}) {
    auto got = p->ValidateOrSelect(ctx_, "Which one?", c.value);
    ASSERT_TRUE(got.ok()) << c.value << ": " << got.error().Message();
    EXPECT_EQ(got->ID, c.id) << c.value;
  }
  EXPECT_EQ(err_.str(), "");
}

TEST_F(GroupPickerTest, AnAmbiguousNameWithoutATerminalFailsAfterListingTheAncestors) {
  addAcmeAndBeta();
  // The name matches kAcmeDev and kBetaDev, which makes 1 + 2 = 3 listings in all. For kAcmeDev
  // the fake's ancestor listing returns acme and the folder itself.
  auto got = picker()->ValidateOrSelect(ctx_, "Which one?", "dev");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ui::listselector::ErrNotInteractive())) << got.error().Message();
  EXPECT_EQ(got.error().Message(), "not running in an interactive terminal, please provide more input");
  // One listing by name, then one ancestor listing per match.
  EXPECT_EQ(groups_.listCalls.load(), 3);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(GroupPickerTest, OneOrganizationIsTakenWithTheAnnouncement) {
  groups_.Add(kAcme, "acme");
  groups_.Add(kAcmeDev, "dev");  // a folder: not offered in organisations-only mode
  // An empty value goes to selection instead of name lookup. With a single candidate nothing has
  // to be asked, so this succeeds although the terminal check says no.
  auto got = picker(/*orgsOnly=*/true)->ValidateOrSelect(ctx_, "Which org?", "");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->ID, kAcme);
  EXPECT_EQ(err_.str(), "One organization available, selecting acme (id: " + kAcme + ")\n\n");
}

TEST_F(GroupPickerTest, TheAnnouncementCarriesNoControlSequencesFromTheServer) {
  // The name holds a terminal title sequence ended by BEL, then a line break, none of which may
  // act on the user's terminal.
  groups_.Add(kAcme, "acme\x1b]0;owned\x07\nx");
  auto got = picker(true)->Select(ctx_, "Which org?");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(err_.str().find('\x1b'), std::string::npos) << err_.str();
  // rfind at position 0 checks only the start of the text, so the test does not fix what remains
  // of the name after "acme".
  EXPECT_EQ(err_.str().rfind("One organization available, selecting acme", 0), 0u) << err_.str();
}

TEST_F(GroupPickerTest, RefusalsCarryTheirCodesAndMessages) {
  addAcmeAndBeta();
  struct Case {
    bool orgsOnly;
    std::string value;
    zolverr::ErrorCode code;
    std::string message;
  };
  // Forty characters make a well-formed organization identifier that is not stored, so the
  // expected code is 4 (not found) and not 601 (invalid).
  const std::string unknownOrg(40, 'c');
  // Code 601 is for values that break the naming rule, 4 for well-formed ones that match nothing.
  // "acme/" and "/acme" each split into "acme" and an empty segment, hence the empty name in both
  // messages.
  for (const Case& c : std::vector<Case>{
           {false, "Acme", 601, "[601] Invalid id or name for folder \"Acme\""},
           {true, "Acme", 601, "[601] Invalid id or name for organization \"Acme\""},
           {false, "nope", 4, "[4] No folder found for \"nope\""},
           {true, unknownOrg, 4, "[4] No organization found for \"" + unknownOrg + "\""},
           {false, "acme/nope", 4, "[4] group \"acme/nope\" not found"},
           {false, "acme/", 601, "[601] invalid name for group: \"\""},
           {false, "/acme", 601, "[601] invalid name for group: \"\""},
       }) {
    auto got = picker(c.orgsOnly)->ValidateOrSelect(ctx_, "", c.value);
    ASSERT_FALSE(got.ok()) << c.value;
    EXPECT_EQ(CodeOf(got.error()), c.code) << c.value;
    // The rule's error is wrapped; the printed text starts with our message.
    EXPECT_EQ(got.error().Message().substr(0, c.message.size()), c.message) << c.value;
  }
  // The coded message wraps the validation error, and Is must still find it underneath.
  auto upper = picker()->Validate(ctx_, "Acme");
  EXPECT_TRUE(Is(upper.error(), validation::InvalidNameError()));
}

TEST_F(GroupPickerTest, AnAmbiguousPathSegmentAsksForTheUIDP) {
  groups_.Add(kAcme, "acme");
  // A second organization named acme makes the first segment of "acme/dev" ambiguous, so the
  // lookup stops there. beta is unique, so "beta/dev" reaches its second segment, where two
  // folders share the name; only that message names a parent ID.
  groups_.Add(std::string(40, 'c'), "acme");
  groups_.Add(kBeta, "beta");
  groups_.Add(kBetaDev, "dev");
  groups_.Add(kBeta + "/" + std::string(16, '3'), "dev");
  auto root = picker()->Validate(ctx_, "acme/dev");
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().Message(), "[601] multiple groups found for \"acme\", use exact UIDP instead");
  auto under = picker()->Validate(ctx_, "beta/dev");
  ASSERT_FALSE(under.ok());
  EXPECT_EQ(under.error().Message(),
            "[601] multiple groups found for \"dev\" under ID " + kBeta + ", use exact UIDP instead");
}

TEST_F(GroupPickerTest, SelectingWithoutATerminalOrWithoutGroups) {
  addAcmeAndBeta();
  // Four groups and no value need the list. Here the refusal is wrapped in a coded error, 202,
  // whereas an ambiguous name returns it bare; Is recognizes it either way.
  auto several = picker()->ValidateOrSelect(ctx_, "Which folder?", "");
  ASSERT_FALSE(several.ok());
  EXPECT_EQ(CodeOf(several.error()), zolverr::kCodeLocationSelection);
  EXPECT_TRUE(Is(several.error(), ui::listselector::ErrNotInteractive()));
  EXPECT_EQ(several.error().Message(),
            "[202] Invalid selection.: not running in an interactive terminal, please provide more input");

  // An empty list is reported as such, with 603, even though there is no terminal to show a list
  // on.
  auto none = picker()->SelectFrom({}, "Which folder?");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "[603] No folders to select from.");
}

TEST_F(GroupPickerTest, ARemoteFailureKeepsItsStatusAndLeavesThePickerUsable) {
  addAcmeAndBeta();
  auto p = picker();
  groups_.FailWith(grpc::StatusCode::PERMISSION_DENIED);
  // The three values take different routes to the server: a name lookup, a path resolved by
  // segment, and a selection that lists the groups.
  for (const std::string value : {"acme", "acme/dev", ""}) {
    auto got = p->ValidateOrSelect(ctx_, "", value);
    ASSERT_FALSE(got.ok()) << value;
    // Returned unchanged by ValidateOrSelect: a coded remote failure.
    EXPECT_EQ(CodeOf(got.error()), zolverr::kCodeRemoteCall) << value << ": " << got.error().Message();
  }
  // The same picker is used again, which shows that it does not hold on to the earlier failure.
  groups_.FailWith(grpc::StatusCode::OK);
  EXPECT_TRUE(p->Validate(ctx_, "acme").ok());
}

}  // namespace
}  // namespace zolva::interactive

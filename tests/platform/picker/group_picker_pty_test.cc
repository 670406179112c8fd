// The folder tree of the picker on a real pseudo-terminal: keys typed into
// the terminal, the picked group (or the error) reported by the child. A
// child that needs the platform starts its own fake; ctest runs each test in
// a process of its own, so nothing of gRPC is running when it forks.
#include <iostream>
#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "cmdkit/group_picker.h"
#include "platform/iamv2/clients.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/platform/picker/fake_groups.h"
#include "tests/platform/picker/fake_repos.h"
#include "cmdkit/repo_picker.h"
#include "tests/platform/picker/picker_ids.h"
#include "tests/platform/picker/pty_run.h"

namespace zolva::interactive {
namespace {

namespace facade = platform::facade;

using testing::kAcme;
using testing::kBeta;

// Two folders named dev, each listed with its organization.
std::vector<facade::Group> twoDevs() {
  facade::Group acme{kAcme, "acme", "the acme org"}, beta{kBeta, "beta"};
  facade::Group acmeDev{kAcme + "/" + std::string(16, '1'), "dev"};
  facade::Group betaDev{kBeta + "/" + std::string(16, '2'), "dev", "beta's \x1b[31mred\x1b[0m dev"};
  return {acme, acmeDev, beta, betaDev};
}

std::string pick() {
  auto picker = NewGroup(nullptr, std::cin, std::cerr, false);
  auto got = picker->SelectFrom(twoDevs(), "Found 2 matching folders with the name \"dev\", which one?");
  if (!got.ok()) return "error: " + got.error().Message();
  return got->ID;
}

TEST(GroupPickerPtyTest, PicksAFolderFromTheTree) {
  // Down past acme and its dev and beta, onto beta's dev.
  PtyRun run = runOnPty(pick, "which one?", "jjj\r");
  EXPECT_EQ(run.report, kBeta + "/" + std::string(16, '2')) << run.screen;
  EXPECT_NE(run.screen.find("[acme] the acme org"), std::string::npos) << run.screen;
  // The server's escape sequences never reach the terminal.
  EXPECT_EQ(run.screen.find("\x1b[31mred"), std::string::npos) << run.screen;
}

TEST(GroupPickerPtyTest, QuittingTheTreeIsTheCanceledFolderSelection) {
  PtyRun run = runOnPty(pick, "which one?", "q");
  EXPECT_EQ(run.report, "error: Folder selection canceled.") << run.screen;
}

// In the child: a name two folders share, resolved against the fake.
std::string validateAmbiguousName() {
  fake::FakeGroups groups;
  for (const facade::Group& g : twoDevs()) groups.Add(g.ID, g.Name, g.Description);
  auto server = fake::StartFakePlatform({&groups});
  if (!server) return "no fake";
  auto iam = platform::iamv2::NewClientsFromConnection(
      grpc::CreateChannel(server->address(), grpc::InsecureChannelCredentials()));
  std::shared_ptr<facade::GroupsClient> client = facade::NewGroupsClient(*iam);
  auto got = NewGroup(client, std::cin, std::cerr, false)->ValidateOrSelect(Context::Background(), "", "dev");
  if (!got.ok()) return "error: " + got.error().Message();
  return got->ID;
}

TEST(GroupPickerPtyTest, AnAmbiguousNameIsPickedFromTheTreeOfItsMatches) {
  PtyRun run = runOnPty(validateAmbiguousName, "which one?", "jjj\r");
  EXPECT_EQ(run.report, kBeta + "/" + std::string(16, '2')) << run.screen;
  EXPECT_NE(run.screen.find("Found 2 matching folders with the name \"dev\", which one?"), std::string::npos)
      << run.screen;
}

// The repository picker on the same terminal: the list is filtered by
// typing, then the match is picked.
std::string pickRepo() {
  auto repos = std::make_shared<fake::FakeRepos>();
  repos->repos = {{.ID = kAcme + "/" + std::string(16, '1'), .Name = "api"},
                  {.ID = kAcme + "/" + std::string(16, '2'), .Name = "web"},
                  {.ID = kAcme + "/" + std::string(16, '3'), .Name = "worker\x1b[31m"}};
  auto got = NewRepo(repos, nullptr, std::cin, std::cerr)->ValidateOrSelect(Context::Background(), "Which repo?", "",
                                                                            "", true);
  if (!got.ok()) return "error: " + got.error().Message();
  return got->Name;
}

TEST(RepoPickerPtyTest, FiltersThenPicks) {
  PtyRun run = runOnPty(pickRepo, "Which repo?", "/web\r\r");
  EXPECT_EQ(run.report, "web") << run.screen;
  EXPECT_NE(run.screen.find("[api] (id: " + kAcme + "/" + std::string(16, '1') + ")"), std::string::npos)
      << run.screen;
  EXPECT_EQ(run.screen.find("\x1b[31m"), std::string::npos);
}

TEST(RepoPickerPtyTest, QuittingIsTheCanceledRepoSelectionInsideAnInvalidSelection) {
  PtyRun run = runOnPty(pickRepo, "Which repo?", "q");
  EXPECT_EQ(run.report, "error: [600] invalid selection: Repo instance selection canceled.") << run.screen;
}

}  // namespace
}  // namespace zolva::interactive

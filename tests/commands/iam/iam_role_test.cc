// The word wrap of table cells and the resource/action split of capability
// names.
#include "commands/iam/iam_role.h"

#include <gtest/gtest.h>

namespace zolva::commands::iam {
namespace {

TEST(RoleText, WrapLaysWordsGreedilyAndPadsEveryLineButTheLast) {
  struct Case {
    std::string text;
    int width;
    std::string want;
  } cases[] = {
      {std::string(39, 'x'), 40, std::string(39, 'x')},
      {"aaaa bbbb cccc", 0, "aaaa bbbb cccc"},
      // The joining space is not counted, so a line may hold one byte more.
      {"aaaa bbbb cccc", 8, "aaaa bbbb\ncccc"},
      {"aaaa bbbb cccc", 7, "aaaa   \nbbbb   \ncccc"},
      {"a\nb averyveryverylongword c", 5, "a b  \naveryveryverylongword\nc"},
      // 41 bytes at 40: wrapped, so its line break reads as a space.
      {std::string(20, 'x') + "\n" + std::string(20, 'y'), 40, std::string(20, 'x') + " " + std::string(20, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap(c.text, c.width), c.want) << c.text << " @" << c.width;
}

TEST(RoleText, CapabilityNamesSplitAtTheirLastDot) {
  std::vector<std::string> names{"repo.internal.admin", "groups.list", "internal", "groups.create"};
  auto byResource = capabilitiesByResource(names);
  EXPECT_EQ(byResource, (std::map<std::string, std::vector<std::string>>{
                            {"groups", {"list", "create"}}, {"internal", {""}}, {"repo.internal", {"admin"}}}));
  ActionsAndResources sets = GetActionsAndResources(names);
  EXPECT_EQ(sets.resources, (std::set<std::string>{"groups", "internal", "repo.internal"}));
  EXPECT_EQ(sets.actions, (std::set<std::string>{"admin", "create", "list"}));
}

}  // namespace
}  // namespace zolva::commands::iam

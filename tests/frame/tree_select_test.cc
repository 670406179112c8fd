#include "frame/tree_select.h"

#include <gtest/gtest.h>

namespace zolva::interactive {
namespace {

TEST(TreeItemsTest, LinesPairWithNodesAndAncestorsAreContext) {
  auto tree = pathtree::New();
  ASSERT_TRUE(tree->Add("org1/f1", "dev", "Development").ok());
  ASSERT_TRUE(tree->Add("org2", "acme", "").ok());
  ASSERT_TRUE(tree->Add("org2/f2", "dev", "").ok());
  std::vector<ui::listselector::Item> items = TreeItems(*tree);
  ASSERT_EQ(items.size(), 4u);
  // Sorted by value: the org without a value ("") comes first.
  EXPECT_EQ(items[0].Display, "org1");
  EXPECT_FALSE(items[0].Selectable);
  EXPECT_EQ(items[1].Display, "└ [dev] Development");
  EXPECT_TRUE(items[1].Selectable);
  EXPECT_EQ(items[1].Identity, "org1/f1");
  EXPECT_EQ(items[1].Value, "dev");
  EXPECT_EQ(items[2].Display, "[acme]");
  EXPECT_EQ(items[3].Identity, "org2/f2");
}

}  // namespace
}  // namespace zolva::interactive

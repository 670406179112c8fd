#include "primitives/pathtree/pathtree.h"

#include <gtest/gtest.h>

namespace zolva::pathtree {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

TEST(PathTreeTest, PrintsTheGroupTreeByteForByte) {
  auto t = New();
  ASSERT_TRUE(t->Add("alpha", "alpha", "Main org").ok());
  ASSERT_TRUE(t->Add("alpha/gamma", "gamma", "").ok());
  ASSERT_TRUE(t->Add("alpha/beta", "beta", "").ok());
  ASSERT_TRUE(t->Add("alpha/beta/delta", "delta", "").ok());
  EXPECT_EQ(t->String().str(),
            "[alpha] Main org\n"
            "├ [beta]\n"
            "│ └ [delta]\n"
            "└ [gamma]\n");
}

TEST(PathTreeTest, FlattenPairsWithPrintedLines) {
  auto t = New();
  // Same value and label twice: a tie the rule leaves open.
  ASSERT_TRUE(t->Add("o/x", "same", "l").ok());
  ASSERT_TRUE(t->Add("o/a", "same", "l").ok());
  ASSERT_TRUE(t->Add("o/m/n", "n", "").ok());
  ASSERT_TRUE(t->Add("p", "", "").ok());
  for (int mode : {2, 3, 5, 6, 10, 15, 30}) {
    t->Mode = mode;
    std::vector<std::string> printed = lines(t->String().str());
    std::vector<Node> flat = t->Flatten();
    ASSERT_EQ(printed.size(), flat.size()) << mode;
    for (size_t i = 0; i < flat.size(); ++i) {
      EXPECT_NE(printed[i].find(FormatNodeInfo(flat[i], mode).str()), std::string::npos) << mode << " " << i;
    }
  }
}

TEST(PathTreeTest, AncestorsAreCreatedAndValuesSetOnce) {
  auto t = New();
  ASSERT_TRUE(t->Add("a/b", "B", "lab").ok());
  EXPECT_EQ(t->String().str(), "a\n└ [B] lab\n");
  EXPECT_TRUE(t->Add("a", "A", "").ok());
  Status again = t->Add("a/b", "B2", "x");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "value \"B2\" already exists at key \"a/b\"");
  EXPECT_EQ(t->Flatten()[1].Value, "B");

  // An empty value leaves the node open for a later Add.
  ASSERT_TRUE(t->Add("c", "", "").ok());
  EXPECT_TRUE(t->Add("c", "C", "").ok());
}

TEST(PathTreeTest, KeysIgnoreStraySeparators) {
  auto t = New();
  ASSERT_TRUE(t->Add("//a//b/", "v", "").ok());
  EXPECT_TRUE(t->Contains("a/b"));
  EXPECT_FALSE(t->Add("a/b", "w", "").ok());
  EXPECT_EQ(t->Flatten()[1].Key, "a/b");
  EXPECT_TRUE(t->Contains(""));
  EXPECT_TRUE(t->Contains("///"));
  EXPECT_FALSE(t->Contains("a/zz"));
  EXPECT_FALSE(t->Contains("a/zz"));  // looking did not create it
  EXPECT_EQ(t->Flatten().size(), 2u);
}

TEST(PathTreeTest, Failures) {
  auto t = New();
  EXPECT_EQ(t->Add("/", "v", "").error().Message(), "key path cannot be empty or only /");
  EXPECT_EQ(t->Update("", "v", "").error().Message(), "key path cannot be empty or only /");
  EXPECT_EQ(t->Update("no/such", "v", "").error().Message(),
            "key \"no/such\" does not exist in the tree");
  EXPECT_FALSE(t->Contains("no"));
}

TEST(PathTreeTest, LineFeedsInAddAndUpdate) {
  auto t = New();
  ASSERT_TRUE(t->Add("k", "two\nlines", "la\nbel").ok());
  EXPECT_EQ(t->Flatten()[0].Value, "two lines");
  EXPECT_EQ(t->Flatten()[0].Label.str(), "label");
  // An update is one line too: a line break would print a line no node pairs with.
  ASSERT_TRUE(t->Update("k", "x\ny", "p\nq").ok());
  EXPECT_EQ(t->Flatten()[0].Value, "x y");
  EXPECT_EQ(t->Flatten()[0].Label.str(), "pq");
}

TEST(PathTreeTest, PrefixModesAndSegments) {
  auto t = New();
  ASSERT_TRUE(t->Add("org/team", "v", "").ok());
  t->SetPrefix(" ");
  EXPECT_EQ(t->String().str(), " org\n └ [v]\n");
  t->SetPrefix("");
  t->Mode = 3;
  EXPECT_EQ(t->String().str(), "org\n└ [v]\n");
  t->Mode = 2;
  EXPECT_EQ(t->String().str(), "org\n└ team\n");
  t->Mode = 30;
  EXPECT_EQ(t->String().str(), "org\n└ team [v]\n");
  t->Mode = 7;  // shows nothing: printed as by key
  EXPECT_EQ(t->String().str(), "org\n└ team\n");

  auto dots = NewWithSeparator(".");
  ASSERT_TRUE(dots->Add("a.b/c", "", "").ok());
  dots->Mode = 2;
  EXPECT_EQ(dots->String().str(), "a\n└ c\n");
}

TEST(PathTreeTest, SiblingOrder) {
  auto t = New();
  ASSERT_TRUE(t->Add("z", "a-value", "").ok());
  ASSERT_TRUE(t->Add("a", "b-value", "").ok());
  t->Mode = 3;
  EXPECT_EQ(t->String().str(), "[a-value]\n[b-value]\n");
  t->Mode = 2;
  EXPECT_EQ(t->String().str(), "a\nz\n");
  t->Mode = 7;  // Flatten orders by the full rule, that is by key
  EXPECT_EQ(t->Flatten()[0].Key, "a");
}

// The printed tree is fit for a terminal whatever ids, names and labels it
// was given: an ancestor with no entry of its own prints its key segment,
// which is cleaned like every value and label (a line break in one cannot
// forge a line of the tree); the key itself stays as given.
TEST(PathTreeTest, HostileKeysValuesAndLabelsPrintCleaned) {
  const std::string hostile = "\x1b]52;c;cHduZWQ=\x07\x1b[2J\x1b]0;T\x07\xe2\x80\xae\xc2\x9b\x7f";
  auto t = New();
  const std::string folder = "A40/x" + hostile + "\nfake line/1111";
  ASSERT_TRUE(t->Add(folder, "name" + hostile, "label\n" + hostile).ok());
  ASSERT_TRUE(t->Update(folder, "name\r" + hostile, "label" + hostile).ok());
  t->SetPrefix(hostile);
  for (int mode : {2, 3, 5, 15, 30}) {
    t->Mode = mode;
    EXPECT_EQ(t->String().str().find_first_of("\x1b\x07\r\x7f"), std::string::npos) << mode << t->String().str();
    EXPECT_EQ(t->String().str().find("\xe2\x80\xae"), std::string::npos) << mode;
    EXPECT_EQ(t->String().str().find("\xc2\x9b"), std::string::npos) << mode;
  }
  ASSERT_TRUE(t->Add("A40/y", "y", style::Trusted("\x1b[1mown\x1b[0m")).ok());
  t->SetPrefix(" ");
  t->Mode = 2;
  EXPECT_EQ(t->String().str(),
            " A40\n"
            " ├ x fake line\n"
            " │ └ 1111\n"
            " └ y\n");
  t->Mode = kModeDefault;
  EXPECT_NE(t->String().str().find("[name] label\n"), std::string::npos) << t->String().str();
  // The program's own styling in a label stays; the key is what was given.
  EXPECT_NE(t->String().str().find("[y] \x1b[1mown\x1b[0m"), std::string::npos) << t->String().str();
  EXPECT_EQ(t->Flatten()[2].Key, folder);
}

TEST(PathTreeTest, SplitKeyWithoutSeparatorTakesRunes) {
  EXPECT_EQ(SplitKey("aé\xff", ""), (std::vector<std::string>{"a", "é", "\xff"}));
}

}  // namespace
}  // namespace zolva::pathtree

// Alias targets and the document-by-document read of the YAML tree.
#include <gtest/gtest.h>

#include "base/yaml.h"

namespace zolva::yaml {
namespace {

TEST(YAMLAliases, TargetsFollowDocumentOrderAndRedefinitions) {
  auto docs = ParseStream("a: &x 1\nb: *x\nc: &x 2\nd: *x\ne: *missing\n---\nf: *x\n");
  ASSERT_TRUE(docs.ok()) << docs.error().Message();
  // A mapping's Content alternates keys and values, so odd indexes hold values: 3 is b's alias, 7
  // is d's and 9 is e's.
  const Node& m = (*docs)[0].Content[0];
  ASSERT_NE(m.Content[3].Target, nullptr);
  EXPECT_EQ(m.Content[3].Target->Value, "1");
  EXPECT_EQ(m.Content[7].Target->Value, "2") << "a redefined anchor names the newer node";
  // An alias without an anchor leaves Target null; the parse itself still succeeds.
  EXPECT_EQ(m.Content[9].Target, nullptr);
  EXPECT_EQ((*docs)[1].Content[0].Content[1].Target, nullptr) << "anchors do not cross documents";
}

TEST(YAMLAliases, ABrokenLaterDocumentKeepsTheFirst) {
  StreamRead read = ReadDocuments("a: 1\n---\n[\n");
  // The unclosed bracket is in the second document, so the finished first one comes back beside
  // the error.
  ASSERT_EQ(read.Documents.size(), 1u);
  EXPECT_EQ(read.Documents[0].Content[0].Content[0].Value, "a");
  EXPECT_TRUE(read.Err);
}

}  // namespace
}  // namespace zolva::yaml

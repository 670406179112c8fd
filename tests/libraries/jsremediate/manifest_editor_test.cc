// The package.json editor: only inserted or replaced bytes differ, in every
// layout a user writes; a path set twice to different values conflicts.
#include "libraries/jsremediate/manifest_editor.h"

#include <gtest/gtest.h>

#include "libraries/jsremediate/errors.h"

namespace zolva::jsremediate {
namespace {

// Applies the sets in order to one editor and returns the resulting text. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value; a failed bytes() gives an
// empty string.
std::string edit(const std::string& in, const std::vector<std::pair<std::vector<std::string>, std::string>>& sets) {
  jsonEditor editor(in);
  for (const auto& [path, value] : sets) {
    Status st = editor.set(path, value);
    EXPECT_TRUE(st.ok()) << st.error().Message();
  }
  auto out = editor.bytes();
  EXPECT_TRUE(out.ok()) << out.error().Message();
  return out.ok() ? *out : "";
}

TEST(ManifestEditor, KeepsEveryLayoutAndChangesOnlyEditedBytes) {
  // The first set replaces a value that is present in every layout. The other two insert members,
  // creating overrides where it is missing, and they must appear in the order given here.
  const std::vector<std::pair<std::vector<std::string>, std::string>> sets = {
      {{"dependencies", "lodash"}, "4.17.20-zvr.2"},
      {{"overrides", "lodash@4.17.20"}, "4.17.20-zvr.2"},
      {{"overrides", "lodash@4.17.20-zvr.1"}, "4.17.20-zvr.2"},
  };
  // The layouts also differ in their overrides section: missing, empty, or already holding a
  // member. What follows the last brace (a newline, blanks or nothing) has to survive as well.
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"two spaces",
       "{\n  \"name\": \"app\",\n  \"files\": [\"a\", \"b\"],\n  \"dependencies\": {\n    \"lodash\": \"^4.17.0\"\n  }\n}\n",
       "{\n  \"name\": \"app\",\n  \"files\": [\"a\", \"b\"],\n  \"dependencies\": {\n    \"lodash\": \"4.17.20-zvr.2\"\n  },\n"
       "  \"overrides\": {\n    \"lodash@4.17.20\": \"4.17.20-zvr.2\",\n    \"lodash@4.17.20-zvr.1\": \"4.17.20-zvr.2\"\n  }\n}\n"},
      {"four spaces",
       "{\n    \"dependencies\": {\n        \"lodash\": \"^4.17.0\"\n    }\n}",
       "{\n    \"dependencies\": {\n        \"lodash\": \"4.17.20-zvr.2\"\n    },\n    \"overrides\": {\n"
       "        \"lodash@4.17.20\": \"4.17.20-zvr.2\",\n        \"lodash@4.17.20-zvr.1\": \"4.17.20-zvr.2\"\n    }\n}"},
      {"tabs",
       "{\n\t\"dependencies\": {\n\t\t\"lodash\": \"^4.17.0\"\n\t},\n\t\"overrides\": {}\n}\n",
       "{\n\t\"dependencies\": {\n\t\t\"lodash\": \"4.17.20-zvr.2\"\n\t},\n\t\"overrides\": {\n"
       "\t\t\"lodash@4.17.20\": \"4.17.20-zvr.2\",\n\t\t\"lodash@4.17.20-zvr.1\": \"4.17.20-zvr.2\"\n\t}\n}\n"},
      {"crlf",
       "{\r\n  \"dependencies\": {\r\n    \"lodash\": \"^4.17.0\"\r\n  },\r\n  \"overrides\": {\r\n    \"a\": \"1\"\r\n  }\r\n}\r\n",
       "{\r\n  \"dependencies\": {\r\n    \"lodash\": \"4.17.20-zvr.2\"\r\n  },\r\n  \"overrides\": {\r\n    \"a\": \"1\",\r\n"
       "    \"lodash@4.17.20\": \"4.17.20-zvr.2\",\r\n    \"lodash@4.17.20-zvr.1\": \"4.17.20-zvr.2\"\r\n  }\r\n}\r\n"},
      {"one line",
       "{\"name\":\"app\", \"dependencies\": {\"lodash\": \"^4.17.0\"}}  \n",
       "{\"name\":\"app\", \"dependencies\": {\"lodash\": \"4.17.20-zvr.2\"},\"overrides\":{\"lodash@4.17.20\":\"4.17.20-zvr.2\","
       "\"lodash@4.17.20-zvr.1\":\"4.17.20-zvr.2\"}}  \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(edit(c.in, sets), c.want) << c.name;
}

TEST(ManifestEditor, NestedSectionsAndObjectsKeptOnOneLine) {
  // Two objects are missing on this path. Each is created one level deeper, with the two-space
  // step taken from the file, and a comma is added after name.
  EXPECT_EQ(edit("{\n  \"name\": \"app\"\n}\n", {{{"pnpm", "overrides", "a@1.0.0"}, "1.0.0-zvr.1"}}),
            "{\n  \"name\": \"app\",\n  \"pnpm\": {\n    \"overrides\": {\n      \"a@1.0.0\": \"1.0.0-zvr.1\"\n    }\n  }\n}\n");
  // The file spans several lines but this object does not, so the new member follows on the same
  // line after a comma and a blank.
  EXPECT_EQ(edit("{\n  \"overrides\": {\"a\": \"1\"}\n}\n", {{{"overrides", "b@1.0.0"}, "1.0.0-zvr.1"}}),
            "{\n  \"overrides\": {\"a\": \"1\", \"b@1.0.0\": \"1.0.0-zvr.1\"}\n}\n");
  // A member made only of digits is a member, not an array index.
  EXPECT_EQ(edit("{\"123\": \"x\"}", {{{"123"}, "y"}}), "{\"123\": \"y\"}");
}

TEST(ManifestEditor, EditsThatReproduceTheFileGiveItBackUnchanged) {
  // Uneven blanks and the number 1e3 would not survive parsing and printing the JSON again, so
  // equality here shows that the original bytes are kept.
  const std::string in = "{\n  \"dependencies\": { \"lodash\" : \"4.17.20-zvr.2\" } ,\n  \"x\": 1e3\n}";
  EXPECT_EQ(edit(in, {{{"dependencies", "lodash"}, "4.17.20-zvr.2"}}), in);
  EXPECT_EQ(edit(in, {}), in);
}

TEST(ManifestEditor, ConflictingTargetsForOnePath) {
  jsonEditor editor("{}");
  ASSERT_TRUE(editor.set({"overrides", "lodash@4.17.20"}, "4.17.20-zvr.1").ok());
  // Repeating a path with the same value is accepted; only a different value is a conflict.
  ASSERT_TRUE(editor.set({"overrides", "lodash@4.17.20"}, "4.17.20-zvr.1").ok());
  Status st = editor.set({"overrides", "lodash@4.17.20"}, "4.17.20-zvr.2");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), errRuleConflict()));
  EXPECT_EQ(st.error().Message(),
            "javascript remediation conflicts with an existing manifest rule: overrides.lodash\\@4\\.17\\.20 has targets "
            "4.17.20-zvr.1 and 4.17.20-zvr.2");
  // The refused set leaves the editor usable and the first value in place. The written key is the
  // plain name, while the error message shows the escaped path.
  EXPECT_EQ(*editor.bytes(), "{\"overrides\":{\"lodash@4.17.20\":\"4.17.20-zvr.1\"}}");
}

TEST(ManifestEditor, EscapesPathSegments) {
  // Dots join the segments of a path, as in overrides.lodash, so a dot inside a name needs a
  // backslash to stay part of that name.
  EXPECT_EQ(escapeJSONPathSegment("lodash@4.17.20"), "lodash\\@4\\.17\\.20");
  EXPECT_EQ(escapeJSONPathSegment("a\\b|#*?"), "a\\\\b\\|\\#\\*\\?");
  // The colon marks a segment of digits as a member name, the case the "123" edit above relies on.
  EXPECT_EQ(escapeJSONPathSegment("123"), ":123");
}

}  // namespace
}  // namespace zolva::jsremediate

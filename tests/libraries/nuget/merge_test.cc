// The merge changes only the bytes of our entries: every written document
// is what a user would expect line by line and stays well-formed XML.
#include "libraries/nuget/merge.h"

#include <gtest/gtest.h>

#include "xmllint.h"

namespace zolva::nuget {
namespace {

// A config with both sections cleared and no packageSourceCredentials section, so Merge has to add
// a source to an existing section and also create a whole new one.
constexpr char kTemplate[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n  <packageSources>\n    <clear />\n  "
    "</packageSources>\n  <disabledPackageSources>\n    <clear />\n  </disabledPackageSources>\n</configuration>\n";

// The credentials as they are expected when the input has no line breaks to copy: everything on
// one line, without indentation.
const char kCred[] =
    "<zolvane><add key=\"Username\" value=\"U\" /><add key=\"ClearTextPassword\" value=\"W\" /></zolvane>";

// Merges with the fixed source value "F" and returns the document text. A refused merge is
// recorded as a failure and yields "", so the caller's comparison fails as well and the remaining
// cases still run. ASSERT macros cannot be used here, because they return without a value.
std::string merged(std::string_view doc, const std::string& user = "U", const std::string& password = "W") {
  auto m = Merge(doc, "F", user, password);
  EXPECT_TRUE(m.ok()) << m.error().Message();
  if (!m.ok()) return "";
  // The check is skipped where xmllint is not installed, so the exact texts in the tests have to
  // carry the expectations alone. Inside this namespace, testing means zolva::nuget::testing;
  // GoogleTest's own names would need a leading ::.
  if (testing::HaveXmllint()) {
    EXPECT_TRUE(testing::XmllintAccepts(m->doc)) << m->doc;
  }
  return m->doc;
}

TEST(NugetMerge, TheTemplateBecomesTheSixteenLineConfig) {
  // sizeof counts the terminating NUL, hence the minus one. A change to the template has to update
  // this number.
  EXPECT_EQ(sizeof kTemplate - 1, 194u);
  // The new source has to come after <clear />, since NuGet drops the sources defined before that
  // element. The credentials section did not exist, so it goes in front of </configuration>, with
  // its levels indented by 2, 4 and 6 spaces.
  EXPECT_EQ(merged(kTemplate),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<configuration>\n"
            "  <packageSources>\n"
            "    <clear />\n"
            "    <add key=\"zolvane\" value=\"F\" />\n"
            "  </packageSources>\n"
            "  <disabledPackageSources>\n"
            "    <clear />\n"
            "  </disabledPackageSources>\n"
            "  <packageSourceCredentials>\n"
            "    <zolvane>\n"
            "      <add key=\"Username\" value=\"U\" />\n"
            "      <add key=\"ClearTextPassword\" value=\"W\" />\n"
            "    </zolvane>\n"
            "  </packageSourceCredentials>\n"
            "</configuration>\n");
}

// Inserted text copies the layout around it. A document without line breaks gets none, a CRLF
// document gets CRLF in the new lines too, and a section indented by one tab gets its entry at a
// tab plus two spaces and the nested credentials at a tab plus four. Entries under our key are
// replaced where they stand, and text beside them, such as a trailing comment, is kept.
TEST(NugetMerge, OtherBytesStayAndOurEntriesTakeTheirPlace) {
  // When our key occurs more than once, one entry survives: the first is rewritten and a later one
  // is removed with its line. If the key stands only in a later section, the entry moves to the
  // first section of that name, and the later section stays behind empty. <Add> in the input shows
  // that the element name is matched without regard to case.
  struct Case {
    const char* name;
    // These are std::string and not const char*, because some expected texts are joined with kCred
    // at run time.
    std::string in, want;
  } cases[] = {
      {"self-closed sources on one line", "<configuration><packageSources/></configuration>",
       std::string("<configuration><packageSources><add key=\"zolvane\" value=\"F\" /></packageSources>"
                   "<packageSourceCredentials>") +
           kCred + "</packageSourceCredentials></configuration>"},
      {"self-closed configuration", "<configuration />",
       std::string("<configuration><packageSources><add key=\"zolvane\" value=\"F\" /></packageSources>"
                   "<packageSourceCredentials>") +
           kCred + "</packageSourceCredentials></configuration>"},
      {"a second self-closed sources section is expanded",
       "<configuration>\n  <packageSources>\n  </packageSources>\n  <packageSources />\n  "
       "<packageSourceCredentials>\n  </packageSourceCredentials>\n</configuration>\n",
       "<configuration>\n  <packageSources>\n    <add key=\"zolvane\" value=\"F\" />\n  </packageSources>\n  "
       "<packageSources></packageSources>\n  <packageSourceCredentials>\n    <zolvane>\n      <add "
       "key=\"Username\" value=\"U\" />\n      <add key=\"ClearTextPassword\" value=\"W\" />\n    </zolvane>\n  "
       "</packageSourceCredentials>\n</configuration>\n"},
      {"crlf in every inserted line",
       "<configuration>\r\n  <packageSources>\r\n    <add key=\"a\" value=\"b\" />\r\n  "
       "</packageSources>\r\n</configuration>\r\n",
       "<configuration>\r\n  <packageSources>\r\n    <add key=\"a\" value=\"b\" />\r\n    <add key=\"zolvane\" "
       "value=\"F\" />\r\n  </packageSources>\r\n  <packageSourceCredentials>\r\n    <zolvane>\r\n      <add "
       "key=\"Username\" value=\"U\" />\r\n      <add key=\"ClearTextPassword\" value=\"W\" />\r\n    "
       "</zolvane>\r\n  </packageSourceCredentials>\r\n</configuration>\r\n"},
      {"tabs", "<configuration>\n\t<packageSources>\n\t</packageSources>\n\t<packageSourceCredentials>\n\t</packageSourceCredentials>\n</configuration>",
       "<configuration>\n\t<packageSources>\n\t  <add key=\"zolvane\" value=\"F\" />\n\t</packageSources>\n\t"
       "<packageSourceCredentials>\n\t  <zolvane>\n\t    <add key=\"Username\" value=\"U\" />\n\t    <add "
       "key=\"ClearTextPassword\" value=\"W\" />\n\t  </zolvane>\n\t</packageSourceCredentials>\n</configuration>"},
      {"old entry replaced in place, a second one goes with its line",
       "<configuration>\n  <packageSources>\n    <add key='a' value='1'/>\n    <Add key=\"zolvane\" value=\"old\"/> "
       "<!-- mine -->\n    <add key=\"b\" value=\"2\"/>\n    <add key=\"zolvane\" value=\"older\"></add>\n  "
       "</packageSources>\n  <packageSourceCredentials>\n    <zolvane>\n      <add key=\"Username\" value=\"x\"/>\n"
       "    </zolvane>\n  </packageSourceCredentials>\n</configuration>\n",
       "<configuration>\n  <packageSources>\n    <add key='a' value='1'/>\n    <add key=\"zolvane\" value=\"F\" /> "
       "<!-- mine -->\n    <add key=\"b\" value=\"2\"/>\n  </packageSources>\n  <packageSourceCredentials>\n    "
       "<zolvane>\n      <add key=\"Username\" value=\"U\" />\n      <add key=\"ClearTextPassword\" value=\"W\" />\n"
       "    </zolvane>\n  </packageSourceCredentials>\n</configuration>\n"},
      {"entries only in later sections move to the first",
       "<configuration>\n  <packageSources>\n  </packageSources>\n  <packageSourceCredentials>\n  "
       "</packageSourceCredentials>\n  <packageSources>\n    <add key=\"zolvane\" value=\"x\" />\n  "
       "</packageSources>\n  <packageSourceCredentials>\n    <zolvane><add key=\"Username\" value=\"x\" "
       "/></zolvane>\n  </packageSourceCredentials>\n</configuration>\n",
       "<configuration>\n  <packageSources>\n    <add key=\"zolvane\" value=\"F\" />\n  </packageSources>\n  "
       "<packageSourceCredentials>\n    <zolvane>\n      <add key=\"Username\" value=\"U\" />\n      <add "
       "key=\"ClearTextPassword\" value=\"W\" />\n    </zolvane>\n  </packageSourceCredentials>\n  "
       "<packageSources>\n  </packageSources>\n  <packageSourceCredentials>\n  </packageSourceCredentials>\n"
       "</configuration>\n"},
  };
  // The case name is printed on a mismatch, since the two documents alone do not say which rule
  // broke.
  for (const Case& c : cases) EXPECT_EQ(merged(c.in), c.want) << c.name;
}

// What .NET's own writer and Windows editors write: a byte-order mark and a
// declaration in front. The merge keeps the mark and edits as without it.
TEST(NugetMerge, AByteOrderMarkInFrontIsKept) {
  // U+FEFF encoded as UTF-8, which takes three bytes.
  const std::string bom = "\xEF\xBB\xBF";
  // The elements are spelled out as std::string, because a braced list in a range-for needs one
  // common type. The three documents cover LF, CRLF and a self-closed root without a declaration.
  for (const std::string& doc :
       {std::string(kTemplate), std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  "
                                            "<packageSources>\r\n  </packageSources>\r\n</configuration>\r\n"),
        std::string("<configuration />")}) {
    SCOPED_TRACE(doc);
    // The expected text comes from a second merge without the mark, so this tests the relation
    // between the two results; the exact texts are pinned in the tests above.
    EXPECT_EQ(merged(bom + doc), bom + merged(doc));
  }
  // A mark anywhere else is text outside the root, as XML has it.
  auto late = Merge("<?xml version=\"1.0\"?>" + bom + "<configuration/>", "F", "U", "W");
  // This has to be an ASSERT, because the next line reads the error, which exists only when the
  // merge was refused.
  ASSERT_FALSE(late.ok());
  EXPECT_NE(late.error().Message().find("text outside the root element"), std::string::npos) << late.error().Message();
  // Just one leading mark is accepted; a second one directly behind it is refused like any other
  // text before the root.
  EXPECT_FALSE(Merge(bom + bom + "<configuration/>", "F", "U", "W").ok());
}

// Quotes, ampersands and angle brackets would end the value or start markup. Tab, line feed and
// carriage return are written as character references, because an XML parser turns the literal
// characters in an attribute into spaces and the password would be read back changed.
TEST(NugetMerge, CredentialsAreEscapedAsAttributeValues) {
  std::string doc = merged("<configuration/>", "a\"b&c", "<'\t\n\r>\x01\xff");
  EXPECT_NE(doc.find("value=\"a&#34;b&amp;c\""), std::string::npos) << doc;
  // The last two input bytes cannot be written in any escaped form: 0x01 is not a character of XML
  // 1.0, and 0xFF is not valid UTF-8. Each becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_NE(doc.find("value=\"&lt;&#39;&#x9;&#xA;&#xD;&gt;\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos) << doc;
}

// Updated is true when the document already had an entry under our key, and false when the entry
// is new, as with the template. Kept names the sections the merge left alone, in document order,
// so packageSources is not among them.
TEST(NugetMerge, TheReportTellsAnUpdateAndTheKeptSections) {
  auto m = Merge(
      "<configuration><config/><packageSources><add key=\"zolvane\" value=\"o\"/></packageSources>"
      "<disabledPackageSources/><packageSourceMapping/></configuration>",
      "F", "U", "W");
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_TRUE(m->report.Updated);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // separate macro arguments.
  EXPECT_EQ(m->report.Kept, (std::vector<std::string>{"config", "disabledPackageSources", "packageSourceMapping"}));
  auto fresh = Merge(kTemplate, "F", "U", "W");
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->report.Updated);
}

// Refusal comes in two kinds: text the parser rejects, and well-formed text with the wrong root.
// An empty document belongs to the second kind and is reported as having no <configuration>. A
// declared encoding of ISO-8859-1 is refused even when the bytes are plain ASCII, and an entity
// reference is refused even when the DOCTYPE declares it.
TEST(NugetMerge, DocumentsItCannotEditSafelyAreRefused) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<configuration/><configuration/>", "existing nuget.config has 2 root elements; NuGet requires one"},
      {"<settings/>", "existing nuget.config has no <configuration> element"},
      {"<configuration><packageSources></configuration>", "parsing existing nuget.config: "},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><configuration/>", "parsing existing nuget.config: "},
      {"<configuration a=\"&custom;\"/>", "parsing existing nuget.config: "},
      {"<!DOCTYPE c [<!ENTITY e \"x\">]><configuration a=\"&e;\"/>", "parsing existing nuget.config: "},
      {"<configuration>\xff</configuration>", "parsing existing nuget.config: "},
      {"", "existing nuget.config has no <configuration> element"},
  };
  for (const Case& c : cases) {
    auto m = Merge(c.in, "F", "U", "W");
    ASSERT_FALSE(m.ok()) << c.in;
    // rfind with position 0 tests for a prefix. The parser's own detail after "parsing existing
    // nuget.config: " is therefore free to change.
    EXPECT_EQ(m.error().Message().rfind(c.want, 0), 0u) << c.in << ": " << m.error().Message();
  }
}

}  // namespace
}  // namespace zolva::nuget

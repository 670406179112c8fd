// Block and allow entries as typed on the command line, the purl checks,
// and how an update merges them into the stored lists.
#include "commands/libraries/policy_purl.h"

#include <gtest/gtest.h>

namespace zolva::commands::libraries {
namespace {

// Follows policy entries from the typed text to the merged list. The parsers turn key=value text
// into block or allow entries, or into an error that names the flag; the merge functions then take
// the stored list, the additions, the removals and a switch that clears what is stored. Purls keep
// their typed spelling throughout, and only comparisons use the canonical form. A Refusal holds a
// fragment of the expected message, so a row may leave out the parts it does not care about.
struct Refusal {
  const char* flag;  // "block" or "allow"
  const char* text;
  const char* message;
};

TEST(PolicyPurlTest, EntryRefusals) {
  // Errors about the entry as a whole quote all of it, while errors about the purl quote only the
  // purl. Quotes do not protect a comma: a justification of "vetted, internally" is split, and its
  // second half fails as a pair without a key.
  const Refusal cases[] = {
      {"block", "pkg:npm/x", "invalid --block \"pkg:npm/x\": \"pkg:npm/x\" is not a key=value pair"},
      {"block", "purl=pkg:npm/x,=y", "invalid --block \"purl=pkg:npm/x,=y\": \"=y\" has an empty key"},
      {"block", "purl=pkg:npm/x,version=1", "invalid --block \"purl=pkg:npm/x,version=1\": unknown key \"version\""},
      {"block", "purl=", "invalid --block \"purl=\": purl is required"},
      {"block", "purl=pkg:npm/left-pad@*",
       "invalid --block \"pkg:npm/left-pad@*\": matching is literal and a PURL is not a glob, so \"*\" matches "
       "nothing. Omit the version to block every version of a package (e.g. pkg:pypi/requests); no single entry "
       "can name a whole ecosystem"},
      {"block", "purl=pkg:maven/g/a?type=jar",
       "invalid --block \"pkg:maven/g/a?type=jar\": matching reads type, namespace, name and version only, so "
       "qualifiers (type) are ignored and this would block every variant of the package. Drop them (e.g. "
       "pkg:maven/g/a) if that is what you mean"},
      // The keys as written, lowered: the user finds them in their own order.
      {"block", "purl=pkg:maven/g/a@1?type=jar&Classifier=sources",
       "so qualifiers (type, classifier) are ignored and this would block every variant of the package. Drop them "
       "(e.g. pkg:maven/g/a@1)"},
      {"block", "purl=pkg:npm/x#lib",
       "invalid --block \"pkg:npm/x#lib\": matching reads type, namespace, name and version only, so the subpath "
       "is ignored and this would block the whole package. Drop it (e.g. pkg:npm/x) if that is what you mean"},
      {"block", "purl=npm/x", "invalid --block \"npm/x\": must be a valid PURL, e.g. pkg:npm/left-pad@1.3.0: "},
      {"allow", "purl=pkg:pypi/requests",
       "invalid --allow \"purl=pkg:pypi/requests\": allow entry has no effect; it must relax the cooldown gate, "
       "the malware gate, or both"},
      {"allow", "purl=pkg:pypi/requests,override-malware=true",
       "invalid --allow \"purl=pkg:pypi/requests,override-malware=true\": a justification is required to relax "
       "the malware gate"},
      {"allow", "purl=pkg:pypi/r,override-malware=true,justification=\"vetted, internally\"",
       "is not a key=value pair"},
      {"allow", "purl=pkg:pypi/r,override-cooldown=yes", "override-cooldown must be true or false"},
      {"allow", "purl=pkg:pypi/r,bypass-malware=true", "bypass-malware was renamed to override-malware"},
      {"allow", "purl=pkg:pypi/r,colour=red", "unknown key \"colour\""},
      {"allow", "purl=pkg:npm/x@*,override-cooldown=true", "Omit the version to allow every version"},
  };
  for (const Refusal& c : cases) {
    // error() is read without an ok() check, so every row must be one that its parser refuses.
    Error err = std::string(c.flag) == "block" ? parseBlockEntry(c.text).error() : parseAllowEntry(c.text).error();
    EXPECT_NE(err.Message().find(c.message), std::string::npos) << c.text << "\n" << err.Message();
  }
}

TEST(PolicyPurlTest, AcceptedEntries) {
  // Spaces around the key and value, the quotes and the empty parts all disappear, leaving the
  // bare purl.
  auto block = parseBlockEntry(" purl = \"pkg:npm/left-pad@1.3.0\" ,, ");
  ASSERT_TRUE(block.ok()) << block.error().Message();
  EXPECT_EQ(block->Purl, "pkg:npm/left-pad@1.3.0");

  // A repeated key is no error; the last one wins. T is read as true, whereas "yes" is refused in
  // the table above.
  auto allow = parseAllowEntry("purl=pkg:pypi/a,purl=pkg:pypi/Requests,override-malware=T,"
                               "justification=\"vetted internally\"");
  ASSERT_TRUE(allow.ok()) << allow.error().Message();
  EXPECT_EQ(allow->Purl, "pkg:pypi/Requests");  // the later purl, as written
  EXPECT_TRUE(allow->BypassMalware);
  EXPECT_FALSE(allow->BypassCooldown);
  EXPECT_EQ(allow->Justification, "vetted internally");

  // The first refusal ends the parse: block values come first.
  auto lists = parsePolicyLists({"purl=pkg:npm/a", "bad"}, {"also bad"});
  ASSERT_FALSE(lists.ok());
  EXPECT_NE(lists.error().Message().find("--block \"bad\""), std::string::npos);
}

TEST(PolicyPurlTest, RemovalsAndTheVerbOfOtherFamilies) {
  // A removal may be written with or without the purl key. The second value contains an equals
  // sign but does not start with that key, so it is kept whole. Capitals stay too, since matching
  // is left to the merge.
  auto purls = parseRemovePurls({" purl = \"pkg:npm/Left-Pad\" ", "pkg:npm/a=b"}, "remove-block");
  ASSERT_TRUE(purls.ok());
  EXPECT_EQ(*purls, (std::vector<std::string>{"pkg:npm/Left-Pad", "pkg:npm/a=b"}));
  auto empty = parseRemovePurls({"purl="}, "remove-allow");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "invalid --remove-allow \"purl=\": purl is required");

  // The flag name and the verb are passed in, so other commands can share the check and still get
  // messages in their own words.
  Status waive = validatePolicyPurl("pkg:oci/x?tag=1", "artifact-id", "waive");
  ASSERT_FALSE(waive.ok());
  EXPECT_EQ(waive.error().Message().rfind("invalid --artifact-id \"pkg:oci/x?tag=1\"", 0), 0u);
  EXPECT_NE(waive.error().Message().find("would waive every variant"), std::string::npos);
  // Capitals and underscores pass the check unchanged; a purl need not be canonical to be valid.
  EXPECT_TRUE(validatePolicyPurl("pkg:PyPI/Django_Rest@3.0", "block", "block").ok());
}

// Builds an entry without the parser, so a test can put any spelling on either side of a merge.
BlockEntry block(const char* purl) {
  BlockEntry e;
  e.Purl = purl;
  return e;
}

AllowEntry allow(const char* purl, const char* justification = "") {
  AllowEntry e;
  e.Purl = purl;
  e.BypassCooldown = true;
  e.Justification = justification;
  return e;
}

// Works for both entry types through their shared Purl field, and keeps order, so the comparisons
// also pin positions and spellings.
template <class Entry>
std::vector<std::string> purlsOf(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.Purl);
  return out;
}

// In the first merge all three left-pad spellings become the one stored first, pkg:pypi/A takes
// out pkg:pypi/a, and pkg:pypi/b is added at the end.
TEST(PolicyPurlTest, MergesCompareByCanonicalPurlAndKeepSpellings) {
  // Stored duplicates collapse, the stored spelling beats a new one, removals match any spelling.
  EXPECT_EQ(purlsOf(mergeBlockList({block("pkg:npm/left-pad"), block("pkg:npm/Left-Pad"), block("pkg:pypi/a")},
                                   {block("pkg:NPM/LEFT-PAD"), block("pkg:pypi/b")}, {"pkg:pypi/A"}, false)),
            (std::vector<std::string>{"pkg:npm/left-pad", "pkg:pypi/b"}));
  EXPECT_TRUE(mergeBlockList({block("pkg:npm/a")}, {}, {}, true).empty());
  // A new allow entry replaces the stored one in place, with the new spelling.
  auto merged = mergeAllowList({allow("pkg:pypi/x"), allow("pkg:pypi/Foo_Bar", "old")},
                               {allow("pkg:pypi/foo-bar", "new"), allow("pkg:pypi/z")}, {"pkg:pypi/nothing"}, false);
  // Foo_Bar and foo-bar are the same PyPI package, so the new entry takes over the second place
  // and only z is added. Removing a purl that is not listed changes nothing.
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[1].Purl, "pkg:pypi/foo-bar");
  EXPECT_EQ(merged[1].Justification, "new");
  EXPECT_EQ(merged[2].Purl, "pkg:pypi/z");
  EXPECT_EQ(mergeAllowList({allow("pkg:pypi/x")}, {}, {}, true).size(), 0u);

  // Licences are compared trimmed and in any letter case, and empty ones are skipped. GPL-3.0-only
  // is a different text, not a variant of GPL-3.0, so it is added.
  EXPECT_EQ(mergeBlockedLicenses({"GPL-3.0"}, {" gpl-3.0 ", "", "GPL-3.0-only"}, {}, false),
            (std::vector<std::string>{"GPL-3.0", "GPL-3.0-only"}));
  EXPECT_EQ(mergeBlockedLicenses({"GPL-3.0", "MIT"}, {}, {" gpl-3.0"}, false), (std::vector<std::string>{"MIT"}));

  // The result uses the allow list's spelling and names each package once: LEFT-pad is the same
  // package as Left-Pad and is not repeated.
  EXPECT_EQ(blockAllowOverlap({block("pkg:npm/left-pad")}, {allow("pkg:npm/Left-Pad"), allow("pkg:npm/LEFT-pad")}),
            (std::vector<std::string>{"pkg:npm/Left-Pad"}));
}

}  // namespace
}  // namespace zolva::commands::libraries

#include "images/spdx/spdx.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/parse_budget.h"

namespace zolva::spdx {
namespace {

TEST(SpdxTest, KeepsPackagesAndReferencesWithAnyLetterCase) {
  // The document mixes key spellings (NAME, VersionInfo, REFERENCETYPE), nulls in place of values,
  // nested values that must be skipped, and a second "packages" key deeper down that must not be
  // taken for the package list.
  const char* doc = R"({
    "spdxVersion": "SPDX-2.3", "creationInfo": {"creators": ["Tool: x"], "n": [1, {"a": [2]}]},
    "packages": [
      {"name": "busybox", "versionInfo": "1.36.1-r0", "supplier": "x", "checksums": [{"v": 1}],
       "externalRefs": [
         {"referenceCategory": "PACKAGE_MANAGER", "referenceType": "purl",
          "referenceLocator": "pkg:apk/vorlen/busybox@1.36.1-r0?arch=x86_64"},
         {"REFERENCETYPE": "cpe23Type", "referenceLocator": "cpe:2.3:a:busybox"}]},
      {"NAME": "sha256:abc", "VersionInfo": null, "externalRefs": null},
      {"name": "x", "externalRefs": [{"referenceType": "cpe23Type"}, {"referenceType": "other"},
                                     {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "gitoid"}]},
      null
    ],
    "relationships": [{"packages": "not ours"}]
  })";
  // Runs the same text through both entry points, which must agree on every expectation.
  for (int streamed = 0; streamed < 2; ++streamed) {
    std::istringstream in(doc);
    Result<Document> d = streamed ? ReadDocument(in) : ParseDocument(doc);
    ASSERT_TRUE(d.ok()) << d.error().Message();
    // The trailing null counts as a package, so the list has four entries: busybox, sha256:abc, x
    // and an empty one.
    ASSERT_EQ(d->packages.size(), 4u);
    const Package& p = d->packages[0];
    EXPECT_EQ(p.name, "busybox");
    EXPECT_EQ(p.version, "1.36.1-r0");
    ASSERT_EQ(p.externalRefs.size(), 1u) << "a CPE after a purl is not kept";
    // The category is spelled with an underscore here and with a hyphen elsewhere in the document.
    // Comparing the raw string would miss one of them.
    EXPECT_TRUE(IsPackageManagerCategory(p.externalRefs[0].category));
    EXPECT_EQ(p.externalRefs[0].type, "purl");
    EXPECT_EQ(p.externalRefs[0].locator, "pkg:apk/vorlen/busybox@1.36.1-r0?arch=x86_64");
    // Three references come down to two. The CPE stays because it stands first, which leaves room
    // for only one of the two after it.
    ASSERT_EQ(d->packages[2].externalRefs.size(), 2u);
    EXPECT_EQ(d->packages[2].externalRefs[0].type, "cpe23Type") << "the first reference is always kept";
    EXPECT_EQ(d->packages[1].name, "sha256:abc");
    EXPECT_TRUE(d->packages[1].externalRefs.empty());
  }
}

TEST(SpdxTest, RefusesBrokenOrMistypedDocuments) {
  // Covers empty and truncated text, a top level that is no object, and then one wrong type at
  // each depth: the package list, a package, its name, its reference list and a locator.
  for (const char* bad : {"", "{", "[]", "\"x\"", R"({"packages": {}})", R"({"packages": [1]})",
                          R"({"packages": [{"name": 5}]})", R"({"packages": [{"externalRefs": {}}]})",
                          R"({"packages": [{"externalRefs": [{"referenceLocator": []}]}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDocument(bad).ok());
  }
  // A JSON null at the top level is accepted like an empty object, unlike the empty text refused
  // above.
  EXPECT_TRUE(ParseDocument("null").ok());
  EXPECT_TRUE(ParseDocument("{}").ok());
}

TEST(SpdxTest, StatementsReadTheirPredicateWhereverTheTypeStands) {
  // The predicate comes before predicateType, so it has to be read while its type is still
  // unknown.
  const char* typeLast = R"({"_type": "https://in-toto.io/Statement/v1", "subject": [{"name": "x", "digest": {"sha256": "ab"}}],
    "predicate": {"packages": [{"name": "curl", "versionInfo": "8.5.0"}]},
    "predicateType": "https://spdx.dev/Document"})";
  Result<Statement> st = ParseStatement(typeLast);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(st->predicateType, kDocumentPredicateType);
  EXPECT_FALSE(st->predicateError);
  ASSERT_EQ(st->predicate.packages.size(), 1u);
  EXPECT_EQ(st->predicate.packages[0].name, "curl");

  // A predicate of another shape is no document, and the statement still reads.
  Result<Statement> provenance = ParseStatement(
      R"({"predicateType": "https://slsa.dev/provenance/v1", "predicate": {"packages": {"x": 1}, "buildDefinition": {}}})");
  ASSERT_TRUE(provenance.ok()) << provenance.error().Message();
  // Here "packages" is an object, which ParseDocument would refuse. Callers must look at
  // predicateError before using the predicate, since ok() only speaks for the statement around it.
  EXPECT_TRUE(provenance->predicateError);
  Result<Statement> listPredicate = ParseStatement(R"({"predicateType": "x", "predicate": [1, [2]]})");
  ASSERT_TRUE(listPredicate.ok());
  EXPECT_TRUE(listPredicate->predicateError);
  Result<Statement> none = ParseStatement(R"({"predicateType": "https://spdx.dev/Document"})");
  ASSERT_TRUE(none.ok());
  // An absent predicate is not a malformed one: no error is set and the package list is empty.
  EXPECT_FALSE(none->predicateError);
  EXPECT_TRUE(none->predicate.packages.empty());

  // The last text lacks its closing brace. The predicate inside is well formed, yet the statement
  // fails, because predicateError covers a wrong shape and not broken JSON.
  for (const char* bad : {"[]", "not json", R"({"predicateType": 1})", R"({"predicateType": ["x"]})",
                          R"({"predicate": {"packages": []})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseStatement(bad).ok());
  }
}

// A document's packages and a statement's predicate are kept under the
// read's memory budget: a list of empty packages, some hundred bytes kept
// for each three of text, is refused by name, and a real SBOM's packages
// of the same size read. Each is read at 256 KiB under a budget of 1 MiB
// and 32 bytes a byte (the read's own is larger).
TEST(SpdxTest, PackagesPastTheMemoryBudgetAreRefusedByName) {
  constexpr size_t kMiB = size_t{1} << 20, kSize = 256 << 10;
  // Repeats one package, separated by commas, until the text with its tail reaches kSize. The
  // length is checked before each append, so the result may run over by less than one package and
  // its comma.
  auto packages = [&](std::string_view head, std::string_view package, std::string_view tail) {
    std::string text(head);
    for (bool first = true; text.size() + tail.size() < kSize; first = false) (text += first ? "" : ",") += package;
    return text += tail;
  };
  const std::string real =
      R"({"name":"busybox","SPDXID":"SPDXRef-Package-apk-busybox","versionInfo":"1.36.1-r0","externalRefs":[)"
      R"({"referenceCategory":"PACKAGE-MANAGER","referenceType":"purl",)"
      R"("referenceLocator":"pkg:apk/vorlen/busybox@1.36.1-r0?arch=x86_64"}]})";
  struct Case {
    const char* name;
    std::string text;
    bool statement;
    std::string refused;  // the read's words before "needs more memory", empty: read
  } cases[] = {
      {"empty packages", packages(R"({"packages":[)", "{}", "]}"), false, "reading SPDX document: the JSON text"},
      {"empty packages in a statement", packages(R"({"predicate":{"packages":[)", "{}", "]}}"), true,
       "reading in-toto statement: the JSON text"},
      {"a real SBOM's packages", packages(R"({"spdxVersion":"SPDX-2.3","packages":[)", real, "]}"), false, ""},
      {"a real SBOM's packages in a statement", packages(R"({"predicate":{"packages":[)", real, "]}}"), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For 256 KiB of text the limit is 1 MiB + 32 * 256 KiB = 9 MiB. Empty packages take three
    // bytes each with their comma, so about 87,000 of them fit, which leaves roughly 108 bytes of
    // budget for each. The budget is not passed to the parsers: it applies to the reads made while
    // this object is alive, so it must be declared before them.
    ParseBudget budget(ParseBudget::Limit{kMiB + 32 * c.text.size()});
    Error err;
    if (c.statement) {
      Result<Statement> st = ParseStatement(c.text);
      if (!st.ok()) err = st.error();
      else EXPECT_FALSE(st->predicate.packages.empty());
    } else {
      Result<Document> doc = ParseDocument(c.text);
      if (!doc.ok()) err = doc.error();
      else EXPECT_FALSE(doc->packages.empty());
    }
    // The expected text is built from the budget's own limit, so it follows the limit when kSize
    // or the factor changes. An empty string stands for a successful read.
    const std::string says =
        c.refused.empty() ? "" : c.refused + " needs more memory than " + MemoryText(budget.LimitBytes()) + " to read";
    EXPECT_EQ(err ? err.Message() : "", says);
    // The peak may pass the limit by up to 1 MiB, so the check is that a refusal comes soon after
    // the limit and not only once everything has been kept.
    EXPECT_LE(budget.Peak(), budget.LimitBytes() + kMiB);
  }
}

}  // namespace
}  // namespace zolva::spdx

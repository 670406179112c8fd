// The four report formats over synthetic result trees.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/yaml.h"
#include "frame/style.h"
#include "libraries/report/document.h"
#include "libraries/report/formatter.h"
#include "support/run_program.h"
#include "support/yaml_peers.h"

namespace {

using namespace zolva;
using analyzer::NamedResults;
using analyzer::NestedResult;
using analyzer::Result;

// The fixed detail "d" lets the expected reports show where an entry's own detail is written.
NestedResult entry(std::string path, double coverage) {
  NestedResult n;
  n.Path = std::move(path);
  n.VerificationCoverage = coverage;
  n.Details = "d";
  return n;
}

// A result at 100 with no entries counts as one verified item, which keeps the sums in the tests
// below easy to follow.
Result signedJar() {
  Result r;
  r.VerificationCoverage = 100;
  r.Details = "Fully verified by Zolvane (signature verified)";
  r.PrimaryMethod = "signature verification";
  r.VerificationMethods = {{"signature", "local", "a.jar", "Signature verified successfully"}};
  return r;
}

// The formatter takes three bools in a row: verbose, colour, detailed. This helper has them in
// another order, detailed before colour, and keeps verbose off. The artifact name is fixed, so
// expected texts can spell out app.jar.
std::string single(std::string_view format, const Result& r, bool detailed, bool color = false) {
  std::ostringstream out;
  EXPECT_TRUE(formatter::New(format, false, color, detailed)->Format(out, "app.jar", r).ok());
  return out.str();
}

// Here verbose can be switched on and colour stays off, so escape sequences never enter the
// expected texts.
std::string multiple(std::string_view format, const NamedResults& rs, bool detailed, bool verbose = false) {
  std::ostringstream out;
  EXPECT_TRUE(formatter::New(format, verbose, false, detailed)->FormatMultiple(out, rs).ok());
  return out.str();
}

TEST(VerifyReport, JSONKeysOrderNumbersAndEscapes) {
  // With the two entries added below, lib makes three items: itself at 0, x.jar at 100 and y.jar
  // at 0. One of three is verified, which gives the 33.33333333333333 expected in both the brief
  // and the detailed form.
  Result lib;
  lib.Details = "a <b> & c";
  Result odd;
  // One text mixes the cases the encoder must tell apart: a valid two-byte letter, two bytes that
  // are not UTF-8, the line separator U+2028, quotes and a control character.
  odd.Details = "caf\xc3\xa9 \xff\xfe \xe2\x80\xa8 \"q\" \x01";
  lib.NestedResults = {entry("x.jar", 100), entry("y.jar", 0)};
  EXPECT_EQ(multiple("json", {{"a.jar", signedJar()}, {"b.whl", signedJar()}}, false),
            "{\n  \"artifacts\": [\n    \"a.jar\",\n    \"b.whl\"\n  ],\n  \"artifactVerificationCoverage\": 100,\n"
            "  \"verificationSubject\": \"materialized-artifacts\"\n}\n");
  // 2 of 3 items: Go's shortest float, not 66.66666666666667e0 or 66.7.
  EXPECT_EQ(single("json", lib, false),
            "{\n  \"artifact\": \"app.jar\",\n  \"artifactVerificationCoverage\": 33.33333333333333,\n"
            "  \"verificationSubject\": \"materialized-artifacts\"\n}\n");
  const std::string detailed = single("json", lib, true);
  EXPECT_NE(detailed.find("\"details\": \"a \\u003cb\\u003e \\u0026 c\""), std::string::npos) << detailed;
  EXPECT_NE(detailed.find("\"overallVerificationCoverage\": 33.33333333333333,"), std::string::npos) << detailed;
  // The entry closes right after its details: its empty fields leave no keys behind. The match
  // includes the indentation, so it also fixes the layout of nested objects.
  EXPECT_NE(detailed.find("\"nestedResults\": [\n    {\n      \"path\": \"x.jar\",\n      \"verificationCoverage\": 100,\n"
                          "      \"details\": \"d\"\n    },"),
            std::string::npos)
      << detailed;

  EXPECT_NE(single("json", odd, true).find(R"("details": "café \ufffd\ufffd \u2028 \"q\" \u0001")"), std::string::npos)
      << single("json", odd, true);

  NamedResults two = {{"a.jar", signedJar()}, {"lib.jar", lib}};
  // The child at 50 adds an item that is not verified. lib.jar now has four items with one
  // verified, and a.jar adds one of one, so the sum is 2 of 5, or 40%.
  two[1].result.NestedResults[0].NestedResults = {entry("deep", 50)};
  const std::string sum = multiple("json", two, true);
  EXPECT_NE(sum.find("\"artifactVerificationCoverage\": 40,\n  \"verifiedItems\": 2,\n  \"totalItems\": 5,"),
            std::string::npos)
      << sum;
  // This percentage counts whole artifacts, not items: a.jar is fully verified and lib.jar is not,
  // so 1 of 2 is 50 although the item coverage is 40.
  EXPECT_NE(sum.find("\"verifiedPercent\": 50\n"), std::string::npos) << sum;
}

TEST(VerifyReport, JSONOmissions) {
  // The overall figure appears only when there are nested results and it is not 0. In the last
  // case the result at 100 and its entry at 0 make 1 of 2, so 50 is written.
  struct Case {
    const char* name;
    Result r;
    bool detailed, wantOverall;
  } cases[] = {
      {"100% without nested: no overall", signedJar(), true, false},
      {"0% with nested at 0: overall 0 not written", [] {
         Result r;
         r.NestedResults = {entry("a", 0)};
         return r;
       }(), true, false},
      {"own 100 with one nested at 0: overall 50", [] {
         Result r = signedJar();
         r.NestedResults = {entry("a", 0)};
         return r;
       }(), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = single("json", c.r, c.detailed);
    EXPECT_EQ(got.find("overallVerificationCoverage") != std::string::npos, c.wantOverall) << got;
    EXPECT_EQ(got.find("indeterminate"), std::string::npos) << "false is not written";
    EXPECT_EQ(got.find("\"coordinates\""), std::string::npos) << "empty coordinates are not written";
  }
  NamedResults mixed = {{"a", signedJar()}, {"package-lock.json", Result{}}};
  // One result keeps the default subject and the other declares a different one, so the report
  // over both must say "mixed".
  mixed[1].result.VerificationSubject = "lockfile-declarations";
  const std::string quiet = multiple("json", mixed, false);
  EXPECT_NE(quiet.find("\"verificationSubject\": \"mixed\""), std::string::npos);
  EXPECT_EQ(quiet.find("Items"), std::string::npos) << "item sums only with verbose";
  EXPECT_NE(multiple("json", mixed, false, true).find("\"verifiedItems\": 1,\n  \"totalItems\": 2"), std::string::npos);
}

TEST(VerifyReport, YAMLWritesEveryNestedFieldWithLowerCaseKeys) {
  Result r;
  // A tiny value forces the exponent form, 1e-05. It also leaves the top result unverified, so
  // with the entry at 100 the overall figure is 1 of 2, or 50.
  r.VerificationCoverage = 0.00001;
  r.Details = "";
  NestedResult n = entry("lib/x.jar", 100);
  // Written plain, this text would read back as a boolean, so the encoder has to quote it.
  n.Details = "true";
  n.VerificationMethods = {{"sbom", "local", "", ""}};
  r.NestedResults = {n};
  r.DownloadedAttestations = {{"sbom", "/out/x.spdx.json", "", true}};
  const std::string got = single("yaml", r, true);
  // The whole text is compared because key order and empty values matter. Keys of the top result
  // keep their capitals, while those of a nested entry are all lower case, and an entry writes
  // empty strings, empty lists and false where JSON leaves them out.
  EXPECT_EQ(got,
            "artifact: app.jar\n"
            "artifactVerificationCoverage: 1e-05\n"
            "overallVerificationCoverage: 50\n"
            "verificationSubject: materialized-artifacts\n"
            "verificationCoverageIsAggregate: false\n"
            "details: \"\"\n"
            "nestedResults:\n"
            "  - path: lib/x.jar\n"
            "    verificationcoverage: 100\n"
            "    details: \"true\"\n"
            "    coordinates: \"\"\n"
            "    nestedresults: []\n"
            "    verificationmethods:\n"
            "      - type: sbom\n"
            "        location: local\n"
            "        path: \"\"\n"
            "        details: \"\"\n"
            "    verificationmethod: \"\"\n"
            "    verificationerrors: []\n"
            "    downloadedattestations: []\n"
            "    indeterminate: false\n"
            "downloadedAttestations:\n"
            "  - kind: sbom\n"
            "    path: /out/x.spdx.json\n"
            "    url: \"\"\n"
            "    trusted: true\n");
  EXPECT_EQ(multiple("yaml", {{"a.jar", signedJar()}, {"b.whl", signedJar()}}, false),
            "artifacts:\n  - a.jar\n  - b.whl\nartifactVerificationCoverage: 100\n"
            "verificationSubject: materialized-artifacts\n");
}

TEST(VerifyReport, CSVCellsRowsAndCleaning) {
  Result r;
  // The comma makes the cell need quotes, and the line break must turn into "; " so that each
  // record stays on one line.
  r.Details = "one, two\nthree";
  NestedResult n = entry("n1", 100);
  n.NestedResults = {entry("n2", 0)};
  // A cell that begins with = can be taken for a formula by a spreadsheet. The expected cell
  // therefore starts with an apostrophe.
  n.DownloadedAttestations = {{"=cmd", "p", "", false}};
  r.NestedResults = {n};
  // The brief row carries the overall figure: app.jar at 0, n1 at 100 and n2 at 0 make 1 of 3, or
  // 33.33. It also shows the attestation held by the nested n1.
  EXPECT_EQ(single("csv", r, false),
            "Artifact,VerificationCoverage,VerificationSubject,Attestations\n"
            "app.jar,33.33,materialized-artifacts,'=cmd=p (unverified)\n");
  // The detailed row has both figures, the artifact's own 0.00 and the overall 33.33. Its
  // NestedArchives cell names n1 but not the deeper n2, and the attestation of n1 is not repeated
  // in the artifact's cell.
  EXPECT_EQ(single("csv", r, true),
            "Artifact,ArtifactVerificationCoverage,OverallVerificationCoverage,Details,NestedArchives,VerificationSubject,"
            "Attestations\n"
            "app.jar,0.00,33.33,\"one, two; three\",n1 (100.00%),materialized-artifacts,\n");
  // Over several results the nested entries get rows of their own, indented two more spaces for
  // each level, and the NestedArchives column goes away. The summary adds 1 of 3 items for app.jar
  // to 1 of 1 for b.jar, so 2 of 4 is 50.00.
  EXPECT_EQ(multiple("csv", {{"app.jar", r}, {"b.jar", signedJar()}}, true),
            "Section,VerificationCoverage,VerifiedItems,TotalItems,FullyVerified,PartiallyVerified,NotVerified\n"
            "SUMMARY,50.00,2,4,1,1,0\n"
            ",,,,,,\n"
            "Artifact,ArtifactVerificationCoverage,OverallVerificationCoverage,Details,VerificationSubject,Attestations\n"
            "app.jar,0.00,33.33,\"one, two; three\",materialized-artifacts,\n"
            "\"  - n1\",100.00,,d,,'=cmd=p (unverified)\n"
            "\"    - n2\",0.00,,d,,\n"
            "b.jar,100.00,100.00,Fully verified by Zolvane (signature verified),materialized-artifacts,\n");
  // Without details the summary is an ordinary first row under the same header, so the number of
  // columns does not change.
  EXPECT_EQ(multiple("csv", {{"a", signedJar()}, {"b", Result{}}}, false),
            "Artifact,VerificationCoverage,VerificationSubject,Attestations\n"
            "SUMMARY,50.00,materialized-artifacts,\n"
            "a,100.00,materialized-artifacts,\n"
            "b,0.00,materialized-artifacts,\n");
}

TEST(VerifyReport, TextSummaryOverSeveralResults) {
  NamedResults rs = {{"app.jar", signedJar()}, {"lib.jar", Result{}}};
  // lib.jar has no primary method and so gets no line under Verification Methods. One of two items
  // is verified, hence 50.0%.
  EXPECT_EQ(multiple("text", rs, false),
            "Artifacts analyzed: 2\n  app.jar, lib.jar\n\nVerification Methods:\n  app.jar: signature verification\n"
            "Overall verification coverage: 50.0%\n");
  // The lockfiles are added in reverse order of name, so the sorted list expected below cannot
  // come from the order of insertion alone.
  rs.push_back({"z-lock.json", Result{}});
  rs.push_back({"a-lock.yaml", Result{}});
  rs[2].result.VerificationSubject = rs[3].result.VerificationSubject = "lockfile-declarations";
  // The two lockfiles bring the count to four items at one each, of which only app.jar is
  // verified: 1 of 4, or 25.0%.
  const std::string got = multiple("text", rs, true, true);
  EXPECT_NE(got.find("Declaration coverage (no artifacts examined): a-lock.yaml, z-lock.json\n"), std::string::npos);
  EXPECT_NE(got.find("(1 of 4 items built from source)\n"), std::string::npos);
  EXPECT_NE(got.find("\nSummary of 4 artifacts:\n" + std::string(62, '-') + "\nFully built from source by Zolvane: 1/4 (25.0%)\n"
                     "Partially built from source by Zolvane: 0\nNot built from source by Zolvane: 3\n"),
            std::string::npos)
      << got;
}

TEST(VerifyReport, TextDetailedResult) {
  Result r;
  // The detail holds a terminal colour sequence and a line break: the first must not reach the
  // terminal, the second must survive.
  r.Details = "jar\x1b[31m with\nnested";
  r.Coordinates = "org.example:lib:1.0";
  // Three entries cover the three states: verified, not checked (b is marked below) and partial at
  // 40.
  r.NestedResults = {entry("a", 100), entry("b", 0), entry("c", 40)};
  r.NestedResults[1].Indeterminate = true;
  r.NestedResults[2].Coordinates = "@scope/pkg@1.0.0";
  // Each error has its kind, message, fix and artifact, in that order. The second has no fix, so
  // its Fix line must be missing.
  r.VerificationErrors = {{"network", "dial tcp: refused", "Check", "x"}, {"unknown", "odd", "", "y"}};
  const std::string got = single("text", r, true);
  // The coverage counts the result itself as an item: a is the only one of four at 100, so 25.00%.
  // The package line further down leaves the result out and says 1 of 3.
  EXPECT_NE(got.find("Verification Coverage: 25.00%\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\nVerification Issues:\n  Network errors:\n    - x: dial tcp: refused\n      Fix: Check\n"
                     "  Unknown errors:\n    - y: odd\nVerified packages: 1 of 3\n"),
            std::string::npos)
      << "a result at 0 with nested results is no item itself:\n"
      << got;
  EXPECT_NE(got.find("Details: jar with\n  nested\n"), std::string::npos) << "escape removed, lines kept:\n" << got;
  EXPECT_NE(got.find("Maven artifact: org.example:lib:1.0\n"), std::string::npos);
  // The indeterminate mark takes precedence over the coverage of 0, so a failed check is not
  // reported as a finding that nothing was verified.
  EXPECT_NE(got.find("  - b\n    Status: Could not be checked\n"), std::string::npos);
  EXPECT_NE(got.find("  - c\n    Status: Partially verified (40.00%)\n    Details: d\n    npm package: @scope/pkg@1.0.0\n"),
            std::string::npos)
      << got;
  // Once the result has a coverage of its own above 0 it counts as a package, so the total goes
  // from 3 to 4. At 40 it is still not a verified one.
  r.VerificationCoverage = 40;
  EXPECT_NE(single("text", r, true).find("Verified packages: 1 of 4\n"), std::string::npos);

  Result py;
  py.VerificationCoverage = 80;
  py.Details = "3 of 4 Python packages are Zolvane libraries";
  // As an aggregate, the result keeps its 80% although its only entry is at 0, and it is not
  // counted as a package: 0 of 1. Its detail stands directly below the coverage, without a label.
  py.VerificationCoverageIsAggregate = true;
  py.NestedResults = {entry("requests==2.31.0", 0)};
  py.NestedResults[0].Coordinates = "requests==2.31.0";
  const std::string pyText = single("text", py, true);
  EXPECT_NE(pyText.find("Verification Coverage: 80.00%\n3 of 4 Python packages are Zolvane libraries\nVerified packages: 0 of 1\n"
                        "Nested Archives:\n"),
            std::string::npos)
      << pyText;
  EXPECT_NE(pyText.find("Python package: requests==2.31.0"), std::string::npos);
  EXPECT_EQ(pyText.find("Details: 3 of 4"), std::string::npos) << "an aggregate has no Details line";
}

// The analysers join a detail and the package's coordinates, and the
// credential chain its providers' failures, with line breaks: each keeps a
// line of its own, and the coordinates are not said twice.
TEST(VerifyReport, TextKeepsTheLinesOfADetailAndOfAnError) {
  Result r;
  // The detail already ends with the line that would be printed for the coordinates, which is the
  // case where they could appear twice.
  r.Details = "No verification detected in npm package\nnpm package: q8pkg@1.0.0";
  r.Coordinates = "q8pkg@1.0.0";
  r.VerificationErrors = {{"authentication",
                           "all credential providers failed: no token provided\nno password provided", "", "q8pkg.tgz"}};
  NestedResult n = entry("inner.tgz", 0);
  n.Details = "No verification detected in npm package\nnpm package: inner@2.0.0";
  n.Coordinates = "inner@2.0.0";
  r.NestedResults = {n};
  const std::string got = single("text", r, true);
  // The coordinates line inside the detail stays at the margin, whereas an ordinary second line,
  // as in the test above, is indented by two spaces.
  EXPECT_NE(got.find("\nDetails: No verification detected in npm package\nnpm package: q8pkg@1.0.0\n"), std::string::npos)
      << got;
  // The two words would run together like this if the line break were dropped instead of kept.
  EXPECT_EQ(got.find("packagenpm"), std::string::npos) << got;
  EXPECT_EQ(got.find("npm package: q8pkg@1.0.0\nnpm package: q8pkg@1.0.0"), std::string::npos) << got;
  // The second line of the message is indented to stand under the text after the dash, so it does
  // not look like another error.
  EXPECT_NE(got.find("    - q8pkg.tgz: all credential providers failed: no token provided\n      no password provided\n"),
            std::string::npos)
      << got;
  // The same detail inside an entry moves in as a block: both lines get the entry's four spaces.
  EXPECT_NE(got.find("    Details: No verification detected in npm package\n    npm package: inner@2.0.0\n"),
            std::string::npos)
      << got;
}

TEST(VerifyReport, TextColourFollowsTheSwitchAndIsRestored) {
  // The switch is global to the process, so it is saved here and put back after the checks. They
  // are EXPECTs, which do not return early, so a failed one still reaches the restore.
  auto saved = style::ColorOff();
  // Colour is forced on whatever the terminal or environment of the test run, so that the
  // formatter's own flag decides.
  style::ColorOff() = [] { return false; };
  Result r;
  r.VerificationCoverage = 80;
  // 80% is printed in green, and the reset comes before the line break, so the colour does not run
  // into the next line.
  EXPECT_NE(single("text", r, false, true).find("Verification Coverage: \x1b[32m80.00%\x1b[0m\n"), std::string::npos);
  const std::string plain = single("text", r, false, false);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  // Formatting without colour may change the switch while it works. It must give back the function
  // set above, which returns false.
  EXPECT_FALSE(style::ColorOff()()) << "the colour switch is put back";
  style::ColorOff() = saved;

  Result empty;
  // With nothing found, a status line takes the place of the coverage, so the report does not
  // claim a 0% result. The downloaded attestations are still listed.
  empty.Details = "No artifacts found in directory";
  empty.DownloadedAttestations = {{"sbom", "s", "", false}};
  EXPECT_EQ(single("text", empty, false),
            "Artifact: app.jar\nStatus: No artifacts found to analyze\nDownloaded attestations:\n  - sbom: s (unverified)\n");
}

}  // namespace

// The YAML report reads back, by the program's YAML 1.2 reader, as the
// texts it was given: whatever a text holds (a line break, a control, NEL
// or a line separator, a byte order mark, an emoji, words that read as
// another type), it comes back a string equal to it.
TEST(ReportYAML, EveryTextReadsBackAsItself) {
  // The byte order mark and the "b" after it are separate literals because a hex escape takes in
  // every hex digit that follows, and "b" is one.
  const std::vector<std::string> shapes = {
      "",         "plain",     " lead",      "trail ",    "true",       "yes",          "null",
      "~",        "10",        "1.0",        "1.2.3",     "0o17",       "1_000",        "- dash",
      "? q",      ": c",       "a: b",       "a #b",      "#h",         "[f]",          "{m}",
      "&a",       "*a",        "!t",         "|b",        ">f",         "'s'",          "\"d\"",
      "%p",       "@a",        "`t",         "---",       "...",        "it's",         "b\\s",
      "t\tab",    "l\nb",      "cr\r\n",     "bel\a",     "\x7f",       "n\xC2\x85l",   "n\xC2\xA0s",
      "\xC2\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF" "b", "caf\xC3\xA9", "\xF0\x9F\x98\x80",
  };
  // The keys are literals and outlive the document, so they stay valid whether or not Put keeps a
  // copy. Each text needs one key.
  static const char* const kKeys[] = {"k00", "k01", "k02", "k03", "k04", "k05", "k06", "k07", "k08", "k09",
                                      "k10", "k11", "k12", "k13", "k14", "k15", "k16", "k17", "k18", "k19",
                                      "k20", "k21", "k22", "k23", "k24", "k25", "k26", "k27", "k28", "k29",
                                      "k30", "k31", "k32", "k33", "k34", "k35", "k36", "k37", "k38", "k39",
                                      "k40", "k41", "k42", "k43", "k44", "k45", "k46", "k47", "k48", "k49"};
  // The loops index kKeys by the position in shapes, so a longer list of texts must stop here
  // rather than read past the array.
  ASSERT_LE(shapes.size(), std::size(kKeys));
  formatter::Node doc = formatter::Node::Object();
  formatter::Node list = formatter::Node::Array();
  // Each text is written twice, as a value in the map and as an item of a list, because the
  // encoder must quote correctly in both places.
  for (size_t i = 0; i < shapes.size(); ++i) {
    doc.Put(kKeys[i], formatter::Node::String(shapes[i]));
    list.Push(formatter::Node::String(shapes[i]));
  }
  doc.Put("list", std::move(list));
  const std::string text = formatter::EncodeYAML(doc);
  zolva::Result<yaml::Node> back = yaml::ParseDocument(text);
  ASSERT_TRUE(back.ok()) << back.error().Message() << "\n" << text;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const yaml::Node* v = yaml::FindMapValue(&*back, kKeys[i]);
    ASSERT_NE(v, nullptr) << kKeys[i];
    // Equal text is not enough: an unquoted 10 would have the same Value but the tag of a number.
    EXPECT_EQ(v->Tag, "!!str") << kKeys[i] << " " << text;
    EXPECT_EQ(v->Value, shapes[i]) << kKeys[i] << " " << text;
  }
  const yaml::Node* items = yaml::FindMapValue(&*back, "list");
  ASSERT_NE(items, nullptr);
  // The count is asserted first because the loop below indexes Content by the position in shapes.
  ASSERT_EQ(items->Content.size(), shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) EXPECT_EQ(items->Content[i].Value, shapes[i]) << i;
}

// And by the YAML readers users have (ruamel, PyYAML), which take more
// plain texts for other types than the program's reader: a timestamp, "="
// (which PyYAML refuses a whole file for), an upper-case radix, YAML 1.1's
// base-60 numbers and words.
TEST(ReportYAML, EveryTextReadsBackAsItselfToEveryReader) {
  const std::vector<std::string> shapes = {"=",    "<<",   "2024-01-01", "2001-12-14t21:59:43.10-05:00", "0X1F",
                                           "1:20", "Yes",  "oFF",        ".NaN", "-.inf", "0b101", "1_000",
                                           "~",    "null", "1e3",        "plain", "lib/x.jar"};
  const std::string dir = zolva::testing::MakeTempDir("zolva-report-yaml-peers");
  std::vector<std::string> files, written;
  // Each text gets a file of its own, so a reader that refuses one document can still read the
  // others.
  for (const std::string& text : shapes) {
    formatter::Node doc = formatter::Node::Object();
    doc.Put("text", formatter::Node::String(text));
    written.push_back(formatter::EncodeYAML(doc));
    // The size is taken before the push, so the files are named 0.yaml, 1.yaml and so on, in the
    // order of shapes.
    files.push_back(dir + "/" + std::to_string(files.size()) + ".yaml");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before another program reads it.
    std::ofstream(files.back()) << written.back();
  }
  for (const zolva::testing::PeerRead& peer : zolva::testing::ReadWithPeers(files, dir)) {
    SCOPED_TRACE(peer.reader);
    // The documents are matched to the files by position, so the counts must agree before any is
    // indexed. A text taken for a date, number or boolean would differ from the JSON string it is
    // compared with.
    ASSERT_EQ(peer.documents.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(peer.documents[i], (nlohmann::json{{"text", shapes[i]}})) << written[i];
  }
  std::filesystem::remove_all(dir);
}

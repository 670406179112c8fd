// The ledger, folding and the rendering of a draft into the checks file.
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "checks/migrator/migrator.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::migrator {
namespace {

// Both runs-on entries differ in source, detail and reason, yet one survives, so Ignore
// deduplicates on the construct alone. Carry and Flag take identical entries twice, so a caller
// that must not repeat itself has to check first.
TEST(Ledger, IgnoreKeepsTheFirstOfEachConstructWhileCarryAndFlagKeepDuplicates) {
  Ledger l;
  l.Ignore({"a", "runs-on", "x", "first", ""});
  l.Ignore({"b", "runs-on", "y", "second", ""});
  l.Carry({"a", "run", "", "r", "j"});
  l.Carry({"a", "run", "", "r", "j"});
  l.Flag({"a", "if", "", "r", "j"});
  l.Flag({"a", "if", "", "r", "j"});
  ASSERT_EQ(l.Ignored.size(), 1u);
  EXPECT_EQ(l.Ignored[0].Reason, "first");
  EXPECT_EQ(l.Carried.size(), 2u);
  EXPECT_EQ(l.Flagged.size(), 2u);
}

TEST(Ledger, MarkdownPrintsEverySectionAndMakesCellsSafe) {
  EXPECT_EQ(Ledger{}.Markdown(), "### Carried (0)\n\n_none_\n\n### Flagged (0)\n\n_none_\n\n### Ignored (0)\n\n_none_\n\n");
  Ledger l;
  // The positional fields are source, construct, detail, reason and site, while the table prints
  // the site, under Job, ahead of the reason. A pipe would end its cell and a line break its row,
  // so the pipe is escaped and CRLF and LF each become one space. An empty field still fills its
  // cell with a space.
  l.Flag({"", "a|b", "line one\r\nline two\nthree", "why", ""});
  EXPECT_EQ(l.Markdown(),
            "### Carried (0)\n\n_none_\n\n### Flagged (1)\n\n| Source | Construct | Detail | Job | Reason |\n"
            "|---|---|---|---|---|\n|   | a\\|b | line one line two three |   | why |\n\n### Ignored (0)\n\n_none_\n\n");
}

// A width of 0 means no cut. The ellipsis counts towards the width: 61 characters at width 60 keep
// 57 and add three dots, while exactly 60 pass whole. The accented case has 5 code points in 10
// bytes, so width 4 keeps one whole letter, where counting bytes could split one.
TEST(Fold, JoinsWhiteSpaceAndCutsByCodePoints) {
  struct Case {
    std::string in;
    int width;
    std::string want;
  } cases[] = {
      {"  a\t b\n\u00a0c  ", 0, "a b c"},
      {std::string(60, 'x'), 60, std::string(60, 'x')},
      {std::string(61, 'x'), 60, std::string(57, 'x') + "..."},
      {"ééééé", 4, "é..."},
      {"", 60, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Fold(c.in, c.width), c.want) << c.in;
}

// Comparing byte by byte would put job-10 before job-2, because '1' sorts below '2'. Equal strings
// must give false, since std::sort needs a strict ordering.
TEST(NaturalLess, DigitRunsCompareByValueAndNonLettersFirst) {
  EXPECT_TRUE(NaturalLess("job-2", "job-10"));
  EXPECT_FALSE(NaturalLess("job-10", "job-2"));
  EXPECT_TRUE(NaturalLess("a", "ab"));
  EXPECT_TRUE(NaturalLess("a-b", "aa"));
  EXPECT_TRUE(NaturalLess("B", "a"));
  EXPECT_FALSE(NaturalLess("x", "x"));
}

// Puts every word of ShellStep into a single command, so "make" becomes sh, -e, -c, make. External
// network without egress is what the renderer leaves out, which is why such a job prints no
// network section.
workflowpb::Job runJob(const std::string& script) {
  workflowpb::Job j;
  auto* step = j.add_steps();
  for (const auto& a : ShellStep(script)) step->add_cmd(a);
  j.set_network(workflowpb::NETWORK_MODE_EXTERNAL);
  return j;
}

TEST(RenderYAML, WritesTheAuthoredLayoutAndReadsBackEqual) {
  workflowpb::Workflow doc;
  doc.set_name("ci");
  auto& jobs = *doc.mutable_jobs();
  jobs["build"] = runJob("make");
  (*jobs["build"].mutable_variables())["GOFLAGS"] = "-mod=readonly";
  jobs["build"].set_working_directory("src");
  jobs["build"].mutable_timeout()->set_seconds(1800);
  jobs["build"].mutable_environment()->add_packages("go-1.23");
  // The script is the word true on purpose: unquoted, YAML would read it back as a boolean instead
  // of a string, so the expected text quotes it.
  jobs["lint"] = runJob("true");
  jobs["lint"].add_egress("proxy.golang.org");
  jobs["lint"].set_egress_policy(workflowpb::EGRESS_VIOLATION_DENY);
  jobs["lint"].add_needs("build");
  // The workflow name ci has no place in the expected text, and the 1800 seconds print as a
  // duration with its unit.
  auto text = RenderYAML(&doc, {});
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text,
            "version: 1\n"
            "checks:\n"
            "  build:\n"
            "    environment:\n"
            "      packages:\n"
            "      - go-1.23\n"
            "    steps:\n"
            "    - cmd:\n"
            "      - sh\n"
            "      - -e\n"
            "      - -c\n"
            "      - make\n"
            "    timeout: 1800s\n"
            "    vars:\n"
            "      GOFLAGS: -mod=readonly\n"
            "    workdir: src\n"
            "  lint:\n"
            "    environment: {}\n"
            "    needs:\n"
            "    - build\n"
            "    network:\n"
            "      egress:\n"
            "      - proxy.golang.org\n"
            "      policy: deny\n"
            "    steps:\n"
            "    - cmd:\n"
            "      - sh\n"
            "      - -e\n"
            "      - -c\n"
            "      - \"true\"\n");
}

TEST(RenderYAML, CommentsStandAtTheirSitesOrAtTheHead) {
  workflowpb::Workflow doc;
  (*doc.mutable_jobs())["2024"] = runJob("echo 'it''s'\nexit 0");
  (*doc.mutable_jobs())["test"] = runJob("go test");
  // The last field chooses the site. An empty one, or one that names no job in the document such
  // as "gone", sends the note to the head, so no note is lost; the others stand directly above
  // their job in the order given.
  std::vector<Entry> flagged = {
      {"", "network", "NETWORK_MODE_EXTERNAL", "head note", ""},
      {"w:3", "if", std::string(61, 'd'), "first", "test"},
      {"w:4", "continue-on-error", "", "second", "test"},
      {"w:5", "job", "gone", "dropped", "gone"},
      {"w:6", "services", "pg", "digits", "2024"},
  };
  auto text = RenderYAML(&doc, flagged);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  std::vector<std::string> lines = gotext::Split(*text, "\n");
  EXPECT_EQ(lines[0], "# migrator: network (NETWORK_MODE_EXTERNAL): head note");
  EXPECT_EQ(lines[1], "# migrator: job (gone): dropped");
  EXPECT_EQ(lines[2], "version: 1");
  EXPECT_EQ(lines[3], "checks:");
  EXPECT_EQ(lines[4], "  # migrator: services (pg): digits");
  // The key is quoted because a bare 2024 would be read as a number.
  EXPECT_EQ(lines[5], "  \"2024\":");
  // Found by search, because the body of the job before it spans a number of lines this test does
  // not fix.
  auto at = std::find(lines.begin(), lines.end(), "  test:");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at - 2), "  # migrator: if (" + std::string(57, 'd') + "...): first");
  // With an empty detail the parentheses are left out too.
  EXPECT_EQ(*(at - 1), "  # migrator: continue-on-error: second");
}

TEST(RenderYAML, RefusesWhatItCannotProve) {
  EXPECT_EQ(RenderYAML(nullptr, {}).error().Message(), "workflow is nil");
  // Indexing a protobuf map inserts a default job, and the renderer reports such an untouched job
  // as nil.
  workflowpb::Workflow empty;
  (*empty.mutable_jobs())["a"];
  EXPECT_EQ(RenderYAML(&empty, {}).error().Message(), "check \"a\" is nil");
  // A network mode the authored language has no words for is refused on read-back.
  workflowpb::Workflow doc;
  (*doc.mutable_jobs())["a"] = runJob("true");
  (*doc.mutable_jobs())["a"].set_network(workflowpb::NETWORK_MODE_OFF);
  auto r = RenderYAML(&doc, {});
  ASSERT_FALSE(r.ok());
  // rfind from position 0 is a prefix test, so the wording after the prefix stays free to change.
  EXPECT_EQ(r.error().Message().rfind("rendered checks configuration: ", 0), 0u) << r.error().Message();
  // A workflow without jobs is valid, unlike a null one, and still gets an explicit empty map.
  workflowpb::Workflow none;
  EXPECT_EQ(*RenderYAML(&none, {}), "version: 1\nchecks: {}\n");
}

}  // namespace
}  // namespace zolva::migrator

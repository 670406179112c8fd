// The scan of a project folder through discover-probe: every extractor's
// answers in scan order, the folders it does not enter, and links (also
// ones swapped in after the walk) that would lead it out of the folder.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "images/discover/scan.h"
#include "images/tree/tree.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::discover {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the scan as a separate program. References arrive on its standard output, one JSON object
// to a line; problems and the file count arrive on standard error.
testing::ProgramResult probe(const std::string& dir) {
  testing::ProgramOptions o;
  o.path = DISCOVER_PROBE_BIN;
  o.args = {"scan", dir};
  return testing::RunProgram(o);
}

// Parsing throws on a line that is not JSON, even an empty one, so stray output from the probe
// fails the test instead of being skipped.
std::vector<nlohmann::json> lines(const std::string& out) {
  std::vector<nlohmann::json> refs;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) refs.push_back(nlohmann::json::parse(l));
  return refs;
}

// The parent folders are made first because an ofstream creates only the file itself.
void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << content;
}

// Owns a fresh folder and deletes it at the end of the test. Removal deletes a symlink itself and
// does not follow it, so a project that links to another TempDir leaves that one's files for its
// own destructor.
class TempDir {
 public:
  TempDir() {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char tmpl[] = "/tmp/discover-scan-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(DiscoverScan, ProjectFixtureInScanOrder) {
  testing::ProgramResult r = probe(std::string(DISCOVER_TESTDATA) + "/proj");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> refs = lines(r.out);
  std::vector<std::string> got;
  for (const auto& j : refs) got.push_back(j["file"].get<std::string>() + ":" + std::to_string(j["line"].get<int>()) +
                                           " " + j["image"].get<std::string>());
  // The order goes by kind of file before path: svc/Dockerfile.dev precedes chart/values.yaml.
  // nginx:1.25 appears twice for scripts/run.sh because references on different lines are not
  // merged.
  EXPECT_THAT(got, ElementsAre("Dockerfile:4 alpine:3.19", "svc/Dockerfile.dev:1 node:22",
                               "chart/values.yaml:4 localhost:5000/nginx:1.25.3", "k8s/deploy.yaml:8 nginx:1.25",
                               "k8s/deploy.yaml:10 python:3.12", "infra/main.tf:2 redis:7",
                               "scripts/run.sh:2 nginx:1.25", "scripts/run.sh:3 nginx:1.25"));
  // The list check above does not stop the test when it fails, so this guards the indexing of
  // refs[0] to refs[2].
  ASSERT_GE(refs.size(), 3u);
  EXPECT_EQ(refs[0]["source_lines"], nlohmann::json::parse("[1,2,4]"));
  EXPECT_EQ(refs[0]["column"], 0);
  EXPECT_EQ(refs[0]["installs_packages"], true);
  EXPECT_EQ(refs[1]["column"], 31);
  EXPECT_EQ(refs[1]["stage"], "build");
  EXPECT_EQ(refs[1]["cmd_without_entrypoint"], true);
  EXPECT_EQ(refs[2]["uses_app_version"], true);
  EXPECT_EQ(refs[2]["source_lines"], nlohmann::json::parse("[2,3,4,5]"));
  // The template beside Chart.yaml and the file holding "{{" give no problem.
  EXPECT_THAT(r.err, Not(HasSubstr("problem:")));
  // The references come from six files, so the count also includes files that were read and gave
  // none.
  EXPECT_THAT(r.err, HasSubstr("files: 8"));
}

TEST(DiscoverScan, LinksAreNotFollowedOutOfTheFolder) {
  TempDir outside, proj;
  write(outside.path() / "Dockerfile", "FROM secret:1\n");
  write(outside.path() / "deploy.yaml", "image: secret:2\n");
  write(proj.path() / "app" / "Dockerfile", "FROM alpine:3\n");
  // One link stands for a file and the next for a whole folder. Both targets hold images named
  // secret, so following either would show in the output.
  fs::create_symlink(outside.path() / "Dockerfile", proj.path() / "Dockerfile");
  fs::create_directory_symlink(outside.path(), proj.path() / "linked");
  testing::ProgramResult r = probe(proj.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("secret")));
  // Without this check a scan that found nothing at all would pass.
  EXPECT_THAT(r.out, HasSubstr("alpine:3"));
}

TEST(DiscoverScan, AFileSwappedForALinkAfterTheWalkIsNotRead) {
  TempDir outside, proj;
  write(outside.path() / "Dockerfile", "FROM secret:1\n");
  write(proj.path() / "a" / "Dockerfile", "FROM alpine:3\n");
  // The tree stays open through all the swaps below, so each check is made at the time of the read
  // and not just when the folder was opened.
  Result<images::tree::Tree> tree = images::tree::Tree::Open(proj.path());
  ASSERT_TRUE(tree.ok());
  // Shows that the path is readable before the swap, so the later failure is due to the link.
  ASSERT_TRUE(tree->ReadFile("a/Dockerfile").ok());

  fs::remove(proj.path() / "a" / "Dockerfile");
  fs::create_symlink(outside.path() / "Dockerfile", proj.path() / "a" / "Dockerfile");
  EXPECT_FALSE(tree->ReadFile("a/Dockerfile").ok());
  EXPECT_FALSE(tree->IsRegular("a/Dockerfile"));

  // A directory on the way swapped for a link.
  fs::remove_all(proj.path() / "a");
  fs::create_directory_symlink(outside.path(), proj.path() / "a");
  // The linked folder does hold a Dockerfile, so a read that followed the link would succeed.
  EXPECT_FALSE(tree->ReadFile("a/Dockerfile").ok());
  EXPECT_FALSE(tree->ReadDir("a").ok());
  // Both temporary folders lie in /tmp, so this path leads to a file that exists. It is refused
  // for leaving the folder, not for being absent.
  EXPECT_FALSE(tree->ReadFile("../" + outside.path().filename().string() + "/Dockerfile").ok());
}

TEST(DiscoverScan, ProblemsOfOneFileDoNotStopTheScan) {
  TempDir proj;
  write(proj.path() / "Dockerfile", "FROM a b\n");
  // The first YAML document is valid and the second is broken. The reference from the first is
  // kept and the file is still reported as a problem.
  write(proj.path() / "b.yaml", "image: nginx:1\n---\nx: [\n");
  write(proj.path() / "c.sh", "docker run redis:7\n");
  Result<images::tree::Tree> tree = images::tree::Tree::Open(proj.path());
  ASSERT_TRUE(tree.ok());
  Result<ScanResult> scan = Scan(*tree);
  ASSERT_TRUE(scan.ok());
  // Files with problems count too: all three were read, though only c.sh came through without one.
  EXPECT_EQ(scan->Files, 3);
  ASSERT_EQ(scan->Problems.size(), 2u);
  EXPECT_EQ(scan->Problems[0].Message(),
            "reading instructions from Dockerfile: FROM requires either one or three arguments");
  // Only the prefix is compared, which leaves the wording of the parser's own message open.
  EXPECT_THAT(scan->Problems[1].Message(), ::testing::StartsWith("parsing b.yaml: "));
  ASSERT_EQ(scan->Refs.size(), 2u);
  EXPECT_EQ(scan->Refs[0].Image, "nginx:1");
  EXPECT_EQ(scan->Refs[1].Image, "redis:7");
}

// Dockerfiles in the forms Docker builds: every FROM Docker's parser sees
// is found on its line, and none inside a heredoc's body.
TEST(DiscoverScan, DockerfilesReadAsDockerReadsThem) {
  // One Dockerfile and what its scan must give. An empty problem means that none may be reported,
  // so most rows also check that valid input raises no complaint.
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> refs;  // "line image"
    std::string problem = "";       // the one problem expected, if any
  };
  const Case cases[] = {
      {"a terminator with a dot", "FROM alpine:3.19 AS base\nCOPY <<file.txt /dest/file.txt\nFROM inside:1\nfile.txt\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "5 nginx:1.25"}},
      {"a terminator cut short still ends nothing", "FROM alpine:3.19\nCOPY <<nginx.conf /etc/nginx/\nnginx\nFROM inside:1\nnginx.conf\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "6 nginx:1.25"}},
      {"a marker inside double quotes", "FROM alpine:3.19\nRUN echo \"cat <<EOF\" > /gen.sh\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "3 nginx:1.25"}},
      {"a quoted word that begins with <<", "FROM alpine:3.19\nRUN \"<<NOHEREDOC\"\nFROM nginx:1.25\n", {"1 alpine:3.19", "3 nginx:1.25"}},
      {"a marker in single quotes within a word", "FROM alpine:3.19\nRUN echo 'x <<EOF'\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "3 nginx:1.25"}},
      {"shifts in arithmetic", "FROM alpine:3.19\nRUN echo $((1<<3)) $((1<<SHIFT))\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "3 nginx:1.25"}},
      {"<< inside a word", "FROM alpine:3.19\nRUN echo a<<b\nFROM nginx:1.25\n", {"1 alpine:3.19", "3 nginx:1.25"}},
      {"a false marker before a real heredoc",
       "FROM alpine:3.19\nRUN echo \"<<EOF\"\nFROM golang:1.22 AS build\nRUN cat <<EOF\nx\nEOF\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "3 golang:1.22", "7 nginx:1.25"}},
      {"<<- strips tabs before the terminator", "FROM alpine:3.19\nRUN <<-EOT\n\tapk add curl\n\tEOT\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "5 nginx:1.25"}},
      {"two heredocs on one line", "FROM alpine:3.19\nCOPY <<A.txt <<B.txt /out/\nFROM a:1\nA.txt\nFROM b:1\nB.txt\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "7 nginx:1.25"}},
      {"a marker quoted whole", "FROM alpine:3.19\nRUN <<'EOF' sh\nFROM inside:1\nEOF\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "5 nginx:1.25"}},
      {"a marker quoted in part", "FROM alpine:3.19\nRUN cat <<eo'f' >/a\nFROM inside:1\neof\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "5 nginx:1.25"}},
      {"an escaped quote in a marker", "FROM alpine:3.19\nRUN cat <<eo\\'f >/a\neof\nFROM inside:1\neo'f\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "6 nginx:1.25"}},
      {"a file descriptor before the marker", "FROM alpine:3.19\nRUN 3<<EOF cat /dev/fd/3\nFROM inside:1\nEOF\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "5 nginx:1.25"}},
      {"a marker after continued lines", "FROM alpine:3.19\nRUN cat \\\n  <<EOF\nFROM inside:1\nEOF\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "6 nginx:1.25"}},
      {"an ONBUILD trigger takes heredocs", "FROM alpine:3.19\nONBUILD RUN <<EOF\nFROM inside:1\nEOF\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "5 nginx:1.25"}},
      {"the exec form takes none", "FROM alpine:3.19\nCOPY [\"<<EOF\", \"/x\"]\nFROM nginx:1.25\n", {"1 alpine:3.19", "3 nginx:1.25"}},
      {"other instructions take none", "FROM alpine:3.19\nLABEL note=\"<<EOF\"\nENV A <<EOF\nFROM nginx:1.25\n",
       {"1 alpine:3.19", "4 nginx:1.25"}},
      {"an unterminated heredoc", "FROM alpine:3.19\nRUN <<EOF\nFROM nginx:1.25\n", {},
       "parsing Dockerfile: unterminated heredoc \"EOF\""},
      {"a byte-order mark before FROM", "\xEF\xBB\xBF" "FROM alpine:3.19\nFROM nginx:1.25\n", {"1 alpine:3.19", "2 nginx:1.25"}},
      {"a byte-order mark before ARG", "\xEF\xBB\xBF" "ARG TAG=3.19\nFROM alpine:${TAG}\n", {"2 alpine:3.19"}},
      {"a byte-order mark before the escape directive", "\xEF\xBB\xBF# escape=`\nFROM alpine:3.19\nRUN dir c:\\\nFROM nginx:1.25\n",
       {"2 alpine:3.19", "4 nginx:1.25"}},
      {"CRLF line ends", "FROM alpine:3.19 AS build\r\nRUN <<EOF\r\nFROM inside:1\r\nEOF\r\nFROM \\\r\n  nginx:1.25\r\n",
       {"1 alpine:3.19", "5 nginx:1.25"}},
      {"the escape directive", "# escape=`\nFROM alpine:3.19\nRUN dir c:\\\nFROM `\n  nginx:1.25\n",
       {"2 alpine:3.19", "4 nginx:1.25"}},
      {"an escape directive after an unknown one is a comment", "# foo=bar\n# escape=`\nFROM alpine:3.19\nRUN dir c:\\\nFROM nginx:1.25\n",
       {"3 alpine:3.19"}},
      {"an escape directive after a blank line is a comment", "\n# escape=`\nFROM alpine:3.19\nRUN dir c:\\\nFROM nginx:1.25\n",
       {"3 alpine:3.19"}},
      {"an escape directive without a value is a comment", "# escape=\nFROM alpine:3.19\n", {"2 alpine:3.19"}},
      {"a repeated escape directive", "# escape=`\n# escape=\\\nFROM alpine:3.19\n", {},
       "parsing Dockerfile: only one escape parser directive can be used"},
  };
  for (const Case& c : cases) {
    // A new folder for each row, so that the Dockerfile is the only file scanned.
    TempDir proj;
    write(proj.path() / "Dockerfile", c.content);
    Result<images::tree::Tree> tree = images::tree::Tree::Open(proj.path());
    ASSERT_TRUE(tree.ok());
    Result<ScanResult> scan = Scan(*tree);
    // Holds for the rows with a problem too: a file that cannot be parsed is listed in Problems
    // and does not make Scan fail.
    ASSERT_TRUE(scan.ok()) << c.name;
    std::vector<std::string> got;
    for (const Ref& r : scan->Refs) got.push_back(std::to_string(r.Line) + " " + r.Image);
    // An EXPECT with the row's name, so that one wrong row is identified and the remaining rows
    // still run.
    EXPECT_EQ(got, c.refs) << c.name;
    std::vector<std::string> problems;
    for (const Error& e : scan->Problems) problems.push_back(e.Message());
    // Compares the whole list, so an unexpected problem, a missing one and a second one all fail
    // the row.
    EXPECT_EQ(problems, c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem}) << c.name;
  }
}

}  // namespace
}  // namespace zolva::discover

// The Dockerfile extraction: expansion of meta ARGs, positions, stages
// that give no image, the bounds of hostile expansions and stage flags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "images/dockerfile/extract.h"
#include "images/dockerfile/lexer.h"
#include "images/dockerfile/parser.h"

namespace zolva::dockerfile {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<Ref> refsOf(const std::string& content) {
  Result<std::vector<Ref>> r = Extract("Dockerfile", content);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : std::vector<Ref>{};
}

TEST(DockerfileExtract, MetaArgsExpandWithTheirLines) {
  std::vector<Ref> refs = refsOf("ARG BASE=alpine\nARG TAG=3.19\n\nFROM ${BASE}:${TAG}\nRUN true\n");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].Image, "alpine:3.19");
  EXPECT_EQ(refs[0].Line, 4);
  EXPECT_THAT(refs[0].SourceLines, ElementsAre(1, 2, 4));
  EXPECT_EQ(refs[0].SourceColumn, 0);

  refs = refsOf("ARG REG=localhost:5000\nARG IMG=${REG}/library/alpine\nFROM $IMG\n");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].Image, "localhost:5000/library/alpine");
  EXPECT_THAT(refs[0].SourceLines, ElementsAre(1, 2, 3));
}

TEST(DockerfileExtract, ColumnOfASingleLineFrom) {
  std::vector<Ref> refs = refsOf("  FROM --platform=linux/amd64 node:22 AS build\n");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].Image, "node:22");
  EXPECT_EQ(refs[0].Stage, "build");
  EXPECT_EQ(refs[0].SourceColumn, 31);
  EXPECT_THAT(refs[0].SourceLines, IsEmpty());

  refs = refsOf("FROM alpine AS alpine\n");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].SourceColumn, 0);  // the name occurs twice

  refs = refsOf("FROM \\\n  debian:12\n");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].Line, 1);
  EXPECT_THAT(refs[0].SourceLines, ElementsAre(1, 2));
  EXPECT_EQ(refs[0].SourceColumn, 0);

  refs = refsOf("# escape=`\nFROM `\n  debian:12\n");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].Image, "debian:12");
  EXPECT_THAT(refs[0].SourceLines, ElementsAre(2, 3));

  // The column counts the bytes of a byte-order mark before line 1.
  refs = refsOf("\xEF\xBB\xBF" "FROM node:22\nFROM alpine:3\n");
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].SourceColumn, 9);
  EXPECT_EQ(refs[1].SourceColumn, 6);
}

TEST(DockerfileExtract, StagesThatGiveNoImage) {
  struct Case {
    const char* name;
    const char* content;
    std::vector<std::string> images;
  };
  const Case cases[] = {
      {"scratch and an earlier stage", "FROM scratch AS builder\nFROM builder\nFROM Builder\n", {}},
      {"a stage declared later is an image", "FROM later\nFROM alpine AS later\n", {"later", "alpine"}},
      {"an ARG without default", "ARG TAG\nFROM node:${TAG}\n", {}},
      {"a fallback without default", "FROM ${BASE:-alpine}\n", {}},
      {"two pattern substitutions", "ARG A=x\nFROM ${A/x/alpine}${A/x/y}\n", {}},
      {"one pattern substitution", "ARG A=xlpine\nFROM ${A/x/a}\n", {"alpine"}},
      {"prefix and suffix removal", "ARG A=docker.io/alpine:3\nFROM ${A#docker.io/}\nFROM ${A%:*}\n",
       {"alpine:3", "docker.io/alpine"}},
      {"case-insensitive argument names", "ARG tag=1\nFROM node:${TAG}\n", {"node:1"}},
      {"an invalid reference", "FROM Not_Valid!\n", {}},
      {"an ARG inside a stage cannot change FROM", "FROM alpine\nARG X=debian\nFROM ${X}\n", {"alpine"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Ref& r : refsOf(c.content)) got.push_back(r.Image);
    EXPECT_EQ(got, c.images) << c.name;
  }
}

TEST(DockerfileExtract, HostileExpansionsStayBounded) {
  // A default that doubles itself twenty times would pass a megabyte.
  std::string content = "ARG A=xxxxxxxxxxxxxxxx\n";
  for (int i = 0; i < 20; i++) content += "ARG A=${A}${A}\n";
  content += "FROM alpine:${A}\nFROM debian\n";
  std::vector<Ref> refs = refsOf(content);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].Image, "debian");

  // A global substitution over a long value is refused, not expanded.
  refs = refsOf("ARG A=" + std::string(600, 'a') + "\nFROM ${A//a/bb}\n");
  EXPECT_THAT(refs, IsEmpty());

  // Expansions nested a hundred thousand deep in a line that may hold a
  // heredoc, bare and as a quoted default, open none and end no stack.
  std::string deep;
  for (int i = 0; i < 100000; i++) deep += "${a:-";
  deep += std::string(100000, '}');
  for (const std::string& run : {"RUN cat <<" + deep, "RUN cat <<${X:-'" + deep + "'}"}) {
    refs = refsOf("FROM alpine\n" + run + "\nFROM debian\n");
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[1].Line, 3);
  }
}

TEST(DockerfileExtract, StageFlagsFollowStagesBuiltOnTheImage) {
  std::vector<Ref> refs = refsOf("FROM debian:12 AS base\nFROM base\nRUN apt-get update && apt-get install -y curl\n");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_TRUE(refs[0].InstallsPackages);
  EXPECT_TRUE(refs[0].RunsCommands);

  refs = refsOf("FROM alpine\nRUN <<EOF\nset -e\napk add curl\nEOF\n");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_TRUE(refs[0].InstallsPackages);

  refs = refsOf("FROM alpine\nCMD [\"app\"]\n");
  EXPECT_TRUE(refs[0].CmdWithoutEntrypoint);
  EXPECT_FALSE(refs[0].RunsCommands);
  refs = refsOf("FROM alpine\nCMD app --serve\n");
  EXPECT_TRUE(refs[0].CmdWithoutEntrypoint);
  EXPECT_TRUE(refs[0].RunsCommands);
  refs = refsOf("FROM alpine\nENTRYPOINT [\"app\"]\nCMD [\"x\"]\n");
  EXPECT_FALSE(refs[0].CmdWithoutEntrypoint);
  refs = refsOf("FROM alpine\nONBUILD RUN yum install -y git\n");
  EXPECT_TRUE(refs[0].InstallsPackages);
}

TEST(DockerfileExtract, FileErrors) {
  struct Case {
    const char* content;
    const char* message;
  };
  const Case cases[] = {
      {"FROM \xff\n", "parsing Dockerfile: invalid UTF-8"},
      {"# only a comment\n", "parsing Dockerfile: file with no instructions"},
      {"FROM a b\n", "reading instructions from Dockerfile: FROM requires either one or three arguments"},
      {"ARG A=${B\nFROM a\n", "expanding ARG defaults in Dockerfile: syntax error: bad substitution"},
      {"FROM alpine\nRUN <<EOF\ntrue\n", "parsing Dockerfile: unterminated heredoc \"EOF\""},
  };
  for (const Case& c : cases) {
    Result<std::vector<Ref>> r = Extract("Dockerfile", c.content);
    ASSERT_FALSE(r.ok()) << c.content;
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

// What the parser keeps of each heredoc: the terminator (the marker
// without its quotes), whether the body expands, and the body itself.
TEST(DockerfileParse, HeredocMarkersAsTheShellReadsThem) {
  struct Case {
    std::string instruction;  // followed by the bodies, each ending in its terminator
    std::vector<std::string> names;
    std::vector<bool> expand;
    std::vector<std::string> contents;
  };
  const Case cases[] = {
      {"RUN <<EOF\n$A\nEOF\n", {"EOF"}, {true}, {"$A\n"}},
      {"RUN <<'EOF'\n$A\nEOF\n", {"EOF"}, {false}, {"$A\n"}},
      {"RUN <<\"EOF\"\nx\nEOF\n", {"EOF"}, {false}, {"x\n"}},
      {"RUN <<E\"O\"F\nx\nEOF\n", {"EOF"}, {false}, {"x\n"}},
      {"RUN <<eo\\'f\nx\neo'f\n", {"eo'f"}, {false}, {"x\n"}},
      {"COPY <<nginx.conf /etc/nginx/\nx\nnginx.conf\n", {"nginx.conf"}, {true}, {"x\n"}},
      {"RUN <<-EOT\n\tx\n\t\ty\n\tEOT\n", {"EOT"}, {true}, {"x\ny\n"}},
      {"RUN <<EOT\n\tx\nEOT\n", {"EOT"}, {true}, {"\tx\n"}},
      {"COPY <<A <<'B' /d/\na\nA\nb\nB\n", {"A", "B"}, {true, false}, {"a\n", "b\n"}},
      {"RUN --mount=type=cache,target=/c <<EOF\nx\nEOF\n", {"EOF"}, {true}, {"x\n"}},
      {"RUN echo <<<EOF\n", {}, {}, {}},
      {"RUN echo << EOF\n", {}, {}, {}},
      {"RUN echo \"a <<EOF\n", {}, {}, {}},
  };
  for (const Case& c : cases) {
    Result<Dockerfile> f = Parse("FROM alpine\n" + c.instruction + "FROM next\n");
    ASSERT_TRUE(f.ok()) << c.instruction << ": " << f.error().Message();
    ASSERT_EQ(f->Instructions.size(), 3u) << c.instruction;
    const Instruction& ins = f->Instructions[1];
    std::vector<std::string> names, contents;
    std::vector<bool> expand;
    for (const Heredoc& h : ins.Heredocs) {
      names.push_back(h.Name);
      expand.push_back(h.Expand);
      contents.push_back(h.Content);
    }
    EXPECT_EQ(names, c.names) << c.instruction;
    EXPECT_EQ(expand, c.expand) << c.instruction;
    EXPECT_EQ(contents, c.contents) << c.instruction;
    EXPECT_EQ(f->Instructions[2].Lines, std::vector<int>{static_cast<int>(ins.Lines.back()) + 1}) << c.instruction;
  }
}

TEST(DockerfileNames, WhichFilesAreDockerfiles) {
  for (const char* yes : {"Dockerfile", "a/DOCKERFILE", "Containerfile", "Dockerfile.dev", "api.Dockerfile"})
    EXPECT_TRUE(IsDockerfile(yes)) << yes;
  for (const char* no : {"Containerfile.dev", "Dockerfile-dev", "Makefile"}) EXPECT_FALSE(IsDockerfile(no)) << no;
}

class mapEnv : public Env {
 public:
  explicit mapEnv(std::map<std::string, std::string> m) : m_(std::move(m)) {}
  std::optional<std::string> Get(std::string_view n) override {
    auto it = m_.find(std::string(n));
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> Keys() override { return {}; }

 private:
  std::map<std::string, std::string> m_;
};

TEST(ShellLexer, ExpansionForms) {
  mapEnv env({{"V", "hello.tar.gz"}, {"E", ""}});
  struct Case {
    const char* word;
    const char* want;
  };
  const Case cases[] = {
      {"$V", "hello.tar.gz"},         {"${V}x", "hello.tar.gzx"},    {"${U:-d}", "d"},
      {"${E:-d}", "d"},               {"${E-d}", ""},                {"${V:+set}", "set"},
      {"${U:+set}", ""},              {"${V#*.}", "tar.gz"},         {"${V##*.}", "gz"},
      {"${V%.*}", "hello.tar"},       {"${V%%.*}", "hello"},         {"${V/l/L}", "heLlo.tar.gz"},
      {"${V//l/L}", "heLLo.tar.gz"},  {"'$V'", "$V"},                {"\"$V\"", "hello.tar.gz"},
      {"a\\$V", "a$V"},               {"${V/[a-h]*./X}", "Xgz"},
  };
  Lexer lexer;
  for (const Case& c : cases) {
    Result<Expansion> r = lexer.Expand(c.word, env);
    ASSERT_TRUE(r.ok()) << c.word << ": " << r.error().Message();
    EXPECT_EQ(r->Result, c.want) << c.word;
  }
  Result<Expansion> r = lexer.Expand("${V}${U:-x}", env);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(r->Found, ElementsAre("V"));
  EXPECT_THAT(r->Missing, ElementsAre("U"));
  EXPECT_FALSE(lexer.Expand("${U:?needed}", env).ok());
  EXPECT_FALSE(lexer.Expand("'open", env).ok());
}

}  // namespace
}  // namespace zolva::dockerfile

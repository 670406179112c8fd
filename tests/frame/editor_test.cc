// The line diff and the external editor's working copy.
#include "frame/editor.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "frame/linediff.h"
#include "frame/style.h"

namespace zolva::editor {
namespace {

namespace fs = std::filesystem;

TEST(LineDiff, ChunksListAdditionsThenDeletionsThenEqualLines) {
  auto [text, differ] = linediff::SimpleDiff("a\nb\nc", "a\nx\nc");
  EXPECT_TRUE(differ);
  EXPECT_EQ(text.str(), "(-deletion / +addition):\n\n a\n+x\n-b\n c\n");
  EXPECT_EQ(linediff::SimpleDiff("same\n", "same\n"), std::make_pair(style::Trusted(), false));
  // A trailing line feed is an empty last line.
  EXPECT_EQ(linediff::SimpleDiff("a", "a\n").first.str(), "(-deletion / +addition):\n\n a\n+\n");
}

TEST(LineDiff, ColourLayoutStylesChangedLinesOnly) {
  style::SetColorProfile(style::Profile::ANSI256);
  auto [text, differ] = linediff::ColorDiff("a\nb", "a\nx");
  style::SetColorProfile(style::Profile::Ascii);
  EXPECT_TRUE(differ);
  const std::string add = "\x1b[48;5;64m", del = "\x1b[48;5;197m", off = "\x1b[0m";
  EXPECT_EQ(text.str(), "(" + del + "-deletion" + off + " / " + add + "+addition" + off + "):\n\n a\n" + add + "+x" +
                            off + "\n" + del + "-b" + off + "\n");
}

TEST(LineDiff, MyersFindsAShortestScript) {
  auto script = linediff::Myers({"a", "b", "c", "a", "b", "b", "a"}, {"c", "b", "a", "b", "a", "c"});
  int changes = 0;
  std::vector<std::string> rebuilt;
  for (const auto& e : script) {
    if (e.op != linediff::Op::Equal) ++changes;
    if (e.op != linediff::Op::Delete) rebuilt.push_back(e.line);
  }
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(rebuilt, (std::vector<std::string>{"c", "b", "a", "b", "a", "c"}));
}

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-editor-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ + "/tmp");
    setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    file_ = dir_ + "/config.yaml";
    std::ofstream(file_) << "key: original\n";
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("EDITOR");
    fs::remove_all(dir_);
  }
  // An "editor" that appends a line to the file it is given.
  void editorAppending(const std::string& line, int status = 0) {
    std::string script = dir_ + "/ed";
    std::ofstream(script) << "#!/bin/sh\necho '" << line << "' >> \"$1\"\necho complaint >&2\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    setenv("EDITOR", script.c_str(), 1);
  }
  std::vector<std::string> workingCopies() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ + "/tmp")) names.push_back(e.path().filename().string());
    return names;
  }

  std::string dir_, file_;
  std::istringstream in_;
  std::ostringstream out_;
};

TEST_F(EditorTest, EditsAccumulateInTheWorkingCopyAndTheFileStays) {
  editorAppending("added: 1");
  auto ed = New(file_, files::Confinement::UserOwn());
  EXPECT_EQ(*ed->Edit(in_, out_), "key: original\nadded: 1\n");
  EXPECT_EQ(*ed->Edit(in_, out_), "key: original\nadded: 1\nadded: 1\n");
  EXPECT_EQ(*files::ReadFile(file_, files::Confinement::OwnTemporary()), "key: original\n");
  ASSERT_EQ(workingCopies().size(), 1u);
  EXPECT_TRUE(workingCopies()[0].rfind("config.", 0) == 0 && workingCopies()[0].size() > 12);
  EXPECT_EQ(fs::path(workingCopies()[0]).extension(), ".yaml");

  std::ostringstream diff;
  EXPECT_TRUE(*ed->Diff(diff, kSimple));
  EXPECT_EQ(diff.str(), file_ + " (-deletion / +addition):\n\n key: original\n+added: 1\n+added: 1\n \n");
  ASSERT_TRUE(ed->SetEdit("key: original\n").ok());
  diff.str("");
  EXPECT_FALSE(*ed->Diff(diff, kColor));
  EXPECT_EQ(diff.str(), "No differences.\n");
  EXPECT_FALSE(ed->Diff(diff, "fancy").ok());
  ASSERT_TRUE(ed->Close().ok());
  EXPECT_TRUE(workingCopies().empty());
  EXPECT_TRUE(New(file_, files::Confinement::UserOwn())->Close().ok());  // nothing to remove
}

TEST_F(EditorTest, FailuresNameTheEditor) {
  editorAppending("x", 3);
  auto failed = New(file_, files::Confinement::UserOwn())->Edit(in_, out_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(),
            std::string(std::getenv("EDITOR")) + " has exited with non-zero code: 3, and returned error: complaint\n");

  setenv("EDITOR", "vim -u NONE", 1);  // one program name, not split
  auto missing = New(file_, files::Confinement::UserOwn())->Edit(in_, out_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("unable to launch vim -u NONE, because: ", 0), 0u);

  EXPECT_EQ(New(dir_, files::Confinement::UserOwn())->Edit(in_, out_).error().Message(), "wanted a file, found a directory: " + dir_);
}

TEST_F(EditorTest, NamesWithoutExtensionGetTheRandomPartInFront) {
  std::ofstream(dir_ + "/Makefile") << "all:\n";
  auto ed = New(dir_ + "/Makefile", files::Confinement::UserOwn());
  ASSERT_TRUE(ed->SetEdit("x").ok());
  ASSERT_EQ(workingCopies().size(), 1u);
  std::string name = workingCopies()[0];
  EXPECT_EQ(name[0], '.');
  EXPECT_EQ(name.substr(name.size() - 8), "Makefile");
  EXPECT_EQ(*ed->Edits(), "x");
}

}  // namespace
}  // namespace zolva::editor

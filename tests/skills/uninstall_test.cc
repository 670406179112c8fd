// Taking a skill away from some agents without taking it from the others,
// and the modes of installed files.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "skills/agents.h"
#include "support/run_program.h"

namespace zolva::skills {
namespace uninstall_test {

namespace fs = std::filesystem;

void writeFile(const fs::path& p, std::string_view data, fs::perms perms = fs::perms(0644)) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
  fs::permissions(p, perms);
}

std::vector<Agent> agents(std::initializer_list<const char*> ids) {
  std::vector<Agent> out;
  for (const char* id : ids) {
    for (const Agent& a : AgentTable()) {
      if (a.ID == id) out.push_back(a);
    }
  }
  return out;
}

bool entryThere(const std::string& p) { return fs::exists(fs::symlink_status(p)); }

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zolva-skill-uninstall");
    old_ = fs::current_path();
    oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    fs::create_directories(dir_ + "/home");
    fs::create_directories(dir_ + "/project");
    ::setenv("HOME", (dir_ + "/home").c_str(), 1);
    fs::current_path(dir_ + "/project");
    src_ = dir_ + "/src";
    writeFile(fs::path(src_) / "SKILL.md", "abc");
    writeFile(fs::path(src_) / "scripts/run.sh", "#!/bin/sh\n", fs::perms(0755));
    writeFile(fs::path(src_) / "scripts/private", "p", fs::perms(0700));
    writeFile(fs::path(src_) / "notes", "n", fs::perms(0600));
  }
  void TearDown() override {
    fs::current_path(old_);
    ::setenv("HOME", oldHome_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void install(const std::vector<Agent>& to, bool copy = false) {
    auto got = Install(src_, "pdf", to, Scope::kProject, copy);
    ASSERT_TRUE(got.ok()) << got.error().Message();
  }
  std::string dir_, src_, oldHome_;
  fs::path old_;
};

const char kCanonical[] = ".agents/skills/pdf";

// Installed for every agent, taken from one of the five linked agents and
// then from the rest: the others keep a working link until their turn, no
// link is left pointing at nothing, and the shared copy goes last.
TEST_F(UninstallTest, OneLinkedAgentThenTheRest) {
  install(AgentTable());
  auto one = Uninstall("pdf", agents({"cursor"}), Scope::kProject);
  ASSERT_TRUE(one.ok()) << one.error().Message();
  EXPECT_TRUE(one->removed);
  EXPECT_EQ(one->sharedWith, (std::vector<std::string>{"Claude Code", "Cline", "Roo Code", "OpenCode"}));
  EXPECT_EQ(one->canonical, kCanonical);
  EXPECT_FALSE(entryThere(".cursor/skills/pdf"));
  for (const char* dir : {".claude/skills", ".cline/skills", ".roo-code/skills", ".opencode/skills"}) {
    EXPECT_TRUE(fs::exists(std::string(dir) + "/pdf/SKILL.md")) << dir;
  }
  EXPECT_TRUE(IsInstalled("pdf", AgentTable(), Scope::kProject));

  auto rest = Uninstall("pdf", agents({"claude-code", "cline", "roo-code", "opencode"}), Scope::kProject);
  ASSERT_TRUE(rest.ok()) << rest.error().Message();
  EXPECT_TRUE(rest->removed);
  EXPECT_TRUE(rest->sharedWith.empty());
  for (const Agent& a : AgentTable()) EXPECT_FALSE(entryThere(a.SkillsDir(Scope::kProject) + "/pdf")) << a.ID;
  EXPECT_FALSE(IsInstalled("pdf", AgentTable(), Scope::kProject));
}

struct Case {
  const char* label;
  std::vector<const char*> installed;     // symlink install for these
  std::vector<const char*> copied;        // and a copy install for these
  std::vector<const char*> present;       // agents found on this machine
  std::vector<const char*> uninstalled;   // the --agent list
  bool removed;
  std::vector<std::string> sharedWith;
  bool canonicalStays;
  std::vector<std::string> gone, kept;  // entries afterwards
};

TEST_F(UninstallTest, TheSharedCopyGoesOnlyWhenNoAgentUsesIt) {
  const Case cases[] = {
      {"a universal agent on this machine still reads it", {"claude-code"}, {}, {"codex"}, {"claude-code"},
       true, {"Codex CLI"}, true, {".claude/skills/pdf"}, {}},
      {"no agent is left to read it", {"claude-code"}, {}, {}, {"claude-code"}, true, {}, false,
       {".claude/skills/pdf"}, {}},
      {"a universal agent cannot leave a copy the links still use", {"claude-code", "codex"}, {}, {}, {"codex"},
       false, {"Claude Code"}, true, {}, {".claude/skills/pdf"}},
      {"universal agents share one folder", {"codex"}, {}, {"goose"}, {"codex"}, false, {"Goose"}, true, {}, {}},
      {"every universal agent named, none linked: it goes", {"amp"}, {}, {}, {"amp", "codex", "goose"}, true, {},
       false, {}, {}},
      {"an agent that never used it leaves it alone", {"claude-code"}, {}, {}, {"cursor"}, false, {}, true, {},
       {".claude/skills/pdf"}},
      {"an agent's own copy goes, the shared copy stays", {"claude-code"}, {"cursor"}, {}, {"cursor"}, true, {},
       true, {".cursor/skills/pdf"}, {".claude/skills/pdf"}},
      {"without a list, copies and links all go at once", {"claude-code", "codex"}, {"cursor"}, {},
       {"claude-code", "cursor", "cline", "roo-code", "opencode", "amp", "codex", "goose"}, true, {}, false,
       {".claude/skills/pdf", ".cursor/skills/pdf"}, {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ + "/project");
    fs::remove_all(dir_ + "/home");
    fs::create_directories(dir_ + "/project");
    fs::current_path(dir_ + "/project");
    for (const char* id : c.present) {
      for (const Agent& a : agents({id})) fs::create_directories(dir_ + "/home/" + a.DetectPaths[0].substr(2));
    }
    std::vector<Agent> linked, copied, named;
    for (const char* id : c.installed) linked.push_back(agents({id})[0]);
    for (const char* id : c.copied) copied.push_back(agents({id})[0]);
    for (const char* id : c.uninstalled) named.push_back(agents({id})[0]);
    install(linked);
    if (!copied.empty()) install(copied, true);

    auto got = Uninstall("pdf", named, Scope::kProject);
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().Message();
    EXPECT_EQ(got->removed, c.removed) << c.label;
    EXPECT_EQ(got->sharedWith, c.sharedWith) << c.label;
    EXPECT_EQ(fs::exists(std::string(kCanonical) + "/SKILL.md"), c.canonicalStays) << c.label;
    for (const std::string& p : c.gone) EXPECT_FALSE(entryThere(p)) << c.label << ": " << p;
    for (const std::string& p : c.kept) EXPECT_TRUE(fs::exists(p + "/SKILL.md")) << c.label << ": " << p;
  }
}

// Links that point at a shared copy already gone (what an earlier build
// left) are removed like any link of a named agent, so the skill stops
// counting as installed; a link of an agent not named that leads
// somewhere else entirely is neither a user of the shared copy nor touched.
TEST_F(UninstallTest, DanglingLinksGoAndForeignLinksAreNoUsers) {
  install(agents({"claude-code", "cursor"}));
  fs::remove_all(kCanonical);
  ASSERT_TRUE(IsInstalled("pdf", agents({"claude-code"}), Scope::kProject));
  auto stale = Uninstall("pdf", AgentTable(), Scope::kProject);
  ASSERT_TRUE(stale.ok()) << stale.error().Message();
  EXPECT_TRUE(stale->removed);
  EXPECT_FALSE(entryThere(".claude/skills/pdf"));
  EXPECT_FALSE(entryThere(".cursor/skills/pdf"));
  EXPECT_FALSE(IsInstalled("pdf", AgentTable(), Scope::kProject));

  install(agents({"claude-code"}));
  writeFile(dir_ + "/elsewhere/pdf/SKILL.md", "mine");
  fs::create_directories(".cline/skills");
  fs::create_symlink(dir_ + "/elsewhere/pdf", ".cline/skills/pdf");
  auto own = Uninstall("pdf", agents({"claude-code"}), Scope::kProject);
  ASSERT_TRUE(own.ok()) << own.error().Message();
  EXPECT_TRUE(own->sharedWith.empty());
  EXPECT_FALSE(fs::exists(kCanonical));
  EXPECT_TRUE(fs::is_symlink(".cline/skills/pdf"));
  EXPECT_TRUE(fs::exists(dir_ + "/elsewhere/pdf/SKILL.md"));
}

// An installed file keeps its source's execute bit and nothing else: 0755
// for an executable source (a private script too), 0644 for the rest, less
// the umask, in the shared copy and in per-agent copies alike.
TEST_F(UninstallTest, InstalledFilesAre0755WhenExecutableElse0644LessTheUmask) {
  const std::map<std::string, mode_t> want = {
      {"SKILL.md", 0644}, {"scripts/run.sh", 0755}, {"scripts/private", 0755}, {"notes", 0644}};
  for (mode_t mask : {mode_t(022), mode_t(077)}) {
    for (bool copy : {false, true}) {
      fs::remove_all(dir_ + "/project");
      fs::create_directories(dir_ + "/project");
      fs::current_path(dir_ + "/project");
      mode_t old = ::umask(mask);
      auto got = Install(src_, "pdf", agents({"claude-code", "codex"}), Scope::kProject, copy);
      ::umask(old);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      for (const char* root : {".agents/skills/pdf", copy ? ".claude/skills/pdf" : ".agents/skills/pdf"}) {
        for (const auto& [file, mode] : want) {
          std::string p = std::string(root) + "/" + file;
          struct stat st;
          ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
          EXPECT_EQ(st.st_mode & 07777, mode & ~mask) << p << (copy ? " (copy)" : "") << " umask " << mask;
        }
      }
    }
  }
}

}  // namespace uninstall_test
}  // namespace zolva::skills

/*
 * Checks three separate parts of the command line layer: the fixed words used in command names,
 * the group option with its configured default, and the root command's flag log and example
 * indenting. The group option tests build a small two-level command tree, run it with real
 * arguments and then let the option complete itself from what was parsed. The other tests call
 * their functions directly and compare whole strings, so a change in wording or order shows up
 * here.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "cli/command.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "commands/root.h"

namespace zolva {
namespace {

TEST(Reserved, WordsAliasesAndDisplay) {
  EXPECT_EQ(reserved::List.Use({"[--output=json|table]"}), "list [--output=json|table]");
  EXPECT_EQ(reserved::List.Use(), "list");
  EXPECT_EQ(reserved::List.Aliases(), std::vector<std::string>{"ls"});
  EXPECT_EQ(reserved::GitHub.String(), "GitHub");
  EXPECT_EQ(reserved::GitHub.Aliases(), (std::vector<std::string>{"GitHub", "GITHUB"}));
  // SetDisplay hands back a changed word and leaves the shared one alone, which the second check
  // below confirms.
  auto shouted = reserved::List.SetDisplay("LIST");
  EXPECT_EQ(shouted.String(), "LIST");
  EXPECT_EQ(reserved::List.String(), "list");
  EXPECT_EQ(reserved::ExternalGroupRoleMappings.Aliases().size(), 4u);
}

struct Cmd {
  cli::Command root{"zolva"};
  cli::Command* cmd;
  options::GroupOption group;
  Cmd() {
    root.silence_errors = root.silence_usage = true;
    cmd = root.AddCommand(std::make_unique<cli::Command>("create"));
    cmd->run = [](cli::Command&, const cli::Args&) { return OkStatus(); };
    group.AddFlags(*cmd, "The parent.");
  }
};

TEST(GroupOption, FlagsUseAndComplete) {
  Cmd c;
  EXPECT_EQ(c.cmd->LocalFlags().Lookup("parent")->usage,
            "The parent. Defaults to the default.group config value (env: ZOLVANE_DEFAULT_GROUP).");
  // Both switches are set after AddFlags has run, so Use has to read them when it is called.
  c.group.IncludeFolders = c.group.Optional = true;
  EXPECT_EQ(c.group.Use(), "[--parent ORGANIZATION_NAME | ORGANIZATION_ID | FOLDER_NAME | FOLDER_ID]");

  auto saved = options::DefaultGroupSource();
  options::DefaultGroupSource() = [] { return std::string("configured"); };
  // Execute has to run before Complete, because parsing is what tells an absent flag from one
  // given as empty.
  ASSERT_TRUE(c.root.Execute(Context::Background(), {"create"}).ok());
  c.group.Complete(*c.cmd);
  EXPECT_EQ(c.group.Parent, "configured");

  // The replaced default source is still in force here, so an empty Parent shows that "configured"
  // was not filled in over the explicit empty value.
  Cmd given;
  ASSERT_TRUE(given.root.Execute(Context::Background(), {"create", "--parent="}).ok());
  given.group.Complete(*given.cmd);
  EXPECT_EQ(given.group.Parent, "");  // given empty on purpose: kept

  Cmd both;
  Status s = both.root.Execute(Context::Background(), {"create", "--parent", "a", "--group", "b"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(),
            "if any flags in the group [group parent] are set none of the others can be; [group parent] were all set");
  options::DefaultGroupSource() = saved;
}

TEST(Root, SensitiveFlagsAreNeverLogged) {
  cli::Command root("zolva");
  std::string secret = "s3cr3t", url;
  root.LocalFlags().StringVar(&secret, "token", "", "s3cr3t", "");
  (void)root.LocalFlags().SetAnnotation("token", commands::kSensitiveAnnotation, {"true"});
  root.LocalFlags().StringVar(&url, "registry-url", "", "https://u:p@r.example/x?k=v", "");
  auto attrs = commands::flagLogAttributes(root);
  // The list alternates name and value in name order, not in order of registration. In the URL the
  // user info becomes a percent-encoded marker and the query is dropped.
  EXPECT_EQ(attrs, (std::vector<std::string>{"registry-url", "https://%5BREDACTED%5D@r.example/x", "token",
                                             "[REDACTED]"}));
}

TEST(Root, IndentTrimsEveryLine) {
  EXPECT_EQ(commands::indent("\n   zolva iam list\n\t  zolva iam get x  \n"), "  zolva iam list\n  zolva iam get x");
}

}  // namespace
}  // namespace zolva

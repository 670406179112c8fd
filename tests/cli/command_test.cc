/*
 * Exercises command lookup, inherited and local flags, hook order, help, suggestions, completion
 * and deferred commands. Most tests build a Tree, run words through its root and compare the trace
 * left by the hooks, the bound flag variables and the captured output. Parsing writes into the
 * Tree's own variables, so a test takes a new Tree where it needs a clean start. Initialisers are
 * registered outside any Tree, so the test that adds one must reset them before it ends.
 */
#include "cli/command.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

namespace zolva::cli {
namespace {

// A small tree: root (persistent --output/-o, --help) with `iam` (group:
// organizations/orgs, roles, hidden `secret`) and `run` (runnable, local
// --output shadowing the root's).
struct Tree {
  // Root owns the whole tree, and the raw pointers below point into it. The flags and hooks hold
  // addresses inside this struct, so a Tree must stay where it was built.
  std::unique_ptr<Command> root = std::make_unique<Command>("app", "The app");
  // The names of the hooks that ran, in order, each with the first argument it was given.
  std::vector<std::string> trace;
  std::string output, local_output;
  bool help = false, yes = false, all = false;
  std::ostringstream out, err;
  Command* iam;
  Command* orgs;
  Command* run;

  Tree() {
    root->silence_errors = root->silence_usage = true;
    root->SetOut(&out);
    root->SetErr(&err);
    root->PersistentFlags().BoolVar(&help, "help", "h", false, "Help for app");
    root->PersistentFlags().StringVar(&output, "output", "o", "", "Output format.");
    root->persistent_pre_run = hook("root.ppre");
    root->persistent_post_run = hook("root.ppost");
    // Root can run by itself, yet an unknown first word is still refused and not handed to it as
    // an argument.
    root->run = [this](Command& c, const Args&) -> Status {
      trace.push_back("root.run");
      return OkStatus();
    };

    // This command has no run of its own, which makes it a group: called alone, it prints its
    // help.
    iam = root->AddCommand(std::make_unique<Command>("iam", "IAM commands."));
    iam->persistent_pre_run = hook("iam.ppre");
    orgs = iam->AddCommand(std::make_unique<Command>("organizations", "Organizations."));
    orgs->aliases = {"orgs", "org"};
    orgs->AddCommand(std::make_unique<Command>("list", "List."))->run = hook("list.run");
    // The command just added is reached again as the last child, so these two lines must come
    // before anything else is added to the group.
    orgs->Commands().back()->LocalFlags().BoolVar(&yes, "yes", "y", false, "Yes.");
    orgs->Commands().back()->LocalFlags().BoolVar(&all, "all", "a", false, "All.");
    auto* roles = iam->AddCommand(std::make_unique<Command>("roles", "Roles."));
    roles->run = hook("roles.run");
    auto* secret = iam->AddCommand(std::make_unique<Command>("secret", "Hidden."));
    secret->hidden = true;
    secret->run = hook("secret.run");

    // Only the first word is the command's name; the rest is there for the usage line.
    run = root->AddCommand(std::make_unique<Command>("run [args]", "Run."));
    // This has the same long name as the root's flag but no short form, which lets the tests check
    // what becomes of the inherited -o.
    run->LocalFlags().StringVar(&local_output, "output", "", "local", "Local output.");
    run->pre_run = hook("run.pre");
    run->run = hook("run.run");
    run->post_run = hook("run.post");
  }

  // Makes a hook that records its name and first argument, so "list.run" called with "pos" leaves
  // "list.run:pos". The name is captured by value because the hook outlives this call.
  RunFunc hook(std::string name) {
    return [this, name](Command&, const Args& args) -> Status {
      trace.push_back(name + (args.empty() ? "" : ":" + args[0]));
      return OkStatus();
    };
  }

  Status exec(std::vector<std::string> args) { return root->Execute(Context::Background(), args); }
};

// The value after -o must be skipped, or "json" would be taken for a command. The path is printed
// with full names even when an alias was typed. Below the root an unknown word does not fail the
// lookup: "iam organisations" stops at iam.
TEST(Command, FindsThroughAliasesAndFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
  } cases[] = {
      {{"iam", "orgs", "list"}, "app iam organizations list"},
      {{"-o", "json", "iam", "org", "list"}, "app iam organizations list"},
      {{"iam", "--output=json", "organizations", "list", "-y"}, "app iam organizations list"},
      {{"iam", "organisations"}, "app iam"},
      {{"iam", "-h"}, "app iam"},
  };
  for (auto& c : cases) {
    Tree t;
    auto found = t.root->Find(c.args);
    ASSERT_TRUE(found.ok()) << found.error().Message();
    EXPECT_EQ(found->command->CommandPath(), c.path);
  }
}

TEST(Command, UnknownRootWordIsRefusedWithSuggestions) {
  Tree t;
  auto found = t.root->Find({"im"});
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().Message(), "unknown command \"im\" for \"app\"\n\nDid you mean this?\n\tiam\n");
  // With no name close enough, the message ends without the suggestion block.
  auto far = t.root->Find({"zzzzzz"});
  EXPECT_EQ(far.error().Message(), "unknown command \"zzzzzz\" for \"app\"");
}

TEST(Command, HooksRunInOrderWithPersistentPreRunsRootFirst) {
  Tree t;
  // The joined -ya sets two switches and takes no value, so "pos" remains the one argument, and
  // each hook on the way sees it.
  ASSERT_TRUE(t.exec({"iam", "orgs", "list", "-ya", "pos"}).ok());
  EXPECT_EQ(t.trace, (std::vector<std::string>{"root.ppre:pos", "iam.ppre:pos", "list.run:pos", "root.ppost:pos"}));
  EXPECT_TRUE(t.yes && t.all);

  Tree u;
  ASSERT_TRUE(u.exec({"run", "x", "--output", "mine"}).ok());
  // The command's own hooks run inside the persistent ones of its parents. The hook of iam is
  // absent because iam is not an ancestor of run.
  EXPECT_EQ(u.trace, (std::vector<std::string>{"root.ppre:x", "run.pre:x", "run.run:x", "run.post:x", "root.ppost:x"}));
  EXPECT_EQ(u.local_output, "mine");  // the local flag hides the inherited one
  EXPECT_EQ(u.output, "");
  // Hidden whole: the inherited short form goes with it.
  EXPECT_EQ(u.exec({"run", "-o", "json"}).error().Message(), "unknown shorthand flag: 'o' in -o");
}

// One flag, one meaning by its place: before a command's name a flag is the
// one handed down to it, whatever the command calls its own; after the
// name it is the command's. Help lists both and says which is where.
TEST(Command, AFlagBeforeTheCommandsNameIsTheInheritedOne) {
  Tree t;
  // The same flag appears twice in one line and fills two variables: the first, before the name,
  // goes to the root's, and the second to the command's own.
  ASSERT_TRUE(t.exec({"--output", "json", "run", "x", "--output", "mine"}).ok());
  EXPECT_EQ(t.output, "json");
  EXPECT_EQ(t.local_output, "mine");
  EXPECT_EQ(t.trace.back(), "root.ppost:x");

  Tree s;
  ASSERT_TRUE(s.exec({"-o", "yaml", "run", "y"}).ok());
  EXPECT_EQ(s.output, "yaml");
  // The inherited flag was set, so the command's own keeps its default.
  EXPECT_EQ(s.local_output, "local");

  Tree h;
  ASSERT_TRUE(h.exec({"run", "--help"}).ok());
  // The shadowing flag is listed among the command's own and the root's among the global ones,
  // with a closing note on which one applies where.
  EXPECT_NE(h.out.str().find("\nFlags:\n      --output string   Local output. (default \"local\")\n"),
            std::string::npos)
      << h.out.str();
  EXPECT_NE(h.out.str().find("Global Flags:\n  -h, --help            Help for app\n  -o, --output string   Output "
                             "format.\n\nBefore \"run\" on the command line, --output is the global flag; after it, "
                             "this command's own.\n"),
            std::string::npos)
      << h.out.str();
  // Names are given without dashes. A command that redefines nothing has an empty list.
  EXPECT_EQ(h.run->ShadowedFlags(), std::vector<std::string>{"output"});
  EXPECT_TRUE(h.orgs->ShadowedFlags().empty());
}

TEST(Command, GroupAloneAndHelpFlagPrintHelpWithoutRunning) {
  int inits = 0;
  // The callback holds a reference to a local counter, so it must not stay registered after this
  // test; the reset at the end sees to that.
  OnInitialize([&] { ++inits; });
  Tree t;
  ASSERT_TRUE(t.exec({"iam"}).ok());
  EXPECT_NE(t.out.str().find("Available Commands:\n  organizations"), std::string::npos) << t.out.str();
  // The hidden child must be missing from the list of commands, although it can still be run.
  EXPECT_EQ(t.out.str().find("secret"), std::string::npos);
  EXPECT_EQ(inits, 0);  // a group without run is a help request: no initialisers

  Tree h;
  ASSERT_TRUE(h.exec({"iam", "roles", "--help"}).ok());
  // The help flag stops even the root's persistent hook.
  EXPECT_TRUE(h.trace.empty());
  EXPECT_EQ(inits, 0);  // help requests skip the initialisers

  Tree run;
  (void)run.exec({"iam", "organizations", "list"});
  EXPECT_EQ(inits, 1);  // a command that runs is initialised first
  ResetInitializersForTest();
}

TEST(Command, HelpTextMatchesTheUsualLayout) {
  Tree t;
  ASSERT_TRUE(t.exec({"iam", "orgs", "--help"}).ok());
  // Compares the whole text, so spacing and the order of sections are fixed too. There is no
  // section for local flags because -y and -a belong to "list", one level down. Command names are
  // padded to a common column, which is why "list" is followed by eight spaces.
  EXPECT_EQ(t.out.str(),
            "Organizations.\n\n"
            "Usage:\n"
            "  app iam organizations [command]\n\n"
            "Aliases:\n"
            "  organizations, orgs, org\n\n"
            "Available Commands:\n"
            "  list        List.\n\n"
            "Global Flags:\n"
            "  -h, --help            Help for app\n"
            "  -o, --output string   Output format.\n\n"
            "Use \"app iam organizations [command] --help\" for more information about a command.\n");
}

TEST(Command, FlagGroupTexts) {
  // Each case applies one kind of group rule to the same three flags. The group is printed in the
  // order in which it was declared, but the missing flags are sorted by name: [tag variant all]
  // gives "missing [all variant]". Required flags that are absent are all named in one message.
  struct Case {
    std::function<void(Command&)> mark;
    std::vector<std::string> args;
    std::string want;  // empty: accepted
  } cases[] = {
      {[](Command& c) { c.MarkFlagsMutuallyExclusive({"tag", "all", "variant"}); }, {"--tag", "a", "--variant", "b"},
       "if any flags in the group [tag all variant] are set none of the others can be; [tag variant] were all set"},
      {[](Command& c) { c.MarkFlagsOneRequired({"tag", "all"}); }, {}, "at least one of the flags in the group [tag all] is required"},
      {[](Command& c) { c.MarkFlagsOneRequired({"tag", "all"}); }, {"--all"}, ""},
      {[](Command& c) { c.MarkFlagsRequiredTogether({"tag", "variant", "all"}); }, {"--tag", "x"},
       "if any flags in the group [tag variant all] are set they must all be set; missing [all variant]"},
      {[](Command& c) { c.MarkFlagRequired("tag"); c.MarkFlagRequired("variant"); }, {},
       "required flag(s) \"tag\", \"variant\" not set"},
  };
  for (auto& c : cases) {
    Command root("app");
    root.silence_errors = root.silence_usage = true;
    std::string tag, variant;
    bool all = false;
    auto* cmd = root.AddCommand(std::make_unique<Command>("pull"));
    cmd->run = [](Command&, const Args&) { return OkStatus(); };
    cmd->LocalFlags().StringVar(&tag, "tag", "", "", "");
    cmd->LocalFlags().StringVar(&variant, "variant", "", "", "");
    cmd->LocalFlags().BoolVar(&all, "all", "", false, "");
    c.mark(*cmd);
    std::vector<std::string> args{"pull"};
    // The command's name goes first so that the flags after it are read as its own.
    args.insert(args.end(), c.args.begin(), c.args.end());
    Status s = root.Execute(Context::Background(), args);
    // An empty text stands for acceptance, which no refusal can be confused with, since each
    // expected message has words.
    if (c.want.empty()) EXPECT_TRUE(s.ok());
    else EXPECT_EQ(s.error().Message(), c.want);
  }
}

TEST(Command, SuggestionsSkipHiddenAndUsePrefixes) {
  Tree t;
  // One letter off is close enough, and so is a bare prefix such as "o". Matching ignores case, so
  // "ROLES" finds roles, while "SECRET" finds nothing because that command is hidden.
  EXPECT_EQ(t.iam->FindSuggestions("organisations"), "\n\nDid you mean this?\n\torganizations\n");
  EXPECT_EQ(t.iam->FindSuggestions("o"), "\n\nDid you mean this?\n\torganizations\n");
  EXPECT_EQ(t.iam->FindSuggestions("SECRET"), "");
  EXPECT_EQ(t.iam->FindSuggestions("ROLES"), "\n\nDid you mean this?\n\troles\n");
  // A command can list words it should be suggested for. The answer shows the command's own name,
  // not the word that matched.
  t.orgs->suggest_for = {"groups"};
  EXPECT_EQ(t.iam->FindSuggestions("Groups"), "\n\nDid you mean this?\n\torganizations\n");
}

TEST(Command, ArgumentRuleRunsBeforeHooks) {
  Tree t;
  // The rule allows at most one argument, so "a b" is refused. The empty trace shows that not even
  // the root's persistent hook ran before it.
  t.run->args = [](Command&, const Args& a) -> Status {
    if (a.size() > 1) return NewError("too many");
    return OkStatus();
  };
  Status s = t.exec({"run", "a", "b"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "too many");
  EXPECT_TRUE(t.trace.empty());
}

}  // namespace
}  // namespace zolva::cli

namespace zolva::cli {
namespace {

TEST(Completion, CandidatesComeFromTheTree) {
  // The last word of the line is the one being completed, and an empty one asks for whatever may
  // follow. Each candidate is a name, a tab and its description, and a line with a colon and a
  // number closes the output. That closing line is there even when nothing matches.
  struct Case {
    std::vector<std::string> line;
    std::string want;
  } cases[] = {
      {{"iam", "o"}, "organizations\tOrganizations.\n:4\n"},
      {{"iam", "orgs", ""}, "list\tList.\n:4\n"},
      {{"iam", "orgs", "list", "--y"}, "--yes\tYes.\n:4\n"},
      {{"-o", ""}, ":0\n"},  // a flag's value: the shell's own completion
      {{"iam", "s"}, ":4\n"},  // hidden commands are never offered
  };
  for (auto& c : cases) {
    Tree t;
    std::vector<std::string> args{"__complete"};
    args.insert(args.end(), c.line.begin(), c.line.end());
    ASSERT_TRUE(t.exec(args).ok());
    EXPECT_EQ(t.out.str(), c.want) << c.line.back();
  }
}

// A deferred family is built only when a word names it or a walker asks
// for every child: the root's help and completion list its stub.
TEST(Command, DeferredFamilyIsBuiltOnFirstNeed) {
  int builds = 0;
  auto addImages = [&builds](Tree& t) {
    // The stub carries the alias as well as the built command, because "img" must be recognised
    // before anything is built. The builder runs later and holds references to the Tree and the
    // counter, so both must outlive its use.
    t.root->AddCommand(Command::Deferred("images", "Image commands.", [&t, &builds] {
      ++builds;
      auto images = std::make_unique<Command>("images", "Image commands.");
      images->aliases = {"img"};
      images->persistent_pre_run = t.hook("images.ppre");
      images->AddCommand(std::make_unique<Command>("list", "List images."))->run = t.hook("images.list");
      return images;
    }))->aliases = {"img"};
  };
  // None of these lines names the family: help and completion show the stub's name and
  // description, and "run" is a sibling.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"__complete", "im"}, {"run"}}) {
    Tree t;
    addImages(t);
    ASSERT_TRUE(t.exec(args).ok()) << args[0];
    if (args[0] == "--help") { EXPECT_NE(t.out.str().find("  images      Image commands."), std::string::npos); }
    if (args[0] == "__complete") { EXPECT_EQ(t.out.str(), "images\tImage commands.\n:4\n"); }
  }
  EXPECT_EQ(builds, 0);

  Tree t;
  addImages(t);
  // The alias alone triggers the build, and the hook set inside the builder takes its place after
  // the root's.
  ASSERT_TRUE(t.exec({"img", "list", "x"}).ok());
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(t.trace, (std::vector<std::string>{"root.ppre:x", "images.ppre:x", "images.list:x", "root.ppost:x"}));
  // A second lookup uses the command already built, so the count stays at one.
  auto found = t.root->Find({"images", "list"});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->command->CommandPath(), "app images list");
  EXPECT_EQ(builds, 1);

  Tree u;
  addImages(u);
  // Listing the children counts as asking for every one of them, so the family is built here
  // without being named. The count reaches two because this is a new Tree with its own stub.
  for (const auto& child : u.root->Commands()) EXPECT_FALSE(child->IsDeferred()) << child->Name();
  EXPECT_EQ(builds, 2);
}

TEST(Completion, ScriptsNameTheProgram) {
  // The scripts are not compared in full, only for the program's name and the hidden command they
  // call back for candidates.
  for (std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    Tree t;
    ASSERT_TRUE(t.exec({"completion", shell}).ok());
    EXPECT_NE(t.out.str().find("__complete"), std::string::npos) << shell;
    EXPECT_NE(t.out.str().find("app"), std::string::npos) << shell;
  }
}

}  // namespace
}  // namespace zolva::cli

/*
 * Checks the positional-argument rules, the look-ahead that refuses unknown subcommands before
 * parsing, and the --since parser. The command tests build a small Tree, run a rule or the
 * look-ahead on it and compare the full message, since the wording and the usage line are what a
 * user sees. An empty expected text stands for acceptance.
 */
#include "frame/argrules.h"

#include <sstream>

#include <gtest/gtest.h>

#include "frame/zolverr.h"

namespace zolva::argrules {
namespace {

// app > iam > roles > list [--output=json]; iam is a group.
struct Tree {
  cli::Command root{"zolva"};
  // Borrowed pointers: the commands are handed over to the tree as unique_ptr, so these must not
  // be used after root is gone.
  cli::Command* iam;
  cli::Command* list;
  Tree() {
    root.silence_errors = root.silence_usage = true;
    iam = root.AddCommand(std::make_unique<cli::Command>("iam"));
    auto* roles = iam->AddCommand(std::make_unique<cli::Command>("roles"));
    // Lets the case "iam role list" pass through an alias.
    roles->aliases = {"role"};
    roles->AddCommand(std::make_unique<cli::Command>("create"))->run = ok;
    list = roles->AddCommand(std::make_unique<cli::Command>("list [--output=json]"));
    list->run = ok;
    // Shares its beginning with "organizations", so the suggestions below would list it too if
    // hidden commands were not left out.
    auto* hidden = iam->AddCommand(std::make_unique<cli::Command>("organizations-secret"));
    hidden->hidden = true;
    hidden->run = ok;
    iam->AddCommand(std::make_unique<cli::Command>("organizations"))->run = ok;
    // Static because the flag keeps its address, which must outlive every Tree.
    static std::string out;
    root.PersistentFlags().StringVar(&out, "output", "o", "", "");
  }
  static Status ok(cli::Command&, const cli::Args&) { return OkStatus(); }
};

std::string printed(const Error& e) {
  std::ostringstream os;
  zolverr::PrintError(os, e, "");
  return os.str();
}

TEST(ArgRules, MessagesAndInvalidArgumentForm) {
  Tree t;
  struct Case {
    cli::PositionalArgs rule;
    int given;
    std::string want;  // empty: accepted
  } cases[] = {
      {NoArgs, 1, "list takes no arguments"},
      {NoArgs, 0, ""},
      {ExactArgs(1), 0, "expected 1 argument, got 0"},
      {ExactArgs(2), 3, "expected 2 arguments, got 3"},
      {ExactArgs(-1), 0, ""},
      {MinArgs(0), 0, ""},
      {MinArgs(2), 1, "expected at least 2 arguments, got 1"},
      {MaximumNArgs(1), 2, "expected at most 1 argument, got 2"},
      {RangeArgs(1, 2), 0, "expected between 1 and 2 arguments, got 0"},
      {RangeArgs(1, 2), 3, "expected between 1 and 2 arguments, got 3"},
      {RangeArgs(1, 2), 2, ""},
  };
  for (auto& c : cases) {
    // The rules are judged by the number of arguments, so each one is just "x".
    cli::Args args(static_cast<size_t>(c.given), "x");
    // Run on list, whose name opens the NoArgs message and whose full path makes the usage line:
    // one argument too many prints "Invalid argument: list takes no arguments", a blank line and
    // "zolva iam roles list [--output=json]".
    Status s = c.rule(*t.list, args);
    if (c.want.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().Message();
      continue;
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(printed(s.error()), "Invalid argument: " + c.want + "\n\nzolva iam roles list [--output=json]\n\n");
  }
}

TEST(UnknownSubcommand, GroupsRefuseUnknownWords) {
  struct Case {
    cli::Args args;
    std::string want;  // empty: nothing to refuse
  } cases[] = {
      {{"iam", "role", "list"}, ""},
      {{"iam"}, ""},
      {{"iam", "-o", "json"}, ""},
      {{"iam", "organisations"},
       "unknown command \"organisations\" for \"zolva iam\"\n\nDid you mean this?\n\torganizations\n"},
      {{"iam", "o"}, "unknown command \"o\" for \"zolva iam\"\n\nDid you mean this?\n\torganizations\n"},
      {{"iam", "--nope", "x"}, ""},  // the parser reports the flag itself
      {{"nosuch"}, ""},              // so does the root
      {{"iam", "zzzzzz"}, "unknown command \"zzzzzz\" for \"zolva iam\""},
  };
  for (auto& c : cases) {
    // A new tree for each case, so that nothing one look-ahead did can reach the next.
    Tree t;
    Status s = UnknownSubcommandError(t.root, c.args);
    if (c.want.empty()) EXPECT_TRUE(s.ok()) << s.error().Message();
    else EXPECT_EQ(s.error().Message(), c.want);
  }
}

TEST(UnknownSubcommand, RunnableGroupsApplyTheirArgumentRule) {
  Tree t;
  cli::Command* roles = t.list->Parent();
  // With a run function of its own, roles may take words as arguments, so "extra" is judged by
  // NoArgs and gets that rule's message instead of "unknown command".
  roles->run = Tree::ok;
  roles->args = NoArgs;
  Status s = UnknownSubcommandError(t.root, {"iam", "roles", "extra"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "roles takes no arguments\n\nzolva iam roles\n");
}

TEST(UnknownSubcommand, LookAheadLeavesFlagsUnset) {
  Tree t;
  static std::vector<std::string> tags;
  t.iam->PersistentFlags().StringSliceVar(&tags, "tag", "", {}, "");
  // The look-ahead has to know that --tag takes a value, or it would report "a" as the unknown
  // word; it must learn this without storing "a" in tags.
  ASSERT_TRUE(UnknownSubcommandError(t.root, {"iam", "--tag", "a", "organisations"}).ok() == false);
  EXPECT_TRUE(tags.empty());
  EXPECT_FALSE(t.iam->Flags().Changed("tag"));
}

TEST(ParseSince, Forms) {
  auto day = ParseSince("2024-01-01");
  ASSERT_TRUE(day.ok());
  EXPECT_EQ(FormatRFC3339(*day), "2024-01-01T00:00:00Z");
  auto off = ParseSince("2024-03-05T10:20:30.25+02:00");
  ASSERT_TRUE(off.ok());
  // The offset and the fraction survive as written; the time is not turned into UTC.
  EXPECT_EQ(FormatRFC3339Nano(*off), "2024-03-05T10:20:30.25+02:00");
  // Empty input is no error: it gives a time that is not set.
  EXPECT_FALSE(ParseSince("").value().set);
  // The first has the right form but names no calendar day, and the last lacks the leading zeros.
  for (auto bad : {"2024-02-30", "yesterday", "2024-1-1"}) {
    auto r = ParseSince(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Message(), "[6] --since must be YYYY-MM-DD or RFC 3339 (e.g. 2024-01-01T00:00:00Z)");
    // Matches by code 6, though the error compared with has an empty cause.
    EXPECT_TRUE(Is(r.error(), zolverr::New(Error(), 6, "")));
  }
}

}  // namespace
}  // namespace zolva::argrules

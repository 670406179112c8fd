// The program as a user runs it: exit statuses and what each stream shows.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

// Runs the built binary as a child process and compares its exit status, stdout and stderr, often
// as exact text. The Zolva tests go through the zolva helper, which turns arguments and an
// environment into ProgramOptions for RunProgram; the credential helper test fills its own options
// because it starts the binary through a symlink. In the helper, emplace leaves a key that is
// already there, so a caller can replace the default HOME or PATH. No state passes from one test
// to another, so their order does not matter.
ProgramResult zolva(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  ProgramOptions o;
  o.path = ZOLVA_BIN;
  o.args = std::move(args);
  env.emplace("HOME", "/nonexistent-home");
  env.emplace("PATH", "/usr/bin:/bin");
  o.env = std::move(env);
  return RunProgram(o);
}

TEST(Zolva, AloneItPrintsUsageOnStderrAndSucceeds) {
  auto r = zolva({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 can match only at the very start, so a result of 0 means "starts with"
  // and a miss gives npos.
  EXPECT_EQ(r.err.rfind("Usage:\n  zolva [flags]\n  zolva [command]\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("checks"), std::string::npos);  // hidden families stay out of the listing
}

TEST(Zolva, GroupsPrintHelpAndUnknownWordsFailWithSuggestions) {
  // A group named without a subcommand prints its help on stdout, unlike the bare program, whose
  // usage goes to stderr.
  auto help = zolva({"iam"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("IAM related commands for the Zolvane platform.\n\nUsage:\n  zolva iam [command]", 0), 0u);

  auto typo = zolva({"iam", "organisations"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_EQ(typo.out, "");
  // The whole of stderr is compared, so the tab before the suggestion and the blank line after it
  // are part of what must stay the same.
  EXPECT_EQ(typo.err, "Error: unknown command \"organisations\" for \"zolva iam\"\n\nDid you mean this?\n\torganizations\n\n");

  // The help names the command by its full name even when it was reached through the alias.
  auto alias = zolva({"iam", "orgs", "--help"});
  EXPECT_EQ(alias.status, 0);
  EXPECT_NE(alias.out.find("zolva iam organizations"), std::string::npos);
}

// `zolva completion SHELL > file` must never write help into the file.
TEST(Zolva, CompletionRefusesAShellItDoesNotKnow) {
  auto tcsh = zolva({"completion", "tcsh"});
  EXPECT_EQ(tcsh.status, 1);
  EXPECT_EQ(tcsh.out, "");
  EXPECT_EQ(tcsh.err, "Error: unknown shell \"tcsh\"; expected one of: bash, zsh, fish, powershell\n");

  auto bash = zolva({"completion", "bash"});
  EXPECT_EQ(bash.status, 0) << bash.err;
  EXPECT_EQ(bash.out.rfind("# bash completion for zolva\n", 0), 0u) << bash.out;
  // Leaving the shell out is not an error: the group's help goes to stdout with status 0, while a
  // wrong shell name fails.
  auto help = zolva({"completion"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("zolva completion [command]"), std::string::npos) << help.out;
}

TEST(Zolva, ErrorsPrintOnceAndHonourJsonOutput) {
  auto root = zolva({"nosuch"});
  EXPECT_EQ(root.status, 1);
  // Exact equality also rules out a second copy of the message and a suggestion block.
  EXPECT_EQ(root.err, "Error: unknown command \"nosuch\" for \"zolva\"\n");

  // The format flag stands before the unknown word, so it must take effect although no command is
  // ever found.
  auto json = zolva({"-o", "json", "nosuch"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "{\"error\":\"unknown command \\\"nosuch\\\" for \\\"zolva\\\"\"}\n");

  // An invalid argument keeps its code beside its message and whole text.
  auto invalid = zolva({"-o", "json", "config", "unset"});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.err,
            "{\"message\":\"expected 1 argument, got 0\",\"code\":6,"
            "\"error\":\"expected 1 argument, got 0\\n\\nzolva config unset PROPERTY_NAME\\n\"}\n");

  auto flag = zolva({"iam", "--bogus"});
  EXPECT_EQ(flag.status, 1);
  EXPECT_EQ(flag.err, "Error: unknown flag: --bogus\n");

  // This word is known to the program, so the answer differs from the "unknown command" given for
  // nosuch.
  auto placeholder = zolva({"hollager"});
  EXPECT_EQ(placeholder.status, 1);
  EXPECT_EQ(placeholder.err, "Error: \"zolva hollager\" is not available in this build of zolva\n");
}

// An output format no command knows is refused before the command runs,
// naming the formats, instead of printing a table as if asked for one.
TEST(Zolva, AnUnknownOutputFormatIsRefusedNamingTheFormats) {
  // Matched as one string, so adding, removing or reordering a format means changing this line
  // too.
  const std::string formats =
      "the formats are csv, env, go-template, id, json, markdown, none, table, terse, text, tree, wide, yaml";
  // One case puts -o after the command and the other before it, since the refusal must not depend
  // on where the flag stands.
  for (std::vector<std::string> args : {std::vector<std::string>{"version", "-o", "jsonx"},
                                        std::vector<std::string>{"-o", "xml", "iam", "organizations", "list"}}) {
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, "");
    // The bad value is at index 1 when -o comes first ("xml") and at index 2 when the command does
    // ("jsonx").
    EXPECT_TRUE(r.err.find("unknown output format \"" + args[args[0] == "-o" ? 1 : 2] + "\"; " + formats) !=
                std::string::npos)
        << r.err;
  }
  auto ok = zolva({"version", "-o", "json"});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// What --help says -o takes is what the refusal of another value names:
// one list, every name of it accepted.
TEST(Zolva, HelpListsTheFormatsTheRefusalNames) {
  auto help = zolva({"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  const std::string lead = "Output format. One of: [";
  size_t at = help.out.find(lead);
  ASSERT_NE(at, std::string::npos) << help.out;
  // Skipping the lead makes the substring start at the first name; its length runs to the next
  // closing bracket.
  at += lead.size();
  const std::string listed = help.out.substr(at, help.out.find(']', at) - at);

  auto refused = zolva({"-o", "xml", "version"});
  EXPECT_EQ(refused.status, 1);
  const std::string named = "the formats are ";
  size_t from = refused.err.find(named);
  ASSERT_NE(from, std::string::npos) << refused.err;
  from += named.size();
  // Both lists are cut out as raw text, so order and separators must agree, not just the set of
  // names.
  EXPECT_EQ(listed, refused.err.substr(from, refused.err.find('\n', from) - from));
  // Two empty strings would also compare equal; these lookups show that a real list was extracted.
  EXPECT_NE(listed.find("text"), std::string::npos) << listed;
  EXPECT_NE(listed.find("yaml"), std::string::npos) << listed;
}

// A mistyped flag is answered as a mistyped command is; a hidden flag is
// never offered.
TEST(Zolva, AMistypedFlagGetsASuggestion) {
  auto typo = zolva({"libraries", "verify", "--verbos", "a.jar"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_EQ(typo.out, "");
  EXPECT_EQ(typo.err, "Error: unknown flag: --verbos\n\nDid you mean this?\n\t--verbose\n\n");

  auto far = zolva({"iam", "--registr", "x"});
  EXPECT_EQ(far.status, 1);
  EXPECT_EQ(far.err, "Error: unknown flag: --registr\n") << "the hidden --registry is not offered";
}

TEST(Zolva, DeprecatedFlagsAndCommandsSaySo) {
  // Only the start of stderr is checked, since the run has no server set up and its exit status is
  // left open.
  auto r = zolva({"iam", "groups"});
  EXPECT_EQ(r.err.rfind("Command \"groups\" is deprecated, ", 0), 0u) << r.err;
}

TEST(CredentialHelper, ServesTheProtocolUnderItsName) {
  std::string dir = MakeTempDir("zolva-credhelper");
  std::string helper = dir + "/docker-credential-zvr";
  // The binary chooses its role by the name it was started under, so a link with the helper's name
  // is enough to switch it.
  ASSERT_EQ(::symlink(ZOLVA_BIN, helper.c_str()), 0);
  auto run = [&](std::vector<std::string> args, std::string in) {
    ProgramOptions o;
    o.path = helper;
    o.args = std::move(args);
    o.stdin_text = std::move(in);
    o.env = {{"HOME", dir}};
    return RunProgram(o);
  };
  EXPECT_EQ(run({"list"}, "").out, "{}\n");
  auto store = run({"store"}, R"({"ServerURL":"https://zvr.example","Username":"u","Secret":"s"})");
  EXPECT_EQ(store.status, 0);
  EXPECT_EQ(store.out, "");
  EXPECT_EQ(run({"erase"}, "https://zvr.example\n").status, 0);
  // The default registry without a cached token and without a terminal.
  auto get = run({"get"}, "zvr.zolvane.dev\n");
  EXPECT_EQ(get.status, 1);
  // The failure text belongs on stdout, because that is where Docker reads a credential helper's
  // error message.
  EXPECT_EQ(get.out, "credentials not found in native keychain\n");
  auto bad = run({"frobnicate"}, "");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "docker-credential-zvr: unknown action: frobnicate\n");
  EXPECT_EQ(run({}, "").out, "Usage: docker-credential-zvr <store|get|erase|list|version>\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zolva::testing

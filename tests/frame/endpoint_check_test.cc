#include "frame/endpoint_check.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command.h"

namespace zolva::endpoints {
namespace {

// The refusal shows the value as the user may see it: user information and
// a query (a password, a signature) never reach the terminal.
TEST(EndpointCheckTest, AProblemNamesKeySourceAndReasonButNoSecret) {
  EXPECT_EQ(Problem("--ecosystems-url", "the command line", "https://proxy.example:8443/x"), "");
  EXPECT_EQ(Problem("--vex-url", "the command line", ""),
            "\"\" from the command line is not a valid URL for --vex-url: it is empty");
  const std::string withSecrets = Problem("--registry-url", "the command line", "ftp://me:hunter2@h.example/?sig=s3cr3t");
  EXPECT_NE(withSecrets.find("from the command line is not a valid URL for --registry-url: it is not an http:// or "
                             "https:// URL"),
            std::string::npos)
      << withSecrets;
  EXPECT_EQ(withSecrets.find("hunter2"), std::string::npos) << withSecrets;
  EXPECT_EQ(withSecrets.find("s3cr3t"), std::string::npos) << withSecrets;

  EXPECT_FALSE(Refusal({}));
  EXPECT_EQ(Refusal({"a", "b"}).Message(), "[3] Configuration errors:\na\nb");
}

// A variable set to the empty text is the user's value: it is kept where it
// is read and refused by name, never the built-in endpoint.
TEST(EndpointCheckTest, AVariableSetEmptyIsTheUsersValue) {
  ::unsetenv("ZOLVA_RELEASE_URL");
  ::setenv("ZOLVA_SESSIONS_URL", "", 1);
  ::setenv("ZOLVA_SIGSTORE_TUF_URL", "http://127.0.0.1:70000", 1);
  EXPECT_EQ(FromEnvironment("ZOLVA_SESSIONS_URL", "https://built.in"), "");
  EXPECT_EQ(FromEnvironment("ZOLVA_RELEASE_URL", "https://built.in"), "https://built.in");
  EXPECT_EQ(VariableProblems(),
            (std::vector<std::string>{
                "\"\" from the environment is not a valid URL for ZOLVA_SESSIONS_URL: it is empty",
                "\"http://127.0.0.1:70000\" from the environment is not a valid URL for ZOLVA_SIGSTORE_TUF_URL: "
                "invalid port \":70000\" after host: a port is 1 to 65535"}));
  ::unsetenv("ZOLVA_SESSIONS_URL");
  ::unsetenv("ZOLVA_SIGSTORE_TUF_URL");
  EXPECT_TRUE(VariableProblems().empty());
}

// The problems of a command whose root has a marked persistent --sts-url
// and which has a marked --facts-url and --port and an unmarked --name,
// after parsing `args`.
std::vector<std::string> problemsAfter(const std::vector<std::string>& args) {
  cli::Command root("root");
  std::string sts, facts, name;
  int port = 8989;
  root.PersistentFlags().StringVar(&sts, "sts-url", "", "", "");
  MarkURL(root.PersistentFlags(), "sts-url");
  cli::Command* cmd = root.AddCommand(std::make_unique<cli::Command>("child"));
  cmd->LocalFlags().StringVar(&facts, "facts-url", "", "", "");
  cmd->LocalFlags().StringVar(&name, "name", "", "", "");
  cmd->LocalFlags().IntVar(&port, "port", "", 8989, "");
  MarkURL(cmd->LocalFlags(), "facts-url");
  MarkPort(cmd->LocalFlags(), "port");
  if (!cmd->Flags().Parse(args, nullptr).ok()) return {"parse failed"};
  return FlagProblems(*cmd);
}

// Only a marked flag the user gave is checked, an inherited one included;
// a default that stands because nothing was given is no user value.
TEST(EndpointCheckTest, MarkedFlagsThatWereGivenAreChecked) {
  const std::string badPort = " from the command line is not a valid port for --port: a port is 1 to 65535, or 0 for "
                              "a free one";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}},
      {{"--facts-url=http://127.0.0.1:1", "--port", "0", "--name", "x y"}, {}},
      {{"--port", "65535", "--sts-url", "https://sts.example"}, {}},
      {{"--facts-url="}, {"\"\" from the command line is not a valid URL for --facts-url: it is empty"}},
      {{"--sts-url", "sts.example", "--port", "65536"},
       {"\"65536\"" + badPort,
        "\"sts.example\" from the command line is not a valid URL for --sts-url: it is not an http:// or https:// "
        "URL"}},
      {{"--port=-1"}, {"\"-1\"" + badPort}},
  };
  for (const Case& c : cases) EXPECT_EQ(problemsAfter(c.args), c.want) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace zolva::endpoints

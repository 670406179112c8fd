// A value quoted for a pasted shell line reaches the program as one word,
// byte for byte, and runs nothing of its own.
#include "base/shell_word.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace zolva::shellword {
namespace {

TEST(ShellWord, APastedWordIsTheValueAndRunsNothing) {
  testing::TempDir dir;
  const std::string marker = dir.path + "/PWNED";
  const std::string touch = "touch " + marker;
  const std::string values[] = {
      "",
      "plain",
      "it's",
      "x\" $(" + touch + ") \"",
      "`" + touch + "`",
      "'; " + touch + "; '",
      "$(" + touch + ")'",
      "$HOME ${HOME} !! \\ \\'",
      "line\n" + touch + "\n",
      "tab\there; * ? [a] ~",
      "caf\xc3\xa9 \xe2\x82\xac",
  };
  for (const std::string& v : values) {
    // Two words around it show that it stays one, quoted always or only
    // where the shell would read it otherwise.
    for (const std::string& word : {Quote(v), QuoteWhereNeeded(v)}) {
      const std::string line = "printf '<%s>' a " + word + " b";
      EXPECT_EQ(testing::ShellOutput(line), "<a><" + v + "><b>") << line;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  // A plain path, and a user and group, read as typed.
  EXPECT_EQ(QuoteWhereNeeded("/home/ada/.cache/zolva"), "/home/ada/.cache/zolva");
  EXPECT_EQ(QuoteWhereNeeded("ada:ada"), "ada:ada");
  EXPECT_EQ(QuoteWhereNeeded("/home/ada/my cache"), "'/home/ada/my cache'");
}

}  // namespace
}  // namespace zolva::shellword

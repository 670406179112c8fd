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
    // Two words around it show that it stays one.
    const std::string line = "printf '<%s>' a " + Quote(v) + " b";
    EXPECT_EQ(testing::ShellOutput(line), "<a><" + v + "><b>") << line;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace zolva::shellword

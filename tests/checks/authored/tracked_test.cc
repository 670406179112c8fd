// What the index holds under the folders a walk could not list, asked of
// git as paths, a command line of bounded size at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "checkout/checkout.h"

namespace zolva::authored {
namespace {

// Drives TrackedIn with a fake git that records each argument list and answers with one path per
// folder. The recorded calls then show how the folders were split, and the result shows that the
// answers were joined in order.
TEST(TrackedIn, EveryFolderIsAskedOnceAsThePathItIsWithinABoundedCommandLine) {
  std::vector<std::vector<std::string>> asked;
  checkout::Git git{.Run = [&](const Context&, const std::string& dir, const std::vector<std::string>& args)
                        -> zolva::Result<std::string> {
    EXPECT_EQ(dir, "/repo");
    asked.push_back(args);
    std::string out;
    // Skips the four fixed arguments and ends each path with NUL, as `-z` output does.
    for (size_t i = 4; i < args.size(); ++i) out += args[i].substr(std::string(":(literal)").size()) + "/f" + '\0';
    return out;
  }};
  std::vector<std::string> folders;
  // With prefix and terminator these come to some 314,000 bytes, over the 262,144 allowed, so one
  // call cannot hold them. The `*` would act as a wildcard without `:(literal)`.
  for (int i = 0; i < 3000; ++i) folders.push_back(std::string(90, 'd') + std::to_string(i) + (i == 7 ? "*" : ""));
  Context ctx = Context::Background();
  auto tracked = git.TrackedIn(ctx, "/repo", folders);
  ASSERT_TRUE(tracked.ok()) << tracked.error().Message();
  ASSERT_EQ(tracked->size(), folders.size());
  EXPECT_EQ((*tracked)[7], folders[7] + "/f");
  ASSERT_GT(asked.size(), 1u);
  size_t folderArgs = 0;
  for (const auto& args : asked) {
    ASSERT_GE(args.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"ls-files", "-z", "--cached", "--"}));
    size_t bytes = 0;
    for (const auto& a : args) bytes += a.size() + 1;
    EXPECT_LE(bytes, size_t{256} << 10);
    folderArgs += args.size() - 4;
  }
  EXPECT_EQ(folderArgs, folders.size());
  EXPECT_EQ(asked[0][4 + 7], ":(literal)" + folders[7]);

  // Cleared so that only the next call counts; ls-files without a path would list the whole index.
  asked.clear();
  auto none = git.TrackedIn(ctx, "/repo", {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(asked.empty()) << "git is not asked of no folder";
}

}  // namespace
}  // namespace zolva::authored

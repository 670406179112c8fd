// Every flag that carries a secret is marked so that the flag log redacts it.
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "cli/command.h"
#include "commands/root.h"

namespace zolva {
namespace {

void collectUnmarked(cli::Command& cmd, std::vector<std::string>& unmarked) {
  cmd.Flags().VisitAll([&](cli::Flag& f) {
    std::string name = gotext::ToLower(f.name);
    // The token endpoint's auth method names how a secret travels, not a secret.
    if (size_t at = name.find("token-endpoint"); at != std::string::npos) name.erase(at, 14);
    // A version token is an opaque concurrency check, not a secret.
    if (name == "version-token") name.clear();
    bool secret = name.find("token") != std::string::npos || name.find("secret") != std::string::npos ||
                  name.find("password") != std::string::npos;
    if (secret && !f.annotations.count(commands::kSensitiveAnnotation))
      unmarked.push_back(cmd.CommandPath() + " --" + f.name);
  });
  for (const auto& child : cmd.Commands()) collectUnmarked(*child, unmarked);
}

TEST(SensitiveFlags, EverySecretFlagOfTheTreeIsAnnotated) {
  auto root = commands::New();
  std::vector<std::string> unmarked;
  collectUnmarked(*root, unmarked);
  EXPECT_TRUE(unmarked.empty()) << gotext::Join(unmarked, "\n");
}

// The root lists a family from its stub until a word names it: the stub
// must say what the built family says.
TEST(CommandTree, DeferredFamiliesListAsTheyAreBuilt) {
  auto root = commands::New();
  struct Listed {
    std::string name, aliases, short_help;
    bool hidden, available;
  };
  auto listed = [](const cli::Command& c) {
    return Listed{c.Name(), gotext::Join(c.aliases, ","), c.short_help, c.hidden, c.IsAvailableCommand()};
  };
  std::vector<Listed> stubs;
  for (const auto& child : root->Listing())
    if (child->IsDeferred()) stubs.push_back(listed(*child));
  EXPECT_GE(stubs.size(), 5u);
  for (const Listed& stub : stubs) {
    auto found = root->Find({stub.name});
    ASSERT_TRUE(found.ok()) << stub.name;
    Listed built = listed(*found->command);
    EXPECT_FALSE(found->command->IsDeferred()) << stub.name;
    EXPECT_EQ(stub.name, built.name);
    EXPECT_EQ(stub.aliases, built.aliases) << stub.name;
    EXPECT_EQ(stub.short_help, built.short_help) << stub.name;
    EXPECT_EQ(stub.hidden, built.hidden) << stub.name;
    EXPECT_EQ(stub.available, built.available) << stub.name;
  }
}

TEST(SensitiveFlags, TheWalkCatchesAnUnmarkedFlag) {
  cli::Command root("zolva");
  auto child = std::make_unique<cli::Command>("login");
  static std::string token, password;
  child->LocalFlags().StringVar(&token, "identity-token", "", "", "");
  auto& marked = child->LocalFlags().StringVar(&password, "password", "", "", "");
  marked.annotations[commands::kSensitiveAnnotation] = {"true"};
  root.AddCommand(std::move(child));
  std::vector<std::string> unmarked;
  collectUnmarked(root, unmarked);
  EXPECT_EQ(unmarked, std::vector<std::string>{"zolva login --identity-token"});
}

TEST(SensitiveFlags, MarkedFlagsAreRedactedEvenUnset) {
  cli::Command root("zolva");
  static std::string secret = "s3cret", url;
  auto& f = root.PersistentFlags().StringVar(&secret, "client-secret", "", "s3cret", "");
  f.annotations[commands::kSensitiveAnnotation] = {};
  root.PersistentFlags().StringVar(&url, "api", "", "https://u:p@h/x?q=1", "");
  auto attrs = commands::flagLogAttributes(root);
  EXPECT_EQ(attrs, (std::vector<std::string>{"api", "https://%5BREDACTED%5D@h/x", "client-secret", "[REDACTED]"}));
}

}  // namespace
}  // namespace zolva

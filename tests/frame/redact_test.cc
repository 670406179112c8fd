#include "frame/redact.h"

#include <gtest/gtest.h>

namespace zolva::redact {
namespace {

TEST(FlagURLCredentials, MasksUserAndQuery) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://user:pass@host.example/path?token=x", "https://%5BREDACTED%5D@host.example/path"},
      {"https://host.example/a?b=c#frag", "https://host.example/a#frag"},
      {"https://user@host.example/", "https://%5BREDACTED%5D@host.example/"},
      {"me@example.com", "me@example.com"},  // a relative path, unchanged
      {"plain-value", "plain-value"},
      {"https://host.example/a%zz?x", "[REDACTED]"},
      {"git@github.com:org/repo?x", "[REDACTED]"},
      {"https://host.example/?", "https://host.example/?"},
  };
  for (auto& c : cases) EXPECT_EQ(FlagURLCredentials(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zolva::redact

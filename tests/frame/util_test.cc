#include "frame/util.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace zolva::util {
namespace {

TEST(UtilIsValidURL, AbsoluteHttpOnly) {
  struct Case {
    const char* url;
    bool valid;
  };
  const Case cases[] = {
      {"https://api.example.com", true},
      {"HTTPS://API.EXAMPLE.COM/x", true},
      {"http://localhost:8080/path?q=1", true},
      {"https://user:secret@host.example/", true},
      {"http://[::1]:443/", true},
      // An endpoint names a host (Go's parser takes neither of these).
      {"http://", false},
      {"http:opaque", false},
      {"https:///path", false},
      // A port is 1 to 65535; past it a socket address would wrap.
      {"http://127.0.0.1:65535/", true},
      {"http://127.0.0.1:/", true},  // an empty port is the scheme's own
      {"http://127.0.0.1:0", false},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:99999", false},
      {"http://[::1]:70000/", false},
      {"127.0.0.1:8080", false},
      {"localhost:8080", false},
      {"http://127.0.0.1:8080\n", false},
      {"http://127.0.0.1:8080/a b", false},
      {"ftp://example.com", false},
      {"/relative/path", false},
      {"example.com", false},
      {"", false},
      {"://x", false},
      {"http://exa mple.com", false},
      {"http://host:port/", false},
      {"http://[::1/", false},
      {"http://a%zz/", false},
      {"https://x/%zz", false},
      {"https://x/\x01", false},
      {"http://us{er@host/", false},
      {"mailto:someone@example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidURL(c.url), c.valid) << c.url;
}

// 0 when the child saw a terminal, 1 when not.
int ttyInChild(bool withPty) {
  int master = -1;
  pid_t pid = withPty ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
  if (pid == 0) {
    if (!withPty) {
      int fds[2];
      if (pipe(fds) != 0) _exit(3);
      dup2(fds[1], STDOUT_FILENO);
    }
    _exit(IsTTY() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (master >= 0) close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UtilIsTTY, TerminalOrNot) {
  EXPECT_EQ(ttyInChild(true), 0);
  EXPECT_EQ(ttyInChild(false), 1);
}

TEST(UtilDomainLookup, ResolvesTheHostWithoutItsPort) {
  // URLs and the bare hosts of the diagnostics' host table alike.
  for (const char* address : {"https://localhost:8443/some/path", "localhost", "localhost:443", "127.0.0.1"}) {
    auto addrs = DomainLookup(address);
    ASSERT_TRUE(addrs.ok()) << address << ": " << addrs.error().Message();
    bool loopback = std::any_of(addrs->begin(), addrs->end(),
                                [](const std::string& a) { return a == "127.0.0.1" || a == "::1"; });
    EXPECT_TRUE(loopback) << address;
  }
}

TEST(UtilDomainLookup, Failures) {
  auto missing = DomainLookup("https://nosuch.invalid");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("lookup nosuch.invalid: ", 0), 0u) << missing.error().Message();
  auto bareMissing = DomainLookup("nosuch.invalid");
  ASSERT_FALSE(bareMissing.ok());
  EXPECT_EQ(bareMissing.error().Message(), "lookup nosuch.invalid: no such host");

  auto bad = DomainLookup("http://[::1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "parse \"http://[::1\": missing ']' in host");
}

TEST(UtilLocationType, ByShape) {
  EXPECT_EQ(LocationType(std::string(40, 'a')), "Organization");
  EXPECT_EQ(LocationType(std::string(40, 'a') + "/0123456789abcdef"), "Folder");
}

TEST(UtilIsDebug, AnyNonEmptyValue) {
  std::optional<std::string> old;
  if (const char* v = std::getenv("ZOLVA_DEBUG")) old = v;
  unsetenv("ZOLVA_DEBUG");
  EXPECT_FALSE(IsDebug());
  setenv("ZOLVA_DEBUG", "", 1);
  EXPECT_FALSE(IsDebug());
  setenv("ZOLVA_DEBUG", "0", 1);
  EXPECT_TRUE(IsDebug());
  if (old) {
    setenv("ZOLVA_DEBUG", old->c_str(), 1);
  } else {
    unsetenv("ZOLVA_DEBUG");
  }
}

TEST(UtilFirstOrBlank, FirstOrEmpty) {
  EXPECT_EQ(FirstOrBlank({}), "");
  EXPECT_EQ(FirstOrBlank({"a", "b"}), "a");
}

}  // namespace
}  // namespace zolva::util

// The registry URL check (what may carry credentials, and what each refusal
// says) and the error hints of the libraries family.
#include <gtest/gtest.h>

#include "commands/libraries/libraries.h"

namespace {

using zolva::commands::libraries::RegistryURLRules;
using zolva::commands::libraries::validateLibrariesRegistryURL;

TEST(RegistryURL, RefusesWhatWouldLeakCredentials) {
  RegistryURLRules verify;
  verify.credentialAdvice = "use the token";
  verify.httpLoopbackOnly = true;
  struct Case {
    const char* flag;
    const char* value;
    bool strict;
    const char* error;  // empty: passes
  } cases[] = {
      {"ecosystems-url", "", false, ""},
      {"ecosystems-url", "https://libraries.example.test", true, ""},
      {"ecosystems-url", "http://127.0.0.1:8080", true, ""},
      {"ecosystems-url", "http://localhost:1/x", true, ""},
      {"ecosystems-url", "http://[::1]:1", true, ""},
      {"ecosystems-url", "http://mirror.example.test", false, ""},
      {"ecosystems-url", "http://mirror.example.test", true,
       "invalid --ecosystems-url \"http://mirror.example.test\": plain http is accepted for the loopback interface "
       "only, as credentials are sent to this registry"},
      {"ecosystems-url", "https://u:secret@h.test", true,
       "invalid --ecosystems-url: remove the credentials embedded in the URL and use the token"},
      {"registry-url", "ftp://u:secret@h.test", false,
       "invalid --registry-url: remove the credentials embedded in the URL and pass them with --token or "
       "--username/--password, which do not leak into request logs"},
      {"vex-url", "https://u:p@h.test", false,
       "invalid --vex-url: remove the credentials embedded in the URL and put them in a ~/.netrc entry matching that "
       "host, which is the only credential source the feed reads"},
      {"ecosystems-url", "ftp://h.test", false, "invalid --ecosystems-url scheme \"ftp\": must be http or https"},
      {"ecosystems-url", "https:///path", false, "invalid --ecosystems-url \"https:///path\": missing host"},
      {"ecosystems-url", "HTTP://LIBRARIES.ZOLVANE.DEV", false,
       "invalid --ecosystems-url \"HTTP://LIBRARIES.ZOLVANE.DEV\": libraries.zolvane.dev requires https, and sending "
       "credentials to it over http would expose them"},
      // The production host however spelt: an absolute name, with its port.
      {"ecosystems-url", "http://libraries.zolvane.dev.", false,
       "invalid --ecosystems-url \"http://libraries.zolvane.dev.\": libraries.zolvane.dev requires https, and sending "
       "credentials to it over http would expose them"},
      {"registry-url", "http://Libraries.Zolvane.Dev.:80/python/simple", false,
       "invalid --registry-url \"http://Libraries.Zolvane.Dev.:80/python/simple\": libraries.zolvane.dev requires "
       "https, and sending credentials to it over http would expose them"},
      {"ecosystems-url", "https://libraries.zolvane.dev.", false, ""},
      {"ecosystems-url", "http://libraries.zolvane.dev.evil.test", false, ""},
      {"ecosystems-url", "http://h.test/%zz", false, "invalid --ecosystems-url \"http://h.test/%zz\": invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    zolva::Status got = validateLibrariesRegistryURL(c.flag, c.value, c.strict ? verify : RegistryURLRules{});
    if (!*c.error) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.error);
    EXPECT_EQ(got.error().Message().find("secret"), std::string::npos);
  }
}

}  // namespace

namespace {

std::string hints(const zolva::Error& err, bool verbose = false) {
  return zolva::commands::libraries::errorGuidance(err, verbose);
}

// The guidance follows the error's own text, which it never repeats.
TEST(ErrorGuidance, FirstMatchingHintAndCleanText) {
  EXPECT_EQ(hints(zolva::Error()), "");
  EXPECT_EQ(hints(zolva::NewError("dial tcp: HTTP 401")).rfind("Network connectivity issue\n\n", 0), 0u)
      << "the network hint wins over the authentication one";
  EXPECT_NE(hints(zolva::NewError("fork: resource temporarily unavailable")).find("--concurrency=1"), std::string::npos);
  // The advice names the flag as the command lists it; with it, none.
  EXPECT_EQ(hints(zolva::NewError("odd \x1b[2Jthing")), "Run with --verbose for more details\n");
  EXPECT_EQ(hints(zolva::NewError("odd thing"), true), "");
  zolva::Error lib(std::make_shared<zolva::commands::libraries::LibrariesError>(
      "store \x1b]0;x\aunreadable", "the index \x1b[2Jis missing", std::vector<std::string>{"run pnpm install", "retry"}));
  EXPECT_EQ(hints(lib), "the index is missing\n\nTo fix this:\n1. run pnpm install\n2. retry\n");
  zolva::Error caused(std::make_shared<zolva::commands::libraries::LibrariesError>(
      "store unreadable", "", std::vector<std::string>{}, zolva::NewError("index.db: permission denied")));
  EXPECT_EQ(hints(caused), "");
  EXPECT_EQ(hints(caused, true), "\nCause: index.db: permission denied\n");
}

}  // namespace

#include <gtest/gtest.h>

#include "base/duration.h"
#include "base/timefmt.h"
#include "base/url.h"
#include "base/url_origin.h"

namespace zolva {
namespace {

TEST(Duration, GoTextForms) {
  struct Case {
    std::string in, formatted;
  } cases[] = {
      {"1h30m", "1h30m0s"}, {"1.5s", "1.5s"}, {"300ms", "300ms"}, {"-2m", "-2m0s"},
      {"0", "0s"},          {"2us", "2\xc2\xb5s"}, {"1h0m0.5s", "1h0m0.5s"}, {"90s", "1m30s"},
  };
  for (auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d.ok()) << c.in;
    EXPECT_EQ(FormatDuration(*d), c.formatted) << c.in;
  }
  for (auto bad : {"", "5", "1x", "h", ".s", "1.5.5s"}) EXPECT_FALSE(ParseDuration(bad).ok()) << bad;
}

// Counts exactly as Go reads them, at the ends of the range and for
// fractions longer than nanoseconds; refusals with Go's texts.
TEST(Duration, ReadsAsGoReadsThem) {
  struct Case {
    const char* in;
    int64_t ns;
  } cases[] = {
      {"-9223372036854775808ns", INT64_MIN},
      {"-2562047h47m16.854775808s", INT64_MIN},
      {"9223372036854775807ns", INT64_MAX},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"0.3333333333333333333h", 1200000000000},
      {"1.0000000000000000000000001s", 1000000000},
      {"0.000000001s", 1},
      {"0.0000000009s", 0},
      {"+.5m", 30000000000},
  };
  for (const Case& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d.ok()) << c.in << ": " << d.error().Message();
    EXPECT_EQ(d->count(), c.ns) << c.in;
  }
  struct Refusal {
    const char* in;
    const char* message;
  } refusals[] = {
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
      {"99999999999999999999ns", "time: invalid duration \"99999999999999999999ns\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"1h-0m", "time: unknown unit \"h-\" in duration \"1h-0m\""},
      {"1", "time: missing unit in duration \"1\""},
  };
  for (const Refusal& r : refusals) {
    auto d = ParseDuration(r.in);
    ASSERT_FALSE(d.ok()) << r.in;
    EXPECT_EQ(d.error().Message(), r.message);
  }
  EXPECT_EQ(FormatDuration(Duration(INT64_MIN)), "-2562047h47m16.854775808s");
}

TEST(Time, RFC3339) {
  auto t = ParseRFC3339("2026-10-19T18:53:20Z");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(FormatRFC3339(*t), "2026-10-19T18:53:20Z");
  auto z = ParseRFC3339("2026-10-19T20:53:20.123456789+02:00");
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(z->UTC(), t->UTC() + std::chrono::nanoseconds(123456789));
  EXPECT_EQ(FormatRFC3339Nano(*z), "2026-10-19T20:53:20.123456789+02:00");
  for (auto bad : {"2026-10-19", "2026-10-19T25:00:00Z", "2026-02-29T00:00:00Z", "2026-10-19T18:53:20"})
    EXPECT_FALSE(ParseRFC3339(bad).ok()) << bad;
  EXPECT_TRUE(ParseDate("2024-02-29").ok());
  EXPECT_FALSE(ParseDate("2023-02-29").ok());
}

// Far years are counted in seconds; a nanosecond count would wrap outside
// 1678-2261 and make "9999-12-31" a date in 1816.
TEST(Time, FarYearsReadAsWritten) {
  struct Case {
    const char* in;
    int64_t unix_seconds;
  } cases[] = {
      {"0000-01-01T00:00:00Z", -62167219200},
      {"0001-01-01T00:00:00Z", -62135596800},
      {"1600-01-01T00:00:00Z", -11676096000},
      {"1677-09-21T00:12:43Z", -9223372037},
      {"2262-04-11T23:47:16Z", 9223372036},
      {"2262-04-11T23:47:17Z", 9223372037},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"9999-12-31T23:59:59.999999999Z", 253402300799},
      {"0001-01-01T01:00:00+01:00", -62135596800},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.ok()) << c.in;
    EXPECT_EQ(t->sec, c.unix_seconds) << c.in;
    EXPECT_EQ(FormatRFC3339Nano(*t), c.in) << c.in;
  }
  EXPECT_EQ(ParseDate("9999-12-31")->sec, 253402214400);
  EXPECT_EQ(ParseDate("1600-01-01")->sec, -11676096000);
  // Beyond what a nanosecond point holds, UTC() clamps instead of wrapping.
  EXPECT_EQ(ParseRFC3339("9999-12-31T23:59:59Z")->UTC(), std::chrono::sys_time<std::chrono::nanoseconds>::max());
  EXPECT_LT(ParseRFC3339("1600-01-01T00:00:00Z")->UTC(), ParseRFC3339("1970-01-01T00:00:00Z")->UTC());
  EXPECT_FALSE(ParseRFC3339("10000-01-01T00:00:00Z").ok());
}

TEST(URL, RedactedHidesOnlyThePassword) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"https://user:secret@repo.example/alpine/v3", "https://user:xxxxx@repo.example/alpine/v3"},
      {"https://user@repo.example/x", "https://user@repo.example/x"},
      {"https://repo.example/x?token=1", "https://repo.example/x?token=1"},
      {"https://:p%40ss@repo.example", "https://:xxxxx@repo.example"},
      {"./keys/local.rsa.pub", "./keys/local.rsa.pub"},
      // Text that is no URL but may hold credentials is not shown at all.
      {"http://u:p@[bad", "xxxxx"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactedURL(c.raw), c.want) << c.raw;
}

TEST(URL, ParseAndString) {
  auto u = ParseURL("HTTPS://u%40x:p@Host.example:8443/a%2Fb?q=1#f");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "u@x");
  EXPECT_EQ(u->password, "p");
  EXPECT_EQ(u->Hostname(), "Host.example");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->String(), "https://u%40x:p@Host.example:8443/a%2Fb?q=1#f");
  EXPECT_EQ(ParseURL("mailto:me@example.com")->opaque, "me@example.com");
  EXPECT_EQ(ParseURL(":x").error().Message(), "parse \":x\": missing protocol scheme");
  EXPECT_EQ(ParseURL("a:b/c").value().scheme, "a");
  EXPECT_EQ(ParseURL("1a:b").error().Message(), "parse \"1a:b\": first path segment in URL cannot contain colon");
  EXPECT_FALSE(ParseRequestURI("relative/path").ok());
  EXPECT_TRUE(ParseRequestURI("/absolute").ok());
  EXPECT_EQ(ParseRequestURI("*")->String(), "*");  // OPTIONS *, as Go writes it
  EXPECT_EQ(QueryEscape("a b&c"), "a+b%26c");
  EXPECT_EQ(PathEscape("a/b c"), "a%2Fb%20c");
}

// A path written with escapes and bytes that need them keeps its escapes
// when written again: an escaped first slash stays one, so the text is no
// authority ("//@...") that fails to parse or names a host.
TEST(URL, TextOfAPathWithEscapesParsesAsTheSamePath) {
  for (std::string_view text : {"%2F/@\xdc@)", "%2F/x\xc3\xa9", "/a%2Fb\xff", "%2F%2Fh\x80"}) {
    SCOPED_TRACE(text);
    auto u = ParseURL(text);
    ASSERT_TRUE(u.ok()) << u.error().Message();
    auto again = ParseURL(u->String());
    ASSERT_TRUE(again.ok()) << u->String() << ": " << again.error().Message();
    EXPECT_EQ(again->host, "");
    EXPECT_EQ(again->path, u->path);
    EXPECT_EQ(again->String(), u->String());
  }
  EXPECT_EQ(ParseURL("%2F/@\xdc@)")->String(), "%2F/@%DC@)");
}

// A port is 1 to 65535 in every URL read, never digits a socket address
// wraps to another port; a service the program connects to is named whole.
TEST(URL, PortsAndServicesAreUsableAsGiven) {
  EXPECT_TRUE(ParseURL("http://127.0.0.1:65535/x").ok());
  EXPECT_TRUE(ParseURL("http://[::1]:1/").ok());
  EXPECT_TRUE(ParseURL("http://h:/").ok());  // the scheme's own port
  for (const char* raw : {"http://127.0.0.1:0/", "http://127.0.0.1:65536", "http://h:99999/x", "http://[::1]:70000",
                          "http://h:000000000000000000000080000"}) {
    EXPECT_FALSE(ParseURL(raw).ok()) << raw;
    EXPECT_FALSE(ParseRequestURI(raw).ok()) << raw;
  }
  EXPECT_EQ(ParseURL("http://h:65536").error().Message(),
            "parse \"http://h:65536\": invalid port \":65536\" after host: a port is 1 to 65535");
  struct Case {
    const char* url;
    const char* why;  // "" when usable
  } cases[] = {
      {"https://api.example.test", ""},
      {"HTTP://127.0.0.1:8080/base", ""},
      {"", "it is empty"},
      {"http://127.0.0.1:8080\n", "it holds a line break or another control character"},
      {"http://127.0.0.1 :8080", "it holds a space"},
      {"127.0.0.1:8080", "it is not an http:// or https:// URL"},
      {"ftp://127.0.0.1:21", "it is not an http:// or https:// URL"},
      {"http:127.0.0.1", "it is not an http:// or https:// URL"},
      {"https:///path", "it names no host"},
      {"http://127.0.0.1:0", "invalid port \":0\" after host: a port is 1 to 65535"},
      {"http://127.0.0.1:65536", "invalid port \":65536\" after host: a port is 1 to 65535"},
      {"http://127.0.0.1:http", "invalid port \":http\" after host"},
      {"https://h/a#%zz", "invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    Status s = CheckServiceURL(c.url);
    EXPECT_EQ(s.ok() ? "" : s.error().Message(), c.why) << c.url;
  }
}

// The port a connection takes, and how a proxy's tunnel names it.
TEST(URL, ThePortIsTheWrittenOneOrTheSchemes) {
  struct Case {
    const char* url;
    int port;
    const char* hostPort;
  } cases[] = {
      {"https://registry.test/x", 443, "registry.test:443"}, {"http://registry.test", 80, "registry.test:80"},
      {"https://registry.test:8443/", 8443, "registry.test:8443"}, {"http://[::1]:9/", 9, "[::1]:9"},
      {"https://[fe80::1]/", 443, "[fe80::1]:443"}, {"https://u:p@Host.Test/", 443, "Host.Test:443"},
  };
  for (const Case& c : cases) {
    Result<URL> u = ParseURL(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(u->Port(), c.port) << c.url;
    EXPECT_EQ(u->HostPort(), c.hostPort) << c.url;
  }
  EXPECT_EQ(ParseURL("ftp://h/")->Port(), 0);
}

// One server under every spelling of its name: case, and the root's dot of
// an absolute name; another name, or a port written, is another key.
TEST(URL, AHostIsOneServerHoweverSpelt) {
  EXPECT_TRUE(SameHost("LIBRARIES.Zolvane.DEV.", "libraries.zolvane.dev"));
  EXPECT_TRUE(SameHost("libraries.zolvane.dev", "libraries.zolvane.dev."));
  EXPECT_FALSE(SameHost("libraries.zolvane.dev..", "libraries.zolvane.dev"));
  EXPECT_FALSE(SameHost("libraries.zolvane.dev.evil", "libraries.zolvane.dev"));
  EXPECT_FALSE(SameHost("xlibraries.zolvane.dev", "libraries.zolvane.dev"));
  EXPECT_EQ(HostNameKey("."), ".");
  struct Case {
    const char* url;
    const char* key;
  } cases[] = {
      {"https://PyPI.org./simple", "pypi.org"},      {"https://pypi.org.:443/simple", "pypi.org"},
      {"http://pypi.org.:8080/", "pypi.org:8080"},   {"https://pypi.org:80/", "pypi.org:80"},
      {"http://[::1]:9/", "[::1]:9"},                {"https://[FE80::1]/", "[fe80::1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseURL(c.url)->HostKey(), c.key) << c.url;
}

// A redirect's hop carries the credentials curl -L sends there: to the
// first URL's scheme, host and port those its Location names, else the
// first URL's; elsewhere none (tests/e2e/update_e2e_test.cc holds the same
// table beside curl itself).
TEST(URL, ARedirectHopCarriesTheCredentialsCurlSendsThere) {
  struct Case {
    const char* first;
    const char* hop;
    const char* want;
  } cases[] = {
      {"https://h:8443/r", "https://u:p@h:8443/t", "https://u:p@h:8443/t"},
      {"https://h:8443/r", "https://u:p@H:8443/t", "https://u:p@H:8443/t"},
      {"https://h/r", "https://u:p@h:443/t", "https://u:p@h:443/t"},
      {"https://h:8443/r", "https://u:p@h:9443/t", "https://h:9443/t"},
      {"https://h:8443/r", "http://u:p@h:8080/t", "http://h:8080/t"},
      {"https://h:8443/r", "http://u:p@h:8443/t", "http://h:8443/t"},
      {"https://h:8443/r", "https://u:p@localhost:8443/t", "https://localhost:8443/t"},
      {"https://a:b@h:8443/r", "https://h:8443/t", "https://a:b@h:8443/t"},
      {"https://a:b@h:8443/r", "https://u@h:8443/t", "https://u:b@h:8443/t"},
      {"https://a:b@h:8443/r", "https://u:@h:8443/t", "https://u:@h:8443/t"},
      {"https://a:b@h:8443/r", "https://u:p@h:8443/t", "https://u:p@h:8443/t"},
      {"https://a@h:8443/r", "https://u@h:8443/t", "https://u@h:8443/t"},
      {"https://a@h:8443/r", "https://h:8443/t", "https://a@h:8443/t"},
      {"https://a:b@h:8443/r", "https://u:p@h:9443/t", "https://h:9443/t"},
      {"https://a:b@h:8443/r", "https://h:9443/t", "https://h:9443/t"},
      {"https://h:8443/r", "https://h:9443/t?q=1", "https://h:9443/t?q=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedirectHop(c.first, c.hop), c.want) << c.first << " -> " << c.hop;
}

}  // namespace
}  // namespace zolva

// The proxy settings as the built program reads them, measured against the
// installed curl (7.88 on Debian bookworm) under the same environment. For
// each row of variables, a request is made by curl itself, by the
// program's curl client (the update check) and by a gRPC client (the
// session host), and what reached a loopback proxy tells the route: a
// CONNECT for the target (and with which Proxy-Authorization), or none.
// Every row takes curl's route with curl's credentials; or is refused,
// naming the variable, where the program deliberately differs (a socks or
// https proxy, which gRPC cannot use; a value curl drops without a word);
// or goes direct where an entry plainly names the host and curl 7.88
// misses it (an IPv6 address or block, a "/0" block, "host:port" with the
// target's port). Each hop of a redirect takes its own route, as curl -L
// gives it.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake/rawhttp/failing_proxy.h"
#include "fake/rawhttp/loopback_listener.h"
#include "fake/rawhttp/scripted_http.h"
#include "network_clients.h"
#include "support/run_program.h"

namespace zolva::testing::proxy_reading {
namespace {

namespace fs = std::filesystem;
using fake::FailingProxy;

constexpr char kCurl[] = "/usr/bin/curl";

enum class Route { kProxy, kDirect, kRefused };

const char* nameOf(Route r) {
  switch (r) {
    case Route::kProxy: return "proxy";
    case Route::kDirect: return "direct";
    case Route::kRefused: return "refused";
  }
  return "?";
}

enum class Expect {
  kAsCurl,                // curl's route, curl's credentials
  kDirectWhereCurlMisses,  // the entry names the host; curl 7.88 misses it
  kRefusedByName,         // the program cannot use the value; curl would
};

struct Row {
  std::string what;
  // "{P}": the proxy's host:port, "{PP}" its port; "{T}": the target's port.
  std::vector<std::pair<std::string, std::string>> env;
  std::string target;  // the URL asked for
  Expect expect = Expect::kAsCurl;
  std::string refusedBy{};  // the variable a refusal names
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.what; }

const std::string kV4 = "https://127.0.0.1:{T}";
const std::string kV4Plain = "http://127.0.0.1:{T}";
const std::string kLocal = "https://localhost:{T}";
const std::string kV6 = "https://[::1]:{T}";
const std::string kName = "https://api.example.invalid:{T}";
const std::string kSub = "https://www.api.example.invalid:{T}";
const std::string kProxyURL = "http://{P}";

Row viaHTTPS(std::string what, std::vector<std::pair<std::string, std::string>> more, std::string target = kV4,
             Expect expect = Expect::kAsCurl) {
  more.insert(more.begin(), {"HTTPS_PROXY", kProxyURL});
  return Row{std::move(what), std::move(more), std::move(target), expect};
}

Row value(std::string what, std::string proxy, Expect expect = Expect::kAsCurl) {
  Row r{std::move(what), {{"HTTPS_PROXY", std::move(proxy)}}, kV4, expect};
  if (expect == Expect::kRefusedByName) r.refusedBy = "HTTPS_PROXY";
  return r;
}

std::vector<Row> rows() {
  const Expect misses = Expect::kDirectWhereCurlMisses;
  return {
      // Which variable, and empty ones.
      {"https_proxy", {{"https_proxy", kProxyURL}}, kV4},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", kProxyURL}}, kV4},
      {"empty_https_proxy_then_HTTPS_PROXY", {{"https_proxy", ""}, {"HTTPS_PROXY", kProxyURL}}, kV4},
      {"all_proxy", {{"all_proxy", kProxyURL}}, kV4},
      {"ALL_PROXY", {{"ALL_PROXY", kProxyURL}}, kV4},
      {"empty_all_proxy_then_ALL_PROXY", {{"all_proxy", ""}, {"ALL_PROXY", kProxyURL}}, kV4},
      {"every_empty_then_ALL_PROXY",
       {{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", kProxyURL}},
       kV4},
      {"empty_https_proxy_alone", {{"https_proxy", ""}}, kV4},
      {"lower_case_first", {{"https_proxy", "http://127.0.0.1:1"}, {"HTTPS_PROXY", kProxyURL}}, kV4},
      {"HTTP_PROXY_is_never_read", {{"HTTP_PROXY", kProxyURL}}, kV4Plain},
      {"http_proxy_for_http", {{"http_proxy", kProxyURL}}, kV4Plain},
      {"http_proxy_not_for_https", {{"http_proxy", kProxyURL}}, kV4},
      {"https_proxy_not_for_http", {{"https_proxy", kProxyURL}}, kV4Plain},
      {"empty_http_proxy_then_ALL_PROXY", {{"http_proxy", ""}, {"ALL_PROXY", kProxyURL}}, kV4Plain},
      // no_proxy and NO_PROXY.
      viaHTTPS("no_proxy_names_the_address", {{"no_proxy", "127.0.0.1"}}),
      viaHTTPS("NO_PROXY_names_the_address", {{"NO_PROXY", "127.0.0.1"}}),
      viaHTTPS("empty_no_proxy_then_NO_PROXY", {{"no_proxy", ""}, {"NO_PROXY", "127.0.0.1"}}),
      viaHTTPS("no_proxy_before_NO_PROXY", {{"no_proxy", "localhost"}, {"NO_PROXY", "127.0.0.1"}}),
      viaHTTPS("star_alone", {{"no_proxy", "*"}}),
      viaHTTPS("star_in_a_list", {{"no_proxy", "localhost,*"}}),
      viaHTTPS("star_after_a_blank", {{"no_proxy", " *"}}),
      viaHTTPS("star_before_a_comma", {{"no_proxy", "*,"}}),
      viaHTTPS("star_of_a_domain", {{"no_proxy", "*.example.invalid"}}, kName),
      viaHTTPS("domain_suffix", {{"no_proxy", "example.invalid"}}, kName),
      viaHTTPS("leading_dot", {{"no_proxy", ".example.invalid"}}, kName),
      viaHTTPS("two_leading_dots", {{"no_proxy", "..example.invalid"}}, kName),
      viaHTTPS("case_ignored", {{"no_proxy", "API.Example.INVALID"}}, kName),
      viaHTTPS("trailing_dot", {{"no_proxy", "api.example.invalid."}}, kName),
      viaHTTPS("not_at_a_dot", {{"no_proxy", "xample.invalid"}}, kName),
      viaHTTPS("a_name_under_it", {{"no_proxy", "api.example.invalid"}}, kSub),
      viaHTTPS("a_longer_name", {{"no_proxy", "www.api.example.invalid"}}, kName),
      viaHTTPS("comma_and_blank", {{"no_proxy", "foo, api.example.invalid"}}, kName),
      viaHTTPS("blank_separated", {{"no_proxy", "foo api.example.invalid"}}, kName),
      viaHTTPS("tab_separated", {{"no_proxy", "foo\tapi.example.invalid"}}, kName),
      viaHTTPS("commas_around", {{"no_proxy", ",,api.example.invalid,,"}}, kName),
      viaHTTPS("localhost_by_name", {{"no_proxy", "localhost"}}, kLocal),
      viaHTTPS("localhost_by_address", {{"no_proxy", "127.0.0.1"}}, kLocal),
      viaHTTPS("an_address_by_name", {{"no_proxy", "localhost"}}),
      viaHTTPS("ipv4_block", {{"no_proxy", "127.0.0.0/8"}}),
      viaHTTPS("ipv4_block_beside", {{"no_proxy", "127.0.0.2/31"}}),
      viaHTTPS("ipv4_slash_32", {{"no_proxy", "127.0.0.1/32"}}),
      viaHTTPS("ipv4_slash_33", {{"no_proxy", "127.0.0.1/33"}}),
      viaHTTPS("ipv4_slash_word", {{"no_proxy", "127.0.0.1/abc"}}),
      viaHTTPS("ipv4_slash_0", {{"no_proxy", "0.0.0.0/0"}}, kV4, misses),
      viaHTTPS("ipv4_leading_dot", {{"no_proxy", ".0.0.1"}}),
      viaHTTPS("ipv4_tail", {{"no_proxy", "0.0.1"}}),
      viaHTTPS("ipv4_with_the_port", {{"no_proxy", "127.0.0.1:{T}"}}, kV4, misses),
      viaHTTPS("ipv4_with_another_port", {{"no_proxy", "127.0.0.1:1"}}),
      viaHTTPS("name_with_the_port", {{"no_proxy", "api.example.invalid:{T}"}}, kName, misses),
      viaHTTPS("name_with_another_port", {{"no_proxy", "api.example.invalid:1"}}, kName),
      viaHTTPS("ipv6_as_written", {{"no_proxy", "::1"}}, kV6),
      viaHTTPS("ipv6_bracketed", {{"no_proxy", "[::1]"}}, kV6, misses),
      viaHTTPS("ipv6_block", {{"no_proxy", "::1/128"}}, kV6, misses),
      viaHTTPS("ipv6_slash_0", {{"no_proxy", "::/0"}}, kV6, misses),
      viaHTTPS("ipv6_written_out", {{"no_proxy", "0:0:0:0:0:0:0:1"}}, kV6, misses),
      viaHTTPS("ipv6_with_the_port", {{"no_proxy", "[::1]:{T}"}}, kV6, misses),
      viaHTTPS("ipv6_by_ipv4", {{"no_proxy", "127.0.0.1"}}, kV6),
      // The proxy's value: schemes, credentials, paths.
      value("bare_host_and_port", "{P}"),
      value("credentials", "http://me:secret@{P}"),
      value("escaped_at_colon_percent", "http://me:p%40ss%3Aw%25rd@{P}"),
      value("colon_in_the_password", "http://me:p:ss@{P}"),
      value("user_alone", "http://me@{P}"),
      value("empty_user_information", "http://@{P}"),
      value("credentials_without_a_scheme", "me:pw@{P}"),
      value("a_percent_that_escapes_nothing", "http://me:p%zz@{P}"),
      value("raw_at_in_the_password", "http://me:p@ss@{P}"),
      value("escaped_control_character", "http://me:p%00@{P}", Expect::kRefusedByName),
      value("scheme_in_capitals", "HTTP://{P}"),
      value("a_slash_after", "http://{P}/"),
      value("path_query_fragment", "http://{P}/some/path?q#f"),
      value("one_slash", "http:/{P}"),
      value("four_slashes", "http:////{P}"),
      value("leading_zeros_in_the_port", "http://127.0.0.1:000{PP}"),
      value("a_blank_before", " http://{P}"),
      value("a_blank_after", "http://{P} "),
      value("socks5h", "socks5h://{P}", Expect::kRefusedByName),
      value("socks5", "socks5://me:secret@{P}", Expect::kRefusedByName),
      value("https_proxy_scheme", "https://{P}", Expect::kRefusedByName),
      value("ftp_scheme", "ftp://{P}"),
      value("a_colon_and_no_port", "127.0.0.1:"),
      value("port_out_of_range", "http://127.0.0.1:99999"),
      // A setting only the requests that would take it read.
      {"socks_http_proxy_beside_https", {{"http_proxy", "socks5://{P}"}, {"HTTPS_PROXY", kProxyURL}}, kV4},
      {"socks_bypassed_by_no_proxy", {{"ALL_PROXY", "socks5h://{P}"}, {"no_proxy", "127.0.0.1"}}, kV4},
  };
}

std::string replaced(std::string text, const std::map<std::string, std::string>& with) {
  for (const auto& [from, to] : with) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value of the head's `name` line, "" when it has none.
std::string headerValue(const std::string& head, const std::string& name) {
  const std::string lowered = lower(head);
  const size_t at = lowered.find("\r\n" + lower(name) + ":");
  if (at == std::string::npos) return "";
  std::string value = head.substr(at + 3 + name.size(), head.find("\r\n", at + 2) - (at + 3 + name.size()));
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

struct Seen {
  Route route = Route::kDirect;
  std::string authorization;  // of the CONNECT for the target
  std::string said;
};

// Whether the proxy was asked for a tunnel to `authority`, and how.
Seen fromProxy(const FailingProxy& proxy, const std::string& authority) {
  Seen s;
  for (const std::string& head : proxy.heads()) {
    if (!lower(head).starts_with("connect " + lower(authority) + " ")) continue;
    s.route = Route::kProxy;
    s.authorization = headerValue(head, "Proxy-Authorization");
  }
  return s;
}

class ProxyReadingE2E : public ClientsFixture, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    if (!fs::exists(kCurl)) GTEST_SKIP() << "curl is not installed";
    ClientsFixture::SetUp();
    // Refused at once: a client that went direct ends without a wait.
    target_.start([](int fd, int) { ::shutdown(fd, SHUT_RDWR); });
  }

  // The row's variables for a run through `proxy`.
  std::map<std::string, std::string> variables(const FailingProxy& proxy) const {
    const std::map<std::string, std::string> with = {
        {"{P}", proxy.host()}, {"{PP}", std::to_string(proxy.port())}, {"{T}", std::to_string(target_.port())}};
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : GetParam().env) out[name] = replaced(value, with);
    return out;
  }
  std::string url() const { return replaced(GetParam().target, {{"{T}", std::to_string(target_.port())}}); }
  std::string authority() const { return url().substr(url().find("://") + 3); }

  Seen byCurl() {
    FailingProxy proxy(FailingProxy::Mode::k403);
    ProgramOptions o;
    o.path = kCurl;
    o.args = {"-q", "-sS", "-p", "-o", "/dev/null", "--max-time", "3", url()};
    o.env = {{"HOME", dir_ + "/home"}, {"PATH", "/usr/bin:/bin"}};
    for (const auto& [name, value] : variables(proxy)) o.env[name] = value;
    o.deadline = std::chrono::seconds(30);
    ProgramResult r = RunProgram(o);
    Seen s = fromProxy(proxy, authority());
    s.said = r.err;
    // A socks or TLS proxy's greeting is no CONNECT, but it reached it.
    if (s.route == Route::kDirect && proxy.connections() > 0) s.route = Route::kProxy;
    // curl's refusals of a value: it connects nowhere.
    if (s.route == Route::kDirect && (has(r.err, "Unsupported proxy") || has(r.err, "Could not resolve proxy")))
      s.route = Route::kRefused;
    return s;
  }

  Seen byProgram(const std::string& client) {
    FailingProxy proxy(FailingProxy::Mode::k403);
    ProgramOptions o = ClientCommand(dir_, client, url());
    for (const auto& [name, value] : variables(proxy)) o.env[name] = value;
    o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "2s";
    o.deadline = std::chrono::seconds(30);
    ProgramResult r = RunProgram(o);
    EXPECT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    Seen s = fromProxy(proxy, authority());
    s.said = r.out + r.err;
    // (A request of the run to another host, the update check's formula
    // over plain HTTP say, may be refused beside the one through it.)
    if (s.route != Route::kProxy && has(s.said, " cannot be used as a proxy: ")) {
      s.route = Route::kRefused;
      EXPECT_EQ(proxy.connections(), 0) << s.said;
    }
    return s;
  }

  fake::LoopbackAcceptor target_;  // accepts and closes
};

TEST_P(ProxyReadingE2E, TakesCurlsRouteOrIsRefusedByName) {
  const Row& row = GetParam();
  const Seen curl = byCurl();
  const auto shown = [](const Seen& s) {
    return std::string(nameOf(s.route)) + (s.authorization.empty() ? "" : " (" + s.authorization + ")");
  };
  std::string figures = "curl=" + shown(curl);
  for (const std::string client : {"update", "develop"}) {
    SCOPED_TRACE(client);
    const Seen program = byProgram(client);
    figures += " " + client + "=" + shown(program);
    switch (row.expect) {
      case Expect::kRefusedByName:
        EXPECT_EQ(program.route, Route::kRefused) << program.said;
        EXPECT_TRUE(has(program.said, row.refusedBy)) << program.said;
        break;
      case Expect::kDirectWhereCurlMisses:
        EXPECT_EQ(program.route, Route::kDirect) << program.said;
        break;
      case Expect::kAsCurl:
        EXPECT_EQ(program.route, curl.route) << "curl: " << curl.said << "\nthe program: " << program.said;
        break;
    }
    if (program.route == Route::kProxy && curl.route == Route::kProxy) {
      EXPECT_EQ(program.authorization, curl.authorization) << "the proxy's credentials differ from curl's";
    }
    // The password is never shown, whatever became of the value.
    EXPECT_FALSE(has(program.said, "secret") || has(program.said, "p%40ss") || has(program.said, "p@ss"))
        << program.said;
  }
  std::cout << "proxy table: " << row.what << ": " << figures << "\n";
}

INSTANTIATE_TEST_SUITE_P(Rows, ProxyReadingE2E, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.what; });

using RedirectRoutingE2E = ClientsFixture;

// With localhost in no_proxy, a 302 from localhost to https://127.0.0.1:
// the first hop goes direct and the second through the proxy, for curl -L
// and for the program's followers alike (the update check here; the TUF
// fetcher follows by the same code).
TEST_F(RedirectRoutingE2E, EachHopIsRoutedAsCurlRoutesIt) {
  if (!fs::exists(kCurl)) GTEST_SKIP() << "curl is not installed";
  fake::LoopbackAcceptor target;  // refuses at once, reached directly
  target.start([](int fd, int) { ::shutdown(fd, SHUT_RDWR); });
  const std::string second = "127.0.0.1:" + std::to_string(target.port());
  fake::ScriptedHTTP first;
  first.Answer("*", 302, {"Location: https://" + second + "/release"}, "moved");
  const std::string start = "http://localhost:" + std::to_string(first.port());
  const auto routed = [&](ProgramOptions o) {
    FailingProxy proxy(FailingProxy::Mode::k403);
    o.env["http_proxy"] = "http://" + proxy.host();
    o.env["https_proxy"] = "http://" + proxy.host();
    o.env["no_proxy"] = "localhost";
    o.deadline = std::chrono::seconds(30);
    const size_t asked = first.requests().size();
    ProgramResult r = RunProgram(o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_GT(first.requests().size(), asked) << "the first hop did not go direct: " << r.err;
    return fromProxy(proxy, second);
  };
  ProgramOptions curl;
  curl.path = kCurl;
  curl.args = {"-q", "-sS", "-L", "-o", "/dev/null", "--max-time", "5", start + "/"};
  curl.env = {{"HOME", dir_ + "/home"}, {"PATH", "/usr/bin:/bin"}};
  EXPECT_EQ(routed(curl).route, Route::kProxy) << "curl -L";
  ProgramOptions update = ClientCommand(dir_, "update", start);
  update.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "2s";
  EXPECT_EQ(routed(update).route, Route::kProxy) << "the update check";
}

}  // namespace
}  // namespace zolva::testing::proxy_reading

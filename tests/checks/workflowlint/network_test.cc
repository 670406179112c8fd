// Network modes, egress entry forms, the GitHub token rule, the standalone
// egress check, instance networks and the IP parser behind them.
#include <string>

#include <gtest/gtest.h>

#include "checks/workflowlint/ip_prefix.h"
#include "checks/workflowlint/network.h"
#include "lint_test_support.h"

namespace zolva::workflowlint::testing {
namespace {

// Builds a job with external network. `egress` is the inside of a JSON array, quotes and commas
// included. `extra` is placed right after the closing bracket, so it has to begin with a comma
// when it is not empty.
std::string external(std::string_view egress, std::string_view extra = "") {
  return OneJob(std::string(R"("network":"NETWORK_MODE_EXTERNAL","egress":[)") + std::string(egress) +
                "]" + std::string(extra));
}

// The IPv6 refusals carry this fix. The form refusals for IPv4 carry none, so their rows expect an
// empty fix list.
const char kIPv4Fix[] = "list the host name, or its IPv4 address or CIDR";
const char kGitHubFix[] =
    "request `GITHUB_TOKEN_ACCESS_READ` and allow egress to `api.github.com`, or remove `githubToken`";
// Expected both from the lint of a job and from the check of an instance's network further down,
// so the two must keep the same wording.
const char kTokenNeedsEgress[] =
    "a GitHub token requires egress to api.github.com (the host itself, or *.github.com)";

// One message serves every malformed quad or prefix length and differs only in the quoted entry.
// Because the entry is part of it, each bad entry forms its own group in the report.
std::string notValidIPv4(std::string_view entry) {
  return "egress \"" + std::string(entry) +
         "\": not a valid IPv4 address or CIDR (write a dotted quad without leading zeros, "
         "optionally with a /0-32 prefix)";
}

// Each row puts its entries in one job, so the index in an expected path is the entry's position
// in the list.
class EgressFormTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(EgressFormTest, Refusals) { ExpectCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Egress, EgressFormTest,
    ::testing::Values(
        LintCase{"accepted forms",
                 external(R"("10.0.0.1","10.0.0.0/8","0.0.0.0/0","pypi.org","pypi.org.","*.example.com","*",
                            "host:8080","a_b.example.com","*.x*.example.com")"),
                 {}, {}},
        LintCase{"CIDR naming the network by a host address",
                 external(R"("10.1.0.0/8")"),
                 {{"jobs.build.egress[0]", "egress_ipv4_form",
                   "egress \"10.1.0.0/8\": IPv4 addresses must be written as a dotted quad (10.0.0.0), "
                   "not an IPv4-mapped IPv6 literal"}},
                 {}},
        LintCase{"IPv4-mapped IPv6",
                 external(R"("::ffff:10.0.0.1")"),
                 {{"jobs.build.egress[0]", "egress_ipv4_form",
                   "egress \"::ffff:10.0.0.1\": IPv4 addresses must be written as a dotted quad "
                   "(10.0.0.1), not an IPv4-mapped IPv6 literal"}},
                 {}},
        LintCase{"malformed dotted quads",
                 external(R"("010.0.0.1","10.0.0.1/33","10.0.0.1/","1.2.3","10.0.0.0/08","256.1.1.1")"),
                 {{"jobs.build.egress[0]", "egress_ipv4_form", notValidIPv4("010.0.0.1")},
                  {"jobs.build.egress[1]", "egress_ipv4_form", notValidIPv4("10.0.0.1/33")},
                  {"jobs.build.egress[2]", "egress_ipv4_form", notValidIPv4("10.0.0.1/")},
                  {"jobs.build.egress[3]", "egress_ipv4_form", notValidIPv4("1.2.3")},
                  {"jobs.build.egress[4]", "egress_ipv4_form", notValidIPv4("10.0.0.0/08")},
                  {"jobs.build.egress[5]", "egress_ipv4_form", notValidIPv4("256.1.1.1")}},
                 {}},
        LintCase{"IPv6",
                 external(R"("2001:db8::1","::1","2001:db8::/32")"),
                 {{"jobs.build.egress[0]", "ipv6_egress",
                   "egress \"2001:db8::1\": IPv6 is not supported (the netstack enforces IPv4 only)"},
                  {"jobs.build.egress[1]", "ipv6_egress",
                   "egress \"::1\": IPv6 is not supported (the netstack enforces IPv4 only)"},
                  {"jobs.build.egress[2]", "ipv6_egress",
                   "egress \"2001:db8::/32\": IPv6 is not supported (the netstack enforces IPv4 only)"}},
                 {kIPv4Fix, kIPv4Fix, kIPv4Fix}},
        LintCase{"host pattern problems",
                 external(R"("PyPI.org","",".","*.com","a*b.example.com","*example.com","\u00c9cole.example")"),
                 {{"jobs.build.egress[0]", "egress_host", "egress \"PyPI.org\": host patterns must be lowercase"},
                  {"jobs.build.egress[1]", "egress_host", "egress \"\": an empty host pattern"},
                  // "." is made of dots and digits only, so it reads as a would-be address.
                  {"jobs.build.egress[2]", "egress_ipv4_form", notValidIPv4(".")},
                  {"jobs.build.egress[3]", "egress_host",
                   "egress \"*.com\": wildcard suffix \"com\" must contain at least one dot "
                   "(\"*.com\" would match a whole TLD)"},
                  {"jobs.build.egress[4]", "egress_host",
                   "egress \"a*b.example.com\": wildcard host patterns must have the form "
                   "\"*.domain\" (e.g. \"*.example.com\")"},
                  {"jobs.build.egress[5]", "egress_host",
                   "egress \"*example.com\": wildcard host patterns must have the form "
                   "\"*.domain\" (e.g. \"*.example.com\")"},
                  {"jobs.build.egress[6]", "egress_host",
                   "egress \"\u00c9cole.example\": host patterns must be lowercase"}},
                 {}},
        LintCase{"interpolated entry is still tested",
                 external(R"("${{ host }}")"),
                 {{"jobs.build.egress[0]", "interpolation",
                   "${{ }} interpolation is not part of the workflow contract"}},
                 {"write the value literally; the contract has no expression language"}},
        LintCase{"egress without external network",
                 OneJob(R"("network":"NETWORK_MODE_OFF","egress":["NOT A HOST"])"),
                 {{"jobs.build.egress", "egress_requires_external",
                   "egress allowlist requires network: NETWORK_MODE_EXTERNAL (network is NETWORK_MODE_OFF)"}},
                 {"set `network: NETWORK_MODE_EXTERNAL`, or remove the `egress:` list"}},
        LintCase{"unknown network mode",
                 OneJob(R"("network":7,"egress":["x"])"),
                 {{"jobs.build.network", "unknown_network_mode",
                   "network mode 7 is not supported by the microvm executor"}},
                 {"use `NETWORK_MODE_OFF` (the default) or `NETWORK_MODE_EXTERNAL`"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// These rows combine the token with an egress list, because the token rule depends on which hosts
// that list allows.
class GitHubTokenTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(GitHubTokenTest, Refusals) { ExpectCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Token, GitHubTokenTest,
    ::testing::Values(
        LintCase{"API host with a trailing dot",
                 external(R"("api.github.com.")", R"(,"githubToken":"GITHUB_TOKEN_ACCESS_READ")"), {}, {}},
        LintCase{"wildcard over the API host's domain",
                 external(R"("*.github.com")", R"(,"githubToken":"GITHUB_TOKEN_ACCESS_READ")"), {}, {}},
        LintCase{"star and ranges do not count, nor upper case",
                 external(R"("*","0.0.0.0/0","API.github.com")", R"(,"githubToken":"GITHUB_TOKEN_ACCESS_READ")"),
                 {{"jobs.build.egress[2]", "egress_host",
                   "egress \"API.github.com\": host patterns must be lowercase"},
                  {"jobs.build.githubToken", "github_token", kTokenNeedsEgress}},
                 {kGitHubFix}},
        LintCase{"network off gives both refusals",
                 OneJob(R"("network":"NETWORK_MODE_OFF","egress":["api.github.com"],"githubToken":"GITHUB_TOKEN_ACCESS_READ")"),
                 {{"jobs.build.egress", "egress_requires_external",
                   "egress allowlist requires network: NETWORK_MODE_EXTERNAL (network is NETWORK_MODE_OFF)"},
                  {"jobs.build.githubToken", "github_token", kTokenNeedsEgress}},
                 {"set `network: NETWORK_MODE_EXTERNAL`, or remove the `egress:` list", kGitHubFix}},
        LintCase{"access other than read",
                 OneJob(R"("githubToken":5)"),
                 {{"jobs.build.githubToken", "github_token",
                   "GitHub token access 5 is not supported by the microvm executor (read only)"}},
                 {kGitHubFix}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

google::protobuf::RepeatedPtrField<std::string> list(std::initializer_list<const char*> entries) {
  google::protobuf::RepeatedPtrField<std::string> out;
  for (const char* e : entries) *out.Add() = e;
  return out;
}

// With externalNetwork false the job keeps its egress list but leaves the network mode unset,
// which is how a check with a closed network is built below.
wf::Job check(std::initializer_list<const char*> egress, bool externalNetwork = true) {
  wf::Job job;
  if (externalNetwork) job.set_network(wf::NETWORK_MODE_EXTERNAL);
  *job.mutable_egress() = list(egress);
  return job;
}

// Sets nothing but the egress list, which may be empty; an empty list is not the same input as the
// null pointer some tests pass.
wf::Foreach::Instance::Network instance(std::initializer_list<const char*> egress) {
  wf::Foreach::Instance::Network n;
  *n.mutable_egress() = list(egress);
  return n;
}

// An Error converts to true when something is wrong, so EXPECT_FALSE means the list was accepted.
// The message is the whole report, and the path counts from the start of the list: "::1" is second
// and gives network.egress[1].
TEST(ValidateEgressTest, ReportsRefusalsAtNetworkPaths) {
  EXPECT_FALSE(ValidateEgress(list({})));
  EXPECT_FALSE(ValidateEgress(list({"pypi.org", "10.0.0.0/8"})));
  const Error err = ValidateEgress(list({"ok.example", "::1"}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "1 refusal\n\negress \"::1\": IPv6 is not supported (the netstack enforces IPv4 only) "
            "[ipv6_egress]\n  network.egress[1]\n  fix: list the host name, or its IPv4 address or CIDR");
}

// The check's own list is the ceiling, and an instance may only ask for the same or less. A null
// network asks for nothing and passes.
TEST(ValidateInstanceNetworkTest, CeilingCoversAddressesAndHosts) {
  const wf::Job c = check({"10.0.0.0/8", "*.example.com"});
  EXPECT_FALSE(ValidateInstanceNetwork(c, nullptr));
  for (const char* covered : {"10.1.2.3", "10.2.0.0/16", "10.0.0.0/8", "a.example.com", "b.a.example.com",
                              "*.a.example.com", "x.example.com."}) {
    const auto n = instance({covered});
    EXPECT_FALSE(ValidateInstanceNetwork(c, &n)) << covered;
  }
  for (const char* outside : {"11.0.0.1", "0.0.0.0/0", "example.com", "*", "a.example.org"}) {
    // The covered address comes first, so the message has to name the second entry and the search
    // can't stop at the first match.
    const auto n = instance({"10.1.1.1", outside});
    EXPECT_EQ(ValidateInstanceNetwork(c, &n).Message(),
              "egress \"" + std::string(outside) + "\" is not covered by the check's network policy");
  }
  const auto empty = instance({});
  EXPECT_FALSE(ValidateInstanceNetwork(c, &empty));
}

TEST(ValidateInstanceNetworkTest, StarCoversHostsButNoAddresses) {
  const wf::Job c = check({"*"});
  const auto hosts = instance({"a.example.com", "*.b.example.com", "*"});
  EXPECT_FALSE(ValidateInstanceNetwork(c, &hosts));
  const auto addr = instance({"10.0.0.1"});
  EXPECT_EQ(ValidateInstanceNetwork(c, &addr).Message(),
            "egress \"10.0.0.1\" is not covered by the check's network policy");
}

TEST(ValidateInstanceNetworkTest, NestedWildcardsKeepTheWiderOne) {
  // "*.a.example.com" lies inside "*.example.com" and is dropped from the
  // index; hosts under either are still found by the one bisection.
  const wf::Job c = check({"*.a.example.com", "*.example.com", "*.b.example.org", "pypi.org"});
  const auto n = instance({"x.a.example.com", "y.example.com", "z.b.example.org", "pypi.org"});
  EXPECT_FALSE(ValidateInstanceNetwork(c, &n));
  // "b.example.org" is the bare domain of "*.b.example.org". The wildcard asks for at least one
  // label in front, so the host is not covered.
  const auto off = instance({"b.example.org"});
  EXPECT_TRUE(ValidateInstanceNetwork(c, &off));
}

// Three failures with different messages: the instance's own list is invalid, the check's list is
// invalid, or the check's network is closed.
TEST(ValidateInstanceNetworkTest, InvalidListsAndClosedChecks) {
  const auto bad = instance({"10.1.0.0/8"});
  const Error own = ValidateInstanceNetwork(check({"10.0.0.0/8"}), &bad);
  EXPECT_NE(own.Message().find("[egress_ipv4_form]\n  network.egress[0]"), std::string::npos);

  const auto ok = instance({"pypi.org"});
  // The prefix "template: " tells the reader that the fault lies in the check's list and not in
  // the instance's.
  const Error tmpl = ValidateInstanceNetwork(check({"PyPI.org"}), &ok);
  EXPECT_EQ(tmpl.Message(),
            "template: 1 refusal\n\negress \"PyPI.org\": host patterns must be lowercase [egress_host]\n"
            "  network.egress[0]");

  // The host is in the check's list, but without external network that list allows nothing.
  EXPECT_EQ(ValidateInstanceNetwork(check({"pypi.org"}, /*externalNetwork=*/false), &ok).Message(),
            "egress \"pypi.org\" is not covered by the check's network policy");
}

// Narrowing the egress must not take away the host the check's token needs. "pypi.org" is within
// the ceiling, so the refusal here comes from the token rule alone.
TEST(ValidateInstanceNetworkTest, InstanceKeepsWhatTheChecksTokenNeeds) {
  wf::Job c = check({"api.github.com", "pypi.org"});
  c.set_github_token(wf::GITHUB_TOKEN_ACCESS_READ);
  const auto withHost = instance({"api.github.com"});
  EXPECT_FALSE(ValidateInstanceNetwork(c, &withHost));
  const auto without = instance({"pypi.org"});
  EXPECT_EQ(ValidateInstanceNetwork(c, &without).Message(),
            std::string("1 refusal\n\n") + kTokenNeedsEgress + " [github_token]\n  instance.githubToken\n  fix: " +
                kGitHubFix);
  // An empty list passes for a check without a token, as the ceiling test shows, but fails here.
  const auto none = instance({});
  EXPECT_TRUE(ValidateInstanceNetwork(c, &none));
}

TEST(EgressPrefixTest, ParsesAndMasks) {
  const auto p = EgressPrefix("10.1.2.3/8");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->addr.String(), "10.0.0.0");
  EXPECT_EQ(p->bits, 8);
  EXPECT_EQ(EgressPrefix("192.168.0.1")->bits, 32);
  EXPECT_EQ(EgressPrefix("::1")->bits, 128);
  EXPECT_FALSE(EgressPrefix("fe80::1%eth0"));
  EXPECT_FALSE(EgressPrefix("fe80::1%eth0/64"));
  EXPECT_FALSE(EgressPrefix("example.com"));
  EXPECT_FALSE(EgressPrefix("1.2.3.4/-1"));
  EXPECT_FALSE(EgressPrefix("1.2.3.4/+8"));
}

// Each text is parsed and printed again. Output is lowercase, with the longest run of zero groups
// shortened: "1:0:0:2::3" holds runs of two and three zeros, and the second is shortened. On a tie
// the first run wins, so "1:0:0:2:0:0:3:4" becomes "1::2:0:0:3:4". A single zero group is written
// out, as in "1:2:3:4:5:6:7:0". A dotted tail fills two groups, 1.2 giving 102 and 3.4 giving 304.
TEST(IPAddrTest, TextForms) {
  struct Case {
    const char* in;
    const char* canonical;  // nullptr: refused
  };
  for (const Case& c : std::initializer_list<Case>{
           {"0.0.0.0", "0.0.0.0"},
           {"255.255.255.255", "255.255.255.255"},
           {"1.2.3.04", nullptr},
           {"1.2.3.4.5", nullptr},
           {"1..3.4", nullptr},
           {".1.2.3", nullptr},
           {"::", "::"},
           {"::ffff:1.2.3.4", "::ffff:102:304"},
           {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
           {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
           {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
           {"1:0:0:2::3", "1:0:0:2::3"},
           {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
           {"1:2:3:4:5:6:7:8:9", nullptr},
           {"1::2::3", nullptr},
           {"12345::", nullptr},
           {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
           {"1:2:3:4:5:6:7:8::", nullptr},
           {"1:2:3:1.2.3.4", nullptr},
           {":1::", nullptr},
           {"1:", nullptr},
           {"::1.2.3.04", nullptr},
       }) {
    const auto ip = ParseIPAddr(c.in);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(ip) << c.in;
    } else {
      ASSERT_TRUE(ip) << c.in;
      EXPECT_EQ(ip->String(), c.canonical) << c.in;
    }
  }
  // Parsing keeps a mapped address as IPv6, which is what lets the egress rules tell it from a
  // dotted quad. Only Unmap turns it into IPv4.
  EXPECT_TRUE(ParseIPAddr("::ffff:1.2.3.4")->Is4In6());
  EXPECT_EQ(ParseIPAddr("::ffff:1.2.3.4")->Unmap().String(), "1.2.3.4");
}

}  // namespace
}  // namespace zolva::workflowlint::testing

/*
 * Judges the network side of a job: its mode, its egress allow-list and the GitHub token that
 * depends on that list. EgressPrefix decides whether an entry is an address or a host, for the
 * lint rules and the comparison of lists alike, so the two cannot disagree.
 * ValidateInstanceNetwork checks both lists with the lint rules, then asks a Ceiling built from
 * the check's list whether it covers each entry of the instance. That order matters, because
 * parsing a destination takes any text that is no address as a host.
 */
#include "checks/workflowlint/network.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/gorune.h"
#include "base/gotext.h"
#include "checks/workflowlint/github_hosts.h"
#include "checks/workflowlint/linter.h"
#include "checks/workflowlint/report.h"

namespace zolva::workflowlint {

namespace {

using gotext::Quote;
using workflowpb::Job;

// Drops one dot at most, so "example.com." equals "example.com" while "example.com.." keeps a dot.
std::string_view withoutTrailingDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// Whether Go's strings.ToLower would change s: some rune has a lower-case
// mapping, or some byte is not valid UTF-8 (it would become U+FFFD).
bool lowerCasingChanges(std::string_view s) {
  while (!s.empty()) {
    const gorune::Decoded d = gorune::DecodeRune(s);
    if (!d.valid) return true;
    // Applies to all of Unicode, so "É" counts as upper case as "A" does.
    if (utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune)) != static_cast<utf8proc_int32_t>(d.rune)) {
      return true;
    }
    s.remove_prefix(d.width);
  }
  return false;
}

bool looksLikeIPv4(std::string_view s) {
  return !s.empty() && s.find('.') != std::string_view::npos &&
         std::all_of(s.begin(), s.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Returns the text of the first problem, or an empty string when it finds none.
std::string hostPatternProblem(std::string_view entry) {
  if (entry == "*") return "";
  entry = withoutTrailingDot(entry);
  if (entry.empty()) return "an empty host pattern";
  if (lowerCasingChanges(entry)) return "host patterns must be lowercase";
  if (entry.find('*') != std::string_view::npos) {
    // "a*.example.com" fails on the prefix. "*.." loses one dot, becomes "*." and fails on the
    // size.
    if (!gotext::HasPrefix(entry, "*.") || entry.size() <= 2) {
      return "wildcard host patterns must have the form \"*.domain\" (e.g. \"*.example.com\")";
    }
    const std::string_view rest = entry.substr(2);
    // The trailing dot is already gone, so "*.com." is caught here just as "*.com" is.
    if (rest.find('.') == std::string_view::npos) {
      return fmt::format("wildcard suffix {} must contain at least one dot (\"*.com\" would match "
                         "a whole TLD)",
                         Quote(rest));
    }
  }
  return "";
}

// Tries an entry as an address, then as a failed IPv4 address, then as a host pattern, and stops
// at the first that applies. The interpolation check is separate, so an entry can be refused by
// both.
void lintEgressEntry(Linter& l, const std::string& e, const std::string& entry) {
  lintInterpolation(l, e, entry);
  const auto prefix = EgressPrefix(entry);
  const std::string_view addrText = std::string_view(entry).substr(0, entry.find('/'));
  if (prefix) {
    if (prefix->addr.is6 && !prefix->addr.Is4In6()) {
      l.refuse(e, "ipv6_egress",
               fmt::format("egress {}: IPv6 is not supported (the netstack enforces IPv4 only)",
                           Quote(entry)));
      return;
    }
    const std::string canonical = prefix->addr.Unmap().String();
    if (addrText != canonical) {
      l.refuse(e, "egress_ipv4_form",
               fmt::format("egress {}: IPv4 addresses must be written as a dotted quad ({}), not "
                           "an IPv4-mapped IPv6 literal",
                           Quote(entry), canonical));
    }
    return;
  }
  if (looksLikeIPv4(addrText)) {
    l.refuse(e, "egress_ipv4_form",
             fmt::format("egress {}: not a valid IPv4 address or CIDR (write a dotted quad without "
                         "leading zeros, optionally with a /0-32 prefix)",
                         Quote(entry)));
    return;
  }
  if (std::string problem = hostPatternProblem(entry); !problem.empty()) {
    l.refuse(e, "egress_host", fmt::format("egress {}: {}", Quote(entry), problem));
  }
}

// One parsed allow-list entry: a canonical prefix, or a host pattern less
// one trailing ".".
struct Destination {
  // When this is set, host is empty. Equality and the hash rely on that split to keep addresses
  // and names apart.
  std::optional<IPPrefix> prefix;
  std::string host;

  friend bool operator==(const Destination&, const Destination&) = default;
};

struct DestinationHash {
  size_t operator()(const Destination& d) const {
    // Must agree with operator==. EgressPrefix clears the bits below the length, so two spellings
    // of one network have the same bytes and the same hash.
    if (!d.prefix) return std::hash<std::string>()(d.host);
    size_t h = static_cast<size_t>(d.prefix->bits) * 131 + (d.prefix->addr.is6 ? 1 : 0);
    for (uint8_t b : d.prefix->addr.bytes) h = h * 31 + b;
    return h;
  }
};

Destination parseEgressDestination(std::string_view entry) {
  if (auto p = EgressPrefix(entry)) return Destination{*p, ""};
  return Destination{std::nullopt, std::string(withoutTrailingDot(entry))};
}

// Reversing turns "ends with this domain" into "starts with this text", which a sorted list can
// answer. It works on bytes, for patterns and hosts alike.
std::string reverseHost(std::string_view s) { return std::string(s.rbegin(), s.rend()); }

bool hostCovers(std::string_view parent, std::string_view host) {
  if (parent == "*" || parent == host) return true;
  // The dot stays in the suffix: "*.example.com" covers "api.example.com" and "*.a.example.com",
  // but neither "example.com" nor "notexample.com".
  return gotext::HasPrefix(parent, "*") && gotext::HasSuffix(host, parent.substr(1));
}

// A check's allow-list, indexed so that each instance entry is answered
// without scanning it.
class Ceiling {
 public:
  // Equal entries collapse in the set. indexHosts reads that set, so it must run after the loop.
  explicit Ceiling(const google::protobuf::RepeatedPtrField<std::string>& egress) {
    for (const auto& entry : egress) destinations_.insert(parseEgressDestination(entry));
    indexHosts();
  }
  // An empty ceiling covers nothing; it stands for a check whose network is not external.
  Ceiling() = default;

  bool contains(const Destination& d) const {
    if (destinations_.count(d)) return true;
    if (d.prefix) return containsPrefix(*d.prefix);
    if (destinations_.count(Destination{std::nullopt, "*"})) return true;
    const std::string reversed = reverseHost(d.host);
    // Finds the last wildcard not greater than the reversed host. "api.example.com" becomes
    // "moc.elpmaxe.ipa", and "moc.elpmaxe." sorts before it. Any key between the two would also
    // start with "moc.elpmaxe.", and such keys were dropped, so the one just before is the only
    // candidate.
    auto it = std::upper_bound(wildcards_.begin(), wildcards_.end(), reversed,
                               [](const std::string& r, const Wildcard& w) { return r < w.reversed; });
    if (it == wildcards_.begin()) return false;
    // The neighbour may be an unrelated domain that merely sorts before the host, so the match is
    // confirmed.
    return hostCovers((it - 1)->parent, d.host);
  }

 private:
  struct Wildcard {
    std::string reversed;  // "." and the domain, byte-reversed
    std::string parent;    // the wildcard pattern it came from
  };

  bool containsPrefix(const IPPrefix& p) const {
    for (int len = p.bits - 1; len >= 0; --len) {
      const IPPrefix wider = IPPrefix{p.addr, len}.Masked();
      if (destinations_.count(Destination{wider, ""})) return true;
    }
    return false;
  }

  // Wildcards sorted by reversed domain, dropping those inside a wider one,
  // so that no kept entry is a prefix of another and a bisection finds the
  // only candidate.
  void indexHosts() {
    std::vector<Wildcard> all;
    for (const Destination& d : destinations_) {
      // A bare "*" does not match this prefix and stays out of the index; contains looks it up in
      // the set.
      if (!d.prefix && gotext::HasPrefix(d.host, "*.")) {
        all.push_back(Wildcard{reverseHost(d.host.substr(1)), d.host});
      }
    }
    std::sort(all.begin(), all.end(),
              [](const Wildcard& a, const Wildcard& b) { return a.reversed < b.reversed; });
    for (Wildcard& w : all) {
      // Sorting puts a wider domain ahead of those inside it, with nothing unrelated between, so
      // comparing with the last kept entry is enough. "*.a.example.com" is dropped after
      // "*.example.com".
      if (!wildcards_.empty() && gotext::HasPrefix(w.reversed, wildcards_.back().reversed)) continue;
      wildcards_.push_back(std::move(w));
    }
  }

  std::unordered_set<Destination, DestinationHash> destinations_;
  std::vector<Wildcard> wildcards_;
};

// Turns the refusals kept by the linter into one error, or an empty one if there are none. It
// needs a linter without a sink, since a sink would leave the result empty.
Error reportError(const Linter& l) {
  if (l.result().Refusals.empty()) return Error();
  return NewError(Report(l.result().Refusals));
}

}  // namespace

std::optional<IPPrefix> EgressPrefix(std::string_view entry) {
  if (entry.find('/') != std::string_view::npos) {
    auto p = ParseIPPrefix(entry);
    if (!p) return std::nullopt;
    return p->Masked();
  }
  auto ip = ParseIPAddr(entry);
  if (!ip) return std::nullopt;
  return IPPrefix{*ip, ip->BitLength()};
}

void lintNetwork(Linter& l, const std::string& p, const Job& job) {
  switch (job.network()) {
    // An unset mode is treated as off: an allow-list is then refused as a whole, and its entries
    // are not judged one by one.
    case workflowpb::NETWORK_MODE_UNSPECIFIED:
    case workflowpb::NETWORK_MODE_OFF:
      if (!job.egress().empty()) {
        l.refuse(p + ".egress", "egress_requires_external",
                 fmt::format("egress allowlist requires network: NETWORK_MODE_EXTERNAL (network "
                             "is {})",
                             enumText(workflowpb::NetworkMode_descriptor(), job.network())));
      }
      return;
    case workflowpb::NETWORK_MODE_EXTERNAL:
      for (int i = 0; i < job.egress_size(); ++i) {
        lintEgressEntry(l, fmt::format("{}.egress[{}]", p, i), job.egress(i));
      }
      return;
    default:
      l.refuse(p + ".network", "unknown_network_mode",
               fmt::format("network mode {} is not supported by the microvm executor",
                           enumText(workflowpb::NetworkMode_descriptor(), job.network())));
  }
}

bool EgressReachesGitHubAPI(const google::protobuf::RepeatedPtrField<std::string>& egress) {
  return std::any_of(egress.begin(), egress.end(), [](const std::string& entry) {
    // Compares text and not coverage: an entry counts only if it equals one of the two constants
    // once a trailing dot is gone.
    const std::string_view e = withoutTrailingDot(entry);
    return e == kGitHubAPIHost || e == kGitHubAPIWildcard;
  });
}

void lintGitHubToken(Linter& l, const std::string& p, const Job& job) {
  if (job.github_token() == workflowpb::GITHUB_TOKEN_ACCESS_UNSPECIFIED) return;
  const std::string t = p + ".githubToken";
  if (job.github_token() != workflowpb::GITHUB_TOKEN_ACCESS_READ) {
    l.refuse(t, "github_token",
             fmt::format("GitHub token access {} is not supported by the microvm executor (read "
                         "only)",
                         enumText(workflowpb::GitHubTokenAccess_descriptor(), job.github_token())));
    return;
  }
  // The list counts only with an external network, so the mode is tested along with it.
  if (job.network() != workflowpb::NETWORK_MODE_EXTERNAL || !EgressReachesGitHubAPI(job.egress())) {
    l.refuse(t, "github_token",
             fmt::format("a GitHub token requires egress to {} (the host itself, or {})",
                         kGitHubAPIHost, kGitHubAPIWildcard));
  }
}

Error ValidateEgress(const google::protobuf::RepeatedPtrField<std::string>& egress) {
  // Wraps the list in a scratch job so that the same rules apply as in a document. The paths then
  // read "network.egress[0]" and so on.
  Job job;
  job.set_network(workflowpb::NETWORK_MODE_EXTERNAL);
  *job.mutable_egress() = egress;
  Linter l(nullptr);
  lintNetwork(l, "network", job);
  return reportError(l);
}

Error ValidateInstanceNetwork(const Job& check,
                              const workflowpb::Foreach::Instance::Network* network) {
  if (network == nullptr) return Error();
  if (Error err = ValidateEgress(network->egress())) return err;
  // The check's own list is judged as if its network were external, whatever its mode, and an
  // error in it is marked "template: ".
  if (Error err = ValidateEgress(check.egress())) {
    return WrapText(err, "template: " + err.Message());
  }
  const Ceiling ceiling = check.network() == workflowpb::NETWORK_MODE_EXTERNAL
                              ? Ceiling(check.egress())
                              : Ceiling();
  for (const auto& entry : network->egress()) {
    // Stops at the first entry that is not covered. An instance with an empty list passes, even
    // under an empty ceiling.
    if (!ceiling.contains(parseEgressDestination(entry))) {
      return Errorf("egress {} is not covered by the check's network policy", Quote(entry));
    }
  }
  Job instance;
  instance.set_network(workflowpb::NETWORK_MODE_EXTERNAL);
  *instance.mutable_egress() = network->egress();
  // Joins the check's token to the instance's narrower list. If the check allows the GitHub API
  // host and the instance leaves it out, a read token is refused here although the check alone
  // would pass.
  instance.set_github_token(check.github_token());
  Linter l(nullptr);
  lintGitHubToken(l, "instance", instance);
  return reportError(l);
}

}  // namespace zolva::workflowlint

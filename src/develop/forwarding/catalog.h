// The endpoint catalog of credential forwarding: the five endpoints a
// session's guest may use, in their fixed order, with what each admits,
// where the laptop forwards it, how its secret is presented and which
// requests it permits; plus the header and query hygiene of forwarded HTTP
// and the parser of a session's GitHub repository URL.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "develop/forwarding/binding.h"

namespace zolva::forwarding {

using Source = sv1::EndpointConsent_Source;
// Header names to their values, as a request or response carries them; keys
// may be in any case of writing.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

inline constexpr char kClaudeHostname[] = "claude";
inline constexpr char kGitHubHostname[] = "github";
inline constexpr char kZolvaneHostname[] = "zolvane";
inline constexpr char kGCPHostname[] = "gcp";
// Anthropic's published prefix of its API keys.
inline constexpr char kAnthropicKeyPrefix[] = "sk-ant-api";

// The hosts the catalog's upstreams and texts name.
struct Hosts {
  std::string anthropic_api;
  std::string github_web;
  std::string github_api;
  std::string github_uploads;
  std::string registry;
  std::string error_domain;  // the plane's structured refusals
  static Hosts Default();
};

struct GitHubRepo {
  std::string owner;
  std::string name;
  bool empty() const { return owner.empty() && name.empty(); }
  std::string String() const { return owner + "/" + name; }
  bool Equal(const GitHubRepo& other) const;
};

struct Rule {
  std::string method;
  std::string path;
};

using RequestPredicate = std::function<bool(std::string_view method, std::string_view path, std::string_view query)>;

struct Entry {
  std::string hostname;
  std::string upstream;
  std::string helper;
  std::string presentation;
  std::string refresh;
  std::string token_path;
  bool repo_scoped = false;
  GitHubRepo repo;
  std::vector<Binding> bindings;
  bool org = false;
  bool seat = false;
  bool pushed = false;
  bool model = false;
  bool owner = false;
  std::string guest_package;
  std::map<int, std::string> serves;  // by consent source
  std::string not_covered;
  std::vector<Rule> rules;
  RequestPredicate allows_request;

  bool Forwarded() const { return !seat && !pushed && !model; }
  std::vector<Source> Sources() const;
  bool Allows(std::string_view method, std::string_view path, std::string_view query) const;
  Entry ForRepo(const std::string& owner, const std::string& name) const;
  bool Bound() const { return !repo_scoped || !repo.empty(); }
  std::string UpstreamLabel() const;
  Entry WithBindings(std::vector<Binding> bindings) const;
  bool Admits(int source) const;
  // Registry token handling (the token path alone gets the laptop's secret).
  bool PresentsCredential(std::string_view path) const;
  Result<std::string> TokenQuery(std::string_view path, std::string_view query) const;
  std::string Challenge() const;
  std::string InvalidTokenChallenge() const;
};

class Catalog {
 public:
  explicit Catalog(Hosts hosts);
  // The catalog of the built-in hosts, built once.
  static const Catalog& Default();

  const Hosts& hosts() const { return hosts_; }
  const std::vector<Entry>& entries() const { return entries_; }
  const std::string& RegistryHostname() const { return hosts_.registry; }

  // Hostnames compare exactly.
  std::optional<Entry> Lookup(std::string_view hostname) const;
  std::vector<std::string> Hostnames() const;
  std::string GuestPackageFor(std::string_view hostname) const;
  std::vector<std::string> GuestPackagesFor(const std::vector<std::string>& hostnames) const;
  // (serves, not covered); two empty texts when the source serves nothing.
  std::pair<std::string, std::string> Scope(std::string_view hostname, const sv1::ClaudeVertex* vertex,
                                            Source source) const;
  std::string GitHubUserServes(std::string_view app) const;
  std::string GitHubUserNotCovered() const;
  Result<std::vector<Entry>> OfferedEntries(const sv1::Session& session) const;
  Result<GitHubRepo> ParseGitHubRepo(std::string_view text) const;
  Result<std::vector<Entry>> bind(const std::vector<std::string>& hostnames, std::string_view repository,
                                  const google::protobuf::RepeatedPtrField<sv1::EndpointConsent>& records) const;

 private:
  Hosts hosts_;
  std::vector<Entry> entries_;
};

// The repository of whichever environment the session has; empty for none.
std::string SessionRepository(const sv1::Session& session);

bool RelayableResponseHeader(std::string_view name);
void StripCredentials(HeaderMap& header);
Result<std::string> StripCredentialQuery(std::string_view query);
// Puts the secret on the request as the presentation says, after removing
// every credential header the guest sent.
Status Present(std::string_view presentation, HeaderMap& header, std::string_view secret);

}  // namespace zolva::forwarding

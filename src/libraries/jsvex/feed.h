// The OpenVEX feed of npm packages: an index mapping each package to its
// OpenVEX document, and the documents whose "fixed" statements say which
// versions fix which vulnerability. One feed serves a run; the index and
// each document are read once and kept.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/http/httplog.h"
#include "libraries/registry/retry.h"
#include "signin/tokens/credential_provider.h"

namespace zolva::jsvex {

inline constexpr size_t kIndexLimit = 32u << 20;
inline constexpr size_t kDocumentLimit = 8u << 20;
inline constexpr int kFeedConcurrency = 16;
inline constexpr std::string_view kIndexPath = "openvex/v1/index.json";
inline constexpr std::string_view kDocumentDir = "openvex/v1/";
inline constexpr std::string_view kOpenVEXNamespace = "https://openvex.dev/ns/";
inline constexpr std::string_view kWithheldBody = "response body withheld: the request URL carries a query";

struct Vulnerability {
  std::string ID;
  std::vector<std::string> Aliases;  // every distinct name, ID included, sorted
  friend bool operator==(const Vulnerability&, const Vulnerability&) = default;
};

struct Fix {
  std::string PackageName;   // lower case
  std::string FixedVersion;
  jsvex::Vulnerability Vulnerability;
  friend bool operator==(const Fix&, const Fix&) = default;
};

using FixMap = std::map<std::string, std::vector<Fix>>;

class Feed {
 public:
  virtual ~Feed() = default;
  // For each requested name the feed has fixes for, those fixes, keyed by
  // the name as requested.
  virtual Result<FixMap> Fixes(const Context& ctx, const std::vector<std::string>& names) = 0;
};

class HTTPFeed : public Feed {
 public:
  // An empty base is the libraries registry. `credentials` may be null;
  // they are sent only over https.
  HTTPFeed(std::shared_ptr<credentials::CredentialProvider> credentials, std::string baseURL, bool verbose,
           regerr::RetryPolicy retry = {});

  Result<FixMap> Fixes(const Context& ctx, const std::vector<std::string>& names) override;

 private:
  Result<std::map<std::string, std::string>> fetchIndex(const Context& ctx);
  Result<std::vector<Fix>> fetchDocument(const Context& ctx, const std::string& name, const std::string& location);
  Result<httplog::Response> get(const Context& ctx, const std::string& path, size_t limit);

  httplog::Client http_;
  std::string baseURL_;
  std::shared_ptr<credentials::CredentialProvider> credentials_;
  bool verbose_;
  regerr::RetryPolicy retry_;
  std::mutex mu_;
  std::optional<std::map<std::string, std::string>> locations_;
  std::map<std::string, std::vector<Fix>> documents_;
};

std::unique_ptr<HTTPFeed> NewHTTPFeed(std::shared_ptr<credentials::CredentialProvider> credentials,
                                      std::string baseURL, bool verbose);

// The readers of the two bodies (strict JSON within their limits).
Result<std::map<std::string, std::string>> decodeIndex(std::string_view body, bool overflow = false);
Result<std::vector<Fix>> decodeDocument(std::string_view body, std::string_view requestedName, bool overflow = false);

Vulnerability newVulnerability(std::string_view name, const std::vector<std::string>& aliases);
// An unrooted "/"-path below "npm/" ending in ".openvex.json", no "%",
// no empty, "." or ".." element.
bool validLocation(std::string_view location);
// The URL printed again without its query (and password); "" when it does
// not parse.
std::string redactURL(std::string_view raw);
// Go's URL.JoinPath of a relative path onto the base.
Result<std::string> joinURLPath(std::string_view base, std::string_view rel);

}  // namespace zolva::jsvex

// Remote artifact references: "jfrog:<url or host/path>",
// "cloudsmith:<org>/<repo>[/<path>]" and "remote:<url or host/path>", and
// the download of one into a temporary file named "remote-artifact-<n>".
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "libraries/remote/fetcher.h"

namespace zolva::remote {

struct ParsedReference {
  std::string ServiceType;  // "jfrog", "cloudsmith" or "generic"
  std::string ServiceURL;   // scheme://host[:port], or Cloudsmith's download base
  std::string ArtifactPath;
};

Result<ParsedReference> ParseRemoteArtifactURL(const std::string& reference);

// Cloudsmith's public download host (a setting: deployments and tests
// replace it).
std::string CloudsmithDownloadHost();
void SetCloudsmithDownloadHost(std::string host);

struct FetchOptions {
  bool verbose = false;
  std::chrono::milliseconds timeout{300000};
  fetcher::LogFunc log;  // verbose lines; dropped when unset
  std::shared_ptr<oci::Transport> transport;
  // Where the temporary file goes; the system's temporary directory when empty.
  std::string temp_dir;
};

Result<std::unique_ptr<fetcher::ArtifactFetcher>> CreateFetcher(const std::string& reference,
                                                                const FetchOptions& options);

struct Fetched {
  std::string path;       // the temporary file; the caller removes it
  std::string reference;  // as given
};

// Downloads the reference; on failure nothing is left behind.
Result<Fetched> FetchArtifact(const Context& ctx, const std::string& reference, const FetchOptions& options);

}  // namespace zolva::remote

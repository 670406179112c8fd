// The remote branch's download: the reference's artifact into a temporary
// file, its verbose lines in this engine's analysis log.
#include "libraries/remote/remote.h"
#include "libraries/verify/analyzer.h"
#include "oci/transport.h"

namespace zolva::analyzer {

zolva::Result<Analyzer::Fetched> Analyzer::FetchArtifact(const Context& ctx, const std::string& reference) {
  remote::FetchOptions o;
  o.verbose = verbose_;
  o.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(remoteTimeout_);
  o.log = [this](const std::string& line) { printf(std::string_view(line)); };
  o.transport = oci::DefaultTransport();
  auto got = remote::FetchArtifact(ctx, reference, o);
  if (!got.ok()) return got.error();
  return Fetched{got->path, got->reference};
}

}  // namespace zolva::analyzer

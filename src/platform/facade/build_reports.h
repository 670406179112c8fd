// The image builds of a repository: their reports, and one build of an
// image-assembly configuration, on the first-generation Registry and
// Kestil services over the facade's API connection. Remote errors come back
// unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/reply.h"

namespace zolva::build {
struct ImageConfiguration;
}  // namespace zolva::build

namespace zolva::platform::facade {

class Clients;

struct BuildReport {
  std::string ID;
  std::string Digest;
  std::string Result;  // "Success", "Failure", "Unknown", or the number of one without a name
  std::string KestilVersion;
  std::string Log;
  std::vector<std::string> Warnings;
  std::int64_t StartedSeconds = 0;  // Unix seconds; 0 when not sent
  std::int64_t StartedNanos = 0;    // the start as nanoseconds since the epoch, for ordering
  bool Completed = false;           // whether a completion time was sent
  std::int64_t CompletedSeconds = 0;
  ReplyMessage Reply;  // as received, for the JSON form
};

struct BuildReportFilter {
  std::string DescendantsOf;
  bool StartedBeforeNow = false;  // only builds started before the call
  std::int32_t PageSize = 0;      // 0: the server's
};

Result<std::vector<BuildReport>> ListBuildReports(const Context& ctx, Clients& clients,
                                                  const BuildReportFilter& filter);

// The reports as one report list message, for the JSON form.
ReplyMessage BuildReportList(const std::vector<BuildReport>& reports);

struct BuiltImage {
  std::string Digest;
  std::string BuildReportID;
  std::string UserError;  // the build's own failure, empty when it built
  ReplyMessage Reply;  // as received, for the JSON form
};

// Builds the configuration into the repository `repoUIDP`, carried exactly
// as it holds it.
Result<BuiltImage> BuildImage(const Context& ctx, Clients& clients, build::ImageConfiguration config,
                              const std::string& repoUIDP, const std::string& mediaType);

}  // namespace zolva::platform::facade

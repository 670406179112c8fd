// The history of one tag: every digest it has pointed at, newest first,
// with each architecture's own manifest digest and size filled in by a pool
// of workers over the registry's architecture calls. No printing: the
// caller is told of each failed lookup and decides what to show.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace zolva::images {

struct ArchDetails {
  std::string Digest;  // the architecture's own manifest digest
  int64_t Size = 0;    // bytes, as the registry reports them
};

struct HistoryRecord {
  std::string Time;    // "2024-03-05 14:07:09 UTC"
  std::string Digest;  // an index for a multi-architecture image
  std::map<std::string, ArchDetails> Archs;  // by architecture name
};

// One history item as the registry lists it.
struct HistoryEntry {
  zolva::Time UpdateTimestamp;
  std::string Digest;
};

// The registry calls the detail fill makes, all on one repository.
class ArchSource {
 public:
  virtual ~ArchSource() = default;
  // The architectures of an index; none for a single-architecture image.
  virtual Result<std::vector<std::string>> GetArchs(const Context& ctx, const std::string& digest) = 0;
  // The manifest digest of each (digest, arch) entry, in request order;
  // the answer may hold fewer items than asked.
  virtual Result<std::vector<std::string>> ListManifestDigests(const Context& ctx, const std::string& digest,
                                                               const std::vector<std::string>& archs) = 0;
  virtual Result<int64_t> GetSize(const Context& ctx, const std::string& digest, const std::string& arch) = 0;
};

// What the fill reports as it goes; called from the workers, so each must
// be safe to call concurrently.
struct FillReport {
  std::function<void(const std::string& digest, const std::string& arch, const Error& err)> sizeFailed;
  std::function<void(const std::string& digest, const Error& err)> fillFailed;
};

// Workers of the detail fill.
inline constexpr int kHistoryWorkers = 50;

// The records of `entries`, newest first, each with the architectures whose
// size was obtained. A record whose lookup fails keeps what was filled; the
// fill stops taking records once the context is done.
std::vector<HistoryRecord> BuildHistory(const Context& ctx, std::vector<HistoryEntry> entries, ArchSource& source,
                                        const FillReport& report);

// Fills one record's architectures; the error of a failed lookup, or
// "failed to retrieve size information for any architecture".
Status FillArchitectures(const Context& ctx, ArchSource& source, HistoryRecord& record, const FillReport& report);

// "%Y-%m-%d %H:%M:%S UTC" of the time in UTC.
std::string FormatHistoryTime(const zolva::Time& t);
// "5.00 MB", "1.50 GB": mebibytes below 1024 of them, else gibibytes.
std::string FormatSize(int64_t bytes);

}  // namespace zolva::images

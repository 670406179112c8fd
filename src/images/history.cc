/*
 * Builds a tag's history in two phases: the entries are sorted and turned into records, then a
 * worker pool fills in each record's architectures through the shared ArchSource. Failures go to
 * the report callbacks and do not stop the other records. The source is called from several
 * workers at once, so it must allow concurrent calls.
 */
#include "images/history.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "base/taskgroup.h"

namespace zolva::images {

std::vector<HistoryRecord> BuildHistory(const Context& ctx, std::vector<HistoryEntry> entries, ArchSource& source,
                                        const FillReport& report) {
  // Entries with equal seconds and nanoseconds keep the order they came in.
  std::stable_sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    const Time& x = a.UpdateTimestamp;
    const Time& y = b.UpdateTimestamp;
    return x.sec != y.sec ? x.sec > y.sec : x.nsec > y.nsec;
  });
  std::vector<HistoryRecord> records;
  records.reserve(entries.size());
  // The list must be complete before the workers start, because each holds a reference to an
  // element that a growing vector could move.
  for (const HistoryEntry& e : entries) records.push_back({FormatHistoryTime(e.UpdateTimestamp), e.Digest, {}});
  {
    // Each task writes only its own record; the records are read after
    // every worker has ended.
    TaskGroup workers(ctx, kHistoryWorkers);
    for (HistoryRecord& record : records) {
      workers.Go([&source, &record, &report](const Context& c) -> Error {
        Status filled = FillArchitectures(c, source, record, report);
        if (!filled.ok() && report.fillFailed) report.fillFailed(record.Digest, filled.error());
        // The failure has already been reported, so the group is given success whatever happened
        // to this record.
        return Error();
      });
    }
    (void)workers.Wait();
  }
  return records;
}

Status FillArchitectures(const Context& ctx, ArchSource& source, HistoryRecord& record, const FillReport& report) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> archs, source.GetArchs(ctx, record.Digest));
  if (archs.empty()) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> digests, source.ListManifestDigests(ctx, record.Digest, archs));
  if (digests.empty()) return OkStatus();
  // Digests and architectures pair by position, and the shorter list sets the end: three
  // architectures with two digests give two size lookups.
  for (size_t j = 0; j < digests.size() && j < archs.size(); ++j) {
    Result<int64_t> size = source.GetSize(ctx, record.Digest, archs[j]);
    if (!size.ok()) {
      if (report.sizeFailed) report.sizeFailed(record.Digest, archs[j], size.error());
      continue;
    }
    record.Archs[archs[j]] = ArchDetails{digests[j], *size};
  }
  // Reached with nothing stored when every size lookup failed; a single success is enough for the
  // record to count as filled.
  if (record.Archs.empty()) return NewError("failed to retrieve size information for any architecture");
  return OkStatus();
}

std::string FormatHistoryTime(const zolva::Time& t) {
  std::time_t sec = static_cast<std::time_t>(t.sec);
  std::tm tm{};
  // gmtime_r writes to the local tm, so no static buffer is shared between threads.
  gmtime_r(&sec, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

std::string FormatSize(int64_t bytes) {
  double m = static_cast<double>(bytes) / 1048576.0;
  // 1610612736 bytes are 1536 MB and print as "1.50 GB". The unit is chosen before rounding, so
  // one byte short of 1024 MB prints as "1024.00 MB".
  if (m >= 1024) return fmt::format("{:.2f} GB", m / 1024);
  return fmt::format("{:.2f} MB", m);
}

}  // namespace zolva::images

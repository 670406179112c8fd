/*
 * Spreads a batch of archives over worker threads and gathers the answers in input order. Workers
 * claim indexes from a shared counter and write to the slot of that index; after the join, the
 * calling thread alone turns the slots into nested results. The threads are borrowed from a
 * process-wide atomic count and given back once they are joined, so acquire and release have to
 * stay paired.
 */
#include "libraries/verify/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "libraries/verify/analyzer.h"

namespace zolva::analyzer {

namespace {

std::atomic<int>& freeThreads() {
  static std::atomic<int> n{ArchiveThreadBudget()};
  return n;
}

// Takes up to `want` threads from the budget; never waits.
int acquire(int want) {
  std::atomic<int>& pool = freeThreads();
  int have = pool.load();
  while (have > 0) {
    const int take = std::min(have, want);
    // A failed exchange reloads have, so the next round works with the current count. With 3 free
    // and 8 wanted it takes 3 and leaves 0.
    if (pool.compare_exchange_weak(have, have - take)) return take;
  }
  return 0;
}

void release(int n) { freeThreads() += n; }

std::string coordinatesLine(const std::string& details) {
  for (const std::string& line : gotext::Split(details, "\n")) {
    if (gotext::HasPrefix(line, "Maven coordinates:")) {
      // The prefix with its space is 19 characters long; without the space the whole line is
      // returned.
      return gotext::HasPrefix(line, "Maven coordinates: ") ? line.substr(19) : line;
    }
  }
  return "";
}

struct Answer {
  std::optional<Result> result;
  Error err;
};

}  // namespace

int ArchiveThreadBudget() {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // 2 cores give 8, raised to 16; 8 cores give 32; 32 cores give 128, cut to 64. An unknown core
  // count, reported as 0, is taken as 1.
  return std::clamp(cores * 4, 16, 64);
}

NestedResult nestedFrom(const std::string& path, const Result& r) {
  NestedResult n;
  n.Path = path;
  n.VerificationCoverage = r.VerificationCoverage;
  n.Details = r.Details;
  n.Coordinates = r.Coordinates;
  n.NestedResults = r.NestedResults;
  n.VerificationMethods = r.VerificationMethods;
  n.VerificationMethod = r.PrimaryMethod;
  n.DownloadedAttestations = r.DownloadedAttestations;
  n.Indeterminate = r.Indeterminate;
  return n;
}

NestedResult uncheckedNested(const std::string& path, std::string_view what, const Error& err) {
  NestedResult n;
  n.Path = path;
  n.Details = fmt::format("{}: {}", what, style::SanitizeStripNewlines(err.Message()));
  n.Indeterminate = true;
  return n;
}

NestedResult failedNested(const std::string& path, const Error& err) {
  NestedResult n = uncheckedNested(path, "analysis failed", err);
  // Replaces the true set by uncheckedNested: a failure in the archive itself is a definite
  // answer.
  n.Indeterminate = Is(err, ecosystems::ErrRegistryAccessDenied()) || ecosystems::IsOutage(err);
  return n;
}

ArchiveWorkerPool::ArchiveWorkerPool(const Context& ctx, Analyzer& parent, int workers)
    : ctx_(ctx), parent_(parent), workers_(std::max(1, workers)) {}

ArchiveWorkerPool::Batch ArchiveWorkerPool::ProcessArchives(const std::vector<std::string>& paths) {
  Batch batch;
  if (paths.empty()) return batch;
  std::vector<Answer> answers(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < paths.size();) {
      if (ctx_.Done()) {
        // After a cancel the remaining indexes are still claimed and marked, so those archives
        // show up as failed.
        answers[i].err = ctx_.Err();
        continue;
      }
      std::unique_ptr<Analyzer> clone = parent_.clone();
      Analysis got = clone->Analyze(ctx_, paths[i]);
      // Workers reach this at the same time, so appendAnalysisFrom has to cope with concurrent
      // calls on the parent.
      parent_.appendAnalysisFrom(*clone);
      if (got.result) {
        if (std::string c = coordinatesLine(got.result->Details); !c.empty()) got.result->Coordinates = c;
      }
      answers[i] = {std::move(got.result), std::move(got.err)};
    }
  };
  const int threads = acquire(std::min<int>(workers_, static_cast<int>(paths.size())));
  if (threads == 0) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
    release(threads);
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    Answer& a = answers[i];
    if (a.err) {
      parent_.recordRunErr(a.err);
      // First in the order of paths, not in time, so the reported error does not depend on thread
      // timing.
      if (!batch.err) batch.err = a.err;
      batch.results.push_back(failedNested(paths[i], a.err));
    } else if (a.result) {
      batch.results.push_back(nestedFrom(paths[i], *a.result));
    }
  }
  return batch;
}

}  // namespace zolva::analyzer

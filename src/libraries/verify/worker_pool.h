// Analyses a batch of archives found inside another input, each on a clone
// of the engine, several at a time, and answers one nested result per
// archive in the batch's order. Threads come from one process-wide budget,
// since nested archives start pools of their own: a pool that gets no
// thread runs its batch on the calling thread, so nesting never deadlocks.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libraries/verify/records.h"

namespace zolva::analyzer {

class Analyzer;

// Threads that all pools of the process may hold at once.
int ArchiveThreadBudget();

class ArchiveWorkerPool {
 public:
  // A worker number below 1 counts as 1.
  ArchiveWorkerPool(const Context& ctx, Analyzer& parent, int workers);

  struct Batch {
    std::vector<NestedResult> results;
    Error err;  // the first failure (or the context's end)
  };
  // A failed archive stays in the batch at 0 % with "analysis failed: ...",
  // indeterminate when the registry denied access or could not be reached.
  Batch ProcessArchives(const std::vector<std::string>& paths);

 private:
  Context ctx_;
  Analyzer& parent_;
  int workers_;
};

// The nested result of one analysed archive.
NestedResult nestedFrom(const std::string& path, const Result& r);
NestedResult failedNested(const std::string& path, const Error& err);
// A finding that could not be checked at all (a layer, environment or cache
// of an image or package): it stays at 0, indeterminate, with `what` and
// the cleaned reason, so it neither vanishes nor inflates a figure.
NestedResult uncheckedNested(const std::string& path, std::string_view what, const Error& err);

}  // namespace zolva::analyzer

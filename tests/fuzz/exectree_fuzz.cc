// The exec-tree decoder on any bytes taken as an exec-tree document: it
// either refuses the tree or hands back spans and ranges that keep every
// promise it makes (parents before children, ranges inside their spans and
// streams, totals that add up, a chain of spans that exist).
#include <cstddef>
#include <cstdint>

#include <google/protobuf/stubs/logging.h>

#include "checks/runs/exectree.h"
#include "fuzz_check.h"
#include "sandbox/runtime/workflowrun/v1/exectree.pb.h"

namespace {

void checkTree(const zolva::runs::DecodedTree& tree) {
  using zolva::runs::Span;
  using zolva::fuzz::Require;
  const size_t n = tree.spans.size();
  std::vector<int64_t> out(n), err(n);
  for (size_t j = 0; j < tree.ranges.size(); ++j) {
    const auto& r = tree.ranges[j];
    Require(r.span < n && r.offset >= 0 && r.end > r.offset);
    Require(j == 0 || tree.ranges[j - 1].span <= r.span);
    (r.stream == 0 ? out : err)[r.span] += r.end - r.offset;
  }
  for (size_t i = 0; i < n; ++i) {
    const Span& s = tree.spans[i];
    Require(s.parent < static_cast<int64_t>(i));
    Require(s.duration_ns >= 0);
    Require(s.stdout_bytes == out[i] && s.stderr_bytes == err[i]);
    Require(static_cast<size_t>(s.first_range) + s.range_count <= tree.ranges.size());
  }
  for (uint32_t span : tree.top_chain) Require(span < n);
  if (tree.inferred_failure) Require(*tree.inferred_failure < n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Invalid UTF-8 in string fields is logged on every parse: quiet.
  static const bool quiet = (google::protobuf::SetLogHandler(nullptr), true);
  (void)quiet;
  zolvane::sandbox::runtime::workflowrun::v1::ExecTreeDocument document;
  if (!document.ParseFromArray(data, static_cast<int>(size))) return 0;
  auto tree = zolva::runs::DecodeExecTree(document);
  if (tree.ok()) checkTree(*tree);
  return 0;
}

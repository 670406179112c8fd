// Decodes an exec tree's columns into spans and output ranges, checking
// every rule a producer follows; a tree that breaks one is malformed and the
// error names the rule. The tree comes from the plane and, through it, from
// the guest: nothing in it is trusted, running sums are checked for
// overflow, and a span count above the ceiling is refused before any
// column is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolvane::sandbox::runtime::workflowrun::v1 {
class ExecTree;
class ExecTreeDocument;
enum SpanFlag : int;
enum Stream : int;
}  // namespace zolvane::sandbox::runtime::workflowrun::v1

namespace zolva::runs {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;

inline constexpr uint32_t kMaxSpans = 262144;
inline constexpr size_t kMaxOutputRanges = 131072;

// The rules of a well-formed tree, in the order they are checked.
enum class TreeRule {
  kSpanCount,        // span_count within the ceiling
  kColumnLength,     // per-span columns empty or span_count long
  kParent,           // a parent distance within the span's index
  kProcessId,        // the running process id fits 64 bits
  kName,             // a name index within the names table
  kExitRows,         // sparse exit rows: one length, ascending spans in range
  kOutputRanges,     // output ranges: lengths, spans, streams, offsets
  kInferredFailure,  // an honoured inferred failure names a span
};

// "span count", "column length", ...
std::string_view TreeRuleName(TreeRule rule);

// The error of a malformed tree: "malformed exec tree: <rule>: <detail>".
class MalformedTreeError : public ErrorNode {
 public:
  MalformedTreeError(TreeRule rule, std::string detail) : rule_(rule), detail_(std::move(detail)) {}
  std::string Message() const override;
  TreeRule rule() const { return rule_; }

 private:
  TreeRule rule_;
  std::string detail_;
};

struct OutputRange {
  uint32_t span = 0;
  wr::Stream stream{};  // STREAM_STDOUT, the enumeration's zero
  int64_t offset = 0;  // within its own stream
  int64_t end = 0;
};

struct Span {
  int64_t parent = -1;  // -1 for a root
  int64_t pid = 0;
  int32_t name = -1;    // index into the tree's names; -1: unknown
  int64_t duration_ns = 0;
  uint32_t exit_code = 0;
  uint32_t exit_signal = 0;
  uint32_t flags = 0;
  int64_t stdout_bytes = 0;
  int64_t stderr_bytes = 0;
  uint32_t first_range = 0;  // its ranges: ranges[first_range, first_range + range_count)
  uint32_t range_count = 0;

  bool Has(wr::SpanFlag flag) const { return (flags & static_cast<uint32_t>(flag)) != 0; }
};

struct DecodedTree {
  std::vector<Span> spans;
  std::vector<OutputRange> ranges;  // in span order
  // The step's top command: span 0 and the images that replaced it.
  std::vector<uint32_t> top_chain;
  // The span inferred to have failed the step, when the document's status
  // is "failed" and it names one.
  std::optional<uint32_t> inferred_failure;
};

// The name of a span: "" when the table is empty.
std::string_view SpanName(const wr::ExecTree& tree, const Span& span);

Result<DecodedTree> DecodeExecTree(const wr::ExecTree& tree);
// The document's tree, with its inferred failure honoured as above.
Result<DecodedTree> DecodeExecTree(const wr::ExecTreeDocument& document);

}  // namespace zolva::runs

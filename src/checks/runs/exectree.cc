/*
 * Rebuilds a tree of processes and their output from delta-coded columns. Column lengths are
 * checked first, which lets the later steps index raw pointers; spans are then decoded, sparse
 * exit rows laid over them, and output ranges attached to their spans. The top chain is derived
 * last from the finished spans. The first broken rule ends the decoding with an error, so no
 * partial tree is returned.
 */
#include "checks/runs/exectree.h"

#include <array>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "sandbox/runtime/workflowrun/v1/exectree.pb.h"

namespace zolva::runs {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// Microseconds above this would overflow once turned into nanoseconds.
constexpr uint64_t kMaxDurationUs = 9223372036854775;

// Wraps the typed error, so a caller can read the broken rule from it and not only the text.
Error malformed(TreeRule rule, std::string detail) {
  return Error(std::make_shared<MalformedTreeError>(rule, std::move(detail)));
}

// A column's entries, or null when the column is empty (every entry reads 0).
template <class T>
const T* entries(const google::protobuf::RepeatedField<T>& column) {
  // The pointer refers to the message's own storage, so the message must stay alive and unchanged
  // while it is used.
  return column.empty() ? nullptr : column.data();
}

template <class T>
T entry(const T* column, size_t i) {
  // There is no bounds check here: the caller must have shown that a non-empty column is long
  // enough for i.
  return column ? column[i] : T{};
}

template <class T>
Status checkSpanColumn(const google::protobuf::RepeatedField<T>& column, const char* name, uint32_t spans) {
  if (column.empty() || static_cast<uint64_t>(column.size()) == spans) return OkStatus();
  return malformed(TreeRule::kColumnLength, fmt::format("{} holds {} entries for {} spans", name, column.size(), spans));
}

Status checkSpanColumns(const wr::ExecTree& t) {
  const uint32_t n = t.span_count();
  ZOLVA_RETURN_IF_ERROR(checkSpanColumn(t.parent_distance(), "parent_distance", n));
  ZOLVA_RETURN_IF_ERROR(checkSpanColumn(t.pid_delta(), "pid_delta", n));
  ZOLVA_RETURN_IF_ERROR(checkSpanColumn(t.name_index(), "name_index", n));
  ZOLVA_RETURN_IF_ERROR(checkSpanColumn(t.duration_ns(), "duration_ns", n));
  ZOLVA_RETURN_IF_ERROR(checkSpanColumn(t.duration_us(), "duration_us", n));
  ZOLVA_RETURN_IF_ERROR(checkSpanColumn(t.exit_code(), "exit_code", n));
  ZOLVA_RETURN_IF_ERROR(checkSpanColumn(t.exit_signal(), "exit_signal", n));
  return checkSpanColumn(t.flags(), "flags", n);
}

// Microseconds win when both columns are filled. Values too large are clamped, not refused: 1500
// us gives 1500000 ns, while anything above kMaxDurationUs gives 9223372036854775000 ns.
int64_t durationNs(const uint64_t* us, const uint64_t* ns, uint32_t i) {
  if (us) {
    uint64_t v = us[i] > kMaxDurationUs ? kMaxDurationUs : us[i];
    return static_cast<int64_t>(v * 1000);
  }
  if (ns) return ns[i] > static_cast<uint64_t>(kInt64Max) ? kInt64Max : static_cast<int64_t>(ns[i]);
  return 0;
}

// Parents, process ids, names, durations, flags and the dense exit status.
Status decodeSpans(const wr::ExecTree& t, bool denseExits, std::vector<Span>& spans) {
  const uint32_t n = t.span_count();
  const uint32_t* parents = entries(t.parent_distance());
  const int64_t* pids = entries(t.pid_delta());
  const uint32_t* names = entries(t.name_index());
  const uint64_t* us = entries(t.duration_us());
  const uint64_t* ns = entries(t.duration_ns());
  // When sparse rows are present the dense columns are ignored, so a span without a row keeps code
  // 0 and signal 0.
  const uint32_t* codes = denseExits ? entries(t.exit_code()) : nullptr;
  const uint32_t* signals = denseExits ? entries(t.exit_signal()) : nullptr;
  const uint32_t* flags = entries(t.flags());
  const uint64_t nameCount = static_cast<uint64_t>(t.names_size());
  int64_t pid = 0;
  spans.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    Span& s = spans[i];
    const uint32_t distance = entry(parents, i);
    // A distance counts back from the span itself: span 5 with distance 2 has parent 3, and
    // distance 0 marks a root. The limit keeps the subtraction from wrapping and puts each parent
    // before its children, so there are no cycles.
    if (distance > i) {
      return malformed(TreeRule::kParent, fmt::format("span {} has parent distance {}", i, distance));
    }
    s.parent = distance == 0 ? -1 : static_cast<int64_t>(i - distance);
    // Process ids are a running sum of signed deltas: 100, 1, -1 gives 100, 101, 100.
    if (__builtin_add_overflow(pid, entry(pids, i), &pid)) {
      return malformed(TreeRule::kProcessId, fmt::format("the process id of span {} overflows", i));
    }
    s.pid = pid;
    const uint32_t name = entry(names, i);
    // With an empty names table only index 0 is accepted, and it becomes -1, unknown, below.
    if (nameCount == 0 ? name != 0 : name >= nameCount) {
      return malformed(TreeRule::kName,
                       fmt::format("span {} names entry {} of a table of {}", i, name, nameCount));
    }
    s.name = nameCount == 0 ? -1 : static_cast<int32_t>(name);
    s.duration_ns = durationNs(us, ns, i);
    s.exit_code = entry(codes, i);
    s.exit_signal = entry(signals, i);
    s.flags = entry(flags, i);
  }
  return OkStatus();
}

bool hasExitRows(const wr::ExecTree& t) {
  // One filled column is enough to choose the sparse form, so an incomplete set reaches the length
  // check in applyExitRows and is not silently ignored.
  return !t.exit_status_span_delta().empty() || !t.exit_status_code().empty() || !t.exit_status_signal().empty();
}

Status applyExitRows(const wr::ExecTree& t, std::vector<Span>& spans) {
  const int rows = t.exit_status_span_delta_size();
  if (t.exit_status_code_size() != rows || t.exit_status_signal_size() != rows) {
    return malformed(TreeRule::kExitRows,
                     fmt::format("the exit-status columns hold {}, {} and {} rows", rows, t.exit_status_code_size(),
                                 t.exit_status_signal_size()));
  }
  if (static_cast<uint64_t>(rows) > spans.size()) {
    return malformed(TreeRule::kExitRows, fmt::format("{} exit-status rows for {} spans", rows, spans.size()));
  }
  uint64_t span = 0;
  for (int r = 0; r < rows; ++r) {
    const uint32_t delta = t.exit_status_span_delta(r);
    // Only the first row may have delta 0, which names span 0; deltas 0, 3, 2 name spans 0, 3 and
    // 5. Later zeros would overwrite the exit status of a span already set.
    if (r > 0 && delta == 0) {
      return malformed(TreeRule::kExitRows, fmt::format("exit-status row {} repeats span {}", r, span));
    }
    span += delta;
    if (span >= spans.size()) {
      return malformed(TreeRule::kExitRows, fmt::format("exit-status row {} names span {} of {}", r, span, spans.size()));
    }
    spans[span].exit_code = t.exit_status_code(r);
    spans[span].exit_signal = t.exit_status_signal(r);
  }
  return OkStatus();
}

// The common length of the non-empty output columns.
Result<size_t> outputRows(const wr::ExecTree& t) {
  const std::array<std::pair<const char*, int>, 4> columns = {{{"output_span_delta", t.output_span_delta_size()},
                                                               {"output_stream", t.output_stream_size()},
                                                               {"output_offset_delta", t.output_offset_delta_size()},
                                                               {"output_length", t.output_length_size()}}};
  size_t rows = 0;
  for (const auto& [name, size] : columns) {
    if (size == 0) continue;
    // The first non-empty column sets the length the others must match; empty ones are skipped and
    // read as zeros.
    if (rows != 0 && static_cast<size_t>(size) != rows) {
      return malformed(TreeRule::kOutputRanges, fmt::format("{} holds {} entries for {} ranges", name, size, rows));
    }
    rows = static_cast<size_t>(size);
  }
  // Checked before decodeRanges sizes its vector, so this ceiling also bounds that allocation.
  if (rows > kMaxOutputRanges) {
    return malformed(TreeRule::kOutputRanges, fmt::format("{} output ranges are above {}", rows, kMaxOutputRanges));
  }
  // Lengths are the one column that cannot be left out: decodeRanges indexes it without the null
  // test, and a zero length is invalid anyway.
  if (rows > 0 && t.output_length().empty()) {
    return malformed(TreeRule::kOutputRanges, "output ranges without output_length");
  }
  return rows;
}

Status decodeRanges(const wr::ExecTree& t, DecodedTree& out) {
  ZOLVA_ASSIGN_OR_RETURN(const size_t rows, outputRows(t));
  const uint32_t* spanDeltas = entries(t.output_span_delta());
  const int* streams = entries(t.output_stream());
  const int64_t* offsetDeltas = entries(t.output_offset_delta());
  const uint64_t* lengths = entries(t.output_length());
  // The end of the latest range on each stream, from which that stream's next offset delta counts.
  // On one stream, delta 0 with length 10 and then delta 5 with length 20 give [0, 10) and [15,
  // 35).
  std::array<int64_t, 2> streamEnd = {0, 0};
  uint64_t span = 0;
  out.ranges.resize(rows);
  for (size_t j = 0; j < rows; ++j) {
    // Deltas are unsigned, so the span never goes back and the ranges of one span stay contiguous,
    // as first_range and range_count require. Deltas 0, 0, 2 give ranges 0 and 1 to span 0 and
    // range 2 to span 2.
    span += entry(spanDeltas, j);
    if (span >= out.spans.size()) {
      return malformed(TreeRule::kOutputRanges, fmt::format("range {} names span {} of {}", j, span, out.spans.size()));
    }
    const int stream = entry(streams, j);
    // This test must precede the use of the stream as an index into streamEnd.
    if (stream != wr::STREAM_STDOUT && stream != wr::STREAM_STDERR) {
      return malformed(TreeRule::kOutputRanges, fmt::format("range {} has stream {}", j, stream));
    }
    int64_t offset = 0;
    // A negative delta is allowed as long as the offset stays at or above 0, so ranges of a stream
    // may overlap.
    if (__builtin_add_overflow(streamEnd[stream], entry(offsetDeltas, j), &offset) || offset < 0) {
      return malformed(TreeRule::kOutputRanges, fmt::format("range {} begins outside its stream", j));
    }
    const uint64_t length = lengths[j];
    // The offset is not negative here, so the subtraction cannot overflow, and the limit
    // guarantees that offset plus length fits in 64 bits.
    if (length == 0 || length > static_cast<uint64_t>(kInt64Max - offset)) {
      return malformed(TreeRule::kOutputRanges, fmt::format("range {} has length {} at offset {}", j, length, offset));
    }
    OutputRange& range = out.ranges[j];
    range.span = static_cast<uint32_t>(span);
    range.stream = static_cast<wr::Stream>(stream);
    range.offset = offset;
    range.end = offset + static_cast<int64_t>(length);
    streamEnd[stream] = range.end;

    Span& owner = out.spans[span];
    int64_t& total = stream == wr::STREAM_STDOUT ? owner.stdout_bytes : owner.stderr_bytes;
    // Totals add up range lengths, so bytes covered by two ranges of the span count twice.
    if (__builtin_add_overflow(total, static_cast<int64_t>(length), &total)) {
      return malformed(TreeRule::kOutputRanges, fmt::format("the output of span {} overflows", span));
    }
    if (owner.range_count == 0) owner.first_range = static_cast<uint32_t>(j);
    ++owner.range_count;
  }
  return OkStatus();
}

// Span 0 and, while the current span was replaced by an exec, its child with
// the same process id that was not forked. Each step scans forward from the
// current span only, so the walk is linear.
std::vector<uint32_t> topChain(const std::vector<Span>& spans) {
  std::vector<uint32_t> chain;
  if (spans.empty()) return chain;
  uint32_t current = 0;
  chain.push_back(current);
  // If span 0 has pid 100 and was replaced, a child with pid 101 is passed over and a later child
  // with pid 100 that is not marked inherited joins the chain. Parents precede children, so
  // scanning after the current span is enough, and the index only grows, which ends the loop.
  while (spans[current].Has(wr::SPAN_FLAG_REPLACED)) {
    uint32_t next = current;
    for (uint32_t i = current + 1; i < spans.size(); ++i) {
      const Span& s = spans[i];
      if (s.parent == current && s.pid == spans[current].pid && !s.Has(wr::SPAN_FLAG_INHERITED)) {
        next = i;
        break;
      }
    }
    // A replaced span without a matching child ends the chain; that is not treated as malformed.
    if (next == current) break;
    current = next;
    chain.push_back(current);
  }
  return chain;
}

}  // namespace

std::string_view TreeRuleName(TreeRule rule) {
  switch (rule) {
    case TreeRule::kSpanCount: return "span count";
    case TreeRule::kColumnLength: return "column length";
    case TreeRule::kParent: return "parent";
    case TreeRule::kProcessId: return "process id";
    case TreeRule::kName: return "name";
    case TreeRule::kExitRows: return "exit-status rows";
    case TreeRule::kOutputRanges: return "output ranges";
    case TreeRule::kInferredFailure: return "inferred failure";
  }
  return "unknown rule";
}

std::string MalformedTreeError::Message() const {
  return fmt::format("malformed exec tree: {}: {}", TreeRuleName(rule_), detail_);
}

std::string_view SpanName(const wr::ExecTree& tree, const Span& span) {
  // The bounds are tested again because the span may be paired with a tree it was not decoded
  // from. The returned view points into the tree, which must outlive it.
  if (span.name < 0 || span.name >= tree.names_size()) return {};
  return tree.names(span.name);
}

Result<DecodedTree> DecodeExecTree(const wr::ExecTree& tree) {
  // Empty columns pass the length check, so without this ceiling a tiny message could claim
  // billions of spans and have decodeSpans allocate them.
  if (tree.span_count() > kMaxSpans) {
    return malformed(TreeRule::kSpanCount, fmt::format("span_count {} is above {}", tree.span_count(), kMaxSpans));
  }
  ZOLVA_RETURN_IF_ERROR(checkSpanColumns(tree));
  DecodedTree out;
  const bool sparseExits = hasExitRows(tree);
  ZOLVA_RETURN_IF_ERROR(decodeSpans(tree, !sparseExits, out.spans));
  if (sparseExits) ZOLVA_RETURN_IF_ERROR(applyExitRows(tree, out.spans));
  // Needs the decoded spans, since it checks ranges against their number and adds byte totals to
  // them.
  ZOLVA_RETURN_IF_ERROR(decodeRanges(tree, out));
  out.top_chain = topChain(out.spans);
  return out;
}

Result<DecodedTree> DecodeExecTree(const wr::ExecTreeDocument& document) {
  ZOLVA_ASSIGN_OR_RETURN(DecodedTree out, DecodeExecTree(document.tree()));
  // Under any other status the inferred failure is ignored, even when its span is out of range.
  if (document.status() == "failed" && document.has_inferred_failure()) {
    const uint32_t span = document.inferred_failure().span();
    if (span >= out.spans.size()) {
      return malformed(TreeRule::kInferredFailure,
                       fmt::format("the inferred failure names span {} of {}", span, out.spans.size()));
    }
    out.inferred_failure = span;
  }
  return out;
}

}  // namespace zolva::runs

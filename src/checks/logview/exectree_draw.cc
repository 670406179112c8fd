// The drawing of a step's exec-tree document, over the run API's decoder:
// a step header, a tree header (mechanism, incompleteness, attribution),
// the process tree with like siblings sharing one line, and the command the
// plane inferred as failing. At most 4096 lines and 64 levels are drawn
// whatever the tree's size; what lies beyond is counted.
#include "checks/logview/exectree_draw.h"

#include <cmath>
#include <unordered_map>

#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>

#include "base/gorune.h"
#include "base/gotext.h"
#include "base/gotext_print.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "checks/logview/read.h"
#include "checks/runs/exectree.h"
#include "frame/json_value_nlohmann.h"
#include "platform/sandbox/clients.h"
#include "sandbox/runtime/workflowrun/v1/exectree.pb.h"

namespace zolva::logview {

namespace {

namespace et = ::zolva::runs;

constexpr int kMaxLines = 4096;
constexpr int kMaxDepth = 64;

// The code points with Unicode's White_Space property.
bool whiteSpace(uint32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) ||
         r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

// Walks the runes of `s`, an invalid byte reading as U+FFFD.
template <class F>
bool everyRune(std::string_view s, F f) {
  while (!s.empty()) {
    gorune::Decoded d = gorune::DecodeRune(s);
    if (!f(d.rune)) return false;
    // Steps at least one byte, so the loop ends even if the decoder reports a width of 0.
    s.remove_prefix(d.width == 0 ? 1 : d.width);
  }
  return true;
}

// For free text such as reasons: spaces and quotes stay bare, and only an unprintable rune makes
// the whole text quoted.
std::string quoteTraceText(std::string_view s) {
  if (everyRune(s, [](uint32_t r) { return gotext::IsPrint(static_cast<int32_t>(r)); })) return std::string(s);
  return gotext::Quote(s);
}

// Stricter than quoteTraceText: white space, quotes and backslashes also force quoting, so a name
// reads as one word among the other fields of its line. A real name with a space is quoted and
// cannot be mistaken for the bare "(name unknown)".
std::string quoteTraceName(std::string_view s) {
  if (s.empty()) return "(name unknown)";
  const bool plain = everyRune(s, [](uint32_t r) {
    return gotext::IsPrint(static_cast<int32_t>(r)) && !whiteSpace(r) && r != '"' && r != '\'' && r != '\\';
  });
  return plain ? std::string(s) : gotext::Quote(s);
}

// The unit is picked before rounding: 1536 gives "1.5 KiB", and 1048575 gives "1024.0 KiB", not
// "1.0 MiB".
std::string byteCount(int64_t n) {
  if (n >= 1048576) return fmt::format("{:.1f} MiB", static_cast<double>(n) / 1048576.0);
  if (n < 1024) return fmt::format("{} B", n);
  return fmt::format("{:.1f} KiB", static_cast<double>(n) / 1024.0);
}

// A number the enum does not know is printed as a number, so a newer value still shows.
std::string mechanismName(int m) {
  if (m == 0) return "";
  const auto* value = et::wr::Mechanism_descriptor()->FindValueByNumber(m);
  if (value == nullptr) return std::to_string(m);
  std::string name = value->name();
  if (gotext::HasPrefix(name, "MECHANISM_")) name = name.substr(10);
  name = gotext::ToLower(name);
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

// Unlike mechanismName, zero gets no special case and prints its enum name.
std::string streamName(int s) {
  const auto* value = et::wr::Stream_descriptor()->FindValueByNumber(s);
  if (value == nullptr) return std::to_string(s);
  std::string name = value->name();
  if (gotext::HasPrefix(name, "STREAM_")) name = name.substr(7);
  return gotext::ToLower(name);
}

// Go's Duration text of a whole number of milliseconds.
std::string durationText(int64_t ms) {
  if (ms == 0) return "0s";
  if (ms < 1000) return fmt::format("{}ms", ms);
  const int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  std::string out;
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += std::to_string(s);
  if (frac > 0) {
    // Padding to three digits keeps the place value: 50 ms becomes "050", then "05", so 3661050
    // gives "1h1m1.05s".
    std::string digits = fmt::format("{:03d}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "s";
}

struct traceSpan {
  int64_t parent = -1;
  int64_t pid = 0;
  // A view, so the text it points to must outlive the span.
  std::string_view name;
  int64_t duration = 0;
  uint32_t flags = 0, code = 0, signal = 0;
  int64_t stdout_bytes = 0, stderr_bytes = 0;
  bool has(et::wr::SpanFlag f) const { return (flags & static_cast<uint32_t>(f)) != 0; }
};

// The order of tests decides: a replaced span has no exit text whatever else is set, code and
// signal count only once the exit was observed, and a signal wins over the code. On an empty
// result groupLine leaves the field out.
std::string exitText(const traceSpan& s) {
  if (s.has(et::wr::SPAN_FLAG_REPLACED)) return "";
  if (!s.has(et::wr::SPAN_FLAG_EXITED)) return "running";
  if (s.has(et::wr::SPAN_FLAG_UNOBSERVED)) return "exit unobserved";
  if (s.signal != 0) return fmt::format("killed by signal {}", s.signal);
  return fmt::format("exit {}", s.code);
}

// Takes the index because the first span is never marked "parent unknown". In a path cut out for
// failedOnly, that is the path's own first span.
std::string marks(const std::vector<traceSpan>& spans, size_t i) {
  const traceSpan& s = spans[i];
  std::vector<std::string> out;
  if (s.has(et::wr::SPAN_FLAG_INHERITED) && !s.has(et::wr::SPAN_FLAG_REPLACED)) out.push_back("forked, no exec");
  if (s.has(et::wr::SPAN_FLAG_PARENT_UNKNOWN) && s.parent == -1 && i != 0) out.push_back("parent unknown");
  if (s.has(et::wr::SPAN_FLAG_UNTRACKED)) out.push_back("untracked");
  if (s.has(et::wr::SPAN_FLAG_RUNNING_AT_DEADLINE)) out.push_back("running at deadline");
  return gotext::Join(out, ", ");
}

// Such a span gets no line of its own; writeSpans hangs its children on the nearest shown
// ancestor.
bool hidden(const traceSpan& s) { return s.has(et::wr::SPAN_FLAG_INHERITED) && s.has(et::wr::SPAN_FLAG_REPLACED); }

// Siblings of equal shape; rep is the first of them and also appears in members.
struct traceGroup {
  size_t rep = 0;
  std::vector<size_t> members;
};

// Only the duration is summed over the members. Name, exit text and marks are equal by shape, and
// a span with output never shares a group, so rep's byte counts are the whole group's.
std::string groupLine(const std::vector<traceSpan>& spans, const traceGroup& g) {
  const traceSpan& rep = spans[g.rep];
  std::string line = quoteTraceName(rep.name);
  if (g.members.size() > 1) line += fmt::format(" ×{}", g.members.size());
  // A span that is neither exited nor replaced shows no duration.
  if (rep.has(et::wr::SPAN_FLAG_EXITED) || rep.has(et::wr::SPAN_FLAG_REPLACED)) {
    int64_t total = 0;
    for (size_t m : g.members) total = addSat(total, spans[m].duration);
    // Nearest millisecond, halves away from zero.
    const int64_t ms = total / 1000000 + (total % 1000000 >= 500000 ? 1 : 0);
    line += "  " + durationText(ms);
    if (g.members.size() > 1) line += " total";
  }
  if (std::string e = exitText(rep); !e.empty()) line += "  " + e;
  if (rep.stdout_bytes > 0) line += "  stdout " + byteCount(rep.stdout_bytes);
  if (rep.stderr_bytes > 0) line += "  stderr " + byteCount(rep.stderr_bytes);
  if (std::string m = marks(spans, g.rep); !m.empty()) line += "  [" + m + "]";
  return line;
}

// Needs each parent to stand before its children in spans: the forward pass reads the parent's
// display entry, and the backward pass needs the children's shapes first. Drawing uses an explicit
// stack, so a deep tree does not deepen the call stack.
void writeSpans(std::string& out, const std::vector<traceSpan>& spans) {
  const size_t n = spans.size();
  std::vector<int64_t> display(n, -1);
  std::vector<std::vector<size_t>> children(n);
  std::vector<size_t> roots;
  for (size_t i = 0; i < n; ++i) {
    const int64_t p = spans[i].parent;
    // A hidden parent passes on its own display parent. With 0 shown, 1 hidden under 0 and 2 under
    // 1, display[2] is display[1], which is 0.
    display[i] = p < 0 ? -1 : hidden(spans[static_cast<size_t>(p)]) ? display[static_cast<size_t>(p)] : p;
    if (hidden(spans[i])) continue;
    if (display[i] < 0) {
      roots.push_back(i);
    } else {
      children[static_cast<size_t>(display[i])].push_back(i);
    }
  }
  // Shapes and the counts of spans below, children first.
  std::vector<uint32_t> shape(n, 0);
  std::vector<int64_t> below(n, 0);
  std::unordered_map<std::string, uint32_t> keys;
  // Spans get the same shape number when name, exit text, marks and the ordered list of child
  // shapes all match, so comparing two subtrees is comparing two integers.
  for (size_t i = n; i-- > 0;) {
    if (hidden(spans[i])) continue;
    const traceSpan& s = spans[i];
    std::string key = quoteTraceName(s.name);
    key += '\0';
    key += exitText(s);
    key += '\0';
    key += marks(spans, i);
    key += '\0';
    // The index makes the key unique, so a span with output gets its own line. Its ancestors
    // become unique too, since their keys contain its shape number.
    if (s.stdout_bytes > 0 || s.stderr_bytes > 0) key += "#" + std::to_string(i);
    for (size_t c : children[i]) {
      key += "," + std::to_string(shape[c]);
      below[i] += 1 + below[c];
    }
    // The size is read before the insertion, so new keys are numbered 0, 1, 2 and so on, while a
    // known key keeps its earlier number.
    auto [it, fresh] = keys.emplace(std::move(key), static_cast<uint32_t>(keys.size()));
    (void)fresh;
    shape[i] = it->second;
  }
  // Groups follow the order of their first members, and alike siblings are merged even when others
  // stand between them.
  auto groupsOf = [&](size_t parent) {
    std::vector<traceGroup> groups;
    std::unordered_map<uint32_t, size_t> at;
    for (size_t c : children[parent]) {
      auto [it, fresh] = at.emplace(shape[c], groups.size());
      if (fresh) groups.push_back({c, {}});
      groups[it->second].members.push_back(c);
    }
    return groups;
  };
  struct frame {
    traceGroup g;
    std::string prefix;
    bool last = true, top = true;
    int depth = 0;
  };
  std::vector<frame> stack;
  // Pushed in reverse so that they pop in their original order. Each root is its own group; alike
  // roots are not merged.
  for (size_t i = roots.size(); i-- > 0;) stack.push_back({{roots[i], {roots[i]}}, "", true, true, 0});
  int lines = 0;
  int64_t notShown = 0;
  while (!stack.empty()) {
    frame f = std::move(stack.back());
    stack.pop_back();
    // Past the limit the loop keeps draining the stack just to count. A frame stands for its
    // members and all below them: three alike siblings with two spans under each add 3 * (1 + 2) =
    // 9.
    if (lines >= kMaxLines) {
      notShown += static_cast<int64_t>(f.g.members.size()) * (1 + below[f.g.rep]);
      continue;
    }
    out += f.prefix;
    if (!f.top) out += f.last ? "└─ " : "├─ ";
    out += groupLine(spans, f.g);
    out += '\n';
    ++lines;
    if (children[f.g.rep].empty()) continue;
    const std::string extension = f.top ? "" : f.last ? "   " : "│  ";
    // Roots have depth 0, so lines at depth 63 are the last ones drawn and what lies below them
    // becomes a note.
    if (f.depth + 1 >= kMaxDepth) {
      out += f.prefix + extension + fmt::format("… {} deeper spans not shown\n", below[f.g.rep]);
      ++lines;
      continue;
    }
    // Only the first member's children are followed. The other members have the same shape, so one
    // subtree stands for them all, but the durations drawn in it are the first member's alone.
    std::vector<traceGroup> groups = groupsOf(f.g.rep);
    // Also reversed for the stack, so the group with the highest index is the one that gets the
    // closing corner.
    for (size_t k = groups.size(); k-- > 0;)
      stack.push_back({std::move(groups[k]), f.prefix + extension, k + 1 == groups.size(), false, f.depth + 1});
  }
  if (notShown >= 1) out += fmt::format("… {} more spans not shown\n", notShown);
}

// The count covers all decoded spans, including hidden ones and those failedOnly leaves out.
void writeHeader(std::string& out, const et::wr::ExecTree& tree, size_t spans) {
  out += fmt::format("exec tree ({}, {} spans)", mechanismName(tree.mechanism()), spans);
  if (tree.has_incomplete()) {
    std::vector<std::string> reasons;
    for (const std::string& r : tree.incomplete().reasons()) reasons.push_back(quoteTraceText(r));
    out += " INCOMPLETE: " + gotext::Join(reasons, ", ");
    if (tree.incomplete().lost_events() != 0) out += fmt::format("; {} events lost", tree.incomplete().lost_events());
  }
  out += '\n';
  for (const auto& s : tree.output().streams()) {
    if (s.exact()) {
      out += fmt::format("output {}: {} attributed exactly\n", streamName(s.stream()), byteCount(s.read()));
    } else {
      out += fmt::format("output {}: unattributed ({})\n", streamName(s.stream()), quoteTraceText(s.reason()));
    }
  }
}


// The reader's account of why a tree does not decode. The decoder names the
// rule a tree breaks; this finds the first place that breaks it and says so
// in the trace's own words, or keeps the decoder's text when it finds none.
template <class C>
int count(const C& column) {
  return column.size();
}

// Supplies wording only and never decides whether a tree is valid. A case that finds no offending
// place breaks out to the decoder's own message at the end.
std::string traceDecodeText(const et::wr::ExecTreeDocument& doc, const Error& err) {
  const auto* malformed = err.As<et::MalformedTreeError>();
  if (malformed == nullptr) return err.Message();
  const et::wr::ExecTree& t = doc.tree();
  const int64_t n = t.span_count();
  switch (malformed->rule()) {
    case et::TreeRule::kSpanCount:
      return fmt::format("{} spans exceeds the span cap of {}", n, et::kMaxSpans);
    case et::TreeRule::kColumnLength: {
      const std::pair<const char*, int> columns[] = {
          {"parent_distance", count(t.parent_distance())}, {"pid_delta", count(t.pid_delta())},
          {"name_index", count(t.name_index())},           {"duration_ns", count(t.duration_ns())},
          {"duration_us", count(t.duration_us())},         {"exit_code", count(t.exit_code())},
          {"exit_signal", count(t.exit_signal())},         {"flags", count(t.flags())}};
      // An empty column counts as left out, not as wrong; any other size must equal the span
      // count.
      for (const auto& [name, size] : columns)
        if (size != 0 && size != n) return fmt::format("column {} has {} entries for {} spans", name, size, n);
      break;
    }
    case et::TreeRule::kParent:
      // The distance counts back from the span itself, so span 3 can reach back by 3 at most.
      for (int i = 0; i < t.parent_distance_size(); ++i)
        if (static_cast<int64_t>(t.parent_distance(i)) > i) return fmt::format("span {}'s parent is outside the tree", i);
      break;
    case et::TreeRule::kName:
      for (int i = 0; i < t.name_index_size(); ++i) {
        const uint32_t k = t.name_index(i);
        // Without a names table, the only index allowed is 0.
        if (t.names_size() == 0 ? k != 0 : k >= static_cast<uint32_t>(t.names_size()))
          return fmt::format("span {}'s name index {} is outside the {} names", i, k, t.names_size());
      }
      break;
    case et::TreeRule::kExitRows: {
      const int sizes[] = {t.exit_status_span_delta_size(), t.exit_status_code_size(), t.exit_status_signal_size()};
      int rows = 0;
      // Empty columns are skipped, and the first non-empty one sets the size the rest must match.
      for (int size : sizes) {
        if (size == 0) continue;
        if (rows == 0) rows = size;
        else if (size != rows) return fmt::format("exit-status columns have {} and {} entries", rows, size);
      }
      if (rows > n) return fmt::format("{} exit-status rows for {} spans", rows, n);
      int64_t s = 0;
      for (int r = 0; r < t.exit_status_span_delta_size(); ++r) {
        const int64_t d = t.exit_status_span_delta(r);
        // Deltas add up to a span index, and only the first row may have 0, so no span gets two
        // rows. Comparing with n - s tests the new index before it is formed: with 5 spans and s
        // at 3, a delta of 2 would reach 5 and is reported.
        if ((r > 0 && d == 0) || d >= n - s)
          return fmt::format("exit-status row {}: span delta {} is out of order or past the {} spans", r, d, n);
        s += d;
      }
      break;
    }
    case et::TreeRule::kOutputRanges: {
      const std::pair<const char*, int> columns[] = {{"output_span_delta", t.output_span_delta_size()},
                                                     {"output_stream", t.output_stream_size()},
                                                     {"output_offset_delta", t.output_offset_delta_size()},
                                                     {"output_length", t.output_length_size()}};
      const char* first = nullptr;
      int m = 0;
      for (const auto& [name, size] : columns) {
        if (size == 0) continue;
        if (first == nullptr) {
          first = name;
          m = size;
        } else if (size != m) {
          return fmt::format("columns {} and {} have {} and {} entries", first, name, m, size);
        }
      }
      if (m > static_cast<int>(et::kMaxOutputRanges))
        return fmt::format("{} output ranges exceeds the range cap of {}", m, et::kMaxOutputRanges);
      // The other three columns read as 0 when left out, but the length has no such default and
      // the loop below indexes it directly.
      if (m > 0 && t.output_length_size() == 0)
        return fmt::format("column output_length has 0 entries for {} output ranges", m);
      int64_t s = 0, ends[2] = {0, 0};
      for (int j = 0; j < m; ++j) {
        const int64_t h = j < t.output_span_delta_size() ? t.output_span_delta(j) : 0;
        // A delta of 0 is fine here, since one span may own several ranges.
        if (h >= n - s) return fmt::format("output range {}: span past the {} spans", j, n);
        const int stream = j < t.output_stream_size() ? t.output_stream(j) : 0;
        // Has to come before the stream is used as an index into the two-element ends.
        if (stream != 0 && stream != 1) return fmt::format("output range {}: unknown stream {}", j, stream);
        const int64_t l = j < t.output_offset_delta_size() ? t.output_offset_delta(j) : 0;
        int64_t start = 0;
        // The offset delta counts from the end of the previous range of the same stream. After a
        // range of 10 bytes at 0, a delta of 5 starts the next at 15.
        if (__builtin_add_overflow(ends[stream], l, &start) || start < 0)
          return fmt::format("output range {}: offset out of range", j);
        const uint64_t len = t.output_length(j);
        // Bounding the length by what is left above start keeps the new end within int64_t.
        if (len == 0 || len > static_cast<uint64_t>(INT64_MAX - start))
          return fmt::format("output range {}: length {} out of range", j, len);
        ends[stream] = start + static_cast<int64_t>(len);
        s += h;
      }
      break;
    }
    case et::TreeRule::kInferredFailure:
      return fmt::format("inferred failure span {} is outside the tree's {} spans", doc.inferred_failure().span(), n);
    case et::TreeRule::kProcessId:
      break;
  }
  return err.Message();
}

}  // namespace

void renderStepHeader(std::string& out, int32_t step, std::string_view name, std::string_view status) {
  // Only these known words go out bare; any other status is quoted, so odd text cannot break up
  // the header line.
  const bool bare = status == "error" || status == "failed" || status == "succeeded" || status == "timed_out";
  out += fmt::format("=== step {} {}: {} ===\n", step, gotext::Quote(name), bare ? std::string(status) : gotext::Quote(status));
}

// Draws into a local string and appends it at the end, so a document that does not decode leaves
// out unchanged.
Status renderExecDocument(std::string& out, const et::wr::ExecTreeDocument& document, bool failedOnly) {
  auto got = et::DecodeExecTree(document);
  if (!got.ok()) return WrapText(got.error(), traceDecodeText(document, got.error()));
  et::DecodedTree decoded = std::move(*got);
  const et::wr::ExecTree& tree = document.tree();
  std::vector<traceSpan> spans;
  spans.reserve(decoded.spans.size());
  for (const et::Span& s : decoded.spans)
    spans.push_back({s.parent, s.pid, et::SpanName(tree, s), s.duration_ns, s.flags, s.exit_code, s.exit_signal,
                     s.stdout_bytes, s.stderr_bytes});
  std::string text;
  renderStepHeader(text, document.step(), document.step_name(), document.status());
  writeHeader(text, tree, spans.size());
  const std::optional<uint32_t> failing = decoded.inferred_failure;
  if (!failedOnly) {
    writeSpans(text, spans);
  } else if (failing) {
    // The path from the root down to the failing span, each the parent of
    // the next.
    std::vector<traceSpan> path;
    for (int64_t at = *failing; at >= 0; at = spans[static_cast<size_t>(at)].parent) path.push_back(spans[static_cast<size_t>(at)]);
    std::reverse(path.begin(), path.end());
    // writeSpans reads parent as an index into the vector it is given, so the path must be
    // renumbered: spans 0, 4 and 9 get parents -1, 0 and 1.
    for (size_t k = 0; k < path.size(); ++k) path[k].parent = static_cast<int64_t>(k) - 1;
    writeSpans(text, path);
  }
  if (failing) {
    const traceSpan& f = spans[*failing];
    // With an empty chain the name is empty too, and quoteTraceName prints "(name unknown)".
    const std::string_view top = decoded.top_chain.empty() ? std::string_view() : spans[decoded.top_chain.back()].name;
    text += fmt::format("likely failing command (inferred): {} ({}) under {}\n", quoteTraceName(f.name), exitText(f),
                        quoteTraceName(top));
  } else if (failedOnly && document.status() == "failed") {
    text += "no failure candidate inferred\n";
  }
  out += text;
  return OkStatus();
}

// A failed call is returned as an error, but a document that cannot be drawn is not: its status
// goes into undecodable and the result is still a value. Callers need to look at both.
zolva::Result<StepExecTree> ReadStepExecTree(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                             const std::string& workflowRun, const std::string& job, int32_t step,
                                             bool failedOnly, bool asJSON) {
  wr::GetExecTreeRequest request;
  request.set_name(workflowRun);
  request.set_job(job);
  request.set_step(step);
  ZOLVA_ASSIGN_OR_RETURN(wr::GetExecTreeResponse got, client.GetExecTree(ctx, request));
  StepExecTree tree;
  // The JSON form carries the whole document as received; failedOnly has no effect, and the tree
  // is not decoded.
  if (asJSON) {
    std::string document;
    google::protobuf::util::JsonPrintOptions print;
    // If printing or parsing the JSON fails, the tree comes back with document left unset and no
    // error.
    if (!google::protobuf::util::MessageToJsonString(got.document(), &document, print).ok()) return tree;
    auto parsed = boundedjson::ParseOrderedOrDiscarded(document);
    if (!parsed.is_discarded()) tree.document = FromOrderedJSON(parsed);
    return tree;
  }
  tree.undecodable = renderExecDocument(tree.drawing, got.document(), failedOnly);
  return tree;
}

}  // namespace zolva::logview

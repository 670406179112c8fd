/*
 * Compares two texts line by line and renders the differences. SimpleDiff and ColorDiff run Myers
 * over the full texts and print every line. Unified uses script instead, a forward pass with a
 * short look-ahead that hands over to Myers once it finds no common ground, and then cuts the
 * steps into hunks with context. Myers gives a shortest edit script; script trades that guarantee
 * for speed on long texts.
 */
#include "frame/linediff.h"

#include <fmt/format.h>

#include "frame/style.h"

namespace zolva::linediff {

// A final line feed leaves an empty last element: "a\n" gives "a" and "", and an empty text gives
// one empty line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Finds the smallest number d of insertions and deletions that turns a into b, by extending the
// furthest point reached on each diagonal k = x - y. A copy of v is kept per round, so memory
// grows with d times the line count.
std::vector<Edit> Myers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  const int max = n + m;
  // Shifts the diagonals, which may be negative, to valid indexes with one to spare on each side.
  // For n = 2 and m = 1 the offset is 4 and v has 9 slots.
  const int offset = max + 1;
  std::vector<int> v(static_cast<size_t>(2 * max + 3), 0);
  std::vector<std::vector<int>> trace;
  int dFound = -1;
  for (int d = 0; d <= max && dFound < 0; ++d) {
    // Saved before the round changes it, so trace[d] holds the frontier after d - 1 edits, which
    // the walk back needs.
    trace.push_back(v);
    // After d edits k has the parity of d. The neighbours k - 1 and k + 1 therefore still hold the
    // previous round's values, and v can be updated in place.
    for (int k = -d; k <= d; k += 2) {
      int x;
      if (k == -d || (k != d && v[static_cast<size_t>(offset + k - 1)] < v[static_cast<size_t>(offset + k + 1)]))
        x = v[static_cast<size_t>(offset + k + 1)];  // down: an insertion
      else
        x = v[static_cast<size_t>(offset + k - 1)] + 1;  // right: a deletion
      int y = x - k;
      while (x < n && y < m && a[static_cast<size_t>(x)] == b[static_cast<size_t>(y)]) ++x, ++y;
      v[static_cast<size_t>(offset + k)] = x;
      if (x >= n && y >= m) {
        dFound = d;
        break;
      }
    }
  }
  // Walk back through the saved frontiers.
  std::vector<Edit> script;
  int x = n, y = m;
  for (int d = dFound; d > 0; --d) {
    // Repeats the forward choice on the same frontier, so the condition below must stay identical
    // to the one above. For "A" against "B", d is 2: the walk meets the insertion of "B", then the
    // deletion of "A", and the final reversal puts the deletion first.
    const std::vector<int>& prev = trace[static_cast<size_t>(d)];
    int k = x - y;
    int prevK;
    if (k == -d || (k != d && prev[static_cast<size_t>(offset + k - 1)] < prev[static_cast<size_t>(offset + k + 1)]))
      prevK = k + 1;
    else
      prevK = k - 1;
    int prevX = prev[static_cast<size_t>(offset + prevK)];
    int prevY = prevX - prevK;
    while (x > prevX && y > prevY) script.push_back({Op::Equal, a[static_cast<size_t>(--x)]}), --y;
    if (prevK == k + 1) script.push_back({Op::Insert, b[static_cast<size_t>(--y)]});
    else script.push_back({Op::Delete, a[static_cast<size_t>(--x)]});
  }
  while (x > 0 && y > 0) script.push_back({Op::Equal, a[static_cast<size_t>(--x)]}), --y;
  return {script.rbegin(), script.rend()};
}

namespace {

// Chunk by chunk: the additions, then the deletions before a run of equal
// lines, then that run.
template <class Add, class Del>
style::Trusted listing(const std::vector<Edit>& script, Add add, Del del) {
  std::vector<style::Trusted> lines;
  std::vector<const std::string*> ins, dels, eq;
  auto flush = [&] {
    for (auto* l : ins) lines.push_back(add(*l));
    for (auto* l : dels) lines.push_back(del(*l));
    for (auto* l : eq) lines.push_back(style::Trusted::Cleaned(" " + *l));
    ins.clear(), dels.clear(), eq.clear();
  };
  for (const auto& e : script) {
    // A change after equal lines starts a new chunk. Until then changes are gathered by kind, so
    // replacing "A" with "B" lists +B before -A.
    if (e.op != Op::Equal && !eq.empty()) flush();
    if (e.op == Op::Insert) ins.push_back(&e.line);
    else if (e.op == Op::Delete) dels.push_back(&e.line);
    else eq.push_back(&e.line);
  }
  flush();
  return style::Join(lines, style::Trusted("\n"));
}

}  // namespace

std::pair<style::Trusted, bool> SimpleDiff(std::string_view oldText, std::string_view newText) {
  if (oldText == newText) return {style::Trusted(), false};
  auto script = Myers(SplitLines(oldText), SplitLines(newText));
  style::Trusted body = listing(
      script, [](const std::string& l) { return style::Trusted::Cleaned("+" + l); },
      [](const std::string& l) { return style::Trusted::Cleaned("-" + l); });
  return {"(-deletion / +addition):\n\n" + body + "\n", true};
}

std::pair<style::Trusted, bool> ColorDiff(std::string_view oldText, std::string_view newText) {
  if (oldText == newText) return {style::Trusted(), false};
  style::Style added = style::New({style::BG("64")});
  style::Style deleted = style::New({style::BG("197")});
  auto script = Myers(SplitLines(oldText), SplitLines(newText));
  style::Trusted body = listing(
      script, [&](const std::string& l) { return added.Paint("+" + l); },
      [&](const std::string& l) { return deleted.Paint("-" + l); });
  return {"(" + deleted.Paint("-deletion") + " / " + added.Paint("+addition") + "):\n\n" + body + "\n", true};
}

}  // namespace zolva::linediff

namespace zolva::linediff {

namespace {

// Lines with their line ends.
std::vector<std::string_view> splitKeepingEnds(std::string_view text) {
  // The views point into `text`, which must outlive them. Because the line feed belongs to the
  // line, "a" and "a\n" compare as different; an empty text has no lines.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

struct step {
  Op op;
  size_t a, b;  // line indexes: a for Equal and Delete, b for Equal and Insert
};

// Limits the look-ahead to 16 skipped lines over both sides, so one call tries at most 152 pairs.
constexpr size_t kResyncWindow = 16;
// Keeps the saved frontiers of Myers bounded: at 4000 lines each has 8003 entries, and there may
// be 4001 of them.
constexpr size_t kMyersLimit = 4000;  // lines of both sides together

// The smallest d = x + y within the window at which a[i+x] == b[j+y] and
// the line after matches too (or both sides end), so a lone equal line in
// the middle of changes does not steer the pass astray.
bool resync(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b, size_t i, size_t j,
            size_t* dx, size_t* dy) {
  // Distance 0 is left out because the caller has already handled an equal pair. At the same
  // distance, the candidate with fewer deletions comes first.
  for (size_t d = 1; d <= kResyncWindow; ++d) {
    for (size_t x = 0; x <= d; ++x) {
      size_t y = d - x;
      size_t ai = i + x, bj = j + y;
      if (ai > a.size() || bj > b.size()) continue;
      bool bothEnd = ai == a.size() && bj == b.size();
      bool matches = ai < a.size() && bj < b.size() && a[ai] == b[bj] &&
                     ((ai + 1 == a.size() && bj + 1 == b.size()) ||
                      (ai + 1 < a.size() && bj + 1 < b.size() && a[ai + 1] == b[bj + 1]));
      if (bothEnd || matches) {
        *dx = x;
        *dy = y;
        return true;
      }
    }
  }
  return false;
}

void myersTail(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b, size_t i, size_t j,
               size_t endA, size_t endB, std::vector<step>* out) {
  // Past the limit the stretch becomes one block of deletions followed by insertions: a valid
  // script, though not a short one.
  if ((endA - i) + (endB - j) > kMyersLimit) {
    for (size_t x = i; x < endA; ++x) out->push_back({Op::Delete, x, 0});
    for (size_t y = j; y < endB; ++y) out->push_back({Op::Insert, 0, y});
    return;
  }
  std::vector<std::string> sa(a.begin() + static_cast<long>(i), a.begin() + static_cast<long>(endA));
  std::vector<std::string> sb(b.begin() + static_cast<long>(j), b.begin() + static_cast<long>(endB));
  size_t x = i, y = j;
  // Only the operations are taken from the result; x and y turn them back into indexes of the full
  // texts.
  for (const Edit& e : Myers(sa, sb)) {
    if (e.op == Op::Equal) {
      out->push_back({Op::Equal, x++, y++});
    } else if (e.op == Op::Delete) {
      out->push_back({Op::Delete, x++, 0});
    } else {
      out->push_back({Op::Insert, 0, y++});
    }
  }
}

std::vector<step> script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<step> out;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      out.push_back({Op::Equal, i++, j++});
      continue;
    }
    size_t dx = 0, dy = 0;
    if (!resync(a, b, i, j, &dx, &dy)) {
      // Trims the common ending so that Myers sees just the part that differs. The trimmed lines
      // are added back as equal steps afterwards.
      size_t endA = a.size(), endB = b.size();
      std::vector<step> suffix;
      while (endA > i && endB > j && a[endA - 1] == b[endB - 1]) --endA, --endB;
      myersTail(a, b, i, j, endA, endB, &out);
      for (size_t x = endA, y = endB; x < a.size(); ++x, ++y) out.push_back({Op::Equal, x, y});
      return out;
    }
    for (size_t x = 0; x < dx; ++x) out.push_back({Op::Delete, i + x, 0});
    for (size_t y = 0; y < dy; ++y) out.push_back({Op::Insert, 0, j + y});
    i += dx;
    j += dy;
  }
  return out;
}

std::string range(size_t start, size_t count) {
  // diff -u: a one-line range is its line alone; an empty one names the
  // line before it.
  if (count == 1) return std::to_string(start + 1);
  // With start 3, a count of 2 gives "4,2" and a count of 0 gives "3,0".
  return fmt::format("{},{}", count == 0 ? start : start + 1, count);
}

void appendLine(std::string* out, char mark, std::string_view line) {
  out->push_back(mark);
  out->append(line);
  if (line.empty() || line.back() != '\n') out->append("\n\\ No newline at end of file\n");
}

}  // namespace

std::string Unified(std::string_view oldText, std::string_view newText, std::string_view oldName,
                    std::string_view newName, int context) {
  if (oldText == newText) return "";
  const std::vector<std::string_view> a = splitKeepingEnds(oldText), b = splitKeepingEnds(newText);
  const std::vector<step> steps = script(a, b);
  const size_t ctx = context < 0 ? 0 : static_cast<size_t>(context);
  std::string out = fmt::format("--- {}\n+++ {}\n", oldName, newName);
  size_t k = 0;
  while (k < steps.size()) {
    while (k < steps.size() && steps[k].op == Op::Equal) ++k;
    if (k == steps.size()) break;
    // The hunk runs from ctx lines before this change to ctx lines after the
    // last change that lies within 2*ctx equal lines of the one before.
    size_t first = k >= ctx ? k - ctx : 0;
    size_t last = k;  // one past the last change
    size_t scan = k;
    while (scan < steps.size()) {
      if (steps[scan].op != Op::Equal) {
        last = ++scan;
        continue;
      }
      size_t run = scan;
      while (run < steps.size() && steps[run].op == Op::Equal) ++run;
      // Changes closer than their joined contexts share a hunk. With a context of 3, six equal
      // lines between two changes keep them together and seven split them, so a new hunk never
      // reaches back into the one before.
      if (run == steps.size() || run - scan > 2 * ctx) break;
      scan = run;
    }
    size_t end = std::min(steps.size(), last + ctx);
    size_t aStart = 0, bStart = 0, aCount = 0, bCount = 0;
    bool aSet = false, bSet = false;
    std::string body;
    for (size_t s = first; s < end; ++s) {
      const step& st = steps[s];
      if (st.op != Op::Insert) {
        if (!aSet) aStart = st.a, aSet = true;
        ++aCount;
      }
      if (st.op != Op::Delete) {
        if (!bSet) bStart = st.b, bSet = true;
        ++bCount;
      }
      if (st.op == Op::Equal) appendLine(&body, ' ', a[st.a]);
      if (st.op == Op::Delete) appendLine(&body, '-', a[st.a]);
      if (st.op == Op::Insert) appendLine(&body, '+', b[st.b]);
    }
    // An empty side starts where its lines would be.
    if (!aSet) {
      for (size_t s = first; s > 0 && !aSet; --s)
        if (steps[s - 1].op != Op::Insert) aStart = steps[s - 1].a + 1, aSet = true;
    }
    if (!bSet) {
      for (size_t s = first; s > 0 && !bSet; --s)
        if (steps[s - 1].op != Op::Delete) bStart = steps[s - 1].b + 1, bSet = true;
    }
    out += fmt::format("@@ -{} +{} @@\n", range(aStart, aCount), range(bStart, bCount));
    out += body;
    k = end;
  }
  return out;
}

}  // namespace zolva::linediff

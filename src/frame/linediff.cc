#include "frame/linediff.h"

#include <fmt/format.h>

#include "frame/style.h"

namespace zolva::linediff {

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

std::vector<Edit> Myers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  const int max = n + m;
  const int offset = max + 1;
  std::vector<int> v(static_cast<size_t>(2 * max + 3), 0);
  std::vector<std::vector<int>> trace;
  int dFound = -1;
  for (int d = 0; d <= max && dFound < 0; ++d) {
    trace.push_back(v);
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
std::string listing(const std::vector<Edit>& script, Add add, Del del) {
  std::string out;
  std::vector<const std::string*> ins, dels, eq;
  auto flush = [&] {
    for (auto* l : ins) out += add(*l) + "\n";
    for (auto* l : dels) out += del(*l) + "\n";
    for (auto* l : eq) out += " " + *l + "\n";
    ins.clear(), dels.clear(), eq.clear();
  };
  for (const auto& e : script) {
    if (e.op != Op::Equal && !eq.empty()) flush();
    if (e.op == Op::Insert) ins.push_back(&e.line);
    else if (e.op == Op::Delete) dels.push_back(&e.line);
    else eq.push_back(&e.line);
  }
  flush();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

std::pair<std::string, bool> SimpleDiff(std::string_view oldText, std::string_view newText) {
  if (oldText == newText) return {"", false};
  auto script = Myers(SplitLines(oldText), SplitLines(newText));
  std::string body = listing(
      script, [](const std::string& l) { return "+" + l; }, [](const std::string& l) { return "-" + l; });
  return {fmt::format("(-deletion / +addition):\n\n{}\n", body), true};
}

std::pair<std::string, bool> ColorDiff(std::string_view oldText, std::string_view newText) {
  if (oldText == newText) return {"", false};
  style::Style added = style::New({style::BG("64")});
  style::Style deleted = style::New({style::BG("197")});
  auto script = Myers(SplitLines(oldText), SplitLines(newText));
  std::string body = listing(
      script, [&](const std::string& l) { return added.Render("+" + l); },
      [&](const std::string& l) { return deleted.Render("-" + l); });
  return {fmt::format("({} / {}):\n\n{}\n", deleted.Render("-deletion"), added.Render("+addition"), body), true};
}

}  // namespace zolva::linediff

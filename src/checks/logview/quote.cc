/*
 * Turns the log ranges of a failure item into a short quote taken from their end. Quote reads the
 * segments from last to first, splits the pieces into cleaned lines through quoteLines, and hands
 * the result to Cut, which fits it to the budget and works out what was left out. Cut works only
 * from the lines, segments, earlier and NotRetainedBytes stored in the Quoted, so these must be
 * filled before it runs. LastLine takes a shorter path with one small read and no Cut.
 */
#include "checks/logview/quote.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "checks/logview/read.h"
#include "checks/runs/run_records.h"

namespace zolva::logview {

namespace {

constexpr size_t kFirstLineSearch = 200;
constexpr int64_t kEarlierWindow = 16384;
constexpr int64_t kLastLineRead = 1024;
constexpr size_t kLastLineCut = 200;

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Decodes a JSON object into the two text members named, matching member
// names without regard to case; false when it is not such an object.
bool decodeTwo(std::string_view raw, std::string_view a, std::string_view b, std::string& outA, std::string& outB) {
  nlohmann::json j = boundedjson::ParseOrDiscarded(raw);
  if (j.is_discarded() || !j.is_object()) return false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string key = gotext::ToLower(it.key());
    std::string* into = key == gotext::ToLower(a) ? &outA : key == gotext::ToLower(b) ? &outB : nullptr;
    // A null member counts as absent, while another non-string value fails the whole decode, by
    // which time one output may already be set.
    if (into == nullptr || it.value().is_null()) continue;
    if (!it.value().is_string()) return false;
    *into = it.value().get<std::string>();
  }
  return true;
}

// Grows the last range when the new bytes follow directly, so (0,10) then 10 to 15 gives (0,15); a
// jump in the log starts a new range.
void appendRange(Ranges& ranges, int64_t offset, int64_t end) {
  if (!ranges.empty() && ranges.back().second == offset) {
    ranges.back().second = end;
    return;
  }
  ranges.emplace_back(offset, end);
}

// Lines split from one test event all carry that event's ranges, so overlapping or touching ranges
// are folded into one. This relies on lines being in log order.
Ranges merged(const std::vector<quoteLine>& lines, size_t from) {
  Ranges out;
  for (size_t i = from; i < lines.size(); ++i)
    for (const auto& r : lines[i].ranges) {
      if (!out.empty() && r.first <= out.back().second) {
        out.back().second = std::max(out.back().second, r.second);
      } else {
        out.push_back(r);
      }
    }
  return out;
}

int64_t lengthOf(const Ranges& ranges) {
  int64_t n = 0;
  for (const auto& r : ranges) n = addSat(n, r.second - r.first);
  return n;
}

// Joins the bytes that fall inside [offset, end), clipping each piece; markers are skipped because
// their data is not log content.
std::string testBytesOf(const std::vector<piece>& pieces, int64_t offset, int64_t end) {
  std::string out;
  for (const piece& p : pieces) {
    if (p.marker) continue;
    const int64_t lo = std::max(p.offset, offset), hi = std::min(p.end, end);
    if (hi > lo) out.append(p.data, static_cast<size_t>(lo - p.offset), static_cast<size_t>(hi - lo));
  }
  return out;
}

}  // namespace

std::vector<quoteLine> quoteLines(const std::vector<piece>& pieces, bool testEvents) {
  std::vector<quoteLine> out;
  std::string raw;
  Ranges ranges;
  auto flush = [&] {
    if (raw.empty()) return;
    std::string text = raw;
    // A decoded event is replaced by its Output, which may hold several lines or none; an event
    // without output therefore adds nothing to the quote. A line that does not decode, or has no
    // Action, stays as raw text.
    if (testEvents) {
      std::string action, output;
      if (decodeTwo(raw, "Action", "Output", action, output) && !action.empty()) text = output;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t lf = rest.find('\n');
      const size_t n = lf == std::string_view::npos ? rest.size() : lf + 1;
      out.push_back({cleanLine(rest.substr(0, n)), ranges});
      rest.remove_prefix(n);
    }
    raw.clear();
    ranges.clear();
  };
  for (const piece& p : pieces) {
    std::string_view data = p.data;
    int64_t at = p.offset;
    while (!data.empty()) {
      const size_t lf = data.find('\n');
      const size_t n = lf == std::string_view::npos ? data.size() : lf + 1;
      raw.append(data.substr(0, n));
      appendRange(ranges, at, addSat(at, static_cast<int64_t>(n)));
      at = addSat(at, static_cast<int64_t>(n));
      data.remove_prefix(n);
      // Without a line feed the raw text is kept open, so a line spread over several pieces is
      // joined before it is decoded. The flush after the loop hands over an unfinished last line.
      if (lf != std::string_view::npos) flush();
    }
  }
  flush();
  return out;
}

void Quoted::Cut(int budget) {
  const size_t b = budget < 0 ? 0 : static_cast<size_t>(budget);
  size_t j = lines.size();
  size_t total = 0;
  // Takes whole lines from the end until the budget is met, so an overshoot always lies within
  // line j, the earliest one taken.
  while (j > 0 && total < b) {
    --j;
    total += lines[j].text.size();
  }
  std::string text;
  for (size_t i = j; i < lines.size(); ++i) text += lines[i].text;
  size_t start = j, shownFrom = j;
  if (text.size() > b) {
    // Drops the excess from the front, then skips UTF-8 continuation bytes so the text does not
    // begin in the middle of a character.
    size_t k = text.size() - b;
    while (k < text.size() && continuation(static_cast<unsigned char>(text[k]))) ++k;
    text.erase(0, k);
    const int64_t left = static_cast<int64_t>(lines[j].text.size()) - static_cast<int64_t>(k);
    const size_t g = text.substr(0, kFirstLineSearch).find('\n');
    // With lines of 50 and 30 bytes and a budget of 40, k is 40 and 10 bytes of the first remain.
    // If they hold a line feed near the start, that fragment is dropped too, unless it belongs to
    // the last line.
    if (g != std::string::npos && static_cast<int64_t>(g) < left && j + 1 != lines.size()) {
      text.erase(0, g + 1);
      start = j + 1;
    }
    // A partly shown line still appears in Ranges_ when its tail is kept, but it counts as omitted
    // and More reaches to its end, so the reader can fetch it whole.
    shownFrom = j + 1;
  }
  Text = std::move(text);
  Ranges_ = merged(lines, start);
  const Ranges shown = merged(lines, shownFrom);
  // What the segments hold, less what is shown in full and what is not retained, is omitted; below
  // zero it counts as none.
  const int64_t rest = addSat(lengthOf(segments), -addSat(lengthOf(shown), NotRetainedBytes));
  OmittedBytes = addSat(earlier, std::max<int64_t>(rest, 0));
  More.reset();
  if (segments.empty()) return;
  // Everything before h is what More can offer. Once the segments are used up it falls back to the
  // bytes before them: h = 20000 gives offset 3616 and length 16384, and h = 10000 gives offset 0
  // and length 10000.
  const int64_t h = shown.empty() ? segments.back().second : shown.front().first;
  if (segments.front().first < h) {
    More = std::make_pair(segments.front().first, h - segments.front().first);
  } else if (earlier > 0 && h > 0) {
    const int64_t s = std::max<int64_t>(h - kEarlierWindow, 0);
    More = std::make_pair(s, h - s);
  }
}

zolva::Result<Quoted> Quote(const Context& ctx, Client& client, const wr::FailureItem& item, int budget,
                            const Job& job) {
  reader r(client, job);
  Quoted q;
  q.earlier = item.earlier_bytes();
  for (const wr::LogRange& s : item.segments())
    if (s.end() > s.offset()) q.segments.emplace_back(s.offset(), s.end());
  const bool hasTest = item.has_go_test_event();
  const int64_t evFrom = item.go_test_event().offset(), evTo = item.go_test_event().end();
  bool testRead = !hasTest;
  std::string testBytes;
  std::vector<piece> pieces;
  const auto& segs = q.segments;
  size_t n = segs.size();
  while (n > 0) {
    size_t j = n - 1;
    while (j > 0 && segs[j].first - segs[j - 1].second <= kGroupGap) --j;
    int64_t to = segs[n - 1].second;
    bool extended = false;
    // A test event starting shortly after the group is fetched in the same read, which saves the
    // separate one after the loop.
    if (!testRead && evFrom >= to && evFrom - to <= kTestEventReach) {
      to = std::max(to, evTo);
      extended = true;
    }
    ZOLVA_ASSIGN_OR_RETURN(reader::Range got, r.readRange(ctx, segs[j].first, to));
    if (extended) {
      testBytes = testBytesOf(got.pieces, evFrom, evTo);
      testRead = true;
    }
    std::vector<piece> fresh;
    for (size_t s = j; s < n; ++s) {
      const auto [so, se] = segs[s];
      for (const piece& p : got.pieces) {
        const int64_t lo = std::max(p.offset, so), hi = std::min(p.end, se);
        if (hi <= lo) continue;
        if (p.marker) {
          q.NotRetainedBytes = addSat(q.NotRetainedBytes, hi - lo);
          continue;
        }
        fresh.push_back({lo, hi, p.data.substr(static_cast<size_t>(lo - p.offset), static_cast<size_t>(hi - lo)), false});
      }
      // When the log ends inside a segment, the rest of that segment counts as not retained, just
      // like a marker.
      if (got.ended && got.reached < se) q.NotRetainedBytes = addSat(q.NotRetainedBytes, se - std::max(got.reached, so));
    }
    // This group lies before those already read, so its pieces go in front, and the lines are
    // split anew because one may begin here and finish in a later group.
    fresh.insert(fresh.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    pieces = std::move(fresh);
    q.lines = quoteLines(pieces, hasTest);
    size_t total = 0;
    for (const quoteLine& l : q.lines) total += l.text.size();
    // A budget of zero or less stops after the first group.
    if (total >= static_cast<size_t>(std::max(budget, 0))) break;
    n = j;
  }
  if (!testRead) {
    ZOLVA_ASSIGN_OR_RETURN(reader::Range got, r.readRange(ctx, evFrom, evTo));
    testBytes = testBytesOf(got.pieces, evFrom, evTo);
  }
  if (hasTest) {
    GoTest test;
    // The event must decode and name a package, otherwise the whole quote fails; an empty Test is
    // accepted.
    if (!decodeTwo(testBytes, "Package", "Test", test.Package, test.Test) || test.Package.empty())
      return Errorf("log bytes {}-{} are not the go test event the record names", evFrom, evTo);
    q.Test = std::move(test);
  }
  q.LogDigest = r.digest();
  q.Cut(budget);
  return q;
}

zolva::Result<Quoted> LastLine(const Context& ctx, Client& client, const wr::FailureItem* item, const Job& job) {
  Quoted q;
  // Without an item or segments the log is not read, and the digest stays empty.
  if (item == nullptr || item->segments().empty()) return q;
  const wr::LogRange& last = item->segments(item->segments_size() - 1);
  reader r(client, job);
  // Reads at most the last 1024 bytes of the last segment: for 0 to 5000 it starts at 3976.
  ZOLVA_ASSIGN_OR_RETURN(reader::Range got,
                         r.readRange(ctx, std::max(last.offset(), addSat(last.end(), -kLastLineRead)), last.end()));
  std::vector<piece> pieces;
  for (piece& p : got.pieces)
    if (!p.marker) pieces.push_back(std::move(p));
  q.LogDigest = r.digest();
  const std::vector<quoteLine> lines = quoteLines(pieces, item->has_go_test_event());
  for (size_t i = lines.size(); i-- > 0;) {
    std::string t = lines[i].text;
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
    if (gotext::TrimSpace(t).empty()) continue;
    if (t.size() > kLastLineCut) {
      // Steps back while the first dropped byte is a continuation byte. A three-byte character at
      // 199 to 201 moves the cut from 200 to 199, so the character is left out whole.
      size_t cut = kLastLineCut;
      while (cut > 0 && continuation(static_cast<unsigned char>(t[cut]))) --cut;
      t.resize(cut);
    }
    q.Text = std::move(t);
    q.Ranges_ = lines[i].ranges;
    break;
  }
  return q;
}

zolva::Result<Quoted> Quote(const Context& ctx, Client& client, const runs::FailureItemRecord& item, int budget,
                            const Job& job) {
  return Quote(ctx, client, static_cast<const wr::FailureItem&>(*item.message), budget, job);
}

zolva::Result<Quoted> LastLine(const Context& ctx, Client& client, const runs::FailureItemRecord* item, const Job& job) {
  // A null record is passed on as a null item and gives an empty quote; a record that is present
  // must have its message set.
  return LastLine(ctx, client, item ? &static_cast<const wr::FailureItem&>(*item->message) : nullptr, job);
}

}  // namespace zolva::logview

/*
 * Finds labelled base64 blocks in surrounding text and writes them back out. Decode looks for a
 * begin marker at the start of a line and lets decodeAt try the block there; a failed try moves
 * the search on instead of ending it. Scanning works on views into the caller's text, and only the
 * pieces of a Block are copied. Encode writes the same layout from a Block, whose fields it does
 * not check.
 */
#include "base/pem.h"

#include <algorithm>

#include "base/base64.h"

namespace zolva::pem {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// The first line of `data` without its line break (and a carriage return
// before it), and the text after it.
std::pair<std::string_view, std::string_view> getLine(std::string_view data) {
  size_t nl = data.find('\n');
  std::string_view line = nl == std::string_view::npos ? data : data.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return {line, rest};
}

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string removeSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  return out;
}

// One block starting at the begin marker at `data`; none when it does not
// decode.
std::optional<Block> decodeAt(std::string_view data, std::string_view* rest) {
  // `data` must start with kBegin, which is cut off here untested; Decode sees to that. `*rest` is
  // written only on success.
  auto [typeLine, afterType] = getLine(data.substr(kBegin.size()));
  if (typeLine.size() < kDashes.size() || typeLine.substr(typeLine.size() - kDashes.size()) != kDashes)
    return std::nullopt;
  Block block;
  block.Type = std::string(typeLine.substr(0, typeLine.size() - kDashes.size()));
  std::string_view body = afterType;
  while (true) {
    if (body.empty()) return std::nullopt;
    auto [line, next] = getLine(body);
    // A line with a colon is a header; the first without one ends them and stays in the body. The
    // blank line after the headers is thus part of the base64 text, where removeSpaces drops it.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    block.Headers.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                               std::string(trimSpace(line.substr(colon + 1))));
    body = next;
  }
  // The end marker closes the body, at the start of the text or of a line.
  std::string endMarker = std::string(kEnd) + block.Type + std::string(kDashes);
  size_t endAt;
  std::string_view base64Part;
  // With nothing between the begin and end lines there is no line feed left before the marker for
  // the search below to match, so this case is tested apart.
  if (body.substr(0, endMarker.size()) == endMarker) {
    endAt = 0;
  } else {
    size_t found = body.find("\n" + endMarker);
    if (found == std::string_view::npos) return std::nullopt;
    base64Part = body.substr(0, found);
    endAt = found + 1;
  }
  auto [endLine, afterEnd] = getLine(body.substr(endAt));
  // The marker was matched only as a prefix, so the whole line is compared now: text after the
  // closing dashes refuses the block, while trailing blanks were already trimmed by getLine.
  if (endLine != endMarker) return std::nullopt;
  auto bytes = base64::Decode(removeSpaces(base64Part));
  if (!bytes.ok()) return std::nullopt;
  block.Bytes = std::move(*bytes);
  *rest = afterEnd;
  return block;
}

void appendBase64Lines(std::string& out, std::string_view data) {
  std::string encoded = base64::Encode(data);
  // 50 bytes encode to 68 characters, written as a line of 64 and one of 4. Empty data writes no
  // line at all.
  for (size_t i = 0; i < encoded.size(); i += 64) {
    out.append(encoded, i, 64);
    out += '\n';
  }
}

}  // namespace

// `*rest` is a view into `data` and lives no longer than that text. Passing it back in reads the
// next block.
std::optional<Block> Decode(std::string_view data, std::string_view* rest) {
  std::string_view scan = data;
  while (true) {
    size_t at = scan.substr(0, kBegin.size()) == kBegin ? 0 : scan.find(std::string("\n") + std::string(kBegin));
    if (at == std::string_view::npos) break;
    // find stops at the line feed before the marker, so one is added to reach the marker. A marker
    // at the very start of `scan` stays at 0.
    if (at != 0 || scan.substr(0, kBegin.size()) != kBegin) at += 1;
    std::string_view after;
    if (auto block = decodeAt(scan.substr(at), &after)) {
      *rest = after;
      return block;
    }
    // Only the marker is skipped, not the failed block, so a good block that begins inside a
    // broken one is still found.
    scan = scan.substr(at + kBegin.size());
  }
  *rest = data;
  return std::nullopt;
}

std::string Encode(const Block& block) {
  std::string out = std::string(kBegin) + block.Type + std::string(kDashes) + "\n";
  if (!block.Headers.empty()) {
    std::vector<std::pair<std::string, std::string>> headers = block.Headers;
    std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) {
      // Two "Proc-Type" keys fall through and compare equal, which keeps the ordering valid; the
      // stable sort then leaves equal keys in their given order.
      if ((a.first == "Proc-Type") != (b.first == "Proc-Type")) return a.first == "Proc-Type";
      return a.first < b.first;
    });
    for (const auto& [k, v] : headers) out += k + ": " + v + "\n";
    out += "\n";
  }
  appendBase64Lines(out, block.Bytes);
  out += std::string(kEnd) + block.Type + std::string(kDashes) + "\n";
  return out;
}

}  // namespace zolva::pem

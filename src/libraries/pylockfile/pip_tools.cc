#include "libraries/pylockfile/pip_tools.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>

#include <re2/re2.h>

#include "base/gotext.h"
#include "libraries/pylockfile/hash_list.h"
#include "libraries/pylockfile/splice.h"

namespace zolva::pylockfile {

namespace {

const RE2& requirementPattern() {
  static const RE2 re(R"(^([A-Za-z0-9][-A-Za-z0-9_.]*(?:\[[^\]]+\])?)[ \t]*==[ \t]*([^\s;\\]+))");
  return re;
}

const RE2& hashOptionPattern() {
  static const RE2 re(R"(--hash=(\S+))");
  return re;
}

void collectHashes(std::string_view line, std::vector<std::string>& out) {
  re2::StringPiece input(line.data(), line.size());
  std::string hash;
  while (RE2::FindAndConsume(&input, hashOptionPattern(), &hash)) out.push_back(hash);
}

// The hash lines of a requirement as pip-compile and uv write them, each
// after a continuation of the line before, ending as the file's lines end.
std::string buildHashBlock(const std::vector<std::string>& hashes, std::string_view lineEnd) {
  std::string block;
  for (const std::string& h : hashes) {
    block += " \\";
    block += lineEnd;
    block += "    --hash=";
    block += h;
  }
  return block;
}

// The text of a line without the CR of its CR LF.
std::string_view withoutCR(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

Status PipToolsHandler::Parse(std::string_view data) {
  data_.assign(data);
  entries_.clear();
  byName_.Clear();
  updates_.clear();
  report_ = {};
  // The lines are walked in place: a file of blank lines costs nothing a line.
  const std::string_view text = data_;
  size_t next = 0, lineAt = 0;
  auto nextLine = [&]() -> std::optional<std::string_view> {
    if (next > text.size()) return std::nullopt;
    const size_t end = std::min(text.find('\n', next), text.size());
    lineAt = next;
    std::string_view line = text.substr(next, end - next);
    next = end + 1;
    return line;
  };
  while (std::optional<std::string_view> line = nextLine()) {
    std::string trimmed = gotext::TrimSpace(*line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == '-') continue;
    std::string name, version;
    if (!RE2::PartialMatch(trimmed, requirementPattern(), &name, &version)) continue;
    Entry entry;
    entry.Name = name.substr(0, name.find('['));
    entry.Version = version;
    entry.At = lineAt;
    entry.LineEnd = entry.End = lineAt + withoutCR(*line).size();
    entry.CRLF = withoutCR(*line).size() != line->size();
    collectHashes(*line, entry.Hashes);
    while (gotext::HasSuffix(trimmed, "\\")) {
      std::optional<std::string_view> more = nextLine();
      if (!more) break;
      trimmed = gotext::TrimSpace(*more);
      collectHashes(*more, entry.Hashes);
      entry.End = lineAt + withoutCR(*more).size();
    }
    entries_.push_back(std::move(entry));
  }
  resetSources();
  return OkStatus();
}

std::vector<PyPackage> PipToolsHandler::Packages() const {
  std::vector<PyPackage> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) {
    PyPackage p{e.Name, e.Version, {}, {}};
    for (const std::string& h : e.Hashes) p.Files.push_back(PyFile{"", h, "", 0, ""});
    out.push_back(std::move(p));
  }
  return out;
}

bool PipToolsHandler::UpdateHashes(std::string_view name, std::string_view version,
                                   const std::vector<PyFile>& files, bool replace) {
  std::string want = NormalizePyPIName(name);
  bool recorded = false;
  auto nameOf = [&](size_t i) -> std::string_view { return entries_[i].Name; };
  for (size_t i : byName_.Find(want, entries_.size(), nameOf)) {
    Entry& e = entries_[i];
    if (e.Version != version) continue;
    std::vector<std::string> old = e.Hashes;
    if (!ApplyHashList(e.Hashes, files, replace)) continue;
    updates_.push_back(Update{i, std::move(old), e.Hashes});
    recorded = true;
  }
  return recorded;
}

// Where a requirement's hash lines go: in place of its block as the parse
// read it, else, for one with none, at the end of a line that carries no
// comment or continuation to step over. Empty when neither is there.
std::optional<std::pair<size_t, size_t>> PipToolsHandler::blockPlace(const Entry& e,
                                                                     const std::vector<std::string>& held) const {
  const std::string_view text = data_;
  if (held.empty()) {
    std::string_view line = text.substr(e.At, e.LineEnd - e.At);
    if (e.End != e.LineEnd || line.find('#') != std::string_view::npos || line.find('\\') != std::string_view::npos)
      return std::nullopt;
    return std::make_pair(e.LineEnd, e.LineEnd);
  }
  const std::string block = buildHashBlock(held, e.LineBreak());
  const size_t at = text.substr(e.At, e.End - e.At).find(block);
  if (at == std::string_view::npos) return std::nullopt;
  return std::make_pair(e.At + at, e.At + at + block.size());
}

// Every requirement's block is rewritten where the parse found it, once,
// with the hashes last asked for, and all in one pass over the text.
Result<std::string> PipToolsHandler::Marshal() {
  report_ = {};
  report_.Recorded = updates_.size();
  if (updates_.empty()) return data_;
  // The updates by requirement, each's in the order asked: one edit each.
  std::vector<size_t> order(updates_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return updates_[a].Entry < updates_[b].Entry; });
  auto groupEnd = [&](size_t from) {
    size_t to = from;
    while (to < order.size() && updates_[order[to]].Entry == updates_[order[from]].Entry) ++to;
    return to;
  };
  SpliceSet splices;
  std::vector<bool> unplaced;
  for (size_t from = 0, to; from < order.size(); from = to) {
    to = groupEnd(from);
    const Update& first = updates_[order[from]];
    const Update& last = updates_[order[to - 1]];
    const Entry& e = entries_[first.Entry];
    std::optional<std::pair<size_t, size_t>> place = blockPlace(e, first.OldHashes);
    unplaced.push_back(!place);
    if (place)
      splices.Add(unplaced.size() - 1, place->first, place->second - place->first,
                  buildHashBlock(last.NewHashes, e.LineBreak()));
  }
  std::vector<bool> dropped;
  std::string text = splices.Apply(data_, &dropped);
  for (size_t from = 0, to, edit = 0; from < order.size(); from = to, ++edit) {
    to = groupEnd(from);
    const bool overlaps = edit < dropped.size() && dropped[edit];
    for (size_t k = from; k < to; ++k) {
      const Entry& e = entries_[updates_[order[k]].Entry];
      if (unplaced[edit] || overlaps) {
        // Typically hashes on the requirement line: the block is not in the
        // layout the rewrite keeps.
        report_.Skipped.push_back({e.Name, e.Version, unplaced[edit] ? "--hash= block not found in the expected layout"
                                                                     : "edit overlaps another edit"});
        continue;
      }
      ++report_.Applied;
      report_.AppliedTo.insert({e.Name, e.Version});
    }
  }
  return text;
}

}  // namespace zolva::pylockfile

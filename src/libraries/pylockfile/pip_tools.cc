#include "libraries/pylockfile/pip_tools.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include <re2/re2.h>

#include "base/gotext.h"
#include "libraries/pylockfile/hash_list.h"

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

std::string buildHashBlock(const std::vector<std::string>& hashes) {
  std::string block;
  for (const std::string& h : hashes) {
    block += " \\\n    --hash=";
    block += h;
  }
  return block;
}

// Where a block goes for a requirement that has none yet: the end of its
// line, when that line carries no comment or continuation to step over.
size_t blockPlaceWithoutHashes(std::string_view text, size_t match_end) {
  size_t eol = text.find('\n', match_end);
  if (eol == std::string_view::npos) eol = text.size();
  std::string_view rest = text.substr(match_end, eol - match_end);
  if (rest.find('#') != std::string_view::npos || rest.find('\\') != std::string_view::npos ||
      rest.find('\r') != std::string_view::npos) {
    return std::string_view::npos;
  }
  return eol;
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
  size_t next = 0;
  auto nextLine = [&]() -> std::optional<std::string_view> {
    if (next > text.size()) return std::nullopt;
    const size_t end = std::min(text.find('\n', next), text.size());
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
    collectHashes(*line, entry.Hashes);
    while (gotext::HasSuffix(trimmed, "\\")) {
      std::optional<std::string_view> more = nextLine();
      if (!more) break;
      trimmed = gotext::TrimSpace(*more);
      collectHashes(*more, entry.Hashes);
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
    updates_.push_back(Update{e.Name, e.Version, std::move(old), e.Hashes});
    recorded = true;
  }
  return recorded;
}

Result<std::string> PipToolsHandler::Marshal() {
  report_ = {};
  report_.Recorded = updates_.size();
  std::string text = data_;
  for (const Update& u : updates_) {
    std::string pattern =
        "(?i)" + RE2::QuoteMeta(u.Name) + R"((?:\[[^\]]+\])?[ \t]*==[ \t]*)" + RE2::QuoteMeta(u.Version);
    RE2 re(pattern);
    re2::StringPiece input(text);
    re2::StringPiece match;
    if (!re.Match(input, 0, text.size(), RE2::UNANCHORED, &match, 1)) {
      report_.Skipped.push_back({u.Name, u.Version, "requirement line not found"});
      continue;
    }
    size_t start = static_cast<size_t>(match.data() - text.data());
    std::string old_block = buildHashBlock(u.OldHashes);
    std::string new_block = buildHashBlock(u.NewHashes);
    size_t at = std::string_view::npos;
    size_t len = old_block.size();
    if (old_block.empty()) {
      at = blockPlaceWithoutHashes(text, start + match.size());
    } else {
      at = text.find(old_block, start);
    }
    if (at == std::string_view::npos) {
      // Typically a file with CRLF line ends or hashes on the requirement
      // line: the block is not in the layout the rewrite keeps.
      report_.Skipped.push_back({u.Name, u.Version, "--hash= block not found in the expected layout"});
      continue;
    }
    text.replace(at, len, new_block);
    ++report_.Applied;
    report_.AppliedTo.insert({u.Name, u.Version});
  }
  return text;
}

}  // namespace zolva::pylockfile

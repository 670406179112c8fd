/*
 * Keeps each reference as a small item of offsets into shared pools and builds a full Ref anew on
 * each read. Add puts image text and lines at the ends of their pools and replaces file and stage
 * names by numbers. Truncate cuts those ends off, which relies on items still standing in the
 * order they were added, so it belongs before any SortByPosition that moves them.
 */
#include "images/imageref/refs.h"

#include <algorithm>

namespace zolva::imageref {

namespace {

// Separate bits of Item::flags; a new one must be set in Add and read back in operator[].
enum : uint8_t {
  kUsesAppVersion = 1,
  kInstallsPackages = 2,
  kRunsCommands = 4,
  kCmdWithoutEntrypoint = 8,
  kSourceLinesIncomplete = 16,
  kLineOnly = 32,  // the contributing lines are the line alone
};

}  // namespace

RefList::RefList(const std::vector<Ref>& refs) {
  items_.reserve(refs.size());
  for (const Ref& r : refs) Add(r);
}

// Names are never removed, not even by Truncate, so a number once given stays valid.
uint32_t RefList::intern(std::vector<std::string>& names, std::map<std::string, uint32_t, std::less<>>& index,
                         const std::string& name) {
  auto it = index.find(name);
  if (it != index.end()) return it->second;
  uint32_t at = static_cast<uint32_t>(names.size());
  names.push_back(name);
  index.emplace(name, at);
  return at;
}

void RefList::Add(const Ref& r) {
  Item item;
  item.imageFrom = images_.size();
  item.imageSize = static_cast<uint32_t>(r.Image.size());
  images_.append(r.Image, 0, item.imageSize);
  // References come file by file, so the last file is the likely one.
  bool sameFile = !items_.empty() && files_[items_.back().file] == r.File;
  item.file = sameFile ? items_.back().file : intern(files_, fileIndex_, r.File);
  item.stage = r.Stage.empty() ? 0 : intern(stages_, stageIndex_, r.Stage);
  item.line = r.Line;
  item.column = r.SourceColumn;
  if (r.SourceLines.size() == 1 && r.SourceLines.front() == r.Line) {
    item.flags |= kLineOnly;
  } else {
    item.linesFrom = static_cast<uint32_t>(lines_.size());
    item.lineCount = static_cast<uint32_t>(r.SourceLines.size());
    lines_.insert(lines_.end(), r.SourceLines.begin(), r.SourceLines.end());
  }
  if (r.UsesAppVersion) item.flags |= kUsesAppVersion;
  if (r.InstallsPackages) item.flags |= kInstallsPackages;
  if (r.RunsCommands) item.flags |= kRunsCommands;
  if (r.CmdWithoutEntrypoint) item.flags |= kCmdWithoutEntrypoint;
  if (r.SourceLinesIncomplete) item.flags |= kSourceLinesIncomplete;
  items_.push_back(std::move(item));
}

void RefList::Append(RefList&& other) {
  if (items_.empty()) {
    *this = std::move(other);
    return;
  }
  items_.reserve(items_.size() + other.items_.size());
  // The other list's offsets and numbers refer to its own pools, so its references are rebuilt and
  // added again.
  for (const Ref& r : other) Add(r);
}

void RefList::Truncate(size_t n) {
  if (n >= items_.size()) return;
  // The lines of the references dropped are the end of lines_.
  auto firstDropped = std::find_if(items_.begin() + static_cast<std::ptrdiff_t>(n), items_.end(),
                                   [](const Item& item) { return !(item.flags & kLineOnly); });
  // Items with kLineOnly have linesFrom 0, and resizing to that would wipe the lines of the
  // references kept; hence the search for the first dropped item that owns lines.
  if (firstDropped != items_.end()) lines_.resize(firstDropped->linesFrom);
  // This reads items_[n], so it must come before the items are cut.
  images_.resize(items_[n].imageFrom);
  items_.resize(n);
}

void RefList::SortByPosition() {
  auto before = [this](const Item& a, const Item& b) {
    // File numbers follow first use, not the alphabet, so differing numbers are compared by path.
    if (a.file != b.file) return files_[a.file] < files_[b.file];
    return a.line < b.line;
  };
  // References come file by file in line order mostly: sorting them would
  // only take a buffer of half of them.
  if (std::is_sorted(items_.begin(), items_.end(), before)) return;
  // Only the items move; the pools stay as they are, and offsets remain right.
  std::stable_sort(items_.begin(), items_.end(), before);
}

// The index is not checked and must be below size().
Ref RefList::operator[](size_t i) const {
  const Item& item = items_[i];
  Ref r;
  r.Image = images_.substr(item.imageFrom, item.imageSize);
  r.File = files_[item.file];
  r.Line = item.line;
  r.SourceColumn = item.column;
  r.Stage = stages_[item.stage];
  if (item.flags & kLineOnly) {
    r.SourceLines = {item.line};
  } else {
    r.SourceLines.assign(lines_.begin() + item.linesFrom, lines_.begin() + item.linesFrom + item.lineCount);
  }
  r.UsesAppVersion = item.flags & kUsesAppVersion;
  r.InstallsPackages = item.flags & kInstallsPackages;
  r.RunsCommands = item.flags & kRunsCommands;
  r.CmdWithoutEntrypoint = item.flags & kCmdWithoutEntrypoint;
  r.SourceLinesIncomplete = item.flags & kSourceLinesIncomplete;
  return r;
}

}  // namespace zolva::imageref

#include "develop/vt/cellstore.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "develop/vt/width.h"

namespace zolva::vt {
namespace {

const Style kZeroStyle{};
const Link kNoLink{};
constexpr size_t kMinLimit = 256;

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

uint64_t colorHash(uint64_t h, const OptColor& c) {
  if (!c) return mix(h, 0);
  uint64_t rgba = uint64_t(c->rgba.r) | uint64_t(c->rgba.g) << 16 | uint64_t(c->rgba.b) << 32 | uint64_t(c->rgba.a) << 48;
  return mix(mix(h, 1 + uint64_t(c->kind) * 256 + c->index), rgba);
}

uint64_t styleHash(const Style& s, uint32_t link) {
  uint64_t h = mix(s.Attrs, uint64_t(s.Underline) << 8 | uint64_t(link) << 16);
  return colorHash(colorHash(colorHash(h, s.Fg), s.Bg), s.UnderlineColor);
}

uint64_t textHash(std::string_view s) { return std::hash<std::string_view>{}(s); }
uint64_t linkHash(const Link& l) { return mix(textHash(l.URL), textHash(l.Params)); }

bool sameColor(const OptColor& a, const OptColor& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->kind == b->kind && a->index == b->index && a->rgba == b->rgba);
}

// Spreads every bit of h over the low bits the index is taken from.
uint64_t finish(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

// The slot for hash h holding an index that `is` accepts, or the free slot
// where it belongs.
template <class Is>
uint32_t& probe(std::vector<uint32_t>& slots, uint64_t h, Is is) {
  size_t mask = slots.size() - 1;
  for (size_t i = size_t(finish(h)) & mask;; i = (i + 1) & mask) {
    uint32_t& s = slots[i];
    if (s == 0 || is(s - 1)) return s;
  }
}

// Places every item in the index again.
template <class T, class Hash>
void placeAll(const std::vector<T>& items, std::vector<uint32_t>& slots, Hash hash) {
  std::fill(slots.begin(), slots.end(), 0);
  for (size_t i = 0; i < items.size(); i++) probe(slots, hash(items[i]), [](uint32_t) { return false; }) = uint32_t(i + 1);
}

// Doubles the index when it is half full.
template <class T, class Hash>
void makeRoom(std::vector<T>& items, std::vector<uint32_t>& slots, Hash hash) {
  if (!slots.empty() && (items.size() + 1) * 2 <= slots.size()) return;
  slots.resize(std::max<size_t>(16, slots.size() * 2));
  placeAll(items, slots, hash);
}

// Moves the items whose index `keep` accepts to the front, in order (item
// 0, the zero entry, always stays), and answers the new index of each.
template <class T, class Keep>
std::vector<uint32_t> keepInOrder(std::vector<T>& items, Keep keep) {
  std::vector<uint32_t> to(items.size(), 0);
  size_t n = 1;
  for (size_t i = 1; i < items.size(); i++) {
    if (!keep(i)) continue;
    if (n != i) items[n] = std::move(items[i]);
    to[i] = uint32_t(n++);
  }
  items.resize(std::min(n, items.size()));
  return to;
}

}  // namespace

uint64_t CellTable::penHash(const PenEntry& p) { return styleHash(p.style, p.link); }

bool SameStyle(const Style& a, const Style& b) {
  return a.Attrs == b.Attrs && a.Underline == b.Underline && sameColor(a.Fg, b.Fg) && sameColor(a.Bg, b.Bg) &&
         sameColor(a.UnderlineColor, b.UnderlineColor);
}

CellTable::CellTable() {
  pens_.items.push_back(PenEntry{});
  links_.items.push_back(Link{});
  makeRoom(pens_.items, pens_.slots, penHash);
  makeRoom(links_.items, links_.slots, linkHash);
  SetLimit(0);
}

template <class T, class K, class Hash, class Eq>
uint32_t CellTable::intern(Interned<T>& set, const K& key, Hash hash, Eq eq, T (*make)(const K&)) {
  makeRoom(set.items, set.slots, hash);
  uint32_t& slot = probe(set.slots, hash(key), [&](uint32_t i) { return eq(set.items[i], key); });
  if (slot == 0) {
    set.items.push_back(make(key));
    slot = uint32_t(set.items.size());
  }
  return slot - 1;
}

uint32_t CellTable::Pen(const Style& style, const Link& link) {
  bool noLink = link.URL.empty() && link.Params.empty();
  if (noLink && style.IsZero()) return 0;
  if (SameStyle(style, lastStyle_)) {
    const Link& last = links_.items[lastLink_];
    if (last.URL == link.URL && last.Params == link.Params) return lastPen_;
  }
  uint32_t l = 0;
  if (!noLink) {
    l = intern(
        links_, link, [](const Link& k) { return linkHash(k); },
        [](const Link& a, const Link& b) { return a.URL == b.URL && a.Params == b.Params; },
        +[](const Link& k) { return k; });
  }
  PenEntry key{style, l};
  uint32_t pen = intern(
      pens_, key, penHash,
      [](const PenEntry& a, const PenEntry& b) { return a.link == b.link && SameStyle(a.style, b.style); },
      +[](const PenEntry& k) { return k; });
  lastStyle_ = style;
  lastLink_ = l;
  lastPen_ = pen;
  return pen;
}

uint32_t CellTable::Text(std::string_view content, int width) {
  int w = std::clamp(width, 0, 7);
  if (content.empty()) return PackedCell::TextOf(0, w);
  unsigned char b0 = (unsigned char)content[0];
  if (content.size() == 1 && b0 != 0 && b0 < 0x80) return PackedCell::TextOf(b0, w);
  // More bytes than the lead byte's character takes: a cluster (or bytes
  // that are no character), never decoded as one.
  size_t one = b0 < 0xC2 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (content.size() > one) return clusterText(content, w);
  size_t i = 0;
  char32_t cp = DecodeRune(content, i);
  // One valid character (the decoder refuses overlong and surrogate forms;
  // a U+FFFD it gives for a bad byte is no character of the content's).
  if (i == content.size() && cp != 0 && (cp != 0xFFFD || content == "\xEF\xBF\xBD")) return PackedCell::TextOf(cp, w);
  return clusterText(content, w);
}

uint32_t CellTable::clusterText(std::string_view content, int width) {
  uint32_t idx = cluster(content);
  if (idx > PackedCell::kPayload) return PackedCell::TextOf(0xFFFD, width);
  return PackedCell::TextOf(0, width) | PackedCell::kCluster | idx;
}

// The index of a cluster text, stored anew unless it is the one stored
// last; ~0u when the store is full.
uint32_t CellTable::cluster(std::string_view content) {
  uint32_t last = uint32_t(clusterEnds_.size()) - 1;
  if (!clusterEnds_.empty() && content.size() == lastClusterSize_ && clusterAt(last) == content) return last;
  if (clusterBytes_.size() + content.size() > UINT32_MAX || clusterEnds_.size() > PackedCell::kPayload) return ~0u;
  clusterBytes_.append(content);
  clusterEnds_.push_back(uint32_t(clusterBytes_.size()));
  lastClusterSize_ = content.size();
  return last + 1;
}

std::string_view CellTable::clusterAt(uint32_t i) const {
  uint32_t start = i == 0 ? 0 : clusterEnds_[i - 1];
  return std::string_view(clusterBytes_).substr(start, clusterEnds_[i] - start);
}

PackedCell CellTable::Adopt(const CellTable* from, PackedCell c) {
  if (from == this || from == nullptr) return c;
  PackedCell out = c;
  if (c.Cluster()) out.text = Text(from->ClusterOf(c), c.Width());
  if (c.pen != 0) out.pen = Pen(from->StyleOf(c.pen), from->LinkOf(c.pen));
  return out;
}

CellTable::Remap CellTable::Shed(const std::vector<uint8_t>& usedPens, const std::vector<uint8_t>& usedClusters) {
  Remap r;
  r.pens = keepInOrder(pens_.items, [&](size_t i) { return i < usedPens.size() && usedPens[i]; });
  shedLinks();
  r.clusters = shedClusters(usedClusters);
  // The remembered pen and cluster may be gone or moved.
  lastStyle_ = Style{};
  lastLink_ = lastPen_ = 0;
  lastClusterSize_ = 0;
  return r;
}

// Keeps the links the pens use.
void CellTable::shedLinks() {
  std::vector<uint8_t> used(links_.items.size(), 0);
  for (const PenEntry& p : pens_.items) used[p.link] = 1;
  std::vector<uint32_t> to = keepInOrder(links_.items, [&](size_t i) { return bool(used[i]); });
  for (PenEntry& p : pens_.items) p.link = to[p.link];
  placeAll(links_.items, links_.slots, linkHash);
  placeAll(pens_.items, pens_.slots, penHash);  // the link is part of a pen's hash
}

// Moves the used cluster texts to the front of the bytes, in order, a run
// of neighbours at a time.
std::vector<uint32_t> CellTable::shedClusters(const std::vector<uint8_t>& used) {
  size_t count = clusterEnds_.size();
  std::vector<uint32_t> to(count, 0);
  size_t bytes = 0, n = 0;
  for (size_t i = 0; i < count;) {
    if (i >= used.size() || !used[i]) {
      i++;
      continue;
    }
    size_t start = i == 0 ? 0 : clusterEnds_[i - 1];
    for (; i < count && i < used.size() && used[i]; i++) {
      to[i] = uint32_t(n);
      clusterEnds_[n++] = uint32_t(bytes + clusterEnds_[i] - start);
    }
    size_t len = clusterEnds_[n - 1] - bytes;
    std::memmove(clusterBytes_.data() + bytes, clusterBytes_.data() + start, len);
    bytes += len;
  }
  clusterBytes_.resize(bytes);
  clusterEnds_.resize(n);
  return to;
}

void CellTable::SetLimit(size_t cells) { limit_ = std::max({kMinLimit, 2 * entries(), cells / 8}); }

// ---- CellRef ----

CellRef::CellRef(PackedCell c, const CellTable* table) : c_(c), table_(table) {
  if (c.Cluster() || c.Payload() == 0) return;
  n_ = uint8_t(EncodeUTF8(char32_t(c.Payload()), utf8_));
}

const Style& CellRef::Style() const { return c_.pen && table_ ? table_->StyleOf(c_.pen) : kZeroStyle; }

const Link& CellRef::Link() const { return c_.pen && table_ ? table_->LinkOf(c_.pen) : kNoLink; }

std::string_view CellRef::Content() const {
  if (c_.Cluster()) return table_ ? table_->ClusterOf(c_) : std::string_view();
  return std::string_view(utf8_, n_);
}

}  // namespace zolva::vt

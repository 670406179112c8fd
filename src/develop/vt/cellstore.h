// How buffers keep their cells: eight bytes per cell, with the styles,
// hyperlinks and multi-code-point clusters that cells share interned in a
// table of the buffer and referred to by index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "develop/vt/cell.h"

namespace zolva::vt {

// A stored cell. `text` holds the content's one code point, or with
// kCluster set the index of a content string in the table (a cluster of
// several code points, or text that is not one valid character); 0 is the
// empty content. The width sits in the top three bits. `pen` is the index
// of the cell's style and link in the table; 0 is the zero style without a
// link.
struct PackedCell {
  static constexpr int kWidthShift = 29;
  static constexpr uint32_t kCluster = 1u << 28;
  static constexpr uint32_t kPayload = kCluster - 1;

  uint32_t text = 0;
  uint32_t pen = 0;

  int Width() const { return int(text >> kWidthShift); }
  bool Cluster() const { return (text & kCluster) != 0; }
  uint32_t Payload() const { return text & kPayload; }
  friend bool operator==(const PackedCell&, const PackedCell&) = default;

  static constexpr uint32_t TextOf(char32_t cp, int width) { return uint32_t(width) << kWidthShift | uint32_t(cp); }
};

// EmptyCell and the placeholder of a wide cell (the zero cell), stored.
inline constexpr PackedCell kEmptyPacked{PackedCell::TextOf(' ', 1), 0};
inline constexpr PackedCell kZeroPacked{0, 0};

// The styles, links and cluster texts the cells of a buffer refer to. An
// entry, once made, keeps its index for the life of the table: a buffer
// that sheds unused entries moves its cells to a fresh table instead, so a
// line copied out of it stays readable.
class CellTable {
 public:
  CellTable();

  // The pen of a style and link, made when new.
  uint32_t Pen(const Style& style, const Link& link);
  // The text word of a content of `width` columns (cut to 0..7).
  uint32_t Text(std::string_view content, int width);
  PackedCell Pack(const Cell& c) { return {Text(c.Content, c.Width), Pen(c.Style, c.Link)}; }
  // The same cell, stored in this table, of a cell stored in `from`.
  PackedCell Adopt(const CellTable* from, PackedCell c);

  const vt::Style& StyleOf(uint32_t pen) const { return pens_.items[pen].style; }
  const vt::Link& LinkOf(uint32_t pen) const { return links_.items[pens_.items[pen].link]; }
  bool Linked(uint32_t pen) const { return pens_.items[pen].link != 0; }
  std::string_view ClusterOf(PackedCell c) const { return clusterAt(c.Payload()); }

  // Styles and links (the zero ones included) and cluster texts held.
  size_t Entries() const { return entries(); }
  size_t Pens() const { return pens_.items.size(); }
  size_t Clusters() const { return clusterEnds_.size(); }
  // More entries than the cells they serve call for; see Compact.
  bool Crowded() const { return entries() > limit_; }
  // The new index of each kept pen and cluster text, by the old one.
  struct Remap {
    std::vector<uint32_t> pens, clusters;
  };
  // Keeps, in place, only the pens and cluster texts marked used (by
  // index), with the links those pens use; the storage is kept for reuse.
  Remap Shed(const std::vector<uint8_t>& usedPens, const std::vector<uint8_t>& usedClusters);
  // After a move to this table: the entries it may grow to, given how many
  // cells it serves.
  void SetLimit(size_t cells);

 private:
  struct PenEntry {
    vt::Style style;
    uint32_t link = 0;
  };
  static uint64_t penHash(const PenEntry& p);
  // Values by index, found again through an open-addressed index of them.
  template <class T>
  struct Interned {
    std::vector<T> items;
    std::vector<uint32_t> slots;  // index + 1; 0 is free
  };
  template <class T, class Hash>
  static void reindex(Interned<T>& set, Hash hash);
  template <class T, class K, class Hash, class Eq>
  static uint32_t intern(Interned<T>& set, const K& key, Hash hash, Eq eq, T (*make)(const K&));

  size_t entries() const { return pens_.items.size() + links_.items.size() + clusterEnds_.size(); }
  void shedLinks();
  std::vector<uint32_t> shedClusters(const std::vector<uint8_t>& used);
  uint32_t cluster(std::string_view content);
  uint32_t clusterText(std::string_view content, int width);
  std::string_view clusterAt(uint32_t i) const;

  Interned<PenEntry> pens_;
  Interned<vt::Link> links_;
  // Cluster texts end to end: entry i ends at clusterEnds_[i] and starts
  // where entry i - 1 ends. Most clusters are met once (a letter with its
  // marks), so they are not looked up in an index; only a run of one
  // cluster is stored once.
  std::string clusterBytes_;
  std::vector<uint32_t> clusterEnds_;
  size_t lastClusterSize_ = 0;
  size_t limit_ = 0;
  // The pen asked for last: runs of cells share one.
  vt::Style lastStyle_;
  uint32_t lastLink_ = 0, lastPen_ = 0;
};

// A stored cell read in place. The content view may point into this
// object, so it lives only as long as the ref it came from.
class CellRef {
 public:
  CellRef(PackedCell c, const CellTable* table);

  int Width() const { return c_.Width(); }
  const vt::Style& Style() const;
  const vt::Link& Link() const;
  bool Linked() const { return c_.pen != 0 && table_->Linked(c_.pen); }
  std::string_view Content() const;
  // Content one space, width 1, zero style, no link.
  bool IsEmptyCell() const { return c_ == kEmptyPacked; }
  // Empty content, width 0, zero style, no link.
  bool IsZero() const { return c_ == kZeroPacked; }
  Cell ToCell() const { return Cell{std::string(Content()), Style(), Link(), Width()}; }
  PackedCell Packed() const { return c_; }

 private:
  PackedCell c_;
  const CellTable* table_;
  char utf8_[4];
  uint8_t n_ = 0;
};

// Byte-exact equality of styles, which interning keeps apart (Style's
// Equal compares colours by their channels only).
bool SameStyle(const Style& a, const Style& b);

}  // namespace zolva::vt

#include "libraries/pylockfile/splice.h"

#include <algorithm>

namespace zolva::pylockfile {

void SpliceSet::Add(size_t edit, size_t at, size_t len, std::string replacement) {
  splices_.push_back({edit, at, len, splices_.size(), std::move(replacement)});
}

std::string SpliceSet::Apply(std::string_view text, std::vector<bool>* dropped) const {
  size_t edits = 0;
  for (const Splice& s : splices_) edits = std::max(edits, s.edit + 1);
  std::vector<bool> bad(edits, false);
  std::vector<const Splice*> order;
  order.reserve(splices_.size());
  for (const Splice& s : splices_) order.push_back(&s);
  std::sort(order.begin(), order.end(), [](const Splice* a, const Splice* b) {
    if (a->at != b->at) return a->at < b->at;
    // Insertions before a replacement that starts at the same byte.
    if ((a->len == 0) != (b->len == 0)) return a->len == 0;
    return a->order < b->order;
  });
  // Mark edits whose splices leave the text or overlap one another; repeat
  // until stable because dropping one edit may free a range.
  for (bool changed = true; changed;) {
    changed = false;
    size_t end = 0;
    for (const Splice* s : order) {
      if (bad[s->edit]) continue;
      bool out_of_range = s->at > text.size() || s->len > text.size() - s->at;
      if (out_of_range || s->at < end) {
        bad[s->edit] = true;
        changed = true;
        break;
      }
      end = s->at + s->len;
    }
  }
  std::string out;
  out.reserve(text.size() + 256);
  size_t pos = 0;
  for (const Splice* s : order) {
    if (bad[s->edit]) continue;
    out.append(text.substr(pos, s->at - pos));
    out.append(s->text);
    pos = s->at + s->len;
  }
  out.append(text.substr(pos));
  if (dropped) *dropped = std::move(bad);
  return out;
}

}  // namespace zolva::pylockfile

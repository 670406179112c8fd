#include "libraries/pylockfile/splice.h"

#include <algorithm>

namespace zolva::pylockfile {

namespace {

// Whether the line at a place ends in CR LF: the line it stands in, or the
// last one past the last line end. Asked in increasing order of places, so
// that a long line is walked once for all the splices it holds.
class lineEnds {
 public:
  explicit lineEnds(std::string_view text) : text_(text) {}
  bool CRLFAt(size_t at) {
    if (!pastLast_ && (!found_ || next_ < at)) {
      next_ = text_.find('\n', at);
      found_ = true;
      if (next_ == std::string_view::npos) {
        pastLast_ = true;
        next_ = text_.rfind('\n');
      }
    }
    return next_ != std::string_view::npos && next_ > 0 && text_[next_ - 1] == '\r';
  }

 private:
  std::string_view text_;
  size_t next_ = 0;
  bool found_ = false, pastLast_ = false;
};

// `added` with each LF that no CR precedes written as CR LF.
void appendWithCRLF(std::string& out, std::string_view added) {
  for (size_t i = 0; i < added.size(); ++i) {
    if (added[i] == '\n' && (i == 0 || added[i - 1] != '\r')) out += '\r';
    out += added[i];
  }
}

}  // namespace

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
  // Mark edits whose splices leave the text or overlap one another in one
  // pass: a splice must start where the last kept splice of an edit still
  // standing ends, or after it, since a dropped edit frees its ranges. The
  // splices kept before a drop never overlap one another, so scanning again
  // from the start after each drop would find the same, in quadratic time.
  std::vector<const Splice*> kept;
  kept.reserve(order.size());
  for (const Splice* s : order) {
    if (bad[s->edit]) continue;
    while (!kept.empty() && bad[kept.back()->edit]) kept.pop_back();
    const size_t end = kept.empty() ? 0 : kept.back()->at + kept.back()->len;
    const bool out_of_range = s->at > text.size() || s->len > text.size() - s->at;
    if (out_of_range || s->at < end) {
      bad[s->edit] = true;
      continue;
    }
    kept.push_back(s);
  }
  std::string out;
  out.reserve(text.size() + 256);
  size_t pos = 0;
  lineEnds ends(text);
  for (const Splice* s : order) {
    if (bad[s->edit]) continue;
    out.append(text.substr(pos, s->at - pos));
    if (s->text.find('\n') != std::string::npos && ends.CRLFAt(s->at)) appendWithCRLF(out, s->text);
    else out.append(s->text);
    pos = s->at + s->len;
  }
  out.append(text.substr(pos));
  if (dropped) *dropped = std::move(bad);
  return out;
}

}  // namespace zolva::pylockfile

// Byte splicing shared by the writers: every edit is a set of replacements of
// known byte ranges of the original text, applied in one pass. Edits whose
// ranges collide with an earlier one are dropped and reported, never mixed.
// The lines a replacement adds end as the line it stands in does, so that
// a file written on Windows keeps its CR LF throughout.
// (Not Python-specific: meant to be shared with the JavaScript writers.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolva::pylockfile {

class SpliceSet {
 public:
  // Replaces text[at, at+len) with replacement as part of edit `edit`
  // (len 0 inserts; insertions at one place keep the order they were added).
  void Add(size_t edit, size_t at, size_t len, std::string replacement);
  // The text with every splice of every unbroken edit applied. An edit with
  // a splice out of range or overlapping another edit's splice is dropped
  // whole; its index is set in `dropped` (sized to the largest edit index + 1).
  std::string Apply(std::string_view text, std::vector<bool>* dropped) const;
  void Reserve(size_t n) { splices_.reserve(n); }
  bool empty() const { return splices_.empty(); }

 private:
  struct Splice {
    size_t edit, at, len, order;
    std::string text;
  };
  std::vector<Splice> splices_;
};

}  // namespace zolva::pylockfile

// References in a compact form, as extractors deliver them and a discovery
// run holds them: the images in one text, a file's path and a stage's name
// once, the flags in one byte and the contributing lines only where they
// say more than the line itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "images/dockerfile/ref.h"

namespace zolva::imageref {

using dockerfile::Ref;

class RefList {
 public:
  RefList() = default;
  RefList(const std::vector<Ref>& refs);  // NOLINT: a list of references is one

  void Add(const Ref& ref);
  // Appends `other`'s references, in order (an empty list takes them over).
  void Append(RefList&& other);
  // Keeps the first `n` references.
  void Truncate(size_t n);
  // Orders the references by file, then line, keeping the order of equals.
  void SortByPosition();

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  Ref operator[](size_t i) const;

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Ref;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Ref;
    const_iterator(const RefList* list, size_t at) : list_(list), at_(at) {}
    Ref operator*() const { return (*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }
    bool operator!=(const const_iterator& o) const { return at_ != o.at_; }

   private:
    const RefList* list_;
    size_t at_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, items_.size()}; }

 private:
  struct Item {
    size_t imageFrom = 0;  // in images_
    uint32_t imageSize = 0;
    uint32_t file = 0;
    uint32_t stage = 0;  // 0: none
    int32_t line = 0;
    int32_t column = 0;
    uint32_t linesFrom = 0, lineCount = 0;  // in lines_, unless kLineOnly
    uint8_t flags = 0;
  };
  uint32_t intern(std::vector<std::string>& names, std::map<std::string, uint32_t, std::less<>>& index,
                  const std::string& name);

  std::vector<Item> items_;
  std::string images_;  // every reference's image, one after another
  std::vector<std::string> files_, stages_{""};
  std::map<std::string, uint32_t, std::less<>> fileIndex_, stageIndex_{{"", 0}};
  std::vector<int> lines_;
};

}  // namespace zolva::imageref

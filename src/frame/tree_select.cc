/*
 * Pairs the lines of a tree's printed drawing with its flattened nodes by position, giving one
 * picker entry per pair.
 */
#include "frame/tree_select.h"

#include "base/gotext.h"

namespace zolva::interactive {

std::vector<ui::listselector::Item> TreeItems(const pathtree::Tree& tree) {
  std::string printed = tree.String().str();
  // Only line breaks are trimmed, since a leading one would add an empty line and shift the
  // pairing, while leading spaces belong to the drawing.
  size_t first = printed.find_first_not_of("\r\n");
  size_t last = printed.find_last_not_of("\r\n");
  std::vector<std::string> lines;
  if (first != std::string::npos) lines = gotext::Split(printed.substr(first, last - first + 1), "\n");
  std::vector<pathtree::Node> nodes = tree.Flatten();
  std::vector<ui::listselector::Item> items;
  items.reserve(nodes.size());
  // Ends at the shorter list.
  for (size_t i = 0; i < nodes.size() && i < lines.size(); ++i) {
    ui::listselector::Item item;
    item.Display = lines[i];
    item.Index = static_cast<long>(i);
    item.Selectable = !nodes[i].Value.empty();
    if (item.Selectable) {
      item.Identity = nodes[i].Key;
      item.Value = nodes[i].Value;
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace zolva::interactive

// The list-selector entries of a printed path tree, for pickers that let the
// user choose from a tree (the organization and folder picker): entry i is
// printed line i, with the tree's branch drawing as its text.
#pragma once

#include <vector>

#include "primitives/pathtree/pathtree.h"
#include "ui/listselector.h"

namespace zolva::interactive {

// A node with a value is selectable, with its key as Identity and its value
// as Value; a node without one (an ancestor nobody listed) is a context line.
std::vector<ui::listselector::Item> TreeItems(const pathtree::Tree& tree);

}  // namespace zolva::interactive

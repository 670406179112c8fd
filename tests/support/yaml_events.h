// A YAML node tree as the published YAML test suite writes its trees:
// event lines ("+MAP", "=VAL :x", "=ALI *a" ...) without the stream lines
// and with bare document marks, which the tree does not keep. The suite's
// cases and the comparisons with other YAML readers (bench/base) use it.
#pragma once

#include <string>

#include "base/yaml.h"

namespace zolva::testing {

// Appends the event lines of `node` and its subtree to `out`.
void AppendSuiteEvents(const yaml::Node& node, std::string& out);

}  // namespace zolva::testing

/*
 * Builds the owned strings of a Usage, which itself holds only views: its alias list and its usage
 * line.
 */
#include "commands/reserved/reserved.h"

#include "base/gotext.h"

namespace zolva::reserved {

std::vector<std::string> Usage::Aliases() const {
  std::vector<std::string> out;
  out.reserve(count_);
  // Stops at count_, since the slots after it are empty and would become empty aliases.
  for (std::size_t i = 0; i < count_; ++i) out.emplace_back(aliases_[i]);
  return out;
}

std::string Usage::Use(std::initializer_list<std::string_view> fragments) const {
  std::vector<std::string> parts(fragments.begin(), fragments.end());
  return Use(parts);
}

std::string Usage::Use(const std::vector<std::string>& fragments) const {
  // Without fragments the join is empty, and trimming turns "list " into "list".
  return gotext::TrimSpace(std::string(firstUse_) + " " + gotext::Join(fragments, " "));
}

}  // namespace zolva::reserved

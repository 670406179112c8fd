/*
 * Tracks the two highest counts in one pass, so that a tie at the top, 3 and 3, gives "".
 */
#include "base/tally.h"

namespace zolva {

std::string StrictLeader(const std::map<std::string, size_t>& counts) {
  std::string leader;
  size_t most = 0, second = 0;
  for (const auto& [key, n] : counts) {
    if (n > most) {
      second = most;
      most = n;
      leader = key;
    } else if (n > second) {
      second = n;
    }
  }
  return most > second ? leader : "";
}

}  // namespace zolva

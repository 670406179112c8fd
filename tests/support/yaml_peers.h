// The YAML readers users have, where this machine has them: ruamel.yaml's
// safe loader (YAML 1.2) and PyYAML's (YAML 1.1), run by the system's
// python3, for tests that check what a writer wrote reads back the same
// outside the program.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace zolva::testing {

struct PeerRead {
  std::string reader;  // "ruamel" or "pyyaml"
  // One per file, in order: the document as JSON, where every value that
  // is not a string (a date, a number, a boolean, null) stands as
  // {"not text": "<type>: <repr>"} and a key that is not one as
  // "not text: <type> <repr>"; or {"refused": "<the reader's message>"}.
  std::vector<nlohmann::json> documents;
};

// Each file read by every installed reader (no python3: none). The script
// is written into `scratch`, a folder of the caller's.
std::vector<PeerRead> ReadWithPeers(const std::vector<std::string>& files, const std::string& scratch);

}  // namespace zolva::testing

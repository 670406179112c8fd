// The built program as the fake-platform tests run it: an isolated home,
// the fake's API address, an issuer nobody answers (the seeded token is all
// a run needs) and the test audience, then the command words.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {

inline ProgramOptions FakeAPIProgram(const std::string& dir, const std::string& api, const std::string& audience,
                                     std::vector<std::string> extraFlags, const std::vector<std::string>& args) {
  ProgramOptions o;
  o.path = ZOLVA_BIN;
  o.args = {"--api", api, "--issuer", "http://127.0.0.1:1", "--audience", audience};
  o.args.insert(o.args.end(), extraFlags.begin(), extraFlags.end());
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env = IsolatedEnv(dir);
  return o;
}

}  // namespace zolva::testing

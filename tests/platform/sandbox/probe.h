// The commands of sessions-probe, over streams so that tests can call them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zolva::sessionsprobe {

// Runs one command line (without the program name); returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zolva::sessionsprobe

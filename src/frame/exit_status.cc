/*
 * Turns the end of a run into a process status, and scans raw arguments for the output format.
 */
#include "frame/exit_status.h"

#include <ostream>

#include "frame/zolverr.h"

namespace zolva::exitstatus {

int Decide(const Error& err, bool terminated, printable::Writer errout, std::string_view output_format) {
  // Tested first, so a run ended by a signal prints no error.
  if (terminated) return 143;
  if (!err) return 0;
  if (auto code = zolverr::IsExit(err)) return *code;
  zolverr::PrintError(errout, err, output_format);
  errout.flush();
  return 1;
}

std::string PeekOutputFlag(const std::vector<std::string>& args) {
  std::string value;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a == "--output" || a == "-o") {
      // Stepping past the value keeps one that looks like a flag from being read as such.
      if (i + 1 < args.size()) value = args[++i];
    } else if (a.rfind("--output=", 0) == 0) {
      value = a.substr(9);
    } else if (a.rfind("-o=", 0) == 0) {
      value = a.substr(3);
    } else if (a.size() > 2 && a[0] == '-' && a[1] == 'o') {
      // Attached form: "-ojson" gives "json".
      value = a.substr(2);
    }
  }
  return value;
}

}  // namespace zolva::exitstatus

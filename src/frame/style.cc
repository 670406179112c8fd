#include "frame/style.h"

namespace zolva::style {

Signals& CurrentSignals() {
  static Signals s;
  return s;
}

std::string Pass(const std::string& t) { return CurrentSignals().pass ? CurrentSignals().pass(t) : t; }
std::string Warn(const std::string& t) { return CurrentSignals().warn ? CurrentSignals().warn(t) : t; }
std::string Fail(const std::string& t) { return CurrentSignals().fail ? CurrentSignals().fail(t) : t; }

}  // namespace zolva::style

// A shell line from a test: its words quoted for sh, and what it prints.
#pragma once

#include <cstdio>
#include <string>

namespace zolva::testing {

// `s` as one word of a POSIX shell line.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What the shell line prints on standard output ("" when it cannot start).
inline std::string ShellOutput(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace zolva::testing

/*
 * Records up to 64 stack frames as text, one per line; if symbolizing fails, the stack text stays
 * empty.
 */
#include "base/abort.h"

#include <execinfo.h>

#include <cstdlib>

namespace zolva {

Abort::Abort(Error err) : err_(std::move(err)) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  if (!names) return;
  for (int i = 1; i < n; ++i) {  // skip this constructor
    stack_ += names[i];
    stack_ += '\n';
  }
  std::free(names);
}

}  // namespace zolva

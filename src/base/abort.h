// The one exception of the program: constructors named ...OrDie abort with an
// error, and the process entry catches it and prints it like any error.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "base/error.h"

namespace zolva {

class Abort : public std::exception {
 public:
  explicit Abort(Error err);
  const Error& error() const { return err_; }
  // The call stack where the abort was raised (printed under ZOLVA_DEBUG).
  const std::string& stack() const { return stack_; }
  const char* what() const noexcept override { return "zolva abort"; }

 private:
  Error err_;
  std::string stack_;
};

[[noreturn]] inline void AbortWith(Error err) { throw Abort(std::move(err)); }

}  // namespace zolva

// The one exception of the program: constructors named ...OrDie abort with an
// error, and the process entry catches it and prints it like any error.
#pragma once

#include <exception>
#include <utility>

#include "base/error.h"

namespace zolva {

class Abort : public std::exception {
 public:
  explicit Abort(Error err) : err_(std::move(err)) {}
  const Error& error() const { return err_; }
  const char* what() const noexcept override { return "zolva abort"; }

 private:
  Error err_;
};

[[noreturn]] inline void AbortWith(Error err) { throw Abort(std::move(err)); }

}  // namespace zolva

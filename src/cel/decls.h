// Declarations an environment checks against: functions with their
// overloads (each with its identifier), and the standard library of the
// language with the standard overload identifiers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cel/types.h"

namespace zolva::cel {

struct Overload {
  std::string id;
  std::vector<Type> params;  // the receiver first for a member overload
  Type result;
  bool member = false;       // called as receiver.f(args)
};

struct FunctionDecl {
  std::string name;
  std::vector<Overload> overloads;
};

// The standard functions and operators, by name.
const std::map<std::string, FunctionDecl>& StandardFunctions();

// Type names usable as values: "int", "string", "list", "map" ... (as type(T)).
const std::map<std::string, Type>& StandardTypeIdents();

}  // namespace zolva::cel

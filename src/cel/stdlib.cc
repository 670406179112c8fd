// The standard declarations. Type parameters are named A and B; the
// checker gives every use of an overload fresh ones.
#include "cel/decls.h"

#include <cctype>

namespace zolva::cel {

namespace {

Type T(TypeKind k) { return Type::Of(k); }
// Repeating kA within one overload ties those positions to a single type; kB is used where a
// second, independent type is needed, as for map values.
const Type kBool = T(TypeKind::kBool), kInt = T(TypeKind::kInt), kUint = T(TypeKind::kUint),
           kDouble = T(TypeKind::kDouble), kString = T(TypeKind::kString), kBytes = T(TypeKind::kBytes),
           kTime = T(TypeKind::kTimestamp), kDur = T(TypeKind::kDuration), kDyn = Type::Dyn(),
           kA = Type::Param("A"), kB = Type::Param("B");

// Gathers overloads under their function name in the order added. Global and member forms of one
// name share a declaration: "size" ends up with four of each, told apart by the flag in the
// overload.
class Library {
 public:
  void Global(const std::string& fn, std::string id, std::vector<Type> params, Type result) {
    add(fn, Overload{std::move(id), std::move(params), std::move(result), false});
  }
  // The receiver is the first parameter, so s.contains(t) is declared with two strings and
  // s.size() with one.
  void Member(const std::string& fn, std::string id, std::vector<Type> params, Type result) {
    add(fn, Overload{std::move(id), std::move(params), std::move(result), true});
  }
  std::map<std::string, FunctionDecl> functions;

 private:
  void add(const std::string& fn, Overload o) {
    // The first overload of a name creates its declaration; later ones append to it.
    auto& decl = functions[fn];
    decl.name = fn;
    decl.overloads.push_back(std::move(o));
  }
};

struct Numeric {
  // The part of the overload id that names the type; it differs from the CEL name, "int64" for
  // int.
  const char* suffix;
  Type type;
};

// Numeric operators take the same type on both sides: there is add_int64 and add_double, but no
// overload for an int plus a double.
void arithmetic(Library& l) {
  const Numeric nums[] = {{"int64", kInt}, {"uint64", kUint}, {"double", kDouble}};
  for (const auto& n : nums) {
    l.Global("_+_", std::string("add_") + n.suffix, {n.type, n.type}, n.type);
    l.Global("_-_", std::string("subtract_") + n.suffix, {n.type, n.type}, n.type);
    l.Global("_*_", std::string("multiply_") + n.suffix, {n.type, n.type}, n.type);
    l.Global("_/_", std::string("divide_") + n.suffix, {n.type, n.type}, n.type);
  }
  l.Global("_+_", "add_string", {kString, kString}, kString);
  l.Global("_+_", "add_bytes", {kBytes, kBytes}, kBytes);
  // Both lists and the result share kA, so list(int) + list(string) does not match, while a
  // list(dyn) operand fits either.
  l.Global("_+_", "add_list", {Type::List(kA), Type::List(kA)}, Type::List(kA));
  // Addition is declared in both orders, as a signature fixes which operand comes first; a
  // timestamp can be taken from a timestamp but not from a duration.
  l.Global("_+_", "add_timestamp_duration", {kTime, kDur}, kTime);
  l.Global("_+_", "add_duration_timestamp", {kDur, kTime}, kTime);
  l.Global("_+_", "add_duration_duration", {kDur, kDur}, kDur);
  l.Global("_-_", "subtract_timestamp_timestamp", {kTime, kTime}, kDur);
  l.Global("_-_", "subtract_timestamp_duration", {kTime, kDur}, kTime);
  l.Global("_-_", "subtract_duration_duration", {kDur, kDur}, kDur);
  // Modulo has no double form and negation no uint form.
  l.Global("_%_", "modulo_int64", {kInt, kInt}, kInt);
  l.Global("_%_", "modulo_uint64", {kUint, kUint}, kUint);
  l.Global("-_", "negate_int64", {kInt}, kInt);
  l.Global("-_", "negate_double", {kDouble}, kDouble);
}

// Equality is a single overload over kA, while ordering is spelled out type by type, so lists,
// maps and messages can be compared for equality but have no ordering overload.
void comparisons(Library& l) {
  l.Global("_==_", "equals", {kA, kA}, kBool);
  l.Global("_!=_", "not_equals", {kA, kA}, kBool);
  const std::pair<const char*, const char*> ops[] = {
      {"_<_", "less"}, {"_<=_", "less_equals"}, {"_>_", "greater"}, {"_>=_", "greater_equals"}};
  const Numeric same[] = {{"bool", kBool}, {"int64", kInt}, {"uint64", kUint}, {"double", kDouble},
                          {"string", kString}, {"bytes", kBytes}, {"timestamp", kTime}, {"duration", kDur}};
  const Numeric nums[] = {{"int64", kInt}, {"uint64", kUint}, {"double", kDouble}};
  for (auto [fn, stem] : ops) {
    // Eight overloads per operator, such as less_int64 for two ints.
    for (const auto& s : same) l.Global(fn, std::string(stem) + "_" + s.suffix, {s.type, s.type}, kBool);
    for (const auto& a : nums) {
      for (const auto& b : nums) {
        // This compares pointers, not text. Both sides come from the same array, so they are equal
        // exactly when a and b are the same element. Six mixed pairs remain per operator, such as
        // less_int64_uint64, which makes 14 overloads with the eight above.
        if (a.suffix == b.suffix) continue;
        l.Global(fn, std::string(stem) + "_" + a.suffix + "_" + b.suffix, {a.type, b.type}, kBool);
      }
    }
  }
}

void logic(Library& l) {
  l.Global("!_", "logical_not", {kBool}, kBool);
  l.Global("_&&_", "logical_and", {kBool, kBool}, kBool);
  l.Global("_||_", "logical_or", {kBool, kBool}, kBool);
  // Both branches and the result share kA, so the branches must agree on a type: with 1 and "a"
  // the first binds kA to int and the second is refused.
  l.Global("_?_:_", "conditional", {kBool, kA, kA}, kA);
  l.Global("@not_strictly_false", "not_strictly_false", {kBool}, kBool);
}

void aggregates(Library& l) {
  l.Global("_[_]", "index_list", {Type::List(kA), kInt}, kA);
  // The key type must fit the map: indexing a map(string, int) binds kA to string and kB to int,
  // so the result is int.
  l.Global("_[_]", "index_map", {Type::Map(kA, kB), kA}, kB);
  // The element comes first and the container second, as in the written order x in xs.
  l.Global("@in", "in_list", {kA, Type::List(kA)}, kBool);
  l.Global("@in", "in_map", {kA, Type::Map(kA, kB)}, kBool);
  l.Global("size", "size_string", {kString}, kInt);
  l.Global("size", "size_bytes", {kBytes}, kInt);
  l.Global("size", "size_list", {Type::List(kA)}, kInt);
  l.Global("size", "size_map", {Type::Map(kA, kB)}, kInt);
  // Member ids turn the words round, string_size against size_string, so that the two forms keep
  // distinct ids.
  l.Member("size", "string_size", {kString}, kInt);
  l.Member("size", "bytes_size", {kBytes}, kInt);
  l.Member("size", "list_size", {Type::List(kA)}, kInt);
  l.Member("size", "map_size", {Type::Map(kA, kB)}, kInt);
}

void strings(Library& l) {
  l.Member("contains", "contains_string", {kString, kString}, kBool);
  l.Member("startsWith", "starts_with_string", {kString, kString}, kBool);
  l.Member("endsWith", "ends_with_string", {kString, kString}, kBool);
  l.Global("matches", "matches", {kString, kString}, kBool);
  l.Member("matches", "matches_string", {kString, kString}, kBool);
}

// Conversions of a type to itself are declared too, so int(x) checks when x is already an int. A
// source type without an overload here is refused, as in int(true).
void conversions(Library& l) {
  l.Global("bool", "bool_to_bool", {kBool}, kBool);
  l.Global("bool", "string_to_bool", {kString}, kBool);
  l.Global("bytes", "bytes_to_bytes", {kBytes}, kBytes);
  l.Global("bytes", "string_to_bytes", {kString}, kBytes);
  l.Global("double", "double_to_double", {kDouble}, kDouble);
  l.Global("double", "int64_to_double", {kInt}, kDouble);
  l.Global("double", "uint64_to_double", {kUint}, kDouble);
  l.Global("double", "string_to_double", {kString}, kDouble);
  l.Global("int", "int64_to_int64", {kInt}, kInt);
  l.Global("int", "uint64_to_int64", {kUint}, kInt);
  l.Global("int", "double_to_int64", {kDouble}, kInt);
  l.Global("int", "string_to_int64", {kString}, kInt);
  l.Global("int", "timestamp_to_int64", {kTime}, kInt);
  l.Global("uint", "uint64_to_uint64", {kUint}, kUint);
  l.Global("uint", "int64_to_uint64", {kInt}, kUint);
  l.Global("uint", "double_to_uint64", {kDouble}, kUint);
  l.Global("uint", "string_to_uint64", {kString}, kUint);
  l.Global("string", "string_to_string", {kString}, kString);
  l.Global("string", "bool_to_string", {kBool}, kString);
  l.Global("string", "int64_to_string", {kInt}, kString);
  l.Global("string", "uint64_to_string", {kUint}, kString);
  l.Global("string", "double_to_string", {kDouble}, kString);
  l.Global("string", "bytes_to_string", {kBytes}, kString);
  l.Global("string", "timestamp_to_string", {kTime}, kString);
  l.Global("string", "duration_to_string", {kDur}, kString);
  l.Global("timestamp", "timestamp_to_timestamp", {kTime}, kTime);
  l.Global("timestamp", "string_to_timestamp", {kString}, kTime);
  l.Global("timestamp", "int64_to_timestamp", {kInt}, kTime);
  l.Global("duration", "duration_to_duration", {kDur}, kDur);
  l.Global("duration", "string_to_duration", {kString}, kDur);
  // Takes a value of any type and forgets it: the dyn result is assignable to whatever it meets
  // next.
  l.Global("dyn", "to_dyn", {kA}, kDyn);
  // The result carries the argument's type, so type(1) has type type(int).
  l.Global("type", "type", {kA}, Type::TypeOf(kA));
}

void time(Library& l) {
  const std::pair<const char*, const char*> parts[] = {
      {"getFullYear", "year"}, {"getMonth", "month"}, {"getDayOfYear", "day_of_year"},
      {"getDayOfMonth", "day_of_month"}, {"getDate", "day_of_month_1_based"}, {"getDayOfWeek", "day_of_week"},
      {"getHours", "hours"}, {"getMinutes", "minutes"}, {"getSeconds", "seconds"},
      {"getMilliseconds", "milliseconds"}};
  for (auto [fn, stem] : parts) {
    l.Member(fn, std::string("timestamp_to_") + stem, {kTime}, kInt);
    // The second form adds a string argument for the time zone.
    l.Member(fn, std::string("timestamp_to_") + stem + "_with_tz", {kTime, kString}, kInt);
  }
  for (const char* fn : {"getHours", "getMinutes", "getSeconds", "getMilliseconds"}) {
    // Dropping "get" and lowering the rest yields the id: getMilliseconds gives
    // duration_to_milliseconds. These four names already have two timestamp overloads, so this is
    // their third.
    std::string stem = std::string(fn).substr(3);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    l.Member(fn, "duration_to_" + stem, {kDur}, kInt);
  }
}

// No function name occurs in two of these groups, so their order does not affect the result;
// within a group, the calls fix the order of a function's overloads.
Library build() {
  Library l;
  arithmetic(l);
  comparisons(l);
  logic(l);
  aggregates(l);
  strings(l);
  conversions(l);
  time(l);
  return l;
}

}  // namespace

const std::map<std::string, FunctionDecl>& StandardFunctions() {
  // Built once on first use and never freed, so the returned reference stays valid until the
  // process ends.
  static const auto* functions = new std::map<std::string, FunctionDecl>(build().functions);
  return *functions;
}

// A type name used as an expression is itself a value, so each entry is wrapped in TypeOf: int has
// type type(int), and list, with no element type given, has type(list(dyn)).
const std::map<std::string, Type>& StandardTypeIdents() {
  static const auto* idents = new std::map<std::string, Type>{
      {"bool", Type::TypeOf(kBool)},       {"int", Type::TypeOf(kInt)},
      {"uint", Type::TypeOf(kUint)},       {"double", Type::TypeOf(kDouble)},
      {"string", Type::TypeOf(kString)},   {"bytes", Type::TypeOf(kBytes)},
      {"list", Type::TypeOf(Type::List(kDyn))}, {"map", Type::TypeOf(Type::Map(kDyn, kDyn))},
      {"null_type", Type::TypeOf(T(TypeKind::kNull))}, {"type", Type::TypeOf(Type::Of(TypeKind::kType))},
      {"dyn", Type::TypeOf(kDyn)},
      {"google.protobuf.Timestamp", Type::TypeOf(kTime)}, {"google.protobuf.Duration", Type::TypeOf(kDur)},
  };
  return *idents;
}

}  // namespace zolva::cel

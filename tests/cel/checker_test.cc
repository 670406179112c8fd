// The checker over primitives, aggregates, macros and protobuf messages
// (enums, repeated and map fields, well-known types, wrappers), its
// overload choice, name resolution, and the texts of its refusals.
#include "cel/checker.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/any.pb.h>
#include <google/protobuf/duration.pb.h>
#include <gtest/gtest.h>

#include "cel/env.h"
#include "test_messages.h"

namespace zolva::cel {
namespace {

// Each test gets its own fixture object, so what one test compiles or declares cannot reach the
// next. Besides the message types in the test registry, expressions can use three declared names:
// a message, a string and a named integer constant.
class CelChecker : public ::testing::Test {
 protected:
  // The refusal cases depend on what is absent here: `x`, `y` and `f` must stay undeclared, or the
  // cases expecting "undeclared reference" would compile or fail with another text.
  CelChecker() : env_(&TestRegistry()) {
    env_.DeclareVariable("msg", Type::Message("test.pkg.Msg"));
    env_.DeclareVariable("s", Type::Of(TypeKind::kString));
    // Unlike the two variables, a constant carries its value into the checked expression, which
    // RecordsOverloadsAndReferences reads back from the reference.
    env_.DeclareIntConstant("seven", 7);
  }
  // Gives one string for either outcome: the type's name on success, the whole report on refusal.
  // Tables of accepted and refused expressions can therefore share it, and an accepted case that
  // stops compiling shows its report in the failed comparison.
  std::string typeOf(const std::string& text) {
    auto c = env_.Compile(text);
    if (!c.ok()) return c.error().Message();
    return TypeName(c->output());
  }
  Env env_;
};

// `want` is compared in full with the result of typeOf, so it holds either a type name or a
// complete report with its source line and caret.
struct Case {
  const char* text;
  const char* want;
};

// Several rows pin how types are joined. Elements of different types make `[1, 'a']` a list(dyn),
// and an empty list alone is list(dyn), yet inside `[[1], []]` it takes the int element type of
// its neighbour. In `[1].exists(msg, msg == 1)` the loop variable hides the declared message
// variable; otherwise comparing it with 1 would be refused.
TEST_F(CelChecker, TypesEveryForm) {
  const Case cases[] = {
      {"1 + 2", "int"},
      {"1u * 2u", "uint"},
      {"1.0 / 2.0", "double"},
      {"'a' + 'b'", "string"},
      {"b'a' + b'b'", "bytes"},
      {"null", "null_type"},
      {"[1] + [2]", "list(int)"},
      {"[1, 'a']", "list(dyn)"},
      {"[]", "list(dyn)"},
      {"{'a': 1}", "map(string, int)"},
      {"{'a': 1}['a']", "int"},
      {"[[1], []]", "list(list(int))"},
      {"size('abc') + 'abc'.size()", "int"},
      {"'x'.contains('y') && s.startsWith('a') || s.endsWith('b') || s.matches('c')", "bool"},
      {"1 < 2.0 && 2u >= 1", "bool"},
      {"type(1) == int", "bool"},
      // Type values are all of the type `type`, whatever they denote.
      {"type(7) == type(7u)", "bool"},
      {"type(1) != type('a')", "bool"},
      {"type(type(1)) == type(string)", "bool"},
      {"int == uint", "bool"},
      {"type(null) == null_type", "bool"},
      {"type == type(int)", "bool"},
      {"type(1) in [int, uint, double]", "bool"},
      {"type(msg) == test.pkg.Msg", "bool"},
      {"timestamp(0)", "google.protobuf.Timestamp"},
      {"timestamp(1) < timestamp('2024-01-01T00:00:00Z')", "bool"},
      {"type(timestamp(0)) == google.protobuf.Timestamp", "bool"},
      {"dyn(1)", "dyn"},
      {"dyn(1) + 1", "int"},
      {"seven - 1", "int"},
      {"true ? 1 : 2", "int"},
      {"true ? 1 : dyn('a')", "int"},
      {"int('1') + int(1u) + int(1.5)", "int"},
      {"string(1) + string(b'a')", "string"},
      {"timestamp('2024-01-01T00:00:00Z') - duration('1s')", "google.protobuf.Timestamp"},
      {"[1, 2].map(x, x * 2)", "list(int)"},
      {"[1, 2].map(x, x > 1, string(x))", "list(string)"},
      {"[1, 2].filter(x, x > 1)", "list(int)"},
      {"[1].exists(x, x > 0) && [1].all(x, x > 0) && [1].exists_one(x, x == 1)", "bool"},
      {"{'a': 1}.all(k, k == 'a')", "bool"},
      {"[[1]].map(l, l.map(x, x + 1))", "list(list(int))"},
      {"[1].exists(msg, msg == 1)", "bool"},
      {"dyn([1]).exists(x, x == 1)", "bool"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed text
  // names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(typeOf(c.text), c.want) << c.text;
}

// An enum field checks as a plain int. A wrapper field keeps its own type, since it may be
// compared with null, but acts as its inner type in arithmetic: `msg.maybe` is wrapper(int) while
// `msg.maybe + 1` is int. Map fields accept both an index and a selection by key, as in
// `msg.labels['a'] + msg.labels.b`.
TEST_F(CelChecker, TypesProtobufFields) {
  const Case cases[] = {
      {"msg.count", "int"},
      {"msg.big", "uint"},
      {"msg.ratio", "double"},
      {"msg.raw", "bytes"},
      {"msg.kind", "int"},
      {"msg.tags", "list(string)"},
      {"msg.labels", "map(string, int)"},
      {"msg.labels['a'] + msg.labels.b", "int"},
      {"msg.children", "list(test.pkg.Msg.Child)"},
      {"msg.child.name", "string"},
      {"msg.when", "google.protobuf.Timestamp"},
      {"msg.took", "google.protobuf.Duration"},
      {"msg.when - msg.when", "google.protobuf.Duration"},
      {"msg.when.getFullYear() + msg.took.getSeconds()", "int"},
      {"msg.maybe", "wrapper(int)"},
      {"msg.maybe + 1", "int"},
      {"msg.maybe == null && msg.child != null", "bool"},
      {"msg.flag", "wrapper(bool)"},
      {"msg.any", "dyn"},
      {"msg.value", "dyn"},
      {"msg.obj", "map(string, dyn)"},
      {"msg.arr", "list(dyn)"},
      {"msg.nothing", "null_type"},
      {"has(msg.child) && has(msg.labels.a)", "bool"},
      {"msg.kind == test.pkg.Msg.Kind.KIND_B", "bool"},
      {"test.pkg.Msg.Kind.KIND_B", "int"},
      {".test.pkg.Msg.Kind.KIND_B", "int"},
      {"test.pkg.Msg{count: 1, tags: ['a'], child: test.pkg.Msg.Child{name: 'x'}}", "test.pkg.Msg"},
      {"test.pkg.Msg{maybe: 1, when: timestamp('2024-01-01T00:00:00Z')}.maybe", "wrapper(int)"},
      {"test.pkg.Msg", "type(test.pkg.Msg)"},
      {"msg.children.exists(c, c.name == 'x')", "bool"},
      {"msg.labels.exists(k, k == 'x')", "bool"},
      {"dyn(msg).anything", "dyn"},
  };
  for (const auto& c : cases) EXPECT_EQ(typeOf(c.text), c.want) << c.text;
}

// The expression is built so that overloads occur in known numbers: one mixed int and double
// comparison, one int addition, two equalities and two logical ands.
TEST_F(CelChecker, RecordsOverloadsAndReferences) {
  auto c = env_.Compile("1 < 2.0 && msg.count + seven == 3 && [1] == [2]");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  // A multiset keeps repeated ids; a plain set would fold the two uses of `equals` into one and
  // the counts below could not be checked.
  std::multiset<std::string> ids;
  for (const auto& [id, ref] : c->references) {
    for (const auto& o : ref.overload_ids) ids.insert(o);
  }
  EXPECT_EQ(ids.count("less_int64_double"), 1u);
  EXPECT_EQ(ids.count("add_int64"), 1u);
  EXPECT_EQ(ids.count("equals"), 2u);
  EXPECT_EQ(ids.count("logical_and"), 2u);
  // Stays false if no reference is named `seven`, and also if the reference has no value, because
  // `ref.value` is tested before it is read.
  bool constant_seen = false;
  for (const auto& [id, ref] : c->references) {
    if (ref.name == "seven") constant_seen = ref.value && ref.value->int_value == 7;
  }
  EXPECT_TRUE(constant_seen);
}

// The parser alone yields a chain of selections for a dotted name. After checking, the root must
// be a single identifier holding the full name, with no selection left around it.
TEST_F(CelChecker, EnumConstantsResolveByTheirLongestName) {
  auto c = env_.Compile("test.pkg.Msg.Kind.KIND_B");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->root().kind, ExprKind::kIdent);
  EXPECT_EQ(c->root().name, "test.pkg.Msg.Kind.KIND_B");
  // The constant's value is stored in the reference, found by node id, not in the identifier node.
  // `at` throws if the root has no reference, which also fails the test.
  EXPECT_EQ(c->references.at(c->root().id).value->int_value, 2);
}

// Columns count from 1 and the caret line has one dot for each column before the error: in `1 +
// 'a'` the operator is at column 3, so two dots precede the caret. Operators are reported at their
// own position, member calls and selections at the member name, global calls at the start. A
// receiver's type is written before the dot, as in `string.(int)`. The leading dot in `.x`
// bypasses the loop variable of the macro, so that name is undeclared. With two unknown names both
// are reported, and no third error follows for the `==` that joins them.
TEST_F(CelChecker, RefusalsUseTheUsualTexts) {
  const Case cases[] = {
      {"x", "ERROR: <input>:1:1: undeclared reference to 'x' (in container '')\n | x\n | ^"},
      {"1 + 'a'",
       "ERROR: <input>:1:3: found no matching overload for '_+_' applied to '(int, string)'\n | 1 + 'a'\n | ..^"},
      {"msg.titel", "ERROR: <input>:1:5: undefined field 'titel'\n | msg.titel\n | ....^"},
      {"'a'.contains(1)",
       "ERROR: <input>:1:5: found no matching overload for 'contains' applied to 'string.(int)'\n"
       " | 'a'.contains(1)\n | ....^"},
      {"f(1)", "ERROR: <input>:1:1: undeclared reference to 'f' (in container '')\n | f(1)\n | ^"},
      {"test.pkg.Msg{nope: 1}", "ERROR: <input>:1:14: undefined field 'nope'\n | test.pkg.Msg{nope: 1}\n | .............^"},
      {"test.pkg.Msg{count: 'a'}",
       "ERROR: <input>:1:14: expected type of field 'count' is 'int' but provided type is 'string'\n"
       " | test.pkg.Msg{count: 'a'}\n | .............^"},
      {"no.Such{}", "ERROR: <input>:1:1: undeclared reference to 'no.Such' (in container '')\n | no.Such{}\n | ^"},
      {"1.all(x, true)",
       "ERROR: <input>:1:1: expression of type 'int' cannot be range of a comprehension (must be list, map, or "
       "dynamic)\n | 1.all(x, true)\n | ^"},
      {"[1].map(x, .x)", "ERROR: <input>:1:12: undeclared reference to 'x' (in container '')\n | [1].map(x, .x)\n | ...........^"},
      {"true ? 1 : 'a'",
       "ERROR: <input>:1:6: found no matching overload for '_?_:_' applied to '(bool, int, string)'\n"
       " | true ? 1 : 'a'\n | .....^"},
      {"1.f", "ERROR: <input>:1:3: type 'int' does not support field selection\n | 1.f\n | ..^"},
      {"type(1) == 1",
       "ERROR: <input>:1:9: found no matching overload for '_==_' applied to '(type(int), int)'\n"
       " | type(1) == 1\n | ........^"},
      {"timestamp(1u)",
       "ERROR: <input>:1:1: found no matching overload for 'timestamp' applied to '(uint)'\n"
       " | timestamp(1u)\n | ^"},
      {"x == y",
       "ERROR: <input>:1:1: undeclared reference to 'x' (in container '')\n | x == y\n | ^\n"
       "ERROR: <input>:1:6: undeclared reference to 'y' (in container '')\n | x == y\n | .....^"},
  };
  for (const auto& c : cases) EXPECT_EQ(typeOf(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zolva::cel

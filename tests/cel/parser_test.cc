// The parser over the grammar: precedence and associativity, every literal
// form and escape, selections, calls, literals of lists, maps and messages,
// leading-dot names, macro expansions, positions, and its refusals.
#include "cel/parser.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sexpr.h"

namespace zolva::cel {
namespace {

// Parsing needs no declarations, so the cases can use names freely. The prefix marks a failure,
// and reports begin with "ERROR: " themselves, which is why an expected refusal reads "ERROR
// ERROR: <input>...".
std::string parsed(const std::string& text) {
  auto p = Parse(text);
  if (!p.ok()) return "ERROR " + p.error().Message();
  return Sexpr(*p->root);
}

// A source text and what `parsed` gives for it.
struct ParseCase {
  const char* text;
  const char* want;
};

// Equality, ordering and `in` do not rank against each other: `a < b == c >= d` simply groups from
// the left, while the conditional groups to the right. A minus directly before a number becomes
// part of the literal, so `1 - -2` subtracts -2 and `--1` negates the literal -1, but in `-(1)`
// the parentheses keep the negation a call.
TEST(CelParser, OperatorsBindByPrecedence) {
  const ParseCase cases[] = {
      {"a || b && c", "(_||_ a (_&&_ b c))"},
      {"a && b || c && d", "(_||_ (_&&_ a b) (_&&_ c d))"},
      {"a + b * c - d", "(_-_ (_+_ a (_*_ b c)) d)"},
      {"a / b % c", "(_%_ (_/_ a b) c)"},
      {"!a == b", "(_==_ (!_ a) b)"},
      {"!!a", "(!_ (!_ a))"},
      {"a < b == c >= d", "(_>=_ (_==_ (_<_ a b) c) d)"},
      {"a != b && c <= d", "(_&&_ (_!=_ a b) (_<=_ c d))"},
      {"a > b || c", "(_||_ (_>_ a b) c)"},
      {"x in [1, 2]", "(@in x [1 2])"},
      {"a ? b : c ? d : e", "(_?_:_ a b (_?_:_ c d e))"},
      {"a || b ? c + d : e", "(_?_:_ (_||_ a b) (_+_ c d) e)"},
      {"(a + b) * c", "(_*_ (_+_ a b) c)"},
      {"-a.b", "(-_ (sel a b))"},
      {"-(1)", "(-_ 1)"},
      {"--1", "(-_ -1)"},
      {"1 - -2", "(_-_ 1 -2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.want) << c.text;
}

// Chains of one logical operator are split near the middle instead of leaning left as `+` does, so
// tree depth grows with the logarithm of the operand count. Four operands become two pairs; with
// three, the extra one goes to the right half.
TEST(CelParser, BalancesLongLogicalChains) {
  EXPECT_EQ(parsed("a || b || c || d"), "(_||_ (_||_ a b) (_||_ c d))");
  EXPECT_EQ(parsed("a && b && c"), "(_&&_ a (_&&_ b c))");
}

// Words that are reserved as identifiers are still allowed after a dot, as in `a.if` and
// `a.package()`. Trailing commas are accepted in lists, maps and messages but not in call
// arguments, which RefusalsSayWhyAndWhere covers with `f(1,)`. A leading dot is kept as part of
// the first name, so the checker can still tell `.a` from `a`.
TEST(CelParser, MembersCallsAndAggregates) {
  const ParseCase cases[] = {
      {"a.b.c[0].d(e)", "(.d (_[_] (sel (sel a b) c) 0) e)"},
      {"f()", "(f)"},
      {"f(1, 'x')", "(f 1 \"x\")"},
      {".a.b", "(sel .a b)"},
      {".f(1)", "(.f 1)"},
      {"a.package()", "(.package a)"},
      {"a.if", "(sel a if)"},
      {"[]", "[]"},
      {"[1, 2,]", "[1 2]"},
      {"{}", "{}"},
      {"{1: 'a', 'k': 2,}", "{1:\"a\" \"k\":2}"},
      {"a.b.C{f: 1, g: 'x',}", "a.b.C{f:1 g:\"x\"}"},
      {".a.C{}", ".a.C{}"},
      {"C{f: [1]}.f", "(sel C{f:[1]} f)"},
      {"m[k][0]", "(_[_] (_[_] m k) 0)"},
      {"a // a comment\n + b", "(_+_ a b)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.want) << c.text;
}

// The smallest int works only because the sign is read together with the digits:
// 9223372036854775808 without a minus is out of range and refused. Numeric escapes mean code
// points in strings but single bytes in bytes literals, so `"\303\277"` is two characters and
// `b"\377"` is one byte. Raw forms keep their backslashes, which the printed form then shows
// doubled.
TEST(CelParser, LiteralsInEveryForm) {
  const ParseCase cases[] = {
      {"0", "0"},
      {"0x1F", "31"},
      {"0X1fu", "31u"},
      {"18446744073709551615u", "18446744073709551615u"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.5", "1.5"},
      {".5", "0.5"},
      {"1e3", "1000.0"},
      {"2.5E-1", "0.25"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {R"("a\tb")", R"("a\tb")"},
      {R"('\a\b\f\n\r\v\\\?\"\'\`')", R"("\a\b\f\n\r\v\\?\"'`")"},
      {R"(r"a\tb")", R"("a\\tb")"},
      {R"(R'\d+')", R"("\\d+")"},
      {R"('''x''x''')", R"("x''x")"},
      {"\"\"\"two\nlines\"\"\"", R"("two\nlines")"},
      {R"('""')", R"("\"\"")"},
      {R"("\x41\X42\u00e9\U0001F600\101")", "\"AB\u00e9\U0001F600A\""},
      {R"("\303\277")", "\"\u00c3\u00bf\""},
      {R"("\377")", "\"\u00ff\""},
      {R"(b"\377")", R"(b"\xff")"},
      {R"(b"\xff")", R"(b"\xff")"},
      {"b\"\u00ff\"", "b\"\u00ff\""},  // the UTF-8 bytes of the character
      {R"(rb"\n")", R"(b"\\n")"},
      {R"(BR'\n')", R"(b"\\n")"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.want) << c.text;
}

// A fold prints its loop variable, range, accumulator, initial value, loop condition, step and
// result, in that order. `all` and `exists` have a condition that can end the loop once the
// outcome is settled. `exists_one` has to visit every element, as a later match can still change
// the answer: over [1, 2, 3] with `x > 1` the count reaches 2, and comparing it with 1 gives
// false.
TEST(CelParser, MacrosExpandToComprehensions) {
  const ParseCase cases[] = {
      {"has(a.b)", "(has a b)"},
      {"l.all(x, x > 0)",
       "(fold x l @result true (@not_strictly_false @result) (_&&_ @result (_>_ x 0)) @result)"},
      {"l.exists(x, x > 0)",
       "(fold x l @result false (@not_strictly_false (!_ @result)) (_||_ @result (_>_ x 0)) @result)"},
      {"l.exists_one(x, x > 0)",
       "(fold x l @result 0 true (_?_:_ (_>_ x 0) (_+_ @result 1) @result) (_==_ @result 1))"},
      {"l.map(x, x * 2)", "(fold x l @result [] true (_+_ @result [(_*_ x 2)]) @result)"},
      {"l.map(x, x > 0, x * 2)",
       "(fold x l @result [] true (_?_:_ (_>_ x 0) (_+_ @result [(_*_ x 2)]) @result) @result)"},
      {"l.filter(x, x > 0)", "(fold x l @result [] true (_?_:_ (_>_ x 0) (_+_ @result [x]) @result) @result)"},
      // Not macros: other arities or call styles stay calls.
      {"l.all(x)", "(.all l x)"},
      {"all(l, x, x > 0)", "(all l x (_>_ x 0))"},
      {"a.has(b.c)", "(.has a (sel b c))"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.want) << c.text;
}

// Each accented letter takes two bytes in UTF-8 but counts once: the quoted literal covers offsets
// 0 to 3, a space follows, and the plus is at 5. Counted in bytes it would be at 7.
TEST(CelParser, NodesHaveUniqueIdsAndCodePointOffsets) {
  auto p = Parse("'\u00e9\u00e9' + b.c");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  const Expr& plus = *p->root;
  EXPECT_EQ(plus.offset, 5);
  EXPECT_EQ(plus.args[0]->offset, 0);
  EXPECT_EQ(plus.args[1]->offset, 9);            // the field name of the selection
  EXPECT_EQ(plus.args[1]->operand->offset, 7);   // b
  std::set<int64_t> ids;
  // The stack holds plain pointers into the tree owned by `p`, which stays alive for the whole
  // walk.
  std::vector<const Expr*> stack{&plus};
  while (!stack.empty()) {
    const Expr* e = stack.back();
    stack.pop_back();
    // `insert` reports false for an id already seen, so a duplicate anywhere in the tree fails
    // here.
    EXPECT_TRUE(ids.insert(e->id).second);
    EXPECT_LE(e->id, p->max_id);
    for (const Expr* c : Children(*e)) stack.push_back(c);
  }
}

// An error inside a literal points at the offending escape, while an unterminated literal points
// at its start. Running out of input is reported one column past the last character: `1 +` has
// three characters and fails at column 4.
TEST(CelParser, RefusalsSayWhyAndWhere) {
  const ParseCase cases[] = {
      {"if", "ERROR: <input>:1:1: reserved identifier: if"},
      {"a + while(1)", "ERROR: <input>:1:5: reserved identifier: while"},
      {"in", "ERROR: <input>:1:1: Syntax error: unexpected token"},
      {R"("\s")", "ERROR: <input>:1:2: Syntax error: invalid escape sequence"},
      {R"("\uD83D")", "ERROR: <input>:1:2: Syntax error: invalid unicode code point in escape sequence"},
      {R"(b"\U0001F600")", "ERROR: <input>:1:3: Syntax error: \\U escapes are not valid in bytes literals"},
      {"\"abc", "ERROR: <input>:1:1: Syntax error: unterminated string literal"},
      {"'a\nb'", "ERROR: <input>:1:1: Syntax error: unterminated string literal"},
      {"a = b", "ERROR: <input>:1:3: Syntax error: token recognition error at: '='"},
      {"1 +", "ERROR: <input>:1:4: Syntax error: unexpected end of input"},
      {"(1", "ERROR: <input>:1:3: Syntax error: expected ')', found end of input"},
      {"a b", "ERROR: <input>:1:3: Syntax error: unexpected 'b'"},
      {"9223372036854775808", "ERROR: <input>:1:1: invalid int literal"},
      {"18446744073709551616u", "ERROR: <input>:1:1: invalid uint literal"},
      {"1x", "ERROR: <input>:1:1: Syntax error: invalid number literal"},
      {"l.all(1, true)", "ERROR: <input>:1:7: argument must be a simple name"},
      {"has(a)", "ERROR: <input>:1:5: invalid argument to has() macro"},
      {"f(1,)", "ERROR: <input>:1:5: Syntax error: unexpected token"},
  };
  for (const auto& c : cases) {
    std::string got = parsed(c.text);
    // Only the first line of the report is compared; the source line and caret after it are
    // covered by the next test. Without a newline, `find` gives npos and `substr` keeps the whole
    // text.
    EXPECT_EQ(got.substr(0, got.find('\n')), std::string("ERROR ") + c.want) << c.text;
  }
}

// Line and column refer to the line holding the error, and just that line is shown. In `  b c` the
// `c` is the fifth character, hence column 5 and four dots.
TEST(CelParser, ReportShowsTheLineAndACaretPerIssue) {
  EXPECT_EQ(parsed("a &&\n  b c"),
            "ERROR ERROR: <input>:2:5: Syntax error: unexpected 'c'\n |   b c\n | ....^");
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Nesting is counted for more than brackets. Parentheses add no node yet still count, and a long
// `+` or `.b` chain counts because each link puts the tree so far one level deeper.
TEST(CelParser, DeepFormsTheLanguageRequiresPassAndDeeperAreRefused) {
  const std::string passing[] = {
      repeat("f(", 12) + "1" + repeat(")", 12),
      repeat("[", 12) + "1" + repeat("]", 12),
      repeat("{1: ", 12) + "1" + repeat("}", 12),
      "a" + repeat(".b", 12),
      "a" + repeat("[0]", 12),
      repeat("a ? b : ", 24) + "c",
      "a" + repeat(" || a", 31),
      "a" + repeat(" + a", 24),
      repeat("(", 200) + "1" + repeat(")", 200),
      repeat("-", 200) + "a",
  };
  for (const auto& text : passing) EXPECT_TRUE(Parse(text).ok()) << text.substr(0, 40);
  // Each text has 300 repetitions, clearly above the limit of 250, while the longest passing ones
  // have 200. The exact boundary is not pinned.
  const std::string refused[] = {
      repeat("(", 300) + "1" + repeat(")", 300),
      repeat("[", 300) + repeat("]", 300),
      "a" + repeat(" + a", 300),
      repeat("!", 300) + "a",
      repeat("a ? b : ", 300) + "c",
      "a" + repeat(".b", 300),
  };
  for (const auto& text : refused) {
    auto p = Parse(text);
    ASSERT_FALSE(p.ok()) << text.substr(0, 40);
    EXPECT_NE(p.error().Message().find("expression nesting exceeds the limit (250)"), std::string::npos);
    // `rfind` with position 0 matches only at the start of the message. The column is left out
    // because it differs with the form being nested.
    EXPECT_EQ(p.error().Message().rfind("ERROR: <input>:1:", 0), 0u);
  }
}

// The accepted text has exactly four code points but six bytes, so the limit is inclusive and does
// not count bytes. The refused text is also malformed; getting the size message rather than a
// syntax error shows which check comes first.
TEST(CelParser, CodePointLimitIsCheckedBeforeParsing) {
  ParseOptions options;
  options.max_code_points = 4;
  EXPECT_TRUE(Parse("'\u00e9\u00e9'", options).ok());
  auto p = Parse("(((((", options);
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().Message().find("expression code point size exceeds limit: size: 5, limit 4"),
            std::string::npos);
}

}  // namespace
}  // namespace zolva::cel

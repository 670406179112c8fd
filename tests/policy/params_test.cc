// Reading, converting and showing policy parameters.
#include "policy/params.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

#include <cmath>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

namespace zolva::policy {
namespace {

// Follows a parameter from the command line to the screen: flags are split into raw texts, the
// texts are converted by the type their schema declares, and typed values are printed for people
// or in a form fit for typing. Conversion results are compared as JSON, which tells the number 5
// from the string "5". The tables keep the result and the error in one column, so each row fixes
// one exact text.
std::string json(const Value& v) {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(v, &out);
  return out;
}

Value number(double d) {
  Value v;
  v.set_number_value(d);
  return v;
}

TEST(PolicyParamsTest, CoerceParamValueByType) {
  struct Case {
    std::string raw;
    pv1::ParameterType type;
    std::string want;  // the value as JSON, or the error
  };
  // Integers are strict decimal with an optional sign: spaces, underscores and hex are refused, as
  // is 9223372036854775808, one more than a signed 64-bit number holds. List items are trimmed,
  // and an empty item is an error, yet an entirely empty text is an empty list; a single space is
  // one item that trims to nothing. Plain strings keep their spaces.
  const std::vector<Case> cases = {
      {"+5", pv1::PARAMETER_TYPE_INTEGER, "5"},
      {"-12", pv1::PARAMETER_TYPE_INTEGER, "-12"},
      {"", pv1::PARAMETER_TYPE_INTEGER, R"(expected integer, got "")"},
      {" 5", pv1::PARAMETER_TYPE_INTEGER, R"(expected integer, got " 5")"},
      {"1_000", pv1::PARAMETER_TYPE_INTEGER, R"(expected integer, got "1_000")"},
      {"0x10", pv1::PARAMETER_TYPE_INTEGER, R"(expected integer, got "0x10")"},
      {"9223372036854775808", pv1::PARAMETER_TYPE_INTEGER, R"(expected integer, got "9223372036854775808")"},
      {"a, b ,c", pv1::PARAMETER_TYPE_STRING_LIST, R"(["a","b","c"])"},
      {"", pv1::PARAMETER_TYPE_STRING_LIST, "[]"},
      {"a,,b", pv1::PARAMETER_TYPE_STRING_LIST, "list item 1 is empty"},
      {" ", pv1::PARAMETER_TYPE_STRING_LIST, "list item 0 is empty"},
      {"T", pv1::PARAMETER_TYPE_BOOLEAN, "true"},
      {"False", pv1::PARAMETER_TYPE_BOOLEAN, "false"},
      {"yes", pv1::PARAMETER_TYPE_BOOLEAN, R"(expected boolean (true/false), got "yes")"},
      {" keep ", pv1::PARAMETER_TYPE_STRING, R"(" keep ")"},
      {"x", pv1::PARAMETER_TYPE_UNSPECIFIED, "unsupported parameter type PARAMETER_TYPE_UNSPECIFIED"},
      {"x", static_cast<pv1::ParameterType>(9), "unsupported parameter type 9"},
  };
  for (const Case& c : cases) {
    Result<Value> got = coerceParamValue(c.raw, c.type);
    EXPECT_EQ(got.ok() ? json(*got) : got.error().Message(), c.want) << c.raw;
  }
}

TEST(PolicyParamsTest, ParseFlagsAndCoerceBySchema) {
  // The split is at the first equals sign, so "x=a=b" gives the value "a=b". Values are still text
  // here; the types come later from the schema.
  auto parsed = parseParamFlags({"x=a=b", "days=7"});
  ASSERT_TRUE(parsed.ok() && parsed->has_value());
  EXPECT_EQ((**parsed).at("x"), "a=b");
  // No flags at all is a success holding an empty optional, which callers can tell from an error.
  EXPECT_FALSE(parseParamFlags({})->has_value());
  EXPECT_EQ(parseParamFlags({"=v"}).error().Message(), R"(invalid --param "=v": parameter name is empty)");
  EXPECT_EQ(parseParamFlags({"days"}).error().Message(), R"(invalid --param "days": expected key=value)");
  // A repeated name is refused even when both values agree.
  EXPECT_EQ(parseParamFlags({"d=1", "d=1"}).error().Message(), R"(--param "d" specified more than once)");

  Schemas schemas;
  auto* days = schemas.Add();
  days->set_name("days");
  days->set_type(pv1::PARAMETER_TYPE_INTEGER);
  auto bad = coerceParams(RawParams{{"days", "1_000"}}, schemas);
  EXPECT_EQ(bad.error().Message(), R"(parameter "days": expected integer, got "1_000")");
  // With no schemas every name is unknown, so a mistyped parameter is reported and not ignored.
  EXPECT_EQ(coerceParams(RawParams{{"weeks", "1"}}, Schemas()).error().Message(),
            R"(unknown parameter "weeks" for this policy)");
  auto good = coerceParams(RawParams{{"days", "14"}}, schemas);
  ASSERT_TRUE(good.ok() && good->has_value());
  // A protobuf Value stores numbers as doubles, so an integer parameter is read back this way.
  EXPECT_EQ((**good).at("days").number_value(), 14);
}

TEST(PolicyParamsTest, FormatParamValue) {
  Value list;
  list.mutable_list_value()->add_values()->set_string_value("x");
  *list.mutable_list_value()->add_values() = number(2);
  Value empty;
  // Calling the mutable accessor selects the list kind without adding items. That sets it apart
  // from a default Value, which has no kind and prints as an empty text.
  empty.mutable_list_value();
  Value null;
  null.set_null_value(google::protobuf::NULL_VALUE);
  Value structured;
  (*structured.mutable_struct_value()->mutable_fields())["k"].set_string_value("v");
  struct Case {
    Value v;
    std::string want;
  };
  // Numbers print without an exponent, using the fewest digits that read back as the same double
  // and zeros for the rest: 9223372036854775808 becomes 9223372036854776000. The largest double
  // has 17 digits and 292 zeros, the smallest 323 zeros after the point and then a 5. Negative
  // zero loses its sign.
  const std::vector<Case> cases = {
      {number(1e21), "1" + std::string(21, '0')},
      // Beyond the 64-bit range: the shortest digits, never the binary
      // expansion (99999999999999991611392) nor an exponent.
      {number(1e23), "1" + std::string(23, '0')},
      {number(-1e23), "-1" + std::string(23, '0')},
      {number(9223372036854775808.0), "9223372036854776000"},
      {number(1.2345678901234567e30), "1234567890123456700000000000000"},
      {number(1.7976931348623157e308), "17976931348623157" + std::string(292, '0')},
      {number(0.1), "0.1"},
      {number(123.456), "123.456"},
      {number(5e-324), "0." + std::string(323, '0') + "5"},
      {number(0.5), "0.5"},
      {number(-0.0), "0"},
      {number(7), "7"},
      {number(1e-7), "0.0000001"},
      {number(std::nan("")), "NaN"},
      {number(INFINITY), "+Inf"},
      {number(-INFINITY), "-Inf"},
      {list, "[x, 2]"},
      {empty, "[]"},
      {null, "null"},
      {Value(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(formatParamValue(c.v), c.want) << json(c.v);
  // A structure is printed with its strings quoted and on one line; the exact spacing is left
  // open.
  EXPECT_NE(formatParamValue(structured).find("\"v\""), std::string::npos);
  EXPECT_EQ(formatParamValue(structured).find('\n'), std::string::npos);
  // The input form drops the brackets and spaces, giving the comma-separated text that list
  // parameters are typed in.
  EXPECT_EQ(formatParamValueForInput(list), "x,2");

  // Inserted as b, a but printed as a, b: the output follows the key order.
  TypedParams map{{"b", number(1)}, {"a", list}};
  EXPECT_EQ(formatParamMap(map), "a=[x, 2], b=1");
  EXPECT_EQ(formatParamMap(TypedParams{}), "(none)");
  EXPECT_EQ(formatSchemaNames(Schemas()), "(none)");
}

}  // namespace
}  // namespace zolva::policy

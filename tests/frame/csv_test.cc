#include "frame/csv.h"

#include <sstream>

#include <gtest/gtest.h>

namespace zolva::csv {
namespace {

TEST(CSV, FieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"nginx", "nginx"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      // A control has no escape in CSV: it is cleaned away.
      {"cr\r", "cr"},
      {"bell\x07,\x1b[2J", "\"bell,\""},
      {" lead", "\" lead\""},
      // A tab is data and moves no more than a space: kept, quoted in front.
      {"a\tb", "a\tb"},
      {"\tlead", "\"\tlead\""},
      {"trail ", "trail "},
      {"\\.", "\"\\.\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Field(c.value), c.want) << c.value;
}

TEST(CSV, RowsEndWithALineFeed) {
  std::ostringstream out;
  Writer w(out);
  w.Write({"Organization", "Repo"});
  w.Write({"acme/dev", "web,api"});
  EXPECT_EQ(out.str(), "Organization,Repo\nacme/dev,\"web,api\"\n");
}

}  // namespace
}  // namespace zolva::csv

/*
 * Checks how a FlagSet turns argument words into typed variables, and the exact text of its
 * refusals, notices and usage lines. Flags write through pointers into variables the test owns, so
 * each table case gets a new set and new variables, and nothing is carried over from the case
 * before. Most tests share one set of flags from define(), and the rest declare a few of their
 * own. Many refusals keep the wording of Go's strconv and time packages, so the tests fix that
 * text to the letter.
 */
#include "cli/flag.h"

#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zolva::cli {
namespace {

// The flags keep the addresses of these members, so a Vars must last as long as the set that
// parses into it.
struct Vars {
  bool yes = false, all = false, verbose = false;
  std::string output, name;
  int count = 0;
  Duration wait{};
  std::vector<std::string> tags, labels;
};

// Binds one flag of each kind. Some have no short form, and verbose has a capital V, which leaves
// -v free to be an unknown letter. The defaults for name and tags are not empty, so a test can
// tell a default from a value that was never written.
void define(FlagSet& fs, Vars& v) {
  fs.BoolVar(&v.yes, "yes", "y", false, "assume yes");
  fs.BoolVar(&v.all, "all", "a", false, "all");
  fs.BoolVar(&v.verbose, "verbose", "V", false, "verbose");
  fs.StringVar(&v.output, "output", "o", "", "output format");
  fs.StringVar(&v.name, "name", "n", "default-name", "name");
  fs.IntVar(&v.count, "count", "c", 0, "count");
  fs.DurationVar(&v.wait, "wait", "", Duration(0), "wait");
  // A slice splits its value at commas, while the array below takes each value whole.
  fs.StringSliceVar(&v.tags, "tag", "t", {"x"}, "tags");
  fs.StringArrayVar(&v.labels, "label", "", {}, "labels");
}

// In a joined group the first flag that needs a value takes what is left, or the next word: -yao
// json sets two switches and gives json to -o. A value may begin with a dash, as in --count -3.
// The first --tag replaces the default "x" and later ones add to it, so "a,b" and then "c" give
// three tags. Quotes keep a comma inside one element. An empty value still counts as a change, but
// a default does not.
TEST(FlagSet, ParsesTheUsualForms) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const Vars&, const FlagSet&)> check;
  } cases[] = {
      {{"--yes=false"}, [](const Vars& v, const FlagSet& fs) { EXPECT_FALSE(v.yes); EXPECT_TRUE(fs.Changed("yes")); }},
      {{"-ya"}, [](const Vars& v, const FlagSet&) { EXPECT_TRUE(v.yes && v.all); }},
      {{"-yao", "json"}, [](const Vars& v, const FlagSet&) { EXPECT_TRUE(v.yes && v.all); EXPECT_EQ(v.output, "json"); }},
      {{"-ojson"}, [](const Vars& v, const FlagSet&) { EXPECT_EQ(v.output, "json"); }},
      {{"-o=json"}, [](const Vars& v, const FlagSet&) { EXPECT_EQ(v.output, "json"); }},
      {{"--output", "-"}, [](const Vars& v, const FlagSet&) { EXPECT_EQ(v.output, "-"); }},
      {{"--name="}, [](const Vars& v, const FlagSet& fs) { EXPECT_EQ(v.name, ""); EXPECT_TRUE(fs.Changed("name")); }},
      {{"--count", "-3"}, [](const Vars& v, const FlagSet&) { EXPECT_EQ(v.count, -3); }},
      {{"--wait", "1m30s"}, [](const Vars& v, const FlagSet&) { EXPECT_EQ(v.wait, std::chrono::seconds(90)); }},
      {{"-t", "a,b", "--tag", "c"}, [](const Vars& v, const FlagSet&) { EXPECT_EQ(v.tags, (std::vector<std::string>{"a", "b", "c"})); }},
      {{"--tag", "\"a,b\",c"}, [](const Vars& v, const FlagSet&) { EXPECT_EQ(v.tags, (std::vector<std::string>{"a,b", "c"})); }},
      {{"--label", "a,b", "--label", "c"}, [](const Vars& v, const FlagSet&) { EXPECT_EQ(v.labels, (std::vector<std::string>{"a,b", "c"})); }},
      {{}, [](const Vars& v, const FlagSet& fs) { EXPECT_EQ(v.tags, std::vector<std::string>{"x"}); EXPECT_EQ(v.name, "default-name"); EXPECT_FALSE(fs.Changed("name")); }},
  };
  for (auto& c : cases) {
    FlagSet fs;
    Vars v;
    define(fs, v);
    Status s = fs.Parse(c.args, nullptr);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    c.check(v, fs);
  }
}

TEST(FlagSet, PositionalsDashAndDoubleDash) {
  FlagSet fs;
  Vars v;
  define(fs, v);
  // A single dash is an ordinary argument, and after the double dash nothing is read as a flag, so
  // -o stays a word and output stays empty.
  ASSERT_TRUE(fs.Parse({"a", "-y", "-", "b", "--", "-o", "--x"}, nullptr).ok());
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"a", "-", "b", "-o", "--x"}));
  // Counts the arguments before the double dash: a, - and b. The double dash itself is in neither
  // part.
  EXPECT_EQ(fs.ArgsLenAtDash(), 3);
  EXPECT_TRUE(v.yes);
  EXPECT_EQ(v.output, "");
}

// In -yx the y is accepted first, so the refusal speaks of what remains, -x. A switch takes a
// value only after an equals sign, hence --yes=maybe. The message for a bad value names the short
// form too when the flag has one.
TEST(FlagSet, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-yx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--output"}, "flag needs an argument: --output"},
      {{"-o"}, "flag needs an argument: 'o' in -o"},
      {{"--yes=maybe"}, "invalid argument \"maybe\" for \"-y, --yes\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"--count", "ten"}, "invalid argument \"ten\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"ten\": invalid syntax"},
      {{"--wait", "5"}, "invalid argument \"5\" for \"--wait\" flag: time: missing unit in duration \"5\""},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (auto& c : cases) {
    FlagSet fs;
    Vars v;
    define(fs, v);
    Status s = fs.Parse(c.args, nullptr);
    ASSERT_FALSE(s.ok()) << c.args[0];
    EXPECT_EQ(s.error().Message(), c.want);
  }
}

// A number outside a flag's range is refused where it is parsed, naming the
// flag; the value stays as it was, the default included, and the range
// holds for every form of the number.
TEST(FlagSet, ANumberOutsideTheRangeIsRefusedByTheFlagsName) {
  FlagSet fs;
  int limit = 0, level = 0;
  // With no upper bound the refusal says "1 or more"; with both bounds it says "from 0 to 1". Both
  // ends are included.
  InRange(fs.IntVar(&limit, "limit", "", 50, "Limit."), 1, kNoMaximum);
  InRange(fs.IntVar(&level, "level", "", 0, "Level."), 0, 1);
  // The last form is -16 in hexadecimal. The message repeats the text as typed, not the number it
  // stands for.
  for (const char* bad : {"0", "-1", "-0x10"}) {
    Status s = fs.Parse({"--limit", bad}, nullptr);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.error().Message(), fmt::format("invalid argument \"{}\" for \"--limit\" flag: it must be 1 or more", bad));
    EXPECT_EQ(limit, 50);
  }
  EXPECT_EQ(fs.Parse({"--level", "2"}, nullptr).error().Message(),
            "invalid argument \"2\" for \"--level\" flag: it must be from 0 to 1");
  // Text that is no number gets the syntax refusal, because there is no value yet to hold against
  // the range.
  EXPECT_EQ(fs.Parse({"--limit", "ten"}, nullptr).error().Message(),
            "invalid argument \"ten\" for \"--limit\" flag: strconv.ParseInt: parsing \"ten\": invalid syntax");
  // The hexadecimal form is accepted within the range as well and is stored as 16.
  ASSERT_TRUE(fs.Parse({"--limit", "0x10", "--level", "1"}, nullptr).ok());
  EXPECT_EQ(limit, 16);
  EXPECT_EQ(level, 1);
  // Adding a range leaves the type name and the recorded default as they were, even after a value
  // has been parsed.
  EXPECT_EQ(fs.Lookup("limit")->value->Type(), "int");
  EXPECT_EQ(fs.Lookup("limit")->def_value, "50");
}

// A mistyped flag is answered as a mistyped command is: with the names it
// may have meant, never a hidden or deprecated one.
TEST(FlagSet, AMistypedFlagIsSuggested) {
  // Only the name is compared, so "=json" is left out of both the message and the match. A prefix
  // such as --lab is enough. With one dash the letters are read singly: -count is -c with the
  // value "ount", which is no number, and the suggestion is added to that refusal.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--verbos"}, "unknown flag: --verbos\n\nDid you mean this?\n\t--verbose\n"},
      {{"--outptu=json"}, "unknown flag: --outptu\n\nDid you mean this?\n\t--output\n"},
      {{"--lab"}, "unknown flag: --lab\n\nDid you mean this?\n\t--label\n"},
      {{"--secrt"}, "unknown flag: --secrt"},
      {{"-verbose"}, "unknown shorthand flag: 'v' in -verbose\n\nDid you mean this?\n\t--verbose\n"},
      // A long name after one dash: its first letter took the rest as a value.
      {{"-count"},
       "invalid argument \"ount\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"ount\": invalid "
       "syntax\n\nDid you mean this?\n\t--count\n"},
  };
  for (auto& c : cases) {
    FlagSet fs;
    Vars v;
    define(fs, v);
    std::string secret;
    // This flag is close to --secrt but hidden, so the refusal must come without a suggestion.
    fs.StringVar(&secret, "secret", "", "", "hidden");
    ASSERT_TRUE(fs.MarkHidden("secret").ok());
    Status s = fs.Parse(c.args, nullptr);
    ASSERT_FALSE(s.ok()) << c.args[0];
    EXPECT_EQ(s.error().Message(), c.want) << c.args[0];
  }
}

TEST(FlagSet, DeprecatedFlagsWarnAndHide) {
  FlagSet fs;
  Vars v;
  define(fs, v);
  // The text given here ends the notice, after the fixed words that name the flag.
  ASSERT_TRUE(fs.MarkDeprecated("name", "please use --parent.").ok());
  std::ostringstream notices;
  const printable::Writer to(notices);
  // The notice goes to the writer passed in, and the deprecated flag is still accepted.
  ASSERT_TRUE(fs.Parse({"--name", "x"}, &to).ok());
  EXPECT_EQ(notices.str(), "Flag --name has been deprecated, please use --parent.\n");
  EXPECT_EQ(fs.FlagUsages().find("--name"), std::string::npos);
}

TEST(FlagSet, UsagesAlignAndShowDefaults) {
  FlagSet fs;
  bool b;
  std::string s;
  std::vector<std::string> list;
  // The flags are declared out of order and listed by name. The word in backquotes becomes the
  // name of the value, and the quotes are dropped from the text. Switches show no type, and empty
  // defaults are left out. Two flags share one variable, which does not matter here because
  // nothing is parsed.
  fs.BoolVar(&b, "force-color", "", false, "Force color.");
  fs.StringVar(&s, "output", "o", "", "Output format.");
  fs.StringVar(&s, "api", "", "https://api.example", "The `url` of the API.");
  fs.StringSliceVar(&list, "tag", "", {}, "Tags.");
  EXPECT_EQ(fs.FlagUsages(),
            "      --api url         The url of the API. (default \"https://api.example\")\n"
            "      --force-color     Force color.\n"
            "  -o, --output string   Output format.\n"
            "      --tag strings     Tags.\n");
}

// Quotes around a whole pair keep its comma in the value; without them the comma starts the next
// pair. A repeated flag adds to the map, and a key given again takes the later value.
TEST(FlagSet, StringToStringTakesPairsOrRecordsAndALaterKeyWins) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> want;
    const char* error;  // a part of the refusal, or null
  } cases[] = {
      {{"--ids", "\"registry=a,b\""}, {{"registry", "a,b"}}, nullptr},
      {{"--ids", "registry=a,api=b"}, {{"registry", "a"}, {"api", "b"}}, nullptr},
      {{"--ids", "registry=a", "--ids", "registry=c"}, {{"registry", "c"}}, nullptr},
      {{"--ids", "registry=a,plain,api=b"}, {}, "plain must be formatted as key=value"},
  };
  for (const Case& c : cases) {
    FlagSet fs;
    // The default pair is in place before parsing, and none of the expected maps hold it, so the
    // first use of the flag must replace it and not add to it.
    std::map<std::string, std::string> ids{{"default", "x"}};
    fs.StringToStringVar(&ids, "ids", "", {{"default", "x"}}, "Ids.");
    Status parsed = fs.Parse(c.args, nullptr);
    if (c.error) {
      ASSERT_FALSE(parsed.ok()) << c.args[1];
      EXPECT_NE(parsed.error().Message().find(c.error), std::string::npos) << parsed.error().Message();
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    EXPECT_EQ(ids, c.want) << c.args[1];
  }
}

TEST(ParseBool, GoForms) {
  // Only all lower case, all upper case and a leading capital are accepted, besides the single
  // letters and digits. Words such as "yes" and mixed forms such as "tRUE" are errors, not false.
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(f)) << f;
  EXPECT_FALSE(ParseBool("yes").ok());
  EXPECT_FALSE(ParseBool("tRUE").ok());
}

}  // namespace
}  // namespace zolva::cli

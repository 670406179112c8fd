#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "cli/command.h"
#include "frame/exit_status.h"
#include "frame/impl.h"
#include "frame/output.h"
#include "frame/style.h"
#include "frame/zolverr.h"

namespace zolva {
namespace {

TEST(OutputOptions, UseFragments) {
  using output::OutputOptions;
  EXPECT_EQ(OutputOptions::Use({}), "");
  EXPECT_EQ(OutputOptions::Use({""}), "");
  EXPECT_EQ(OutputOptions::Use({"", "json"}), "[--output=json]");
  EXPECT_EQ(OutputOptions::Use({"tree", "table", "json", "id"}), "[--output=id|json|table|tree]");
}

TEST(OutputOptions, FlagHelpListsFormatsSorted) {
  cli::Command root("zolva");
  output::OutputOptions o;
  o.AddPersistentFlags(root);
  EXPECT_EQ(root.PersistentFlags().Lookup("output")->usage,
            "Output format. One of: [csv, env, go-template, id, json, markdown, none, table, terse, text, tree, wide, yaml]");
  EXPECT_EQ(root.PersistentFlags().Lookup("output")->shorthand, "o");
}

struct Streams {
  std::istringstream in;
  std::ostringstream out, err;
  Impl impl{in, out, err};
};

TEST(Impl, AcceptedFormats) {
  Streams s;
  s.impl.setFormats({"json", "yaml", "tree"});
  EXPECT_EQ(s.impl.ValidOutputFormats(), "[--output=json|tree]");
  EXPECT_TRUE(s.impl.AcceptsFormat(""));
  EXPECT_FALSE(s.impl.AcceptsFormat("yaml"));
}

TEST(Impl, AnUnsupportedFormatFallsBackToTheDefaultWithAWarning) {
  Streams s;
  s.impl.setFormats({"json"});
  s.impl.OutputFormat = "json";
  s.impl.normalizeOutputFormat();
  EXPECT_EQ(s.impl.OutputFormat, "json");
  EXPECT_EQ(s.err.str(), "");
  s.impl.OutputFormat = "csv";
  s.impl.normalizeOutputFormat();
  EXPECT_EQ(s.impl.OutputFormat, "");
  EXPECT_EQ(s.err.str(), "Warning: csv is not a supported output for this command, using default output format.\n\n");
}

TEST(Impl, PrintOperations) {
  Streams s;
  s.impl.Println(std::vector<std::string>{"a", "b"});
  s.impl.Printf("{}={}\n", "k", 1);
  ASSERT_TRUE(s.impl.PrintJSON(nlohmann::json{{"zeta", 1}, {"alpha", "<b>&"}}).ok());
  EXPECT_EQ(s.out.str(), "a b\nk=1\n{\"alpha\":\"\\u003cb\\u003e\\u0026\",\"zeta\":1}\n");
}

TEST(Impl, StyledMessagesKeepLineBreaksOutside) {
  auto saved = style::ColorOff();
  style::ColorOff() = [] { return false; };
  style::SetColorProfile(style::Profile::TrueColor);
  style::SetDarkBackground(true);
  Streams s;
  s.impl.Warnf("Warning: {} is not a supported output for this command, using default output format.\n\n", "csv");
  s.impl.Warnf("plain");
  const std::string on = "\x1b[38;2;255;170;0m", off = "\x1b[0m";
  EXPECT_EQ(s.err.str(), on + "Warning: csv is not a supported output for this command, using default output format." +
                             off + "\n\n" + on + "plain" + off);
  style::ColorOff() = saved;
  style::SetColorProfile(style::Profile::Ascii);
}

TEST(ExitStatus, Decisions) {
  struct Case {
    Error err;
    bool terminated;
    int want;
    std::string printed;
  } cases[] = {
      {Error(), false, 0, ""},
      {zolverr::Exit(0), false, 0, ""},
      {zolverr::Exit(-3), false, 1, ""},
      {zolverr::Exit(4), false, 4, ""},
      {Wrap(zolverr::Exit(5), "wrapped"), false, 5, ""},
      // A remote shell's 256 would exit 0 on POSIX: a failure read as success.
      {zolverr::Exit(256), false, 255, ""},
      {zolverr::Exit(255), false, 255, ""},
      {NewError("boom"), false, 1, "Error: boom\n"},
      {NewError("boom"), true, 143, ""},
  };
  for (auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(exitstatus::Decide(c.err, c.terminated, err, ""), c.want);
    EXPECT_EQ(err.str(), c.printed);
  }
}

TEST(ExitStatus, PeekOutputFlag) {
  using exitstatus::PeekOutputFlag;
  EXPECT_EQ(PeekOutputFlag({"-o", "json", "nosuch"}), "json");
  EXPECT_EQ(PeekOutputFlag({"--output=id", "x", "-ojson"}), "json");
  EXPECT_EQ(PeekOutputFlag({"-o=tree"}), "tree");
  EXPECT_EQ(PeekOutputFlag({"--", "-o", "json"}), "");
  EXPECT_EQ(PeekOutputFlag({"x"}), "");
}

}  // namespace
}  // namespace zolva

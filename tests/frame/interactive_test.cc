#include "frame/interactive.h"

#include <gtest/gtest.h>

#include <sstream>

#include "frame/urlopener.h"
#include "frame/zolverr.h"
#include "ui/program.h"

namespace zolva {
namespace {

class PromptTest : public ::testing::Test {
 protected:
  Result<bool> confirm(const std::string& input, const std::string& def, int attempts = 3) {
    in.str(input);
    in.clear();
    err.str("");
    return ctx.ConfirmationPrompt("Delete role viewer", def, attempts);
  }

  std::istringstream in;
  std::ostringstream out, err;
  Interactive ctx{Impl(in, out, err)};
};

TEST_F(PromptTest, AnswersByDefault) {
  struct Case {
    const char* input;
    const char* def;
    bool want;
    int asked;  // prompts shown
  } cases[] = {
      {"\n", "yes", true, 1},           {"negative\n", "yes", false, 1}, {"affirmative\nn\n", "yes", false, 2},
      {"\n", "no", false, 1},           {"YES \n", "no", true, 1},       {"affirmative\n", "no", true, 1},
      {"negative\ny\n", "no", true, 2}, {"\nyes\n", "maybe", true, 2},   {"maybe\nNo\n", " Y ", false, 2},
  };
  for (const Case& c : cases) {
    auto got = confirm(c.input, c.def);
    ASSERT_TRUE(got.ok()) << c.input << c.def;
    EXPECT_EQ(*got, c.want) << c.input << " / " << c.def;
    std::string shown = err.str();
    size_t asked = 0;
    for (size_t at = 0; (at = shown.find("Do you want to continue? [", at)) != std::string::npos; ++at) ++asked;
    EXPECT_EQ(asked, static_cast<size_t>(c.asked)) << c.input << " / " << c.def;
  }
}

TEST_F(PromptTest, TextsAndFailures) {
  auto got = confirm("\n", "yes");
  EXPECT_EQ(err.str(), "Delete role viewer\nDo you want to continue? [Y,n]: \n");
  ASSERT_TRUE(confirm("\n", "n").ok());
  EXPECT_NE(err.str().find("[y,N]: "), std::string::npos);
  auto unclear = confirm("maybe\nperhaps\nhmm\n", "yes");
  ASSERT_FALSE(unclear.ok());
  EXPECT_EQ(unclear.error().Message(), "did not answer within 3 attempts");
  // The input's end, with or without a last line feed, is no answer.
  for (const char* ended : {"y", "", "maybe\n"}) {
    auto closed = confirm(ended, "yes");
    ASSERT_FALSE(closed.ok()) << ended;
    EXPECT_EQ(closed.error().Message(), "did not answer within 3 attempts") << ended;
    EXPECT_EQ(err.str().back(), '\n');
  }
  auto none = confirm("\n", "maybe");
  EXPECT_FALSE(none.ok());
  EXPECT_NE(err.str().find("[y,n]: "), std::string::npos);
}

TEST_F(PromptTest, AssumeYesAsksNothing) {
  ctx.SetAssumeYes(true);
  EXPECT_TRUE(*confirm("", "no"));
  EXPECT_TRUE(*ctx.ConfirmYesOrCancel("Really?"));
  EXPECT_EQ(err.str(), "");
}

TEST_F(PromptTest, YesOrCancelAsksOnce) {
  in.str("\nyes\n");
  auto got = ctx.ConfirmYesOrCancel("Really?");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(*got);
  EXPECT_EQ(err.str(), "Really?\nDo you want to continue? [y,N]: \n");
  in.str(" Yes\n");
  in.clear();
  EXPECT_TRUE(*ctx.ConfirmYesOrCancel("Really?"));
}

TEST_F(PromptTest, StringPickers) {
  ui::SetTerminalTest([](int) { return true; });
  std::vector<std::string> tags{"zeta", "alpha", "mid"};
  in.str("j\r");
  auto chosen = ctx.SelectString(tags, true, {ui::listselector::WithKind("Tag")});
  ASSERT_TRUE(chosen.ok()) << chosen.error().Message();
  EXPECT_EQ(*chosen, "mid");
  EXPECT_EQ(tags, (std::vector<std::string>{"alpha", "mid", "zeta"}));  // sorted in place
  EXPECT_NE(err.str().find("✔ Selected Tag mid."), std::string::npos);

  in.str("q");
  in.clear();
  auto canceled = ctx.SelectStrings(tags, false);
  ASSERT_FALSE(canceled.ok());
  EXPECT_NE(canceled.error().As<zolverr::SelectionCanceledError>(), nullptr);

  std::vector<std::string> none;
  EXPECT_TRUE(Is(ctx.SelectString(none, false).error(), ui::listselector::ErrInputListIsEmpty()));
  ui::SetTerminalTest(nullptr);
}

TEST_F(PromptTest, PickersAreBuiltOnce) {
  struct Picker {
    int id;
  };
  std::shared_ptr<Picker> slot;
  int built = 0;
  auto build = [&] { return std::make_shared<Picker>(Picker{++built}); };
  Picker& first = ctx.Lazy(slot, build);
  Picker& second = ctx.Lazy(slot, build);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(built, 1);
}

TEST_F(PromptTest, OpenBrowserAnnouncesAndOpensOnlyWebURLs) {
  std::vector<std::string> opened;
  urlopener::Opener saved = urlopener::SystemBrowser();
  urlopener::SystemBrowser() = [&](const std::string& url) { opened.push_back(url); return OkStatus(); };
  unsetenv("ZOLVA_URL_OPENER");

  EXPECT_TRUE(ctx.OpenBrowser(Context::Background(), "HTTPS://console.test/device?code=1").ok());
  EXPECT_EQ(err.str(), "Opening HTTPS://console.test/device?code=1\n\n");
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "/relative/path", ""}) {
    err.str("");
    Status s = ctx.OpenBrowser(Context::Background(), bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.error().Message(), fmt::format("\"{}\" is not a valid http or https URL", bad));
    EXPECT_EQ(err.str(), "") << bad;
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"HTTPS://console.test/device?code=1"}));
  urlopener::SystemBrowser() = saved;
}

}  // namespace
}  // namespace zolva

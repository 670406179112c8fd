/*
 * Checks the terminal widgets (progress bar, pager, agreement checklist, spinner) and the program
 * loop that drives them. Many tests hand messages straight to a model's Update and compare its
 * View as text; others run a whole program on string streams, after SetTerminalTest has replaced
 * the check for a terminal. That replacement and the colour profile are shared state, so a test
 * that sets one puts it back after use.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "ui/legalterms.h"
#include "ui/pager.h"
#include "ui/progress.h"
#include "ui/spinner.h"
#include "ui/style.h"
#include "ui/text.h"

namespace zolva::ui {
namespace {

// Only a one-byte name fills runes too, so "x" can count as typed text while "enter" is a named
// key and nothing more.
Key key(std::string name) {
  Key k;
  k.name = name;
  if (name.size() == 1) k.runes = name;
  return k;
}

// Takes a string because a cell such as █ is several bytes in UTF-8, which std::string(n, c) could
// not repeat.
std::string repeat(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ProgressTest, PlainBars) {
  progress::Model m = progress::New({progress::WithColor(false)});
  // Count " 3/20" is six columns wide in "  3/20"; 34 cells, 5 filled.
  EXPECT_EQ(m.Render(3, 20).str(), repeat("█", 5) + repeat("░", 29) + "  3/20");
  EXPECT_EQ(m.Render(0, 10).str(), repeat("░", 34) + "  0/10");
  EXPECT_EQ(m.Render(10, 10).str(), repeat("█", 34) + " 10/10");
  // A value above its total fills the bar and no more, while the count still shows the real
  // number.
  EXPECT_EQ(m.Render(15, 10).str(), repeat("█", 34) + " 15/10");
  // The count " 0/0" takes four of the 40 columns and leaves 36 cells. A total of zero gives no
  // fraction to work with: 0 draws an empty bar and 5 a full one.
  EXPECT_EQ(m.Render(0, 0).str(), repeat("░", 36) + " 0/0");
  EXPECT_EQ(m.Render(5, 0).str(), repeat("█", 36) + " 5/0");
  // The count alone needs eight columns, more than the width of 4, so no cell is drawn and the
  // count is not cut.
  m.Width = 4;
  EXPECT_EQ(m.Render(1, 100).str(), "   1/100");
}

TEST(ProgressTest, GradientBlendsFromAToB) {
  progress::Model m = progress::New({progress::WithDefaultGradient(), progress::WithColor(true)});
  SetColorProfile(Profile::TrueColor);
  std::string bar = m.Render(10, 10).str();
  // The profile goes back before the checks, so that a failing one cannot leave colour on for
  // later tests.
  SetColorProfile(Profile::Ascii);
  // Width counts columns on the screen: the colour sequences add bytes to the bar but no width.
  EXPECT_EQ(Width(bar), 40);
  EXPECT_NE(bar.find("\x1b[38;2;68;69;231m█"), std::string::npos);  // #4445E7 first
  progress::RGB mid = progress::BlendLuv(progress::ParseColor("#000000"), progress::ParseColor("#ffffff"), 0.5);
  EXPECT_GT(mid.r, 0.3);
  EXPECT_LT(mid.r, 0.7);
  // The short form doubles each digit, and text that is no colour reads as black.
  EXPECT_EQ(progress::HexColor(progress::ParseColor("#abc")), "#aabbcc");
  EXPECT_EQ(progress::HexColor(progress::ParseColor("nope")), "#000000");
}

TEST(PagerTest, InitialisesWrapsScrollsAndQuits) {
  std::string content;
  for (int i = 0; i < 30; ++i) content += "line " + std::to_string(i) + "\n";
  content += std::string(25, 'x');
  pager::PagerModel m("Logs", content);
  // There is no layout until the first size message arrives.
  EXPECT_EQ(m.View(), "\n  Initializing...");
  m.Update(ResizeMsg{20, 16});
  EXPECT_EQ(m.viewport().height, 10);
  std::vector<std::string> lines = SplitLines(m.View());
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "╭──────╮            ");
  EXPECT_EQ(lines[1], "│ Logs ├────────────");
  EXPECT_EQ(lines[3], "line 0");
  EXPECT_EQ(lines[14], "────────────┤   0% │");
  m.Update(KeyMsg{key("end")});
  EXPECT_NE(m.View().find("100%"), std::string::npos);
  // The 25 x's wrap at 20 columns into a row of 20 and a row of 5.
  EXPECT_NE(m.View().find("xxxxxxxxxxxxxxxxxxxx\nxxxxx"), std::string::npos);
  EXPECT_FALSE(m.Update(KeyMsg{key("z")}).quit);
  m.Update(ResizeMsg{10, 16});
  // The height follows the rows alone, so a narrower window keeps ten lines of text.
  EXPECT_EQ(m.viewport().height, 10);
  EXPECT_TRUE(m.Update(KeyMsg{key("q")}).quit);
}

TEST(PagerTest, RunsInTheAlternateScreen) {
  SetTerminalTest([](int) { return true; });
  std::istringstream in("jq");
  std::ostringstream out;
  ProgramOptions o;
  o.in = &in;
  o.out = &out;
  o.size = ResizeMsg{40, 10};
  EXPECT_TRUE(pager::Show("Logs", "a\nb\nc", o).ok());
  SetTerminalTest(nullptr);
  // These sequences enter and leave the alternate screen; the second must come out when q ends the
  // run, or the user's own screen would not return.
  EXPECT_NE(out.str().find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(out.str().find("\x1b[?1049l"), std::string::npos);
}

TEST(ChecklistTest, TicksWarnsAndAccepts) {
  legalterms::ChecklistModel m = legalterms::New({{"Terms", "https://t"}, {"Privacy", "https://p"}});
  m.Update(KeyMsg{key("up")});
  // The cursor stops at the first row instead of wrapping round to the last.
  EXPECT_EQ(m.Cursor(), 0);
  m.Update(KeyMsg{key(" ")});
  // Only Terms is ticked here, so enter warns and keeps the checklist open.
  EXPECT_FALSE(m.Update(KeyMsg{key("enter")}).quit);
  EXPECT_TRUE(m.ShowWarning());
  EXPECT_NE(m.View().find("Please accept all agreements before continuing."), std::string::npos);
  // This key ticks nothing: it clears the warning and leaves Terms ticked, as the final view
  // shows.
  m.Update(KeyMsg{key("x")});
  EXPECT_FALSE(m.ShowWarning());
  m.Update(KeyMsg{key("down")});
  m.Update(KeyMsg{key("down")});
  // The second "down" has no row to go to, so the cursor stays on Privacy.
  EXPECT_EQ(m.Cursor(), 1);
  m.Update(KeyMsg{key(" ")});
  EXPECT_TRUE(m.Update(KeyMsg{key("enter")}).quit);
  EXPECT_TRUE(m.Accepted());
  EXPECT_EQ(m.View(),
            "   Zolvane Legal Agreements\n\n"
            "   To continue, please review and accept the following:\n\n"
            "     [x] I agree to the Terms\n"
            "         https://t\n\n"
            "   ▶ [x] I agree to the Privacy\n"
            "         https://p\n\n"
            "\n   ↑/↓ navigate  •  space toggle  •  enter confirm  •  q cancel\n\n");
}

TEST(ChecklistTest, PromptResults) {
  SetTerminalTest([](int) { return true; });
  auto run = [](std::string keys) {
    std::istringstream in(keys);
    std::ostringstream out;
    ProgramOptions o;
    o.in = &in;
    o.out = &out;
    return legalterms::PromptOn({{"Terms", "https://t"}}, o);
  };
  EXPECT_TRUE(run(" \r").ok());
  EXPECT_EQ(run(" q").error().Message(), "legal agreements must be accepted to proceed");
  // The input ends after the tick with neither enter nor q, which is a failure of the prompt and
  // not a refusal by the user.
  Status failed = run(" ");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message().rfind("legal agreement prompt: ", 0), 0u);
  SetTerminalTest([](int) { return false; });
  EXPECT_EQ(run(" \r").error().Message(),
            "legal agreement prompt: not running in an interactive terminal, please provide more input");
  SetTerminalTest(nullptr);
  // With no rows, space has nothing to tick and enter must not pass as acceptance.
  legalterms::ChecklistModel empty = legalterms::New({});
  empty.Update(KeyMsg{key(" ")});
  EXPECT_FALSE(empty.Update(KeyMsg{key("enter")}).quit);
}

TEST(SpinnerTest, ViewsAndMessages) {
  spinner::SpinnerModel m("Working", false);
  EXPECT_EQ(m.View(), "\n   ⣾  Working\n\n");
  m.Update(TickMsg{1});
  EXPECT_EQ(m.View(), "\n   ⣽  Working\n\n");
  m.Update(ValueMsg{spinner::MessageMsg{"Still working", false}});
  EXPECT_NE(m.View().find("Still working"), std::string::npos);
  // A frame number without a glyph draws "(error)" in its place.
  m.frame = 9;
  EXPECT_EQ(m.View(), "\n   (error) Still working\n\n");
  // The true flag makes this message the last one: the run ends and the text stays without a
  // glyph.
  EXPECT_TRUE(m.Update(ValueMsg{spinner::MessageMsg{"Done", true}}).quit);
  EXPECT_EQ(m.View(), "\n   Done\n\n");
  spinner::SpinnerModel q("x", false);
  EXPECT_TRUE(q.Update(KeyMsg{key("ctrl+c")}).quit);
  EXPECT_EQ(q.View(), "\n   x\n\n");
}

TEST(SpinnerTest, LifecycleAndMissingSpinner) {
  EXPECT_EQ(spinner::Start(nullptr).error().Message(), "cannot start uninitialized Spinner, use New() to create");
  // Stopping a spinner that was never made must do nothing.
  spinner::Stop(nullptr, "x");
  SetTerminalTest([](int) { return false; });
  std::ostringstream sink;
  EXPECT_EQ(spinner::Spinner::New(sink, "m").error().Message(),
            "not running in an interactive terminal, please provide more input");
  SetTerminalTest([](int) { return true; });
  std::ostringstream out;
  auto s = spinner::Spinner::New(out, "Loading");
  ASSERT_TRUE(s.ok());
  (*s)->Stop("never started");  // returns at once
  ASSERT_TRUE((*s)->Start().ok());
  (*s)->SetMessage("Loading more");
  (*s)->Stop("");
  SetTerminalTest(nullptr);
  // The stream is read only after Stop, when no more frames may be written to it.
  std::string drawn = out.str();
  EXPECT_NE(drawn.find("Loading"), std::string::npos);
  // The last frame erased the spinner: nothing follows the final clear.
  EXPECT_EQ(drawn.substr(drawn.rfind("\x1b[J")), "\x1b[J\x1b[?25h");
}

// Counts ticks and quits on a value sent from another task.
class TickingModel : public Model {
 public:
  Cmd Init() override { return Cmd::Tick(std::chrono::milliseconds(5), 7); }
  Cmd Update(const Msg& msg) override {
    // Each tick asks for the next, which keeps the count rising until the run ends; the id tells
    // this timer's ticks from others.
    if (auto* t = std::get_if<TickMsg>(&msg); t && t->id == 7) {
      ++ticks;
      return Cmd::Tick(std::chrono::milliseconds(5), 7);
    }
    if (std::holds_alternative<ValueMsg>(msg)) return Cmd::Quit();
    return Cmd::None();
  }
  std::string View() const override { return "ticks"; }
  int ticks = 0;
};

TEST(ProgramTest, TimersSendAndTheContextEndTheRun) {
  TickingModel model;
  std::ostringstream out;
  ProgramOptions o;
  o.out = &out;
  Program p(model, o);
  // At one tick per 5 ms, 60 ms has room for about twelve; the test asks for more than three, so a
  // slow machine still passes.
  std::thread sender([&p] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    p.Send(ValueMsg{1});
  });
  EXPECT_TRUE(p.Run().ok());
  sender.join();
  EXPECT_GT(model.ticks, 3);
  EXPECT_FALSE(p.Send(ValueMsg{2}));  // the run is over

  TickingModel again;
  auto [ctx, cancel] = WithCancel(Context::Background());
  ProgramOptions c;
  c.out = &out;
  c.ctx = ctx;
  Program q(again, c);
  // The init capture is needed because a structured binding cannot be captured by its plain name
  // before C++20.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel();
  });
  // Nothing sends a value to this model, so the cancelled context has to end the run, and it does
  // so with an error where Quit gave success.
  Status s = q.Run();
  canceller.join();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(Is(s.error(), Canceled()));
}

}  // namespace
}  // namespace zolva::ui

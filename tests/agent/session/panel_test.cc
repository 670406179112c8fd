// The agent panel as a model: events in, lines and views out, keys.
#include <gtest/gtest.h>

#include "agent/panel/panel.h"
#include "ui/text.h"

namespace zolva::agent::panel {
namespace {

using shared::EventType;
using shared::ProgressEvent;

ui::Msg event(ProgressEvent ev) { return ui::ValueMsg{std::move(ev)}; }
// A name of one character also fills runes, as a typed letter does; longer names such as "enter"
// and "ctrl+c" leave runes empty.
ui::Msg key(const std::string& name) {
  ui::Key k;
  k.name = name;
  if (name.size() == 1) k.runes = name;
  return ui::KeyMsg{k};
}
ProgressEvent progress(std::string phase, std::string message, int cur = 0, int total = 0) {
  ProgressEvent ev;
  ev.Type = EventType::Progress;
  ev.Phase = std::move(phase);
  ev.Message = std::move(message);
  ev.CurrentStep = cur;
  ev.TotalSteps = total;
  return ev;
}

TEST(Panel, AgentTextsAreSanitisedAndCutOnCharacters) {
  Model m(nullptr);
  // The texts carry a clear-screen sequence, a window-title sequence ended by BEL, and a carriage
  // return, which could each disturb a terminal.
  m.Update(event(progress("ph\x1b[2Jase", "go\x1b]0;title\x07 now\r")));
  ASSERT_EQ(m.Messages().size(), 1u);
  EXPECT_EQ(m.Messages()[0].find('\x1b'), std::string::npos) << m.Messages()[0];
  EXPECT_EQ(m.Messages()[0].find('\r'), std::string::npos);

  std::string boxes;
  for (int i = 0; i < 30; ++i) boxes += "┌";  // three bytes each
  // Thirty boxes make 90 bytes. The limit of 70 leaves 67 beside the dots, which falls inside the
  // 23rd character, so the cut moves back to 66 bytes, or 22 whole characters.
  EXPECT_EQ(truncate(boxes, 70), boxes.substr(0, 66) + "...");
  EXPECT_EQ(truncate(std::string(70, 'a'), 70), std::string(70, 'a'));
  EXPECT_EQ(truncate(std::string(80, 'a'), 70), std::string(67, 'a') + "...");
  // Here the dots come on top of the limit: 512 bytes are kept and the result is 515 long.
  EXPECT_EQ(truncateResult(std::string(600, 'r')), std::string(512, 'r') + "...");
  // Ten bytes are no multiple of three, so cutting at a plain byte count would split a character.
  // CleanText returning the piece unchanged shows that none was.
  for (const auto& piece : wrapLine("   " + boxes, 10)) {
    EXPECT_LE(piece.size(), 10u);
    EXPECT_EQ(ui::CleanText(piece), piece) << "no character split";
  }
}

// A leading number from 1 to the count of suggestions picks one, even with words after it. "0" and
// "4" are out of range for three suggestions and are sent as typed.
TEST(Panel, AnswersPickSuggestionsByNumber) {
  struct Case {
    std::string typed, sent;
  } cases[] = {{"2", "second"}, {"4", "4"}, {"0", "0"}, {"2 please", "second"}, {"free text", "free text"}};
  for (const auto& c : cases) {
    auto answers = std::make_shared<AnswerChannel>();
    Model m(answers);
    ProgressEvent ask;
    ask.Type = EventType::UserInput;
    ask.Question = "which?";
    ask.Suggestions = {"first", "second", "third"};
    m.Update(event(ask));
    m.Update(event(progress("held", "after the answer")));
    EXPECT_TRUE(m.Messages().empty()) << "events wait while a question is open";
    // If the blank line were sent, Receive below would return an empty answer first.
    m.Update(key("enter"));  // blank: nothing
    m.Update(ui::KeyMsg{ui::Key{c.typed, c.typed}});
    m.Update(key("enter"));
    EXPECT_EQ(answers->Receive(), c.sent) << c.typed;
    // The held event appears only after the answer, so the order is the user's line first and then
    // the progress.
    ASSERT_EQ(m.Messages().size(), 2u);
    EXPECT_EQ(m.Messages()[0], "  You: " + c.sent);
    EXPECT_EQ(m.Messages()[1], "[held] after the answer");
  }
}

TEST(Panel, ViewsKeysAndEndings) {
  Model m(nullptr);
  m.Update(ui::ResizeMsg{80, 12});
  // With 40 rows the viewport gets 30, ten fewer. With 12 rows it gets 5 and not 2, so a small
  // terminal meets a lower bound.
  EXPECT_EQ(m.ViewportHeight(), 5);
  m.Update(ui::ResizeMsg{80, 40});
  EXPECT_EQ(m.ViewportHeight(), 30);
  m.Update(event(progress("analyze", "reading", 3, 10)));
  // The search starts at 1 so that a newline opening the view does not end the header.
  auto headerLine = [&] { return m.View().substr(0, m.View().find('\n', 1)); };
  EXPECT_NE(headerLine().find("[analyze]"), std::string::npos);
  EXPECT_EQ(headerLine().find("3/10"), std::string::npos) << "the step count heads the detailed view only";
  m.Update(key("j"));  // the summary view does not scroll
  m.Update(key("tab"));
  EXPECT_NE(headerLine().find("3/10"), std::string::npos);
  // Sixty lines overfill the 30-row viewport, so "k" has room to scroll up.
  for (int i = 0; i < 60; ++i) m.Update(event(progress("p", "line " + std::to_string(i))));
  m.Update(key("k"));
  EXPECT_TRUE(m.UserScrolled());
  EXPECT_NE(m.View().find("G to jump to bottom"), std::string::npos);
  m.Update(key("G"));
  EXPECT_FALSE(m.UserScrolled());

  ProgressEvent complete;
  complete.Type = EventType::Complete;
  complete.Success = true;
  ProgressEvent failed;
  failed.Type = EventType::Error;
  failed.Error = NewError("boom\x1b[31m");
  struct Case {
    std::optional<ProgressEvent> last;  // none: the channel closed
    std::string closing;
  } cases[] = {
      {std::nullopt, "Migration completed with issues.\n"},
      {complete, "Migration completed successfully.\n"},
      {failed, "Migration failed: boom\n"},
  };
  // Each ending gets a fresh model, since the first one makes it quit. The closed channel counts
  // as "completed with issues", and the colour sequence in the error text is stripped.
  for (const auto& c : cases) {
    Model end(nullptr);
    ui::Cmd cmd = c.last ? end.Update(event(*c.last)) : end.Update(ui::ValueMsg{ChannelClosed{}});
    EXPECT_TRUE(cmd.quit);
    // The live view indents the closing line and adds a newline after it; the final view does
    // neither.
    EXPECT_EQ(end.View(), "\n   " + c.closing + "\n");
    EXPECT_EQ(end.FinalView(), "\n" + c.closing);
  }
  Model cancelled(nullptr);
  EXPECT_TRUE(cancelled.Update(key("ctrl+c")).quit);
  EXPECT_TRUE(cancelled.Cancelled());
  EXPECT_EQ(cancelled.FinalView(), "\nMigration cancelled.\n");
}

}  // namespace
}  // namespace zolva::agent::panel

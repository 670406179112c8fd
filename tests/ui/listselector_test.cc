/*
 * Tests the list selector at two levels. Single, Multiple, Strings and String run as whole
 * programs, with keys read as bytes from a string stream and the screen written to another; the
 * other tests press named keys on a SelectorModel and read its state or its View. The fixture
 * makes every descriptor pass as a terminal before each test and undoes that afterwards, so a test
 * may install its own check without restoring it.
 */
#include "ui/listselector.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace zolva::ui::listselector {
namespace {

bool alwaysTerminal(int) { return true; }
bool neverTerminal(int) { return false; }

// The three texts of an item are equal and Index follows the list order, so a test can compare
// whichever is handy.
std::vector<Item> items(std::vector<std::string> names) {
  std::vector<Item> out;
  for (size_t i = 0; i < names.size(); ++i) {
    Item it;
    it.Display = it.Identity = it.Value = names[i];
    it.Index = static_cast<long>(i);
    out.push_back(it);
  }
  return out;
}

Key key(std::string name) {
  Key k;
  k.name = name;
  if (name.size() == 1) k.runes = name;
  return k;
}

// Drives a model directly with named keys; true when a key ended the run.
bool press(SelectorModel& m, std::initializer_list<const char*> keys) {
  // Keys after the one that ends the run are not sent.
  for (const char* k : keys) {
    if (m.Update(KeyMsg{key(k)}).quit) return true;
  }
  return false;
}

class SelectorTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTerminalTest(alwaysTerminal); }
  void TearDown() override { SetTerminalTest(nullptr); }

  Config config;
};

TEST_F(SelectorTest, SingleChoiceThroughTheProgram) {
  std::vector<Item> list = items({"alpha", "beta", "gamma"});
  // Two moves down lead from alpha to gamma, and the carriage return is enter.
  std::istringstream in("jj\r");
  std::ostringstream out;
  auto chosen = Single(list, in, out, {WithKind("Role")});
  ASSERT_TRUE(chosen.ok()) << chosen.error().Message();
  EXPECT_EQ(chosen->Display, "gamma");
  EXPECT_NE(out.str().find("✔ Selected Role gamma."), std::string::npos);
  EXPECT_NE(out.str().find("Choose one of the following:"), std::string::npos);
}

TEST_F(SelectorTest, StringsFilterMovesAndMarks) {
  // The slash opens the filter and "be" keeps beta and berry; the first enter closes the filter,
  // the space marks beta, and the second enter accepts.
  std::istringstream in("/be\r \r");
  std::ostringstream out;
  auto marked = Strings({"alpha", "beta", "gamma", "berry"}, in, out, {WithKind("Tag")});
  ASSERT_TRUE(marked.ok()) << marked.error().Message();
  EXPECT_EQ(*marked, std::vector<std::string>{"beta"});
  EXPECT_NE(out.str().find("(space: toggle, a: select all"), std::string::npos);
}

TEST_F(SelectorTest, EndsAndTheirErrors) {
  struct Case {
    std::string input;
    bool multi;
    const Error& want;
  } cases[] = {
      {"q", false, ErrCanceled()},
      // Ctrl-C is the interrupt, browsing or filtering.
      {"\x03", true, Interrupted()},
      {"/b\x03", false, Interrupted()},
      {"\x1b", false, ErrNoSelection()},
      {" jp", true, ErrGoBack()},
  };
  // In the last case an item is already marked when p is pressed: going back still gives an error
  // and not the marks.
  for (const Case& c : cases) {
    std::vector<Item> list = items({"a", "b", "c"});
    std::istringstream in(c.input);
    std::ostringstream out;
    // The two calls return different types, so only their errors are kept, each as a Status.
    Status got = c.multi ? Status(Multiple(list, in, out).error()) : Status(Single(list, in, out).error());
    ASSERT_FALSE(got.ok()) << c.input;
    EXPECT_TRUE(Is(got.error(), c.want)) << c.input << ": " << got.error().Message();
  }
}

TEST_F(SelectorTest, EscInMultipleReturnsTheMarksSoFar) {
  std::vector<Item> list = items({"a", "b", "c"});
  // Marks a, moves down, marks b, then presses esc. In Multiple that hands back both marks, where
  // esc in Single is ErrNoSelection.
  std::istringstream in(" j \x1b");
  std::ostringstream out;
  auto marked = Multiple(list, in, out);
  ASSERT_TRUE(marked.ok());
  EXPECT_EQ(marked->size(), 2u);
}

TEST_F(SelectorTest, InputEndingWithoutAChoiceIsAnError) {
  std::vector<Item> list = items({"a", "b"});
  std::istringstream in("j");
  std::ostringstream out;
  auto chosen = Single(list, in, out);
  ASSERT_FALSE(chosen.ok());
  // Input that runs out must not look like the user cancelling.
  EXPECT_FALSE(Is(chosen.error(), ErrCanceled()));
}

TEST_F(SelectorTest, EmptyListAndNoTerminal) {
  std::vector<Item> none;
  std::istringstream in;
  std::ostringstream out;
  SetTerminalTest(neverTerminal);
  // The empty list is reported even without a terminal, so that check comes before the one for a
  // terminal.
  EXPECT_TRUE(Is(Single(none, in, out).error(), ErrInputListIsEmpty()));
  std::vector<Item> list = items({"a"});
  auto r = Single(list, in, out);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrNotInteractive()));
  EXPECT_EQ(r.error().Message(), "not running in an interactive terminal, please provide more input");
  // A refused call must leave nothing on the output.
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(Is(String({}, in, out).error(), ErrInputListIsEmpty()));
}

TEST_F(SelectorTest, ARedirectedErrorStreamIsNoScreen) {
  // Only descriptor 1 passes as a terminal, which must not make up for std::cerr, the stream drawn
  // on, being redirected.
  SetTerminalTest([](int fd) { return fd == 1; });
  std::vector<Item> list = items({"a", "b"});
  std::istringstream in("\r");
  auto r = Single(list, in, std::cerr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrNotInteractive()));
}

TEST_F(SelectorTest, HeightAndPaging) {
  // Three items need six rows more than their own number; thirty would need 36 and are held to 20.
  EXPECT_EQ(ListHeight(3), 9);
  EXPECT_EQ(ListHeight(30), 20);
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("item" + std::to_string(i));
  std::vector<Item> list = items(names);
  SelectorModel m(list, false, config);
  // Six of the 20 rows are not items, so a page holds 14 and thirty items fill pages of 14, 14 and
  // 2.
  EXPECT_EQ(m.list().PerPage(), 14);
  EXPECT_EQ(m.list().Pages(), 3);
  // Turning the page puts the cursor on the new page's first item, number 14 counted from zero.
  press(m, {"l"});
  EXPECT_EQ(m.list().Current(), 14);
  press(m, {"G"});
  EXPECT_EQ(m.list().Current(), 29);
  EXPECT_EQ(m.list().Page(), 2);
  press(m, {"pgup", "home"});
  EXPECT_EQ(m.list().Current(), 0);
  std::string view = m.View();
  EXPECT_NE(view.find("  > item0"), std::string::npos);
  EXPECT_NE(view.find("    item1"), std::string::npos);
  EXPECT_EQ(view.find("item14"), std::string::npos);  // next page
}

TEST_F(SelectorTest, UnselectableEntriesAndEmptyFilter) {
  std::vector<Item> list = items({"org", "team"});
  list[0].Selectable = false;
  SelectorModel m(list, false, config);
  // Enter on an entry that cannot be chosen keeps the list open, and the cursor is drawn as X
  // instead of the usual mark.
  EXPECT_FALSE(press(m, {"enter"}));
  EXPECT_NE(m.View().find("  X org"), std::string::npos);
  // No name contains "zz". The first enter only closes the filter; the next finds no current item,
  // shown as -1, and must choose nothing.
  press(m, {"/", "z", "z", "enter"});
  EXPECT_EQ(m.list().Current(), -1);
  EXPECT_FALSE(press(m, {"enter"}));
  EXPECT_TRUE(m.Selected().empty());
}

TEST_F(SelectorTest, MultipleMarkAllNoneAndSummary) {
  std::vector<Item> list = items({"a", "b", "c", "heading"});
  list[3].Selectable = false;
  SelectorModel m(list, true, config);
  press(m, {" ", "j", " ", "a"});
  // Selecting all keeps the two marks already made and passes over the heading, so three of the
  // four entries are marked.
  EXPECT_EQ(m.Selected().size(), 3u);
  EXPECT_TRUE(press(m, {"enter"}));
  EXPECT_NE(m.View().find("✔ Selected items a, b, c."), std::string::npos);

  std::vector<Item> again = items({"a", "b"});
  SelectorModel n(again, true, config);
  press(n, {" ", " "});  // marked and unmarked
  // Accepting with no marks is allowed in a multiple choice; it ends the run and draws no summary.
  EXPECT_TRUE(press(n, {"enter"}));
  EXPECT_TRUE(n.Selected().empty());
  EXPECT_EQ(n.View(), "");

  std::vector<Item> third = items({"a", "b"});
  SelectorModel o(third, true, config);
  press(o, {"a", "n"});
  EXPECT_TRUE(o.Selected().empty());
  // Clearing must also leave the flag unset in the caller's own items.
  EXPECT_FALSE(third[0].selected);
}

TEST_F(SelectorTest, QIsTypedIntoTheFilter) {
  std::vector<Item> list = items({"quay", "docker"});
  SelectorModel m(list, false, config);
  EXPECT_FALSE(press(m, {"/", "q"}));
  EXPECT_EQ(m.list().FilterText(), "q");
  EXPECT_FALSE(m.Quit());
  // Esc leaves the filter without ending the run, and after it q is the quit key again.
  press(m, {"esc"});
  EXPECT_TRUE(press(m, {"q"}));
  EXPECT_TRUE(m.Quit());
}

TEST_F(SelectorTest, ServerTextIsCleanedWhenDrawn) {
  std::vector<Item> list = items({"evil\x1b[2J\nname"});
  SelectorModel m(list, false, config);
  EXPECT_EQ(m.View().find('\x1b'), std::string::npos);
  // The whole sequence goes, "[2J" included, and the line break too, so the two halves join up.
  EXPECT_NE(m.View().find("evilname"), std::string::npos);
}

}  // namespace
}  // namespace zolva::ui::listselector

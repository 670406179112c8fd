// Markdown rendered for the terminal: wrapping, the plain and help styles,
// cleaned literals and the fallback of a text that is no Markdown.
#include "ui/markdown/markdown.h"

#include <gtest/gtest.h>

#include "ui/text.h"

namespace zolva::markdown {
namespace {

// The rendering's text.
Result<std::string> render(std::string_view text, const Options& options) {
  Result<style::Trusted> out = Render(text, options);
  if (!out.ok()) return out.error();
  return out->str();
}

int widest(const std::string& text) {
  int w = 0;
  for (const std::string& line : ui::SplitLines(text)) w = std::max(w, ui::Width(line));
  return w;
}

constexpr char kDoc[] =
    "Policies are a registry governance feature that control which images your\n"
    "organization can pull, evaluated at **pull time** with `zolva policy list`.\n"
    "\n"
    "## Concepts\n"
    "\n"
    "- **Policy**: a reusable rule with a name, a description and the resource\n"
    "  types it applies to.\n"
    "  - `ENFORCE` blocks the pull.\n"
    "- See [the docs](https://docs.example.test/policies).\n"
    "\n"
    "Enable one with:\n"
    "\n"
    "    zolva policy enable --mode ENFORCE\n";

TEST(Markdown, WrapsAtTheWidthInBothStyles) {
  for (int width : {40, 80}) {
    for (bool styled : {false, true}) {
      auto out = render(kDoc, {width, styled});
      ASSERT_TRUE(out.ok()) << out.error().Message();
      SCOPED_TRACE(*out);
      EXPECT_LE(widest(*out), width);
      EXPECT_EQ(out->find('\x1b') != std::string::npos, styled);
      // Paragraph lines are refilled: the source's break does not survive
      // at 80 columns, and a word is never split.
      EXPECT_NE(out->find("organization"), std::string::npos);
      EXPECT_EQ(out->find("**"), std::string::npos);
    }
  }
  auto plain = render(kDoc, {80, false});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain,
            "Policies are a registry governance feature that control which images your\n"
            "organization can pull, evaluated at pull time with zolva policy list.\n"
            "\n"
            "## Concepts\n"
            "\n"
            "• Policy: a reusable rule with a name, a description and the resource types it\n"
            "  applies to.\n"
            "  • ENFORCE blocks the pull.\n"
            "• See the docs (https://docs.example.test/policies).\n"
            "\n"
            "Enable one with:\n"
            "\n"
            "    zolva policy enable --mode ENFORCE\n");
  auto narrow = render("- one two three four five six seven eight nine ten", {20, false});
  ASSERT_TRUE(narrow.ok());
  EXPECT_EQ(*narrow, "• one two three four\n  five six seven\n  eight nine ten\n");
}

TEST(Markdown, ControlCharactersNeverReachTheTerminal) {
  for (const char* text : {"title \x1b]0;pwned\x07 here", "`\x1b[2J`", "    code \x1b[31m\n", "[x](http://a\x1b[0m)"}) {
    for (bool styled : {false, true}) {
      auto out = render(text, {80, styled});
      ASSERT_TRUE(out.ok());
      std::string stripped = *out;
      // Our own sequences are CSI "\x1b[" ... "m"; nothing else may be there.
      for (size_t at = stripped.find("\x1b["); at != std::string::npos; at = stripped.find("\x1b[")) {
        size_t end = stripped.find('m', at);
        ASSERT_NE(end, std::string::npos) << *out;
        stripped.erase(at, end - at + 1);
      }
      EXPECT_EQ(stripped.find('\x1b'), std::string::npos) << *out;
      EXPECT_EQ(stripped.find('\x07'), std::string::npos) << *out;
      if (!styled) { EXPECT_EQ(out->find('\x1b'), std::string::npos) << *out; }
    }
  }
}

// A document's own colours are dropped as any other sequence of it: in
// the help style only the renderer's sequences remain (none of them sets a
// background, conceals or reverses).
TEST(Markdown, ADocumentsColoursNeverReachTheTerminal) {
  const std::string text = "# head \x1b[30;40mhidden\x1b[0m\n\n**b\x1b[8m** `c\x1b[7m` [l](http://x\x1b[38;2;1;2;3m)\n";
  for (bool styled : {false, true}) {
    auto out = render(text, {80, styled});
    ASSERT_TRUE(out.ok());
    for (const char* sequence : {"\x1b[30;40m", "\x1b[8m", "\x1b[7m", "\x1b[38;2;1;2;3m"})
      EXPECT_EQ(out->find(sequence), std::string::npos) << *out;
    EXPECT_NE(out->find("hidden"), std::string::npos) << *out;  // the text of it still shows
  }
}

// Help text lays out a list of words and what they do as indented rows,
// which Markdown would run into the paragraph above: each keeps its line,
// its indent and its spacing, and one wider than the page wraps under its
// text. A Markdown list stays a list.
TEST(Markdown, HelpRowsKeepTheirLines) {
  constexpr char kHelp[] =
      "Dockerfile provides AI-powered Dockerfile migration commands.\n\nCommands:\n"
      "  build      Migrate a Dockerfile to use vorlen-base\n"
      "  optimize   Optimize an existing vorlen-based Dockerfile\n"
      "The views need --check:\n"
      "  --tail N   the last N lines of the log, as many as fit in sixteen kibibytes\n"
      "\n"
      "Supported:\n"
      "- one item\n"
      "  continued\n";
  auto rows = render(kHelp, {60, false, /*rows=*/true});
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  EXPECT_EQ(*rows,
            "Dockerfile provides AI-powered Dockerfile migration\n"
            "commands.\n"
            "\n"
            "Commands:\n"
            "  build      Migrate a Dockerfile to use vorlen-base\n"
            "  optimize   Optimize an existing vorlen-based Dockerfile\n"
            "The views need --check:\n"
            "  --tail N   the last N lines of the log, as many as fit in\n"
            "             sixteen kibibytes\n"
            "\n"
            "Supported:\n"
            "\n"
            "• one item continued\n");
  // Elsewhere (a server's Markdown) the rows are Markdown's continuation lines.
  auto plain = render(kHelp, {60, false});
  ASSERT_TRUE(plain.ok());
  EXPECT_NE(plain->find("Commands: build Migrate"), std::string::npos) << *plain;
}

TEST(Markdown, BrokenInputFallsBackToTheTrimmedText) {
  const std::string broken = "  \n**not \xff utf-8**\nsecond line  \n\n";
  EXPECT_FALSE(render(broken, {80, false}).ok());
  EXPECT_EQ(renderMarkdown(broken, {80, true}).str(), "**not \xEF\xBF\xBD utf-8**\nsecond line\n");
  EXPECT_EQ(renderMarkdown("", {80, false}).str(), "");
}

}  // namespace
}  // namespace zolva::markdown

// Markdown for the terminal, on cmark-gfm: paragraphs wrapped at a width,
// headings, lists, quotes and code kept readable, and styles only where the
// terminal shows colour. Text literals are cleaned of control characters
// and escape sequences, so a document from a server cannot drive the
// terminal or colour it: the rendering is the program's own text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/sanitize.h"

namespace zolva::markdown {

struct Options {
  int width = 80;       // columns; below 1 counts as 80
  bool styled = false;  // the help style (escape sequences) or plain text
  // Help text: a line indented by two blanks or more that is no list item
  // (a row of "word   what it does", a command of an example) keeps a line of
  // its own, its indent and its spacing, where Markdown would run it into
  // the paragraph above; a row wider than the page wraps under its text.
  bool rows = false;
};

// The rendering, or an error when the text cannot be read as Markdown
// (it is not UTF-8, or the parser gave up).
Result<style::Trusted> Render(std::string_view text, const Options& options);

// Rendered at the terminal's width in the help style, or plainly when colour
// is off or standard output is no terminal; on failure the text trimmed of
// surrounding white space (cleaned line by line) plus "\n".
style::Trusted renderMarkdown(std::string_view text);
// The same with the width and style given.
style::Trusted renderMarkdown(std::string_view text, const Options& options);

}  // namespace zolva::markdown

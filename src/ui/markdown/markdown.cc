#include "ui/markdown/markdown.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/gorune.h"
#include "base/gotext.h"
#include "ui/style.h"
#include "ui/terminal.h"
#include "ui/text.h"

namespace zolva::markdown {

namespace {

using style::Sgr;
using style::Trusted;
// The rendered lines: the document's text cleaned, in the help style's
// sequences.
using Lines = std::vector<Trusted>;

// SGR parameters of the help style; the plain style uses none.
struct Palette {
  Sgr heading, strong, emph, code, link;
};

Sgr attribute(int code) { return Sgr().Add({code}); }

Palette paletteFor(bool styled) {
  if (!styled) return {};
  ui::Profile p = ui::ColorProfile();
  if (p == ui::Profile::Ascii) p = ui::Profile::ANSI;  // styled was asked for
  auto withColor = [p](Sgr base, std::string_view color) { return base += ui::ColorParams(color, p); };
  return {withColor(attribute(1), "3"), attribute(1), attribute(3), withColor(Sgr(), "203"),
          withColor(attribute(4), "12")};
}

// A run of text in one style, as the inline pass produces it.
struct Piece {
  std::string text;  // cleaned
  Sgr sgr;
  bool hardBreak = false;
};

Trusted paint(std::string_view text, const Sgr& sgr) { return Trusted::Painted(sgr, Trusted::Cleaned(text)); }

std::string trimRight(std::string s, char c) {
  while (!s.empty() && s.back() == c) s.pop_back();
  return s;
}

Sgr join(Sgr a, const Sgr& b) { return a += b; }

class Renderer {
 public:
  explicit Renderer(const Options& o) : palette_(paletteFor(o.styled)) {}

  Lines block(cmark_node* node, int width) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_DOCUMENT:
      case CMARK_NODE_BLOCK_QUOTE:
        return quote(node, width, cmark_node_get_type(node) == CMARK_NODE_BLOCK_QUOTE);
      case CMARK_NODE_PARAGRAPH:
        return wrap(inlines(node, Sgr()), width);
      case CMARK_NODE_HEADING: {
        std::vector<Piece> pieces;
        pieces.push_back({std::string(cmark_node_get_heading_level(node), '#') + " ", palette_.heading});
        for (Piece& p : inlines(node, palette_.heading)) pieces.push_back(std::move(p));
        return wrap(pieces, width);
      }
      case CMARK_NODE_LIST:
        return list(node, width);
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_HTML_BLOCK: {
        bool code = cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK;
        Lines out;
        std::string literal = trimRight(literalOf(node), '\n');
        for (const std::string& line : gotext::Split(literal, "\n")) {
          const std::string clean = ui::CleanText(line);
          out.push_back(code ? "    " + paint(clean, palette_.code) : Trusted::Cleaned(clean));
        }
        return out;
      }
      case CMARK_NODE_THEMATIC_BREAK:
        return {Trusted::Cleaned(std::string(static_cast<size_t>(std::min(width, 40)), '-'))};
      default:
        return children(node, width, true);
    }
  }

 private:
  static std::string literalOf(cmark_node* node) {
    const char* s = cmark_node_get_literal(node);
    return s ? s : "";
  }

  // The child blocks one after another, a blank line between them when
  // `spaced`.
  Lines children(cmark_node* node, int width, bool spaced) {
    Lines out;
    for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
      Lines part = block(c, width);
      if (part.empty()) continue;
      if (spaced && !out.empty()) out.emplace_back();
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

  Lines quote(cmark_node* node, int width, bool quoted) {
    if (!quoted) return children(node, width, true);
    Lines out = children(node, std::max(1, width - 2), true);
    for (Trusted& line : out) line = "│ " + line;
    return out;
  }

  Lines list(cmark_node* node, int width) {
    bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    bool tight = cmark_node_get_list_tight(node) != 0;
    int number = cmark_node_get_list_start(node);
    Lines out;
    for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item), ++number) {
      std::string marker = ordered ? std::to_string(number) + ". " : "• ";
      int indent = ui::Width(marker);
      Lines body = children(item, std::max(1, width - indent), !tight);
      if (!tight && !out.empty()) out.emplace_back();
      if (body.empty()) body.emplace_back();
      for (size_t i = 0; i < body.size(); ++i) {
        const Trusted pad = i == 0 ? Trusted::Cleaned(marker) : Trusted::Spaces(static_cast<size_t>(indent));
        out.push_back(body[i].empty() ? Trusted() : pad + body[i]);
      }
      if (out.back().empty() && body.size() == 1) out.back() = Trusted::Cleaned(trimRight(marker, ' '));
    }
    return out;
  }

  std::vector<Piece> inlines(cmark_node* node, const Sgr& sgr) {
    std::vector<Piece> out;
    collect(node, sgr, out);
    return out;
  }

  void collect(cmark_node* node, const Sgr& sgr, std::vector<Piece>& out) {
    for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
      switch (cmark_node_get_type(c)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
          out.push_back({ui::CleanText(literalOf(c)), sgr});
          break;
        case CMARK_NODE_CODE:
          out.push_back({ui::CleanText(literalOf(c)), join(sgr, palette_.code)});
          break;
        case CMARK_NODE_SOFTBREAK:
          out.push_back({" ", sgr});
          break;
        case CMARK_NODE_LINEBREAK:
          out.push_back({"", sgr, true});
          break;
        case CMARK_NODE_EMPH:
          collect(c, join(sgr, palette_.emph), out);
          break;
        case CMARK_NODE_STRONG:
          collect(c, join(sgr, palette_.strong), out);
          break;
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE: {
          size_t first = out.size();
          collect(c, sgr, out);
          std::string shown;
          for (size_t i = first; i < out.size(); ++i) shown += out[i].text;
          const char* url = cmark_node_get_url(c);
          std::string target = ui::CleanText(url ? url : "");
          if (!target.empty() && target != shown) {
            out.push_back({" (", sgr});
            out.push_back({target, join(sgr, palette_.link)});
            out.push_back({")", sgr});
          }
          break;
        }
        default:
          collect(c, sgr, out);
          break;
      }
    }
  }

  // Words (runs between spaces, possibly of several styles) filled into
  // lines of at most `width` columns; a longer word gets a line of its own.
  Lines wrap(const std::vector<Piece>& pieces, int width) {
    Lines out;
    Trusted line, word;
    int lineWidth = 0, wordWidth = 0;
    auto endWord = [&] {
      if (wordWidth == 0) return;
      if (lineWidth > 0 && lineWidth + 1 + wordWidth > width) {
        out.push_back(std::exchange(line, Trusted()));
        lineWidth = 0;
      }
      if (lineWidth > 0) {
        line += " ";
        ++lineWidth;
      }
      line += word;
      lineWidth += wordWidth;
      word = Trusted();
      wordWidth = 0;
    };
    auto endLine = [&] {
      endWord();
      out.push_back(std::exchange(line, Trusted()));
      lineWidth = 0;
    };
    for (const Piece& p : pieces) {
      if (p.hardBreak) {
        endLine();
        continue;
      }
      size_t start = 0;
      while (start <= p.text.size()) {
        size_t space = p.text.find(' ', start);
        std::string_view part = std::string_view(p.text).substr(start, space == std::string::npos ? std::string::npos
                                                                                                  : space - start);
        word += paint(part, p.sgr);
        wordWidth += ui::Width(part);
        if (space == std::string::npos) break;
        endWord();
        start = space + 1;
      }
    }
    endWord();
    if (lineWidth > 0 || out.empty()) out.push_back(line);
    return out;
  }

  Palette palette_;
};

Trusted fallback(std::string_view text) {
  std::vector<std::string> lines = gotext::Split(gotext::TrimSpace(text), "\n");
  for (std::string& line : lines) line = ui::CleanText(line);
  return Trusted::Cleaned(gotext::Join(lines, "\n") + "\n");
}

Result<Lines> renderBlocks(std::string_view text, const Options& options, int width) {
  std::unique_ptr<cmark_node, void (*)(cmark_node*)> doc(
      cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT), cmark_node_free);
  if (!doc) return NewError("markdown: the parser gave up");
  return Renderer(options).block(doc.get(), width);
}

size_t indentOf(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

bool isBlank(std::string_view line) { return indentOf(line) == line.size(); }

bool isListItem(std::string_view line) {
  line.remove_prefix(indentOf(line));
  if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') return true;
  size_t digits = 0;
  while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return digits > 0 && line.size() > digits + 1 && (line[digits] == '.' || line[digits] == ')') && line[digits + 1] == ' ';
}

bool isFence(std::string_view line) {
  line.remove_prefix(indentOf(line));
  return line.starts_with("```") || line.starts_with("~~~");
}

// One row as it stands; wider than `width`, its words fill lines that
// start under the text after its first gap of two blanks (under its own
// text when it has none, or when that column leaves too little room).
std::vector<std::string> rowLines(std::string_view source, int width) {
  std::string row = trimRight(ui::CleanText(source), ' ');
  if (ui::Width(row) <= width) return {row};
  size_t indent = indentOf(row);
  size_t gap = row.find("  ", indent);
  size_t textAt = gap == std::string::npos ? std::string::npos : row.find_first_not_of(' ', gap);
  size_t hang = textAt == std::string::npos || static_cast<int>(textAt) > width / 2 ? indent + 2 : textAt;
  size_t bodyAt = textAt == std::string::npos ? indent : textAt;
  std::string head = row.substr(0, bodyAt);
  std::vector<std::string> out;
  std::string line = head;
  int lineWidth = ui::Width(head);
  bool lineHasWords = false;
  for (const std::string& word : gotext::Split(row.substr(bodyAt), " ")) {
    if (word.empty()) continue;
    int w = ui::Width(word);
    if (lineHasWords && lineWidth + 1 + w > width) {
      out.push_back(line);
      line = std::string(hang, ' ');
      lineWidth = static_cast<int>(hang);
      lineHasWords = false;
    }
    if (lineHasWords) {
      line += ' ';
      ++lineWidth;
    }
    line += word;
    lineWidth += w;
    lineHasWords = true;
  }
  out.push_back(line);
  return out;
}

Lines renderRow(std::string_view source, int width) {
  Lines out;
  for (const std::string& line : rowLines(source, width)) out.push_back(Trusted::Cleaned(line));
  return out;
}

// Help text in turns of Markdown and rows. A part follows the one before
// it after a blank line when the text had one there.
Result<Lines> renderWithRows(std::string_view text, const Options& options, int width) {
  Lines out;
  std::string markdown;
  bool blankBefore = false, inFence = false, inList = false;
  auto append = [&](const Lines& part) {
    if (part.empty()) return;
    if (blankBefore && !out.empty()) out.emplace_back();
    out.insert(out.end(), part.begin(), part.end());
    blankBefore = false;
  };
  auto flushMarkdown = [&]() -> Status {
    std::string pending = std::exchange(markdown, {});
    if (gotext::TrimSpace(pending).empty()) return OkStatus();
    ZOLVA_ASSIGN_OR_RETURN(Lines part, renderBlocks(pending, options, width));
    append(part);
    return OkStatus();
  };
  bool lastBlank = false;
  for (const std::string& line : gotext::Split(text, "\n")) {
    const bool fence = isFence(line);
    if (fence) inFence = !inFence;
    const bool blank = isBlank(line);
    const bool row = !fence && !inFence && !inList && !blank && indentOf(line) >= 2 && !isListItem(line);
    if (!blank && !inFence) {
      // A list goes on while its items' lines are indented under them.
      if (isListItem(line)) inList = true;
      else if (indentOf(line) == 0) inList = false;
    }
    if (row) {
      ZOLVA_RETURN_IF_ERROR(flushMarkdown());
      if (lastBlank && !out.empty()) blankBefore = true;
      append(renderRow(line, width));
    } else if (blank && markdown.empty()) {
      if (!out.empty()) blankBefore = true;
    } else {
      markdown.append(line).append("\n");
    }
    lastBlank = blank;
  }
  ZOLVA_RETURN_IF_ERROR(flushMarkdown());
  return out;
}

}  // namespace

Result<Trusted> Render(std::string_view text, const Options& options) {
  if (!gorune::ValidString(text)) return NewError("markdown: text is not valid UTF-8");
  int width = options.width < 1 ? 80 : options.width;
  ZOLVA_ASSIGN_OR_RETURN(Lines lines, options.rows ? renderWithRows(text, options, width)
                                                   : renderBlocks(text, options, width));
  Trusted out;
  for (const Trusted& line : lines) out += line.TrimmedRight() + "\n";
  return out;
}

Trusted renderMarkdown(std::string_view text) {
  Options options;
  if (auto size = ui::term::GetSize(ui::term::kStdout); size && size->width > 0) options.width = size->width;
  options.styled = ui::ColorOn();
  return renderMarkdown(text, options);
}

Trusted renderMarkdown(std::string_view text, const Options& options) {
  auto rendered = Render(text, options);
  return rendered.ok() ? *rendered : fallback(text);
}

}  // namespace zolva::markdown

#include "ui/style.h"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "ui/terminal.h"
#include "ui/text.h"

namespace zolva::ui {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ForegroundEscape(std::string_view color) {
  if (color.empty()) return "";
  if (color[0] == '#') {
    std::string_view hex = color.substr(1);
    int rgb[3];
    if (hex.size() == 6 || hex.size() == 3) {
      size_t step = hex.size() / 3;
      for (int c = 0; c < 3; ++c) {
        int hi = hexDigit(hex[c * step]);
        int lo = step == 2 ? hexDigit(hex[c * step + 1]) : hi;
        if (hi < 0 || lo < 0) return "";
        rgb[c] = hi * 16 + lo;
      }
      return fmt::format("\x1b[38;2;{};{};{}m", rgb[0], rgb[1], rgb[2]);
    }
    return "";
  }
  int n = 0;
  for (char c : color) {
    if (c < '0' || c > '9') return "";
    n = n * 10 + (c - '0');
    if (n > 255) return "";
  }
  return fmt::format("\x1b[38;5;{}m", n);
}

std::string Render(const Style& style, std::string_view text, bool color) {
  std::string open;
  if (color) {
    if (style.bold) open += "\x1b[1m";
    if (style.faint) open += "\x1b[2m";
    open += ForegroundEscape(style.fg);
  }
  std::string out(static_cast<size_t>(style.marginTop), '\n');
  std::vector<std::string> lines = SplitLines(text);
  for (int i = 0; i < style.paddingBottom; ++i) lines.emplace_back();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(static_cast<size_t>(style.marginLeft + style.paddingLeft), ' ');
    if (!open.empty() && !lines[i].empty()) out += open + lines[i] + "\x1b[0m";
    else out += lines[i];
  }
  out.append(static_cast<size_t>(style.marginBottom), '\n');
  return out;
}

bool ColorOn() {
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return term::IsTerminal(term::kStdout);
}

}  // namespace zolva::ui

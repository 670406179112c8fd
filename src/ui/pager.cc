#include "ui/pager.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "ui/text.h"

namespace zolva::ui::pager {

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A rounded box around `text` with one column of inner space each side;
// `left` and `right` replace the box's vertical sides on the middle line.
std::vector<std::string> box(const std::string& text, const char* left, const char* right) {
  int inner = Width(text) + 2;
  return {"╭" + repeat("─", inner) + "╮", std::string(left) + " " + text + " " + right,
          "╰" + repeat("─", inner) + "╯"};
}

// Untrusted text keeps its line feeds, nothing else that steers the terminal.
std::string cleanLines(const std::string& text) {
  std::vector<std::string> lines = SplitLines(text);
  for (auto& l : lines) l = CleanText(l);
  return gotext::Join(lines, "\n");
}

int countNewlines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

void Viewport::SetContent(const std::string& content) {
  lines = SplitLines(content);
  yOffset = std::clamp(yOffset, 0, MaxOffset());
}

int Viewport::MaxOffset() const { return std::max(0, static_cast<int>(lines.size()) - height); }

void Viewport::ScrollBy(int n) { yOffset = std::clamp(yOffset + n, 0, MaxOffset()); }

double Viewport::ScrollPercent() const {
  if (height >= static_cast<int>(lines.size())) return 1.0;
  return std::clamp(static_cast<double>(yOffset) / MaxOffset(), 0.0, 1.0);
}

std::string Viewport::View() const {
  std::vector<std::string> shown;
  for (int i = yOffset; i < std::min<int>(static_cast<int>(lines.size()), yOffset + height); ++i) {
    shown.push_back(lines[static_cast<size_t>(i)]);
  }
  while (static_cast<int>(shown.size()) < height) shown.emplace_back();
  return gotext::Join(shown, "\n");
}

void Viewport::HandleKey(const Key& key) {
  const std::string& k = key.name;
  if (k == "down" || k == "j") ScrollBy(1);
  else if (k == "up" || k == "k") ScrollBy(-1);
  else if (k == "pgdown" || k == " " || k == "f") ScrollBy(height);
  else if (k == "pgup" || k == "b") ScrollBy(-height);
  else if (k == "d" || k == "ctrl+d") ScrollBy(height / 2);
  else if (k == "u" || k == "ctrl+u") ScrollBy(-height / 2);
  else if (k == "home" || k == "g") yOffset = 0;
  else if (k == "end" || k == "G") yOffset = MaxOffset();
  else if (key.wheel != 0) ScrollBy(key.wheel * 3);
}

std::string PagerModel::headerView() const {
  std::vector<std::string> b = box(CleanText(title_), "│", "├");
  int rule = std::max(0, viewport_.width - Width(b[1]));
  std::string pad(static_cast<size_t>(rule), ' ');
  return b[0] + pad + "\n" + b[1] + repeat("─", rule) + "\n" + b[2] + pad;
}

std::string PagerModel::footerView() const {
  std::vector<std::string> b = box(fmt::format("{:3.0f}%", viewport_.ScrollPercent() * 100), "┤", "│");
  int rule = std::max(0, viewport_.width - Width(b[1]));
  std::string pad(static_cast<size_t>(rule), ' ');
  return pad + b[0] + "\n" + repeat("─", rule) + b[1] + "\n" + pad + b[2];
}

Cmd PagerModel::Update(const Msg& msg) {
  if (auto* r = std::get_if<ResizeMsg>(&msg)) {
    int h = countNewlines(headerView()), f = countNewlines(footerView());
    viewport_.width = r->width;
    viewport_.height = std::max(0, r->height - (h + f + 2));
    viewport_.SetContent(HardWrap(cleanLines(content_), r->width));
    ready_ = true;
    return Cmd::None();
  }
  if (auto* k = std::get_if<KeyMsg>(&msg)) {
    const std::string& name = k->key.name;
    if (name == "ctrl+c" || name == "q" || name == "esc") return Cmd::Quit();
    viewport_.HandleKey(k->key);
  }
  return Cmd::None();
}

std::string PagerModel::View() const {
  if (!ready_) return "\n  Initializing...";
  return headerView() + "\n" + viewport_.View() + "\n" + footerView();
}

Status Show(const std::string& title, const std::string& content, ProgramOptions options) {
  PagerModel model(title, content);
  options.altScreen = true;
  options.mouse = true;
  auto program = NewProgram(model, std::move(options));
  if (!program.ok()) return program.error();
  return (*program)->Run();
}

Status New(const std::string& title, const std::string& content) {
  ProgramOptions o;
  o.in = &std::cin;
  o.out = &std::cerr;
  return Show(title, content, std::move(o));
}

}  // namespace zolva::ui::pager

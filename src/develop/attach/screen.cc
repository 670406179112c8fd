#include "develop/attach/screen.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/sanitize.h"
#include "develop/attach/prompt.h"
#include "develop/display/display.h"
#include "develop/session/git.h"

namespace zolva::develop::attach {

namespace {

constexpr auto kCallDeadline = std::chrono::seconds(10);
constexpr char kTopBar[] = "\x1b[1;38;5;255;48;5;61m";
constexpr char kSelected[] = "\x1b[1;38;5;255;48;5;61m";
constexpr char kFooter[] = "\x1b[38;5;252;48;5;238m";
constexpr char kReset[] = "\x1b[m";

int cells(std::string_view s) { return display::cellWidth(s); }

std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// ---- text functions ----

std::string fit(std::string_view text, int width) {
  if (width < 1) return "";
  if (cells(text) <= width) return std::string(text);
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  if (cells(trimmed) <= width) return std::string(trimmed);
  return display::cutCells(text, width);
}

std::string bar(std::string_view left, std::string_view right, int width) {
  int gap = width - cells(left) - cells(right);
  if (gap > 0) return std::string(left) + std::string(size_t(gap), ' ') + std::string(right);
  return fit(left, width);
}

std::string listText(char key, std::string_view label, int width, bool anyKey) {
  std::string text;
  if (key) {
    text = fmt::format("[{}] ", key);
  } else if (anyKey) {
    text = "    ";
  }
  text += label;
  int pad = width - cells(label);
  if (pad > 0) text.append(size_t(pad), ' ');
  return text;
}

std::vector<std::string> wrapWords(std::string_view text, int width, std::string_view prefix) {
  std::vector<std::string> out;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !isSpace(text[j])) ++j;
    if (j == i) break;
    std::string_view word = text.substr(i, j - i);
    i = j;
    if (line.empty()) {
      line = std::string(word);
    } else if (cells(line) + cells(word) + 1 <= width) {
      line += ' ';
      line += word;
    } else {
      out.push_back(line);
      line = std::string(prefix) + std::string(word);
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> wrapHint(std::string_view hint, int width) {
  std::vector<std::string> out;
  if (width < 5) return out;
  constexpr std::string_view kDot = " · ";
  std::vector<std::string_view> segments;
  for (size_t start = 0;;) {
    size_t at = hint.find(kDot, start);
    segments.push_back(hint.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + kDot.size();
  }
  bool tooLong = std::any_of(segments.begin(), segments.end(), [&](std::string_view p) { return cells(p) > width - 2; });
  if (tooLong) {
    for (const std::string& l : wrapWords(hint, width, "")) out.push_back(fit(l, width));
    return out;
  }
  std::string line(segments[0]);
  for (size_t i = 1; i < segments.size(); ++i) {
    if (cells(line) + cells(segments[i]) + 5 <= width) {
      line += kDot;
      line += segments[i];
    } else {
      out.push_back(line + " ·");
      line = std::string(segments[i]);
    }
  }
  out.push_back(line);
  return out;
}

// ---- the list ----

List::Handled List::handle(KeyKind k, char r) {
  int n = int(items.size());
  if (k == KeyKind::Esc || k == KeyKind::Interrupt) return {-1, true};
  if (n == 0) return {};
  switch (k) {
    case KeyKind::Char: {
      char lower = char(r | 0x20);
      for (int i = 0; i < n; ++i) {
        if (items[size_t(i)].key != 0 && items[size_t(i)].key == lower) {
          sel = i;
          return {i, false};
        }
      }
      if (lower == 'j') sel = (sel + 1) % n;
      if (lower == 'k') sel = (std::max(sel, 0) + n - 1) % n;
      return {};
    }
    case KeyKind::Up:
      sel = (std::max(sel, 0) + n - 1) % n;
      return {};
    case KeyKind::Down:
      sel = (sel + 1) % n;
      return {};
    case KeyKind::Enter:
      if (sel < 0) return {-1, true};
      return {sel, false};
    default:
      return {};
  }
}

// ---- the screen ----

Screen::Screen(Config c)
    : a(c.a),
      name(std::move(c.name)),
      out(c.out),
      disp(c.disp),
      size(c.size),
      prompts(c.prompts),
      session(std::move(c.session)),
      delay(c.delay),
      now(std::move(c.now)),
      banner(std::move(c.banner)),
      colorBanner(std::move(c.colorBanner)) {}

Time Screen::clock() const { return now ? now() : std::chrono::system_clock::now(); }

void Screen::ignore() { quiet = clock() + delay; }

std::string Screen::label() const {
  if (!session) return clean(name);
  return clean(develop::Label(*session));
}

void Screen::enter() {
  if (open) return;
  open = true;
  pasted = false;
  row = disp && disp->Active();
  if (row) {
    disp->OpenMenu();
    return;
  }
  std::string undo;
  alt = hidden = paste = false;
  if (disp) {
    disp->OpenMenu();
    auto m = disp->Modes();
    alt = m.alt;
    hidden = m.cursorHidden;
    paste = m.bracketedPaste;
    undo = disp->MenuKeys().first;
  }
  std::string w = alt ? "\x1b" "7" : "\x1b[?1049h";
  w += "\x1b[?25l\x1b[?2004h";
  w += undo;
  if (out) (void)out->Write(w);
}

void Screen::seedFromScanner(StdinPump& pump) {
  EscapeScanner* esc = pump.scanner();
  if (!esc) return;
  EscapeScanner::Carry c = esc->carry();
  keys.setPaste(c.inPaste);
  keys.setPartial(c.partial);
  typed_ = esc->takeTyped();
}

void Screen::leave(StdinPump& pump) {
  if (!open) return;
  open = false;
  looked.reset();
  if (EscapeScanner* esc = pump.scanner()) esc->afterMenu();
  // A paste the page took is the page's to its end.
  if (pasteLive_ || keys.paste()) pump.dropPaste(keys.paste(), keys.partial());
  pasteLive_ = false;
  keys.reset();
  typed_.clear();
  if (row) {
    disp->CloseMenu();
    return;
  }
  std::string w = "\x1b[m\x1b[H\x1b[2J";
  // The session's key modes come back on the screen the page drew on: the
  // kitty flags the page pushed there are popped before the screen changes.
  if (disp) w += disp->MenuKeys().second;
  w += alt ? "\x1b" "8" : "\x1b[?1049l";
  if (!hidden) w += "\x1b[?25h";
  if (!paste) w += "\x1b[?2004l";
  if (out) (void)out->Write(w);
  if (disp) disp->CloseMenu();
}

PageKeys Screen::pageKeys(const Context& ctx, StdinPump& pump, bool takesText) {
  Next n = next(ctx, pump);
  if (n.pasted && takesText) {
    // Kept by the page: no paste that closes the menu.
    pasted = false;
    return {false, false, {}, std::move(n.text)};
  }
  if (n.done || n.pasted || n.menu) return {true, false, {}, {}};
  if (n.prompt) return {showPrompts(ctx, pump), true, {}, {}};
  return {false, false, std::move(n.keys), {}};
}

Next Screen::next(const Context& ctx, StdinPump& pump) {
  Next n;
  for (;;) {
    if (showing && showing->Done()) {
      showing.reset();
      n.prompt = true;
      return n;
    }
    if (prompts && prompts->takeWake()) {
      n.prompt = true;
      return n;
    }
    bool resized = size && size->takeChanged();
    bool ptys = ptysChanged && ptysChanged();
    if (resized || ptys) {
      n.redraw = true;
      return n;
    }
    if (ctx.Done()) {
      n.done = true;
      return n;
    }
    StdinRead chunk;
    bool typedWithRequest = !typed_.empty();
    if (typedWithRequest) {
      // The key typed in the same read as the menu request: the user's
      // answer to the page, not type-ahead, so the quiet window spares it.
      chunk.b = std::exchange(typed_, std::string());
    } else {
      switch (pump.wait(ctx, chunk)) {
        case StdinPump::Waited::Closed:
          pump.setEOF();
          n.done = true;
          return n;
        case StdinPump::Waited::Done:
          n.done = true;
          return n;
        case StdinPump::Waited::Woken:
          continue;
        case StdinPump::Waited::Chunk:
          break;
      }
      // The rest of a paste an earlier page took is dropped.
      std::string_view rest = pump.undropped(chunk);
      if (rest.empty()) continue;
      chunk.b = disp ? disp->Input(rest) : std::string(rest);
    }
    KeyReader::Read rd = keys.read(chunk.b);
    // A paste without its markers is told by the segment rule: its segments
    // and every read in the hold after one.
    pasteLive_ = rd.pasted || chunk.paste;
    if (pasteLive_) {
      pasted = true;
      n.pasted = true;
      n.text = std::move(rd.text);
      if (chunk.paste) {
        for (const KeyEvent& k : rd.keys)
          if (k.k == KeyKind::Char) n.text += k.r;
      }
      return n;
    }
    n.typed = !rd.keys.empty();
    n.menuFirst = n.typed && rd.keys[0].k == KeyKind::Menu;
    n.menu = std::any_of(rd.keys.begin(), rd.keys.end(), [](const KeyEvent& e) { return e.k == KeyKind::Menu; });
    std::erase_if(rd.keys, [](const KeyEvent& e) { return e.k == KeyKind::Other; });
    if (!typedWithRequest && delay.count() > 0 && chunk.at < quiet) {
      // Type-ahead: keys count only after a pause of `delay`.
      quiet = std::max(quiet, chunk.at + delay);
      return n;
    }
    n.keys = std::move(rd.keys);
    n.scanned = keys.scanned();
    return n;
  }
}

std::string Screen::refresh(const Context& ctx) {
  if (!a) return "";
  auto [dctx, cancel] = WithTimeout(ctx, kCallDeadline);
  auto got = a->get(dctx, name);
  cancel();
  if (got.ok()) {
    session = *got;
    return "";
  }
  if (!session) {
    session.emplace();
    session->set_name(name);
  }
  return "could not read the session: " + clean(got.error().Message());
}

std::pair<int, int> Screen::pageSize() const {
  int rows = 0, cols = 0;
  if (row && disp) {
    std::tie(rows, cols) = disp->MenuRows();
  } else if (size) {
    Winsize::Size sz = size->get();
    rows = sz.rows;
    cols = sz.cols;
  }
  if (rows < 1 || cols < 1) return {24, 80};
  return {rows, cols};
}

void Screen::draw(const Page& p) {
  auto [rows, cols] = pageSize();
  std::vector<std::string> lines = frame(rows, cols, p);
  if (row && disp) {
    disp->DrawMenu(lines);
    return;
  }
  std::string w = "\x1b[m\x1b[H\x1b[2J";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    w += fmt::format("\x1b[{};1H", i + 1);
    w += lines[i];
  }
  if (out) (void)out->Write(w);
}

std::vector<std::string> Screen::frame(int rows, int cols, const Page& raw) const {
  std::vector<std::string> out(size_t(std::max(rows, 0)));
  if (rows <= 0) return out;
  // Every part may carry a server's or a user's text (a PTY name, a URL, a
  // label): cleaned here once, so no page can let one through raw.
  Page p;
  p.title = clean(raw.title);
  for (const auto& l : raw.body) p.body.push_back(clean(l));
  List list;
  if (raw.list) {
    list.sel = raw.list->sel;
    for (const Item& it : raw.list->items) list.items.push_back({it.key, clean(it.label), clean(it.hint)});
  }
  p.input = clean(raw.input);
  p.note = clean(raw.note);
  p.footer = clean(raw.footer);
  for (const auto& l : raw.extra) p.extra.push_back(clean(l));

  const int last = rows;
  auto put = [&](int r, std::string s) {
    if (r >= 1 && r <= rows) out[size_t(r - 1)] = std::move(s);
  };
  std::string right = showing ? "zolva is asking " : "";
  put(1, kTopBar + bar(" zolva develop · " + label(), right, cols) + kReset);

  int labelW = 0;
  bool anyKey = false;
  int reserved = 3;
  std::vector<std::string> selHint;
  if (raw.list) {
    for (const Item& it : list.items) {
      labelW = std::max(labelW, cells(it.label));
      anyKey = anyKey || it.key != 0;
    }
    reserved = int(list.items.size()) + 3;
    if (list.sel >= 0 && size_t(list.sel) < list.items.size() && !list.items[size_t(list.sel)].hint.empty()) {
      const Item& it = list.items[size_t(list.sel)];
      int tw = cells(listText(it.key, it.label, labelW, anyKey));
      selHint = wrapHint(it.hint, cols - tw - 6);
      if (selHint.size() > 1) reserved += int(selHint.size()) - 1;
    }
  }
  if (!p.input.empty()) ++reserved;

  int titleRow = 3;
  if (p.extra.empty() && banner) {
    std::vector<std::string> lines = banner(cols, rows - int(p.body.size()) - reserved - 6);
    if (!lines.empty()) {
      int w = 0;
      for (const auto& l : lines) w = std::max(w, cells(l));
      std::string indent(size_t(std::max((cols - w) / 2, 0)), ' ');
      for (size_t i = 0; i < lines.size(); ++i) {
        put(3 + int(i), indent + (colorBanner ? colorBanner(lines[i], w) : lines[i]));
      }
      titleRow = 3 + int(lines.size()) + 1;
    }
  }
  put(titleRow, "\x1b[1m" + fit("  " + p.title, cols) + kReset);

  int r = titleRow + 2;
  for (const auto& line : p.body) {
    if (r > rows - reserved) break;
    put(r++, fit("  " + line, cols) + kReset);
  }

  for (size_t i = 0; i < list.items.size(); ++i) {
    if (r >= last - 1) break;
    const Item& it = list.items[i];
    std::string text = listText(it.key, it.label, labelW, anyKey);
    int tw = cells(text);
    bool selected = int(i) == list.sel;
    std::string line = selected ? "  " + std::string(kSelected) + fit("› " + text, cols - 2) + kReset
                                : "    " + fit(text, cols - 4);
    int room = cols - tw - 6;
    if (!it.hint.empty() && room > 4) {
      if (!selected) {
        line += "  \x1b[2m" + fit(it.hint, room) + kReset;
      } else if (!selHint.empty()) {
        line += "  \x1b[2m" + selHint[0] + kReset;
      }
    }
    put(r++, line);
    if (selected && !it.hint.empty() && room > 4) {
      for (size_t h = 1; h < selHint.size(); ++h) {
        if (r >= last - 1) break;
        put(r++, std::string(size_t(tw + 6), ' ') + "\x1b[2m" + selHint[h] + kReset);
      }
    }
  }

  if (!p.input.empty() && r < last) put(r++, fit("  " + p.input + "█", cols) + kReset);

  if (!p.note.empty()) put(std::min(r + 1, last - 1), "\x1b[33m" + fit("  " + p.note, cols) + kReset);

  for (const auto& e : p.extra) {
    if (r >= last) break;
    put(r++, e);
  }

  put(last, kFooter + bar(" " + p.footer, "", cols) + kReset);
  return out;
}

// ---- the yes/no and the text-input pages ----

Confirmed confirm(Screen& s, const Context& ctx, StdinPump& pump, const std::string& title,
                  const std::string& detail) {
  List list;
  list.items = {{'y', "Yes", ""}, {'n', "No", ""}};
  list.sel = 1;
  s.ignore();
  for (;;) {
    Page p;
    p.title = title;
    p.body = {detail, ""};
    p.list = &list;
    p.footer = "y yes · n or Esc no";
    s.draw(p);
    PageKeys n = s.pageKeys(ctx, pump);
    if (n.close) return {false, true};
    if (n.redraw) continue;
    for (const KeyEvent& k : n.keys) {
      List::Handled h = list.handle(k.k, k.r);
      if (h.close) return {false, false};
      if (h.chosen >= 0) return {h.chosen == 0, false};
    }
  }
}

Input inputPage(Screen& s, const Context& ctx, StdinPump& pump, const Submit& submit, Page parts) {
  std::string typed, note;
  for (;;) {
    Page p = parts;
    p.input = "> " + typed;
    p.note = note;
    s.draw(p);
    PageKeys n = s.pageKeys(ctx, pump, true);
    if (n.close) return {"", false, true};
    if (n.redraw) continue;
    if (!n.text.empty()) {
      typed.append(n.text, 0, kInputMax - std::min(typed.size(), kInputMax));
      note.clear();
    }
    for (const KeyEvent& k : n.keys) {
      switch (k.k) {
        case KeyKind::Char:
          if (typed.size() < kInputMax) typed += k.r;
          note.clear();
          break;
        case KeyKind::Backspace:
          if (!typed.empty()) typed.pop_back();
          break;
        case KeyKind::Enter: {
          Submitted got = submit(typed);
          note = got.note;
          if (got.accepted) return {note, true, false};
          break;
        }
        case KeyKind::Esc:
        case KeyKind::Interrupt:
          return {"", false, false};
        default:
          break;
      }
    }
  }
}

}  // namespace zolva::develop::attach

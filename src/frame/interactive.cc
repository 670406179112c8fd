#include "frame/interactive.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "frame/urlopener.h"
#include "frame/util.h"
#include "frame/zolverr.h"

namespace zolva {

namespace prompt {

Answers AnswersFor(std::string_view defaultAnswer) {
  std::string d = gotext::ToLower(gotext::TrimSpace(defaultAnswer));
  if (d == "y" || d == "yes") return {"Y", "n", {"y", "yes", ""}, {"n", "no", "negative"}};
  if (d == "n" || d == "no") return {"y", "N", {"y", "yes", "affirmative"}, {"n", "no", ""}};
  return {"y", "n", {"y", "yes", "affirmative"}, {"n", "no", "negative"}};
}

Result<std::string> ReadLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return NewError("EOF");
  if (in.eof()) return NewError("EOF");
  return line;
}

namespace {

// A pipe the context's end writes to, so that poll(2) wakes for it. Shared
// with the callback, which may still run after the reader has gone.
struct wakePipe {
  int fds[2] = {-1, -1};
  wakePipe() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  }
  ~wakePipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void wake() const {
    if (fds[1] >= 0) (void)!::write(fds[1], "x", 1);
  }
};

// One byte of the descriptor: 1 read, 0 at its end, -1 when the context
// ended first or the read failed (errno set).
int readByte(const Context& ctx, int fd, const wakePipe& woken, char& c) {
  for (;;) {
    if (ctx.Done()) return -1;
    pollfd p[2] = {{fd, POLLIN, 0}, {woken.fds[0], POLLIN, 0}};
    int n = ::poll(p, woken.fds[0] >= 0 ? 2 : 1, woken.fds[0] >= 0 ? -1 : 50);
    if (n < 0 && errno != EINTR) return -1;
    if (n <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got < 0 ? -1 : int(got);
  }
}

}  // namespace

Result<std::string> ReadStdinLine(const Context& ctx, size_t max) {
  std::string line;
  auto woken = std::make_shared<wakePipe>();
  CancelFunc unhook = ctx.OnDone([woken] { woken->wake(); });
  Result<std::string> got = [&]() -> Result<std::string> {
    while (line.size() < max) {
      char c = 0;
      int n = readByte(ctx, STDIN_FILENO, *woken, c);
      if (n < 0) {
        if (ctx.Done()) return ctx.Err();
        return Errorf("reading standard input: {}", std::strerror(errno));
      }
      if (n == 0) break;
      line.push_back(c);
      if (c == '\n') break;
    }
    return line;
  }();
  unhook();
  return got;
}

}  // namespace prompt

namespace {

// A yes or no fits in far less; a longer answer is neither.
constexpr size_t kMaxAnswerBytes = 4096;

// One answer line of standard input; a last line without its line feed is
// the end of input, as ReadLine has it.
Result<std::string> stdinAnswer(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(std::string line, prompt::ReadStdinLine(ctx, kMaxAnswerBytes));
  if (line.empty() || line.back() != '\n') return NewError("EOF");
  return line;
}

std::string normalise(std::string_view answer) { return gotext::ToLower(gotext::TrimSpace(answer)); }

bool among(const std::vector<std::string>& answers, const std::string& a) {
  return std::find(answers.begin(), answers.end(), a) != answers.end();
}

}  // namespace

Result<bool> Interactive::ConfirmationPrompt(std::string_view message, std::string_view defaultAnswer, int attempts) {
  return ConfirmationPromptCustom(message, kDefaultQuestion, defaultAnswer, attempts);
}

Result<bool> Interactive::ConfirmationPromptCustom(std::string_view message, std::string_view question,
                                                   std::string_view defaultAnswer, int attempts) {
  if (assumeYes_) return true;
  prompt::Answers answers = prompt::AnswersFor(defaultAnswer);
  const printable::Writer err = printable::Asking(Err);
  // A question names what it acts on, often by a server's words.
  err << style::KeepLines(message) << '\n';
  // The input's end is no answer, and no later attempt can bring one.
  Result<bool> result = NewError(fmt::format("did not answer within {} attempts", attempts));
  for (int i = 0; i < attempts; ++i) {
    err.Printf("{} [{},{}]: ", question, answers.shownYes, answers.shownNo) << std::flush;
    auto line = prompt::ReadLine(*In);
    if (!line.ok()) break;
    std::string a = normalise(*line);
    if (among(answers.yes, a)) {
      result = true;
      break;
    }
    if (among(answers.no, a)) {
      result = false;
      break;
    }
  }
  err << '\n' << std::flush;
  return result;
}

Result<bool> Interactive::ConfirmYesOrCancel(std::string_view message) {
  return ConfirmYesOrCancel(Context::Background(), message);
}

Result<bool> Interactive::ConfirmYesOrCancel(const Context& ctx, std::string_view message) {
  if (assumeYes_) return true;
  const printable::Writer err = printable::Asking(Err);
  err << style::KeepLines(message) << '\n';
  err.Printf("{} [y,N]: ", kDefaultQuestion) << std::flush;
  // Standard input is read beside the context, so a Ctrl-C ends the wait.
  Result<std::string> line = In == &std::cin ? stdinAnswer(ctx) : prompt::ReadLine(*In);
  err << '\n' << std::flush;
  if (!line.ok()) return line.error();
  std::string a = normalise(*line);
  return a == "y" || a == "yes";
}

namespace {

Error canceledAsSelection(const Error& err) {
  if (Is(err, ui::listselector::ErrCanceled())) return zolverr::SelectionCanceled("");
  return err;
}

}  // namespace

Result<std::string> Interactive::SelectString(std::vector<std::string>& texts, bool sortFirst,
                                              const std::vector<ui::listselector::Option>& options) {
  if (sortFirst) std::sort(texts.begin(), texts.end());
  auto chosen = ui::listselector::String(texts, *In, printable::ToolkitStream(Err), options);
  if (!chosen.ok()) return canceledAsSelection(chosen.error());
  return chosen;
}

Result<std::vector<std::string>> Interactive::SelectStrings(std::vector<std::string>& texts, bool sortFirst,
                                                            const std::vector<ui::listselector::Option>& options) {
  if (sortFirst) std::sort(texts.begin(), texts.end());
  auto marked = ui::listselector::Strings(texts, *In, printable::ToolkitStream(Err), options);
  if (!marked.ok()) return canceledAsSelection(marked.error());
  return marked;
}

Status Interactive::OpenBrowser(const Context&, std::string_view url) {
  if (!util::IsValidURL(url)) return zolva::Errorf("{} is not a valid http or https URL", gotext::Quote(url));
  // The address is for the person, should no browser open.
  printable::Asking(Err).Printf("Opening {}\n\n", url) << std::flush;
  return urlopener::openConfiguredURL(std::string(url));
}

}  // namespace zolva

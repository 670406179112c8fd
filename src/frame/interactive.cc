#include "frame/interactive.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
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

}  // namespace prompt

namespace {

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
  std::ostream& err = *Err;
  err << message << '\n';
  Result<bool> result = NewError(fmt::format("did not answer within {} attempts", attempts));
  for (int i = 0; i < attempts; ++i) {
    err << fmt::format("{} [{},{}]: ", question, answers.shownYes, answers.shownNo) << std::flush;
    auto line = prompt::ReadLine(*In);
    if (!line.ok()) {
      result = line.error();
      break;
    }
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
  if (assumeYes_) return true;
  std::ostream& err = *Err;
  err << message << '\n' << fmt::format("{} [y,N]: ", kDefaultQuestion) << std::flush;
  auto line = prompt::ReadLine(*In);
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
  auto chosen = ui::listselector::String(texts, *In, *Err, options);
  if (!chosen.ok()) return canceledAsSelection(chosen.error());
  return chosen;
}

Result<std::vector<std::string>> Interactive::SelectStrings(std::vector<std::string>& texts, bool sortFirst,
                                                            const std::vector<ui::listselector::Option>& options) {
  if (sortFirst) std::sort(texts.begin(), texts.end());
  auto marked = ui::listselector::Strings(texts, *In, *Err, options);
  if (!marked.ok()) return canceledAsSelection(marked.error());
  return marked;
}

Status Interactive::OpenBrowser(const Context&, std::string_view url) {
  if (!util::IsValidURL(url)) return zolva::Errorf("{} is not a valid http or https URL", gotext::Quote(url));
  *Err << fmt::format("Opening {}\n\n", url) << std::flush;
  return urlopener::openConfiguredURL(std::string(url));
}

}  // namespace zolva

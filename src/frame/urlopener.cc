/*
 * Turns a command template into program words, fills in the page's address and runs the result, or
 * starts the system browser when no usable template is set. openConfiguredURL resolves the opener
 * anew on each call, the environment coming before the configuration. The template is split into
 * words first and rendered word by word after, so an address holding spaces or quotes stays within
 * its argument. The same rendering checks a template when its opener is built and fills it in at
 * each opening.
 */
#include "frame/urlopener.h"

#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/printable.h"
#include "frame/config.h"
#include "base/subprocess.h"

namespace zolva::urlopener {

namespace {

constexpr char kEnv[] = "ZOLVA_URL_OPENER";
// What an opener says is a line or two; more is not waited on for ever.
constexpr size_t kOpenerOutputCap = 64 * 1024;

// Our small subset of the text-template notation: {{.URL}} (spaces and trim
// markers allowed inside the braces); any other action is an error.
Result<std::string> renderWord(const std::string& word, const std::string& url) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = word.find("{{", pos);
    if (open == std::string::npos) {
      out += word.substr(pos);
      return out;
    }
    out += word.substr(pos, open - pos);
    size_t close = word.find("}}", open + 2);
    if (close == std::string::npos) return NewError("template: urlOpener:1: unclosed action");
    std::string action = word.substr(open + 2, close - open - 2);
    if (gotext::HasPrefix(action, "-")) action = action.substr(1);
    if (gotext::HasSuffix(action, "-")) action.pop_back();
    action = gotext::TrimSpace(action);
    if (action.empty()) return NewError("template: urlOpener:1: missing value for command");
    if (action[0] != '.')
      return Errorf("template: urlOpener:1: function {} not defined", gotext::Quote(action));
    std::string field = action.substr(1);
    if (field != "URL")
      return Errorf("template: urlOpener:1:{}: executing \"urlOpener\" at <{}>: map has no entry for key {}",
                    open + 2, action, gotext::Quote(field));
    // The address goes to the output and the scan moves on in the template word, so braces inside
    // an address are not expanded.
    out += url;
    pos = close + 2;
  }
}

// `words` must not be empty: the first is the program to find, the rest its arguments. A non-zero
// exit becomes an error, such as "exit status 3".
Status runOpener(const std::vector<std::string>& words) {
  // Whatever the program prints goes to our standard error, never to results.
  ZOLVA_ASSIGN_OR_RETURN(subprocess::Program opener, subprocess::Find(words.front()));
  subprocess::Streams io{0, 2, 2};
  // A reserved standard error takes none of it: kept, then dropped.
  std::string dropped, droppedErr;
  if (printable::StderrReserved()) {
    io.captureOut = &dropped;
    io.maxOut = kOpenerOutputCap;
    io.captureErr = &droppedErr;
    io.errTail = kOpenerOutputCap;
  }
  auto status = subprocess::Run(opener, std::vector<std::string>(words.begin() + 1, words.end()), io);
  if (!status.ok()) return status.error();
  if (*status != 0) return Errorf("exit status {}", *status);
  return OkStatus();
}

}  // namespace

Result<std::vector<std::string>> splitCommand(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  // Tells an empty quoted word from no word: a '' '' b gives four words, the middle two empty.
  bool started = false;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      else current += c;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (started) words.push_back(std::move(current)), current.clear(), started = false;
      continue;
    }
    started = true;
    // A quote may open inside a word, so --title="a b" is the single word --title=a b.
    if (c == '"' || c == '\'') quote = c;
    else current += c;
  }
  if (quote) return Errorf("unterminated {} quote", quote);
  if (started) words.push_back(std::move(current));
  return words;
}

Result<std::vector<std::string>> renderURLOpenerCommand(const std::string& tmpl, const std::string& url) {
  std::string q = gotext::Quote(tmpl);
  // Checked before splitting, which would take an unquoted line break for an ordinary gap between
  // words.
  if (tmpl.find_first_of("\r\n") != std::string::npos)
    return Errorf("url-opener command {} must not contain newline or carriage return characters", q);
  auto words = splitCommand(tmpl);
  if (!words.ok()) return Wrapf(words.error(), "parsing url-opener command {}", q);
  // A template of blanks alone splits into no words, and runOpener needs a first one.
  if (words->empty()) return NewError("url-opener is empty");
  std::vector<std::string> rendered;
  bool referenced = false;
  for (const auto& w : *words) {
    auto r = renderWord(w, url);
    if (!r.ok()) {
      // The wording of renderWord's errors decides the prefix: {{.Foo}} reports "rendering",
      // {{foo}} reports "parsing".
      bool parse = r.error().Message().find("executing") == std::string::npos;
      return Wrapf(r.error(), "{} url-opener command {}", parse ? "parsing" : "rendering", q);
    }
    // renderWord has accepted this word, so an opening brace pair here means the address was put
    // in.
    if (w.find("{{") != std::string::npos) referenced = true;
    rendered.push_back(*r);
  }
  if (!referenced) return Errorf("url-opener command {} does not reference the {{{{.URL}}}} template argument", q);
  return rendered;
}

Result<Opener> newCommandURLOpener(const std::string& tmpl) {
  // A trial rendering, so that a bad template is reported now and not at the first page opened.
  auto check = renderURLOpenerCommand(tmpl, "");
  if (!check.ok()) return check.error();
  return Opener([tmpl](const std::string& url) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(auto words, renderURLOpenerCommand(tmpl, url));
    return runOpener(words);
  });
}

Result<Opener> resolveURLOpener() {
  const char* env = std::getenv(kEnv);
  // A variable set to nothing counts as unset.
  if (env && *env) return newCommandURLOpener(env);
  if (!config::Initialized()) return Opener();
  auto c = config::Decode();
  // A configuration that fails to decode is treated like one without an opener.
  if (!c.ok() || c->Default.URLOpener.empty()) return Opener();
  // Never the working folder's: the store takes this key from the user's own
  // file alone.
  return newCommandURLOpener(c->Default.URLOpener);
}

Opener& SystemBrowser() {
  static Opener browser = [](const std::string& url) { return runOpener({"xdg-open", url}); };
  return browser;
}

// Only a template that cannot be used falls back to the browser; when a configured command runs
// and fails, its error is returned.
Status openConfiguredURL(const std::string& url) {
  auto opener = resolveURLOpener();
  if (!opener.ok()) {
    printable::Stderr().Printf("ignoring invalid {}: {}; using default browser\n", kEnv, opener.error().Message())
        << std::flush;
  } else if (*opener) {
    return (*opener)(url);
  }
  return SystemBrowser()(url);
}

}  // namespace zolva::urlopener

/*
 * Turns .netrc text into a list of machine entries by pulling one word at a time and acting on
 * each keyword. Fields go to the entry opened last, so a login or password before the first entry
 * is an error, as are an unknown keyword and a missing value.
 */
#include "libraries/credentials/netrc.h"

#include <optional>

namespace zolva::libcredentials {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}
  // The next word ("quoted" words may hold blanks), or none at the end.
  Result<std::optional<std::string>> Next() {
    // "#" starts a comment only where a word would begin; "pa#ss" stays whole.
    while (pos_ < text_.size()) {
      if (space(text_[pos_])) {
        ++pos_;
      } else if (text_[pos_] == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
    if (pos_ >= text_.size()) return std::optional<std::string>();
    std::string word;
    if (text_[pos_] == '"') {
      for (++pos_;; ++pos_) {
        if (pos_ >= text_.size()) return NewError("unterminated quoted word");
        char c = text_[pos_];
        if (c == '"') break;
        // A backslash keeps the next character literally, so "a\"b" reads as a"b. Unquoted words
        // have no escapes.
        if (c == '\\' && pos_ + 1 < text_.size()) c = text_[++pos_];
        word += c;
      }
      ++pos_;
      return std::optional<std::string>(word);
    }
    while (pos_ < text_.size() && !space(text_[pos_])) word += text_[pos_++];
    return std::optional<std::string>(word);
  }
  // Passes over a macro's body, which ends at an empty line.
  void SkipMacro() {
    // The search starts right after the macro's name; without an empty line, the rest of the text
    // is skipped.
    size_t end = text_.find("\n\n", pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 2;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

Result<std::vector<NetrcMachine>> ParseNetrc(std::string_view text) {
  Tokens tokens(text);
  std::vector<NetrcMachine> machines;
  NetrcMachine* current = nullptr;
  NetrcMachine ignored;  // the default entry's fields land here
  for (;;) {
    ZOLVA_ASSIGN_OR_RETURN(std::optional<std::string> word, tokens.Next());
    if (!word) break;
    // Takes the next word whatever it is, so a password spelled "machine" remains a value.
    auto value = [&](const std::string& keyword) -> Result<std::string> {
      ZOLVA_ASSIGN_OR_RETURN(std::optional<std::string> v, tokens.Next());
      if (!v) return Errorf("{} without a value", keyword);
      return *v;
    };
    if (*word == "machine") {
      ZOLVA_ASSIGN_OR_RETURN(std::string name, value("machine"));
      machines.push_back({name, "", ""});
      // push_back may move the entries, so the pointer is taken anew after each one.
      current = &machines.back();
    } else if (*word == "default") {
      ignored = {};
      current = &ignored;
    } else if (*word == "login" || *word == "password" || *word == "account") {
      if (!current) return Errorf("{} outside a machine entry", *word);
      ZOLVA_ASSIGN_OR_RETURN(std::string v, value(*word));
      // An account's value is consumed but not kept.
      if (*word == "login") current->Login = v;
      else if (*word == "password") current->Password = v;
    } else if (*word == "macdef") {
      Result<std::string> name = value("macdef");
      if (!name.ok()) return name.error();
      tokens.SkipMacro();
    } else {
      return Errorf("unknown token {}", *word);
    }
  }
  return machines;
}

}  // namespace zolva::libcredentials

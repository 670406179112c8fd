/*
 * Expands one Dockerfile word in a single left-to-right pass, resolving quotes, escapes and "$"
 * expansions against an Env. At each "$" control passes to dollar(), which calls back into until()
 * or patternPart() for the text inside braces, so nested expansions recurse while sharing one
 * cursor. The "#", "%" and "/" operators compile their pattern into a Glob, which tracks a set of
 * states instead of backtracking. Names looked up on the way are collected and returned with the
 * text.
 */
#include "images/dockerfile/lexer.h"

#include <cctype>

namespace zolva::dockerfile {

namespace {

// The cast matters: std::isalnum is undefined for negative values, which bytes above 127 are where
// char is signed.
bool isNameByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A shell pattern of literal bytes, "?", "*" and "[...]" classes.
class Glob {
 public:
  explicit Glob(std::string_view pattern) { compile(pattern); }

  // ends[k] tells whether text[start, start+k) matches, for every k.
  std::vector<bool> MatchingEnds(std::string_view text, size_t start) const {
    // states[s] means that the first s tokens can cover the bytes read so far. For "a*c" on "abc"
    // the sets after each byte are {1,2}, {1,2} and {1,2,3}; 3 is the token count, so only ends[3]
    // is set. start may equal text.size() but not exceed it, since the subtraction is unsigned.
    std::vector<bool> ends(text.size() - start + 1, false);
    std::vector<bool> states = closure(std::vector<bool>(tokens_.size() + 1, false), 0);
    for (size_t k = 0;; k++) {
      if (states[tokens_.size()]) ends[k] = true;
      if (start + k >= text.size()) break;
      std::vector<bool> next(tokens_.size() + 1, false);
      bool any = false;
      for (size_t s = 0; s < tokens_.size(); s++) {
        if (!states[s]) continue;
        const token& t = tokens_[s];
        if (!t.accepts(text[start + k])) continue;
        if (t.kind == token::kStar) next[s] = true;
        next[s + 1] = true;
        any = true;
      }
      if (!any) break;
      states = std::move(next);
      // Without this step "a*" would not match "a": the byte leads to state 1, and only the
      // closure carries it over the star to state 2.
      for (size_t s = 0; s <= tokens_.size(); s++)
        if (states[s]) states = closure(std::move(states), s);
    }
    return ends;
  }

 private:
  struct token {
    enum Kind { kByte, kAny, kStar, kClass } kind = kByte;
    char byte = 0;
    std::string set;
    bool negate = false;
    bool accepts(char c) const {
      switch (kind) {
        case kByte: return c == byte;
        case kAny:
        case kStar: return true;
        case kClass: return (set.find(c) != std::string::npos) != negate;
      }
      return false;
    }
  };

  // A star may match nothing: reaching it reaches what follows.
  std::vector<bool> closure(std::vector<bool> states, size_t from) const {
    states[from] = true;
    for (size_t s = from; s < tokens_.size() && tokens_[s].kind == token::kStar; s++) states[s + 1] = true;
    return states;
  }

  void compile(std::string_view p) {
    for (size_t i = 0; i < p.size(); i++) {
      token t;
      char c = p[i];
      if (c == '*') {
        t.kind = token::kStar;
      } else if (c == '?') {
        t.kind = token::kAny;
      } else if (c == '\\' && i + 1 < p.size()) {
        t.byte = p[++i];
      } else if (c == '[' && p.find(']', i + 1) != std::string_view::npos) {
        size_t j = i + 1;
        t.kind = token::kClass;
        if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
          t.negate = true;
          j++;
        }
        // The search begins past the first class byte, so a leading "]" is a member: "[]a]" holds
        // "]" and "a". If that leaves no closing bracket, as in "[]", the "[" becomes a literal
        // and the bytes after it are read as ordinary tokens.
        size_t close = j < p.size() ? p.find(']', j + 1) : std::string_view::npos;
        if (close == std::string_view::npos) {
          t = token{};
          t.byte = c;
        } else {
          std::string_view body = p.substr(j, close - j);
          for (size_t b = 0; b < body.size(); b++) {
            if (b + 2 < body.size() && body[b + 1] == '-') {
              // x is an int so that a range ending in byte 255 terminates. "a-c" adds a, b and c;
              // a "-" that ends the body is an ordinary member.
              for (int x = static_cast<unsigned char>(body[b]); x <= static_cast<unsigned char>(body[b + 2]); x++)
                t.set.push_back(static_cast<char>(x));
              b += 2;
            } else {
              t.set.push_back(body[b]);
            }
          }
          i = close;
        }
      } else {
        t.byte = c;
      }
      tokens_.push_back(std::move(t));
    }
  }

  std::vector<token> tokens_;
};

std::string removePrefix(const std::string& value, std::string_view pattern, bool longest) {
  std::vector<bool> ends = Glob(pattern).MatchingEnds(value, 0);
  if (longest) {
    for (size_t k = ends.size(); k-- > 0;)
      if (ends[k]) return value.substr(k);
  } else {
    for (size_t k = 0; k < ends.size(); k++)
      if (ends[k]) return value.substr(k);
  }
  return value;
}

std::string removeSuffix(const std::string& value, std::string_view pattern, bool longest) {
  Glob g(pattern);
  // A suffix must match to the very end, so only the last entry counts. For "a.b.c" and ".*",
  // starts tried from the left first hit 1 and keep "a"; from the right they first hit 3 and keep
  // "a.b".
  auto matchesFrom = [&](size_t start) -> bool { return g.MatchingEnds(value, start).back(); };
  if (longest) {
    for (size_t s = 0; s <= value.size(); s++)
      if (matchesFrom(s)) return value.substr(0, s);
  } else {
    for (size_t s = value.size() + 1; s-- > 0;)
      if (matchesFrom(s)) return value.substr(0, s);
  }
  return value;
}

// The longest match at the first position that has one, once or everywhere.
std::string replace(const std::string& value, std::string_view pattern, const std::string& with, bool all) {
  if (pattern.empty()) return value;
  Glob g(pattern);
  std::string out;
  size_t i = 0;
  bool done = false;
  while (i < value.size()) {
    size_t len = 0;
    if (!done) {
      std::vector<bool> ends = g.MatchingEnds(value, i);
      // Length 0 is left out because a replacement has to move i forward; an empty match counts as
      // none and the byte is copied.
      for (size_t k = ends.size(); k-- > 1;)
        if (ends[k]) {
          len = k;
          break;
        }
    }
    if (len == 0) {
      out.push_back(value[i++]);
      continue;
    }
    out.append(with);
    i += len;
    if (!all) done = true;
  }
  return out;
}

// The state of one expansion. On success each reading method leaves i_ just past what it consumed.
// The word and the Env are borrowed and must outlive the object; run() moves the result out, so an
// instance serves one run.
class lex {
 public:
  lex(std::string_view word, Env& env, char escape) : w_(word), env_(env), escape_(escape) {}

  Result<Expansion> run() {
    ZOLVA_ASSIGN_OR_RETURN(std::string text, until(0, /*inDouble=*/false));
    out_.Result = std::move(text);
    return std::move(out_);
  }

 private:
  bool atEnd() const { return i_ >= w_.size(); }

  // Reads up to the byte `stop` (0: the end of the word), expanding as it
  // goes; the stop byte is consumed.
  Result<std::string> until(char stop, bool inDouble) {
    std::string out;
    while (!atEnd()) {
      char c = w_[i_];
      // Testing stop against 0 keeps a NUL byte in the word from ending the top-level read. An
      // escaped or quoted stop byte is consumed by the branches below.
      if (stop != 0 && c == stop) {
        i_++;
        return out;
      }
      if (c == escape_) {
        i_++;
        if (atEnd()) {
          out.push_back(c);
          break;
        }
        out.push_back(w_[i_++]);
      } else if (c == '\'' && !inDouble) {
        i_++;
        size_t close = w_.find('\'', i_);
        if (close == std::string_view::npos)
          return NewError("unexpected end of statement while looking for matching single-quote");
        out.append(w_.substr(i_, close - i_));
        i_ = close + 1;
      } else if (c == '"' && !inDouble) {
        i_++;
        ZOLVA_ASSIGN_OR_RETURN(std::string inner, doubleQuoted());
        out.append(inner);
      } else if (c == '$') {
        ZOLVA_ASSIGN_OR_RETURN(std::string v, dollar());
        out.append(v);
      } else {
        out.push_back(c);
        i_++;
      }
    }
    if (stop != 0) return NewError("syntax error: bad substitution");
    return out;
  }

  // Entered with i_ past the opening quote. The escape character is dropped only before a double
  // quote, "$" or itself; elsewhere both bytes stay, so "\n" keeps its backslash.
  Result<std::string> doubleQuoted() {
    std::string out;
    while (!atEnd()) {
      char c = w_[i_];
      if (c == '"') {
        i_++;
        return out;
      }
      if (c == '$') {
        ZOLVA_ASSIGN_OR_RETURN(std::string v, dollar());
        out.append(v);
        continue;
      }
      if (c == escape_ && i_ + 1 < w_.size()) {
        char n = w_[i_ + 1];
        if (n == '"' || n == '$' || n == escape_) {
          out.push_back(n);
          i_ += 2;
          continue;
        }
      }
      out.push_back(c);
      i_++;
    }
    return NewError("unexpected end of statement while looking for matching double-quote");
  }

  // A variable set to the empty string still counts as found.
  std::optional<std::string> lookup(const std::string& name) {
    std::optional<std::string> v = env_.Get(name);
    if (v) {
      out_.Found.insert(name);
    } else {
      out_.Missing.insert(name);
    }
    return v;
  }

  std::string name() {
    size_t start = i_;
    while (!atEnd() && isNameByte(w_[i_])) i_++;
    return std::string(w_.substr(start, i_ - start));
  }

  Result<std::string> dollar() {
    i_++;  // "$"
    if (atEnd()) return std::string("$");
    if (w_[i_] != '{') {
      std::string n = name();
      // No name follows, so the "$" is plain text and the next byte is left to the caller: "$(x)"
      // stays as written.
      if (n.empty()) return std::string("$");
      return lookup(n).value_or("");
    }
    i_++;  // "{"
    std::string n = name();
    if (n.empty() || atEnd()) return NewError("syntax error: bad substitution");
    char op = w_[i_++];
    if (op == '}') return lookup(n).value_or("");
    bool colon = false;
    if (op == ':') {
      if (atEnd()) return NewError("syntax error: bad substitution");
      colon = true;
      op = w_[i_++];
    }
    switch (op) {
      case '-':
      case '+':
      case '?': {
        // The word is expanded before the variable is looked up, so its variables are recorded and
        // its errors returned even when it goes unused: "${A:-$B}" reports B also when A is set.
        ZOLVA_ASSIGN_OR_RETURN(std::string word, until('}', false));
        std::optional<std::string> v = lookup(n);
        // The colon makes an empty value count as unset: with v set to "", "${v-x}" gives "" but
        // "${v:-x}" gives x.
        bool set = v && (!colon || !v->empty());
        if (op == '-') return set ? *v : word;
        if (op == '+') return set ? word : std::string();
        if (!set) return Errorf("{}: {}", n, word.empty() ? "is not allowed to be unset" : word);
        return *v;
      }
      case '#':
      case '%': {
        if (colon) break;
        bool longest = !atEnd() && w_[i_] == op;
        if (longest) i_++;
        ZOLVA_ASSIGN_OR_RETURN(std::string pattern, until('}', false));
        std::string v = lookup(n).value_or("");
        return op == '#' ? removePrefix(v, pattern, longest) : removeSuffix(v, pattern, longest);
      }
      case '/': {
        if (colon) break;
        bool all = !atEnd() && w_[i_] == '/';
        if (all) i_++;
        ZOLVA_ASSIGN_OR_RETURN(std::string pattern, patternPart());
        std::string with;
        // Read before until() runs, since a substitution nested in the replacement sets the flag
        // again. "${v/p}" ends at the brace and leaves the replacement empty, which deletes the
        // match.
        if (patternEndedAtSlash_) {
          ZOLVA_ASSIGN_OR_RETURN(with, until('}', false));
        }
        std::string v = lookup(n).value_or("");
        return replace(v, pattern, with, all);
      }
      default:
        break;
    }
    return Errorf("unsupported modifier ({}) in substitution", std::string(1, op));
  }

  // The pattern of ${v/p/r}: up to "/" or "}".
  Result<std::string> patternPart() {
    std::string out;
    while (!atEnd()) {
      char c = w_[i_];
      if (c == '/' || c == '}') {
        i_++;
        patternEndedAtSlash_ = c == '/';
        return out;
      }
      if (c == '$') {
        ZOLVA_ASSIGN_OR_RETURN(std::string v, dollar());
        out.append(v);
        continue;
      }
      if (c == escape_ && i_ + 1 < w_.size()) {
        // Glob knows only the backslash, whatever escape_ is: with a backtick as escape, "`*" is
        // passed on as "\*" and matches a plain star.
        out.push_back('\\');  // kept as a literal for the pattern
        out.push_back(w_[i_ + 1]);
        i_ += 2;
        continue;
      }
      out.push_back(c);
      i_++;
    }
    return NewError("syntax error: bad substitution");
  }

  std::string_view w_;
  Env& env_;
  char escape_;
  size_t i_ = 0;
  bool patternEndedAtSlash_ = false;
  Expansion out_;
};

}  // namespace

// A fresh lex for each call keeps the Lexer itself free of state between calls.
Result<Expansion> Lexer::Expand(std::string_view word, Env& env) const { return lex(word, env, escape_).run(); }

}  // namespace zolva::dockerfile

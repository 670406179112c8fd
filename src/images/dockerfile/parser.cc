#include "images/dockerfile/parser.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <set>

#include "base/gorune.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "images/dockerfile/lexer.h"

namespace zolva::dockerfile {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }


std::vector<std::string_view> splitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) nl = content.size();
    lines.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::string_view dropCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "# name=value" at the top of the file.
bool parseDirective(std::string_view line, std::string* name, std::string* value) {
  line = trim(line);
  if (line.empty() || line.front() != '#') return false;
  line = trimLeft(line.substr(1));
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view n = trim(line.substr(0, eq));
  if (n.empty() || !std::isalpha(static_cast<unsigned char>(n.front()))) return false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  *name = gotext::ToLower(n);
  *value = std::string(trim(line.substr(eq + 1)));
  return !value->empty();
}

// The directives a builder knows; an unknown one is a comment and ends
// the directives, like any other line.
bool knownDirective(std::string_view name) { return name == "escape" || name == "syntax" || name == "check"; }

// Words split at white space; quotes keep their white space (and stay in
// the word, for the lexer).
std::vector<std::string> splitWords(std::string_view s, char escape) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (quote == 0 && isSpace(c)) {
      if (inWord) words.push_back(std::move(cur));
      cur.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    cur.push_back(c);
    if (c == escape && quote != '\'' && i + 1 < s.size()) {
      cur.push_back(s[++i]);
    } else if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    }
  }
  if (inWord) words.push_back(std::move(cur));
  return words;
}

struct HeredocMarker {
  std::string name;
  bool stripTabs = false;
  bool expand = true;
};

// The shell as the heredoc scan reads a line: no variable has a value.
class noVariables : public Env {
 public:
  std::optional<std::string> Get(std::string_view) override { return std::nullopt; }
  std::vector<std::string> Keys() override { return {}; }
};

// Far beyond what a Dockerfile nests; keeps the lexer's recursion shallow.
constexpr int kMaxExpansionDepth = 64;

// The index of the "}" that closes the "${" whose "{" is at `open`, nested
// "${" and quoted text skipped; npos when it is not closed or nests deeper
// than kMaxExpansionDepth.
size_t expansionEnd(std::string_view s, size_t open) {
  int depth = 1;
  for (size_t j = open + 1; j < s.size(); j++) {
    char c = s[j];
    if (c == '\\') {
      j++;
    } else if (c == '\'' || c == '"') {
      for (j++; j < s.size() && s[j] != c; j++)
        if (c == '"' && s[j] == '\\') j++;
      if (j >= s.size()) return std::string_view::npos;
    } else if (c == '$' && j + 1 < s.size() && s[j + 1] == '{') {
      if (++depth > kMaxExpansionDepth) return std::string_view::npos;
      j++;
    } else if (c == '}' && --depth == 0) {
      return j;
    }
  }
  return std::string_view::npos;
}

// The value of the parameter expansion at s[i] == '$' with no variables
// set ("$X" and "${X}" are empty, "${X:-d}" is d), `i` moved past it;
// none when the shell would refuse it.
std::optional<std::string> expandDollar(std::string_view s, size_t& i) {
  size_t start = i++;
  if (i >= s.size()) return "$";
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '{') {
    size_t end = expansionEnd(s, i);
    if (end == std::string_view::npos) return std::nullopt;
    i = end + 1;
    noVariables env;
    Result<Expansion> value = Lexer('\\').Expand(s.substr(start, i - start), env);
    if (!value.ok()) return std::nullopt;
    return std::move(value->Result);
  }
  if (std::isdigit(c)) {
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
    return "";
  }
  if (std::isalpha(c) || c == '_') {
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) i++;
    return "";
  }
  if (c != 0 && std::strchr("@*#?-$!", c) != nullptr) {
    i++;
    return "";
  }
  return "$";  // "$((1<<3))" and a lone "$" stay as written
}

// The shell words of an instruction as the heredoc scan sees them: split
// at unquoted blanks, quotes and escapes kept as written, expansions
// replaced by their values (split at blanks outside quotes). None when the
// shell cannot read the line (an open quote, a bad substitution): such a
// line starts no heredoc.
std::optional<std::vector<std::string>> rawShellWords(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  auto add = [&](char c) {
    cur.push_back(c);
    inWord = true;
  };
  auto endWord = [&] {
    if (inWord) words.push_back(std::move(cur));
    cur.clear();
    inWord = false;
  };
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (isSpace(c)) {
      endWord();
      i++;
    } else if (c == '\\') {
      add(c);
      if (i + 1 < s.size()) add(s[i + 1]);
      i += 2;
    } else if (c == '\'') {
      size_t close = s.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      for (; i <= close; i++) add(s[i]);
    } else if (c == '"') {
      add(s[i++]);
      for (;;) {
        if (i >= s.size()) return std::nullopt;
        char d = s[i];
        if (d == '"') {
          add(s[i++]);
          break;
        }
        if (d == '$') {
          std::optional<std::string> v = expandDollar(s, i);
          if (!v) return std::nullopt;
          for (char x : *v) add(x);
          continue;
        }
        add(s[i++]);
        if (d == '\\' && i < s.size()) add(s[i++]);
      }
    } else if (c == '$') {
      std::optional<std::string> v = expandDollar(s, i);
      if (!v) return std::nullopt;
      for (char x : *v) isSpace(x) ? endWord() : add(x);
    } else {
      add(s[i++]);
    }
  }
  endWord();
  return words;
}

size_t count(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size())) n++;
  return n;
}

// A word that opens a heredoc: optional digits (a file descriptor), "<<"
// or "<<-", then a marker holding no "<". The marker's quotes and escapes
// are removed to give the terminator; any of them turns expansion off.
std::optional<HeredocMarker> heredocMarker(std::string_view word) {
  size_t i = 0;
  while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) i++;
  if (word.compare(i, 2, "<<") != 0) return std::nullopt;
  i += 2;
  HeredocMarker m;
  if (i < word.size() && word[i] == '-') {
    m.stripTabs = true;
    i++;
  }
  std::string_view marker = word.substr(i);
  if (marker.empty() || marker.find('<') != std::string_view::npos) return std::nullopt;
  // Only a crafted expansion value holds so many; the lexer would recurse.
  if (count(marker, "${") > static_cast<size_t>(kMaxExpansionDepth)) return std::nullopt;
  noVariables env;
  Result<Expansion> name = Lexer('\\').Expand(marker, env);
  if (!name.ok() || name->Result.empty()) return std::nullopt;
  m.name = std::move(name->Result);
  m.expand = marker.find_first_of("'\"\\") == std::string_view::npos;
  return m;
}

// The heredoc markers of an instruction's text, in order. Only a word that
// begins with "<<" opens one: "<<" inside quotes, inside another word or in
// "$((1<<3))" does not.
std::vector<HeredocMarker> heredocMarkers(std::string_view s) {
  std::vector<HeredocMarker> out;
  if (s.find("<<") == std::string_view::npos) return out;
  std::optional<std::vector<std::string>> words = rawShellWords(s);
  if (!words) return out;
  for (const std::string& w : *words)
    if (std::optional<HeredocMarker> m = heredocMarker(w)) out.push_back(std::move(*m));
  return out;
}

bool takesHeredocs(std::string_view keyword) { return keyword == "RUN" || keyword == "COPY" || keyword == "ADD"; }

bool takesFlags(const std::string& keyword) {
  return keyword == "FROM" || keyword == "RUN" || keyword == "COPY" || keyword == "ADD" || keyword == "HEALTHCHECK";
}

// A JSON array of strings: the exec form.
bool execForm(std::string_view rest, std::vector<std::string>* items) {
  if (rest.empty() || rest.front() != '[') return false;
  nlohmann::json j = boundedjson::ParseOrDiscarded(rest);
  if (!j.is_array()) return false;
  std::vector<std::string> out;
  for (const auto& item : j) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  *items = std::move(out);
  return true;
}

// The text after the leading "--name=value" words, which go to `flags`.
std::string_view skipFlags(std::string_view rest, std::vector<std::string>* flags) {
  for (;;) {
    rest = trimLeft(rest);
    if (rest.size() < 3 || rest.substr(0, 2) != "--") return rest;
    size_t end = 0;
    while (end < rest.size() && !isSpace(rest[end])) end++;
    if (flags) flags->emplace_back(rest.substr(0, end));
    rest = rest.substr(end);
  }
}

// RUN, COPY and ADD in shell form, also as the trigger of an ONBUILD.
bool canHoldHeredocs(std::string_view keyword, std::string_view rest) {
  if (keyword == "ONBUILD") {
    std::string_view trigger = trimLeft(rest);
    size_t sp = 0;
    while (sp < trigger.size() && !isSpace(trigger[sp])) sp++;
    return canHoldHeredocs(gotext::ToUpper(trigger.substr(0, sp)), trigger.substr(sp));
  }
  std::vector<std::string> items;
  return takesHeredocs(keyword) && !execForm(skipFlags(rest, nullptr), &items);
}

void fillArguments(Instruction& ins, char escape) {
  if (takesFlags(ins.Keyword)) ins.Rest = std::string(skipFlags(ins.Rest, &ins.Flags));
  const std::string& r = ins.Rest;
  if (ins.Keyword == "CMD" || ins.Keyword == "ENTRYPOINT" || ins.Keyword == "RUN") {
    ins.ExecForm = execForm(r, &ins.Args);
    if (!ins.ExecForm) ins.Args = {r};
    return;
  }
  ins.Args = splitWords(r, escape);
  if (ins.Keyword == "ARG") {
    for (const std::string& w : ins.Args) {
      size_t eq = w.find('=');
      if (eq == std::string::npos) {
        ins.ArgPairs.push_back({w, std::nullopt});
      } else {
        ins.ArgPairs.push_back({w.substr(0, eq), w.substr(eq + 1)});
      }
    }
  }
}

class parser {
 public:
  explicit parser(std::string_view content) : lines_(splitLines(content)) {}

  Result<Dockerfile> run() {
    Dockerfile file;
    ZOLVA_RETURN_IF_ERROR(readDirectives(file));
    escape_ = file.Escape;
    while (next_ < lines_.size()) {
      std::string_view line = trimLeft(dropCR(lines_[next_]));
      if (line.empty() || line.front() == '#') {
        next_++;
        continue;
      }
      ZOLVA_ASSIGN_OR_RETURN(Instruction ins, instruction());
      file.Instructions.push_back(std::move(ins));
    }
    if (file.Instructions.empty()) return NewError("file with no instructions");
    return file;
  }

 private:
  Status readDirectives(Dockerfile& file) {
    std::set<std::string> seen;
    while (next_ < lines_.size()) {
      std::string name, value;
      if (!parseDirective(dropCR(lines_[next_]), &name, &value) || !knownDirective(name)) break;
      if (!seen.insert(name).second) return Errorf("only one {} parser directive can be used", name);
      if (name == "escape") {
        if (value != "\\" && value != "`") return Errorf("invalid escape token {} does not match ` or \\", gotext::Quote(value));
        file.Escape = value[0];
      }
      next_++;
    }
    return OkStatus();
  }

  // A line that ends in the escape character (white space after it aside)
  // continues; the text before the character is kept.
  bool continues(std::string_view* text) const {
    std::string_view t = trimRight(*text);
    if (t.empty() || t.back() != escape_) return false;
    *text = t.substr(0, t.size() - 1);
    return true;
  }

  Result<Instruction> instruction() {
    Instruction ins;
    std::string joined;
    for (bool first = true;; first = false) {
      if (next_ >= lines_.size()) break;
      std::string_view raw = dropCR(lines_[next_]);
      std::string_view t = trimLeft(raw);
      if (!first && (t.empty() || t.front() == '#')) {
        next_++;  // blank and comment lines inside a continuation are dropped
        continue;
      }
      ins.Lines.push_back(static_cast<int>(next_) + 1);
      next_++;
      std::string_view text = first ? t : raw;
      bool more = continues(&text);
      joined.append(text);
      if (!more) break;
    }
    std::string_view logical = trim(joined);
    size_t sp = 0;
    while (sp < logical.size() && !isSpace(logical[sp])) sp++;
    ins.Keyword = gotext::ToUpper(logical.substr(0, sp));
    ins.Original = std::string(logical);
    ins.Rest = std::string(trimLeft(logical.substr(sp)));
    if (canHoldHeredocs(ins.Keyword, ins.Rest)) ZOLVA_RETURN_IF_ERROR(readHeredocs(ins));
    fillArguments(ins, escape_);
    return ins;
  }

  Status readHeredocs(Instruction& ins) {
    for (HeredocMarker& m : heredocMarkers(ins.Rest)) {
      Heredoc doc{m.name, "", m.expand};
      bool closed = false;
      while (next_ < lines_.size()) {
        std::string_view body = dropCR(lines_[next_]);
        ins.Lines.push_back(static_cast<int>(next_) + 1);
        next_++;
        std::string_view cmp = body;
        if (m.stripTabs) {
          while (!cmp.empty() && cmp.front() == '\t') cmp.remove_prefix(1);
          body = cmp;
        }
        if (cmp == m.name) {
          closed = true;
          break;
        }
        doc.Content.append(body).append("\n");
      }
      if (!closed) return Errorf("unterminated heredoc {}", gotext::Quote(m.name));
      ins.Heredocs.push_back(std::move(doc));
    }
    return OkStatus();
  }

  std::vector<std::string_view> lines_;
  size_t next_ = 0;
  char escape_ = '\\';
};

}  // namespace

Result<Dockerfile> Parse(std::string_view content) {
  content.remove_prefix(gorune::ByteOrderMarkLength(content));
  return parser(content).run();
}

Result<StagesAndMetaArgs> ReadStages(const Dockerfile& file) {
  StagesAndMetaArgs out;
  for (const Instruction& ins : file.Instructions) {
    if (ins.Keyword == "FROM") {
      const std::vector<std::string>& a = ins.Args;
      if (a.size() != 1 && a.size() != 3) return NewError("FROM requires either one or three arguments");
      if (a.size() == 3 && gotext::ToUpper(a[1]) != "AS") return NewError("FROM requires either one or three arguments");
      Stage st;
      st.BaseName = a[0];
      if (a.size() == 3) st.Name = gotext::ToLower(a[2]);
      st.From = &ins;
      out.Stages.push_back(std::move(st));
      continue;
    }
    if (out.Stages.empty()) {
      if (ins.Keyword == "ARG") out.MetaArgs.push_back(&ins);
      continue;  // other instructions before the first stage belong to none
    }
    out.Stages.back().Commands.push_back(&ins);
  }
  return out;
}

}  // namespace zolva::dockerfile

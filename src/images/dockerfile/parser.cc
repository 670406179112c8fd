#include "images/dockerfile/parser.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/gotext.h"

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
  return true;
}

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
};

// The heredoc markers ("<<EOF", "<<-EOF", "<<'EOF'", "<<\"EOF\"") of a
// logical line, in order.
std::vector<HeredocMarker> heredocMarkers(std::string_view s) {
  std::vector<HeredocMarker> out;
  size_t pos = 0;
  while ((pos = s.find("<<", pos)) != std::string_view::npos) {
    size_t i = pos + 2;
    HeredocMarker m;
    if (i < s.size() && s[i] == '-') {
      m.stripTabs = true;
      i++;
    }
    char quote = 0;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) quote = s[i++];
    size_t start = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) i++;
    bool named = i > start && !std::isdigit(static_cast<unsigned char>(s[start]));
    if (named && quote != 0 && (i >= s.size() || s[i] != quote)) named = false;
    if (named) {
      m.name = std::string(s.substr(start, i - start));
      out.push_back(std::move(m));
    }
    pos = std::max(i, pos + 2);
  }
  return out;
}

bool takesHeredocs(const std::string& keyword) { return keyword == "RUN" || keyword == "COPY" || keyword == "ADD"; }

bool takesFlags(const std::string& keyword) {
  return keyword == "FROM" || keyword == "RUN" || keyword == "COPY" || keyword == "ADD" || keyword == "HEALTHCHECK";
}

// A JSON array of strings: the exec form.
bool execForm(std::string_view rest, std::vector<std::string>* items) {
  if (rest.empty() || rest.front() != '[') return false;
  nlohmann::json j = nlohmann::json::parse(rest, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return false;
  std::vector<std::string> out;
  for (const auto& item : j) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  *items = std::move(out);
  return true;
}

void fillArguments(Instruction& ins, char escape) {
  std::string_view rest = ins.Rest;
  if (takesFlags(ins.Keyword)) {
    for (;;) {
      rest = trimLeft(rest);
      if (rest.size() < 3 || rest.substr(0, 2) != "--") break;
      size_t end = 0;
      while (end < rest.size() && !isSpace(rest[end])) end++;
      ins.Flags.emplace_back(rest.substr(0, end));
      rest = rest.substr(end);
    }
    ins.Rest = std::string(trimLeft(rest));
  }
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
    while (next_ < lines_.size()) {
      std::string name, value;
      if (!parseDirective(dropCR(lines_[next_]), &name, &value)) break;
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
    if (takesHeredocs(ins.Keyword)) ZOLVA_RETURN_IF_ERROR(readHeredocs(ins));
    fillArguments(ins, escape_);
    return ins;
  }

  Status readHeredocs(Instruction& ins) {
    for (HeredocMarker& m : heredocMarkers(ins.Rest)) {
      Heredoc doc{m.name, ""};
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

Result<Dockerfile> Parse(std::string_view content) { return parser(content).run(); }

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

/*
 * Parses template text into a tree of nodes and runs that tree over JSON data, writing to a
 * stream. Parse sends the text through split, which cuts it into text pieces and actions, and then
 * through treeParser, which nests the blocks and has tokenize and pipeParser turn each action into
 * a Pipeline. Execute cleans the strings of the data and gives the tree to an executor, which
 * keeps the variables on one stack and passes named functions to callFunction. Syntax errors come
 * out of Parse; unknown functions, absent fields and wrong arguments show only when the run
 * reaches them.
 */
#include "base/gotemplate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <ostream>
#include <regex>
#include <set>
#include <variant>

#include "base/base64.h"
#include "base/encoding.h"
#include "base/gotext.h"
#include "base/govalue.h"
#include "base/json.h"
#include "base/semver.h"
#include "base/timefmt.h"
#include "base/url.h"
#include "base/json_bounded.h"
#include "base/sanitize.h"

namespace zolva::gotemplate {

using json = nlohmann::json;

// ---- syntax

struct Pipeline;
// kind decides which members count: name for kVar and kIdent, literal for kLiteral (null stands
// for nil), sub for kSub. The fields are looked up one after another on the base value: "$x.a.b"
// is the variable "$x" with fields a and b. sub is a pointer because a Pipeline holds Operands in
// turn.
struct Operand {
  enum Kind { kDot, kField, kVar, kLiteral, kIdent, kSub } kind = kDot;
  std::string name;                 // variable or function name
  std::vector<std::string> fields;  // field chain after the base
  json literal;
  std::shared_ptr<Pipeline> sub;
};
// The first operand is the function to call or the value itself. The parser refuses an empty
// command, so the executor reads args[0] unchecked.
struct Command {
  std::vector<Operand> args;
};
// Commands run from left to right, each one handing its result to the next as a last argument. In
// "$i, $v := .list" decl holds both names, and the executor's range binds them anew for each
// element.
struct Pipeline {
  std::vector<std::string> decl;  // variables declared (":=") or assigned ("=")
  bool assign = false;
  std::vector<Command> cmds;
};

// A node of the parsed tree. body and elseBody are themselves kList nodes, and elseBody is null
// when the block has no else. Running a template only reads the tree.
struct Template::Node {
  enum Kind { kList, kText, kAction, kIf, kRange, kWith } kind = kList;
  std::string text;
  Pipeline pipe;
  std::vector<std::shared_ptr<Node>> list;      // kList
  std::shared_ptr<Node> body, elseBody;         // kIf, kRange, kWith
};
using Node = Template::Node;
using NodePtr = std::shared_ptr<Node>;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// ---- tokens of one action

struct Token {
  enum Kind { kIdent, kField, kVar, kString, kNumber, kLParen, kRParen, kPipe, kDeclare, kAssign, kComma } kind;
  // The text keeps its source spelling, with quotes and the leading "." or "$"; unquote and
  // splitChain take it apart later, and error messages show it as written.
  std::string text;
};

// Cuts the inside of one action into tokens. The tests run in order: digits are tried before
// identifiers, so a name can't start with a digit, and a character that no test takes fails the
// whole action.
Result<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (isSpace(c)) { ++i; continue; }
    if (c == '(') { out.push_back({Token::kLParen, "("}); ++i; continue; }
    if (c == ')') { out.push_back({Token::kRParen, ")"}); ++i; continue; }
    if (c == '|') { out.push_back({Token::kPipe, "|"}); ++i; continue; }
    if (c == ',') { out.push_back({Token::kComma, ","}); ++i; continue; }
    if (c == ':' && i + 1 < s.size() && s[i + 1] == '=') { out.push_back({Token::kDeclare, ":="}); i += 2; continue; }
    if (c == '=') { out.push_back({Token::kAssign, "="}); ++i; continue; }
    if (c == '"') {
      // A backslash takes the next character with it, so an escaped quote doesn't end the string.
      // j can step past the end that way, which the next test counts as unterminated.
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      if (j >= s.size()) return NewError("unterminated quoted string");
      out.push_back({Token::kString, std::string(s.substr(i, j - i + 1))});
      i = j + 1;
      continue;
    }
    if (c == '`') {
      size_t j = s.find('`', i + 1);
      if (j == std::string_view::npos) return NewError("unterminated raw quoted string");
      out.push_back({Token::kString, std::string(s.substr(i, j - i + 1))});
      i = j + 1;
      continue;
    }
    // A whole chain is one token, so ".a.b" is one operand with two fields, while ".a .b" is two
    // operands.
    if (c == '.' || c == '$') {
      size_t j = i + 1;
      while (j < s.size() && (isIdentChar(s[j]) || s[j] == '.')) ++j;
      out.push_back({c == '.' ? Token::kField : Token::kVar, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    // A sign belongs to a number only with a digit right after it. The scan also takes letters and
    // underscores, so "12ab" stays one token that the parser refuses, not a number followed by a
    // name.
    if (std::isdigit(static_cast<unsigned char>(c)) || ((c == '-' || c == '+') && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i + 1;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' || s[j] == '_')) ++j;
      out.push_back({Token::kNumber, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    if (isIdentChar(c)) {
      size_t j = i;
      while (j < s.size() && isIdentChar(s[j])) ++j;
      out.push_back({Token::kIdent, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    return Errorf("unexpected {} in action", gotext::Quote(std::string(1, c)));
  }
  return out;
}

// Takes a token with its quotes still on; tokenize has made sure that both are there. Raw strings
// come back untouched. In a quoted one the character after a backslash is never the closing quote,
// because tokenize steps over such pairs whole.
Result<std::string> unquote(const std::string& q) {
  if (q.front() == '`') return q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] != '\\') { out.push_back(q[i]); continue; }
    char e = q[++i];
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      default: return Errorf("invalid escape \\{} in string", std::string(1, e));
    }
  }
  return out;
}

// Empty parts are dropped, which removes the leading dot: ".a.b" gives a and b, "$x.a" gives "$x"
// and a, and "." gives nothing.
std::vector<std::string> splitChain(std::string_view s) {
  std::vector<std::string> parts;
  for (const std::string& p : gotext::Split(s, ".")) if (!p.empty()) parts.push_back(p);
  return parts;
}

// A recursive-descent parser over the tokens of one action. pos_ is shared by the nested calls,
// and each method leaves it just after what it has used.
class pipeParser {
 public:
  explicit pipeParser(std::vector<Token> t) : t_(std::move(t)) {}

  // top is true for a whole action, which may begin with a declaration and must use up all its
  // tokens. Inside parentheses it is false: the loop stops at the ")" and leaves it for operand()
  // to check and take.
  Result<Pipeline> pipeline(bool top) {
    Pipeline p;
    if (top) declarations(p);
    while (true) {
      Command cmd;
      while (pos_ < t_.size() && t_[pos_].kind != Token::kPipe && t_[pos_].kind != Token::kRParen) {
        ZOLVA_ASSIGN_OR_RETURN(Operand op, operand());
        cmd.args.push_back(std::move(op));
      }
      // Catches an empty action, "()" and a "|" with nothing before or after it.
      if (cmd.args.empty()) return NewError("missing value for command");
      p.cmds.push_back(std::move(cmd));
      if (pos_ < t_.size() && t_[pos_].kind == Token::kPipe) { ++pos_; continue; }
      break;
    }
    if (top && pos_ < t_.size()) return Errorf("unexpected {} in operand", gotext::Quote(t_[pos_].text));
    return p;
  }

 private:
  void declarations(Pipeline& p) {
    // "$x :=", "$x =", "$i, $v :="
    size_t save = pos_;
    std::vector<std::string> vars;
    while (pos_ < t_.size() && t_[pos_].kind == Token::kVar) {
      vars.push_back(t_[pos_++].text);
      if (pos_ < t_.size() && t_[pos_].kind == Token::kComma) { ++pos_; continue; }
      break;
    }
    if (!vars.empty() && pos_ < t_.size() && (t_[pos_].kind == Token::kDeclare || t_[pos_].kind == Token::kAssign)) {
      p.assign = t_[pos_].kind == Token::kAssign;
      p.decl = std::move(vars);
      ++pos_;
      return;
    }
    // A plain use such as "$x | len" starts like a declaration, so the position goes back for
    // operand() to read the variable again.
    pos_ = save;
  }

  Result<Operand> operand() {
    // pipeline() calls this only while tokens are left, so the read is within range. t_ isn't
    // changed while parsing, so tok stays valid across the nested call below.
    const Token& tok = t_[pos_++];
    Operand op;
    switch (tok.kind) {
      case Token::kField:
        op.kind = tok.text == "." ? Operand::kDot : Operand::kField;
        op.fields = splitChain(tok.text);
        return op;
      case Token::kVar: {
        std::vector<std::string> parts = splitChain(tok.text);
        op.kind = Operand::kVar;
        // The name keeps its "$", the form in which the executor stores and looks up variables.
        op.name = parts.empty() ? "$" : parts[0];
        op.fields.assign(parts.begin() + (parts.empty() ? 0 : 1), parts.end());
        return op;
      }
      case Token::kString: {
        ZOLVA_ASSIGN_OR_RETURN(std::string s, unquote(tok.text));
        op.kind = Operand::kLiteral;
        op.literal = s;
        return op;
      }
      case Token::kNumber: {
        op.kind = Operand::kLiteral;
        // The number is read as JSON, so 12 stays an integer and 1.5 a float, and a form that JSON
        // lacks, such as 0x10, is refused.
        json n = boundedjson::ParseOrDiscarded(tok.text);
        if (n.is_discarded() || !n.is_number()) return Errorf("bad number syntax: {}", gotext::Quote(tok.text));
        op.literal = n;
        return op;
      }
      case Token::kIdent:
        if (tok.text == "true" || tok.text == "false") {
          op.kind = Operand::kLiteral;
          op.literal = tok.text == "true";
        } else if (tok.text == "nil") {
          // The literal is left at its default, null.
          op.kind = Operand::kLiteral;
        } else {
          op.kind = Operand::kIdent;
          op.name = tok.text;
        }
        return op;
      case Token::kLParen: {
        ZOLVA_ASSIGN_OR_RETURN(Pipeline inner, pipeline(false));
        if (pos_ >= t_.size() || t_[pos_].kind != Token::kRParen) return NewError("unclosed left paren");
        ++pos_;
        op.kind = Operand::kSub;
        op.sub = std::make_shared<Pipeline>(std::move(inner));
        // (pipeline).Field
        if (pos_ < t_.size() && t_[pos_].kind == Token::kField && t_[pos_].text != ".") op.fields = splitChain(t_[pos_++].text);
        return op;
      }
      // Commas, ":=" and "=" end up here when they stand outside the start of a top-level
      // pipeline.
      default: return Errorf("unexpected {} in operand", gotext::Quote(tok.text));
    }
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
};

// ---- template structure

struct action {
  std::string text;  // trimmed action content; empty for text pieces
  bool isAction = false;
  std::string raw;   // text pieces
  int line = 1;
};

Result<std::vector<action>> split(std::string_view src) {
  std::vector<action> out;
  size_t i = 0;
  int line = 1;
  // Set by an action that closes with white space and "-}}"; the next turn then strips the front
  // of the text after it. A comment sets it too, though it yields no action.
  bool trimNext = false;
  // After an action at the very end of the source, i equals src.size(). The search then finds
  // nothing and the last, empty text is dropped.
  while (i <= src.size()) {
    size_t open = src.find("{{", i);
    std::string text(src.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i));
    if (trimNext) {
      size_t k = 0;
      while (k < text.size() && isSpace(text[k])) ++k;
      text.erase(0, k);
    }
    if (open == std::string_view::npos) {
      if (!text.empty()) out.push_back({"", false, text, line});
      break;
    }
    size_t start = open + 2;
    // The minus trims only when white space follows it, so "{{-3}}" still prints -3. The text
    // before is trimmed first and stored afterwards, and a piece left empty isn't stored.
    bool trimLeft = start + 1 < src.size() && src[start] == '-' && isSpace(src[start + 1]);
    if (trimLeft) {
      while (!text.empty() && isSpace(text.back())) text.pop_back();
      start += 1;
    }
    if (!text.empty()) out.push_back({"", false, text, line});
    line += static_cast<int>(std::count(src.begin() + static_cast<long>(i), src.begin() + static_cast<long>(open), '\n'));
    // The action ends at the first "}}" outside quotes.
    size_t j = start;
    // Holds the quote character while inside a string, so that {{"}}"}} ends at the second pair of
    // braces. Backslashes count only within double quotes, as in tokenize.
    char quote = 0;
    while (j + 1 < src.size()) {
      char c = src[j];
      if (quote) {
        if (c == '\\' && quote == '"') { j += 2; continue; }
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '`') {
        quote = c;
      } else if (c == '}' && src[j + 1] == '}') {
        break;
      }
      ++j;
    }
    if (j + 1 >= src.size()) return Errorf("line {}: unclosed action", line);
    std::string body(src.substr(start, j - start));
    // The mirror of the opening rule: white space must stand before the minus, which is then taken
    // off the action's content.
    trimNext = body.size() >= 2 && body.back() == '-' && isSpace(body[body.size() - 2]);
    if (trimNext) body.pop_back();
    std::string trimmed = gotext::TrimSpace(body);
    if (!(trimmed.rfind("/*", 0) == 0 && trimmed.size() >= 4 && trimmed.compare(trimmed.size() - 2, 2, "*/") == 0)) {
      out.push_back({trimmed, true, "", line});
    }
    i = j + 2;
  }
  return out;
}

// Builds the tree by mutual recursion: list() calls control() for a block, and control() calls
// list() for its bodies. They share pos_, so each call goes on where the last one stopped.
class treeParser {
 public:
  explicit treeParser(std::vector<action> a) : a_(std::move(a)) {}

  // A list up to one of the words that end it ("end", "else").
  Result<NodePtr> list(std::string& stoppedAt) {
    auto node = std::make_shared<Node>();
    node->kind = Node::kList;
    while (pos_ < a_.size()) {
      const action& act = a_[pos_++];
      if (!act.isAction) {
        auto t = std::make_shared<Node>();
        t->kind = Node::kText;
        t->text = act.raw;
        node->list.push_back(t);
        continue;
      }
      std::string word = firstWord(act.text);
      if (word == "end" || word == "else") {
        // The full text is handed back, not only the word, so that control() can see what follows
        // in "else if .b".
        stoppedAt = act.text;
        return node;
      }
      if (word == "if" || word == "range" || word == "with") {
        ZOLVA_ASSIGN_OR_RETURN(NodePtr block, control(word, act.text.substr(word.size()), act.line));
        node->list.push_back(block);
        continue;
      }
      // Refused while parsing; otherwise they would be read as function names and fail only when
      // the run got to them.
      if (word == "define" || word == "template" || word == "block" || word == "break" || word == "continue") {
        // Each doubled brace in the format prints as one, so the message shows the word as
        // "{{define}}".
        return Errorf("line {}: {{{{{}}}}} is not supported", act.line, word);
      }
      auto out = std::make_shared<Node>();
      out->kind = Node::kAction;
      ZOLVA_ASSIGN_OR_RETURN(out->pipe, pipe(act.text, act.line));
      node->list.push_back(out);
    }
    // An empty stoppedAt tells the caller that the input ran out with no closing word. Parse wants
    // that, and control() reports it as an error.
    stoppedAt.clear();
    return node;
  }

 private:
  // Takes the whole identifier, so an action starting with "iffy" isn't mistaken for an "if". It
  // is empty when s starts with something else, such as "." or "(".
  static std::string firstWord(const std::string& s) {
    size_t n = 0;
    while (n < s.size() && isIdentChar(s[n])) ++n;
    return s.substr(0, n);
  }

  // Parses one action's text and puts the line number before any error, which tokenize and
  // pipeParser don't know.
  static Result<Pipeline> pipe(const std::string& text, int line) {
    Result<std::vector<Token>> tokens = tokenize(text);
    if (!tokens.ok()) return Errorf("line {}: {}", line, tokens.error().Message());
    Result<Pipeline> p = pipeParser(std::move(*tokens)).pipeline(true);
    if (!p.ok()) return Errorf("line {}: {}", line, p.error().Message());
    return p;
  }

  Result<NodePtr> control(const std::string& word, const std::string& rest, int line) {
    auto node = std::make_shared<Node>();
    node->kind = word == "if" ? Node::kIf : word == "range" ? Node::kRange : Node::kWith;
    ZOLVA_ASSIGN_OR_RETURN(node->pipe, pipe(rest, line));
    std::string stop;
    ZOLVA_ASSIGN_OR_RETURN(node->body, list(stop));
    if (stop.empty()) return Errorf("line {}: unexpected EOF in {{{{{}}}}}", line, word);
    if (firstWord(stop) == "else") {
      // The 4 skips the letters of "else".
      std::string after = gotext::TrimSpace(stop.substr(4));
      if (!after.empty()) {
        // "else if ..." / "else with ...": a nested block sharing this end.
        std::string inner = firstWord(after);
        if (inner != "if" && inner != "with") return Errorf("line {}: unexpected {} after else", line, gotext::Quote(after));
        // The nested call reads up to the shared end and takes it, so this block returns without
        // looking for another. In {{if .a}}x{{else if .b}}y{{else}}z{{end}} the last else belongs
        // to the inner if, and the outer elseBody holds just that inner block.
        ZOLVA_ASSIGN_OR_RETURN(NodePtr nested, control(inner, after.substr(inner.size()), line));
        auto wrap = std::make_shared<Node>();
        wrap->kind = Node::kList;
        wrap->list.push_back(nested);
        node->elseBody = wrap;
        return node;
      }
      ZOLVA_ASSIGN_OR_RETURN(node->elseBody, list(stop));
      // A second else and the end of the input both fail here, as stop is then another word or
      // empty.
      if (firstWord(stop) != "end") return Errorf("line {}: expected end after else in {{{{{}}}}}", line, word);
    }
    return node;
  }

  std::vector<action> a_;
  size_t pos_ = 0;
};

// ---- evaluation

bool truth(const json& v) {
  // Null, false, zero, the empty string and empty lists or objects are false; everything else is
  // true, including the strings "0" and "false". if, with, and, or, not, default and ternary all
  // decide by this.
  switch (v.type()) {
    case json::value_t::null: return false;
    case json::value_t::boolean: return v.get<bool>();
    case json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return !v.empty();
    case json::value_t::number_float: return v.get<double>() != 0;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return v.get<int64_t>() != 0;
    default: return true;
  }
}

// `v` with every string in it, member names too, cleaned as a terminal
// line is: the data of a template is a server's answer, and a decoder
// (b64dec, fromJson) must not bring back the bytes the cleaning took out.
json cleanedStrings(const json& v) {
  // Builds a new value instead of editing in place, because member names can change as well. Names
  // that become equal by cleaning fall together, and the later one's value stays.
  switch (v.type()) {
    case json::value_t::string: return style::SanitizeStripNewlines(v.get_ref<const std::string&>());
    case json::value_t::array: {
      json out = json::array();
      for (const json& item : v) out.push_back(cleanedStrings(item));
      return out;
    }
    case json::value_t::object: {
      json out = json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[style::SanitizeStripNewlines(it.key())] = cleanedStrings(it.value());
      return out;
    }
    default: return v;
  }
}

// What an action prints: Go's %v, and "<no value>" for a missing one.
std::string printValue(const json& v) { return v.is_null() ? "<no value>" : GoValue(v); }

// Strings go through as they are and other values as they would print, so a null becomes "<no
// value>" here too.
std::string str(const json& v) { return v.is_string() ? v.get<std::string>() : printValue(v); }

// Also accepts a string that reads as a JSON number, so "42" works in arithmetic. Other values,
// null among them, are errors.
Result<double> num(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    json n = boundedjson::ParseOrDiscarded(v.get<std::string>());
    if (!n.is_discarded() && n.is_number()) return n.get<double>();
  }
  return Errorf("{} is not a number", gotext::Quote(printValue(v)));
}

json number(double d) {
  // Arithmetic is done in doubles, and a whole result goes back to an integer so that adding 1 and
  // 2 prints as 3. The bound of 9e15 lies just under 2^53, up to which doubles hold whole numbers
  // exactly.
  if (std::floor(d) == d && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
  return d;
}

// Orders two numbers by value or two strings by bytes. For any other pairing ok is false and the 0
// returned means nothing, so callers test ok first.
int compare(const json& a, const json& b, bool& ok) {
  ok = true;
  if (a.is_number() && b.is_number()) {
    double x = a.get<double>(), y = b.get<double>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.is_string() && b.is_string()) return a.get<std::string>().compare(b.get<std::string>()) < 0 ? -1 : a == b ? 0 : 1;
  ok = false;
  return 0;
}

std::string goDate(const std::string& layout, const Time& t) {
  // Adding the offset first makes the UTC breakdown from gmtime_r read as the local time of t.
  std::time_t secs = static_cast<std::time_t>(t.sec + t.offset_seconds);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string out;
  for (size_t i = 0; i < layout.size();) {
    // Whether the layout has this token at i. Text that matches no token is copied, so "15:04"
    // gives hour, colon and minute. For "MST" a zero offset prints UTC and 19800 seconds print
    // +0530.
    auto take = [&](std::string_view token) { return layout.compare(i, token.size(), token) == 0; };
    if (take("2006")) { out += fmt::format("{:04d}", tm.tm_year + 1900); i += 4; }
    else if (take("Jan")) { out += months[tm.tm_mon]; i += 3; }
    else if (take("MST")) { out += t.offset_seconds == 0 ? "UTC" : fmt::format("{:+03d}{:02d}", t.offset_seconds / 3600, std::abs(t.offset_seconds) % 3600 / 60); i += 3; }
    else if (take("01")) { out += fmt::format("{:02d}", tm.tm_mon + 1); i += 2; }
    else if (take("02")) { out += fmt::format("{:02d}", tm.tm_mday); i += 2; }
    else if (take("15")) { out += fmt::format("{:02d}", tm.tm_hour); i += 2; }
    else if (take("04")) { out += fmt::format("{:02d}", tm.tm_min); i += 2; }
    else if (take("05")) { out += fmt::format("{:02d}", tm.tm_sec); i += 2; }
    else out.push_back(layout[i++]);
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return encoding::HexEncode(std::string_view(reinterpret_cast<char*>(md), len));
}

// args[0] is the format and the others are used up in order; extra ones are ignored. %q quotes and
// %d prints a whole number, cutting 3.9 to 3. Other verbs, %s and %v among them, print the value
// as str() does. Bad or absent arguments are marked in the output, as in "%!d(x)", and don't fail
// the run.
Result<std::string> sprintf(const std::vector<json>& args) {
  if (args.empty()) return NewError("printf needs a format");
  std::string f = str(args[0]), out;
  size_t next = 1;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 >= f.size()) { out.push_back(f[i]); continue; }
    char verb = f[++i];
    if (verb == '%') { out.push_back('%'); continue; }
    if (next >= args.size()) { out += fmt::format("%!{}(MISSING)", verb); continue; }
    const json& a = args[next++];
    switch (verb) {
      case 'q': out += gotext::Quote(str(a)); break;
      case 'd': {
        Result<double> n = num(a);
        out += n.ok() ? std::to_string(static_cast<int64_t>(*n)) : "%!d(" + printValue(a) + ")";
        break;
      }
      default: out += str(a); break;
    }
  }
  return out;
}

using Args = std::vector<json>;

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  // An empty from would be found at every position and the loop would never end. The search
  // resumes after the inserted text, so replacing "a" by "aa" ends as well.
  if (from.empty()) return s;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Runs a function by name on arguments that are already evaluated; "and" and "or" therefore choose
// a value but skip no work. A piped value arrives as the last argument, which is why most
// functions take their subject last. The arguments are the function's own copies.
Result<json> callFunction(const std::string& name, Args a) {
  // The count includes a piped value: {{.x | trim}} reaches trim with one argument.
  auto need = [&](size_t n) -> Status {
    if (a.size() != n) return Errorf("wrong number of args for {}: want {} got {}", name, n, a.size());
    return OkStatus();
  };
  auto needAtLeast = [&](size_t n) -> Status {
    if (a.size() < n) return Errorf("wrong number of args for {}: want at least {} got {}", name, n, a.size());
    return OkStatus();
  };
  // Logic and comparison.
  if (name == "and") { ZOLVA_RETURN_IF_ERROR(needAtLeast(1)); for (auto& v : a) if (!truth(v)) return v; return a.back(); }
  if (name == "or") { ZOLVA_RETURN_IF_ERROR(needAtLeast(1)); for (auto& v : a) if (truth(v)) return v; return a.back(); }
  if (name == "not") { ZOLVA_RETURN_IF_ERROR(need(1)); return !truth(a[0]); }
  if (name == "eq") {
    ZOLVA_RETURN_IF_ERROR(needAtLeast(2));
    // True if the first argument equals any of the later ones, so {{eq .kind "a" "b"}} tests for
    // either.
    for (size_t i = 1; i < a.size(); ++i) {
      bool ok;
      if ((a[0].is_number() && a[i].is_number()) ? compare(a[0], a[i], ok) == 0 : a[0] == a[i]) return true;
    }
    return false;
  }
  if (name == "ne" || name == "lt" || name == "le" || name == "gt" || name == "ge") {
    ZOLVA_RETURN_IF_ERROR(need(2));
    // Values of different types simply differ here, whereas the ordering functions below refuse
    // them.
    if (name == "ne") return !(a[0] == a[1]);
    bool ok;
    int c = compare(a[0], a[1], ok);
    if (!ok) return Errorf("incompatible types for comparison in {}", name);
    return name == "lt" ? c < 0 : name == "le" ? c <= 0 : name == "gt" ? c > 0 : c >= 0;
  }
  // The fallback comes first, so {{.name | default "none"}} works. Anything that truth() calls
  // false is replaced, a 0 or an empty string as well as null.
  if (name == "default") { ZOLVA_RETURN_IF_ERROR(need(2)); return truth(a[1]) ? a[1] : a[0]; }
  if (name == "empty") { ZOLVA_RETURN_IF_ERROR(need(1)); return !truth(a[0]); }
  if (name == "coalesce") { for (auto& v : a) if (truth(v)) return v; return nullptr; }
  // The condition comes last: {{.ok | ternary "yes" "no"}}.
  if (name == "ternary") { ZOLVA_RETURN_IF_ERROR(need(3)); return truth(a[2]) ? a[0] : a[1]; }
  // Printing.
  if (name == "print") { std::string s; for (size_t i = 0; i < a.size(); ++i) s += (i && !a[i].is_string() && !a[i - 1].is_string() ? " " : "") + str(a[i]); return s; }
  if (name == "println") { std::string s; for (size_t i = 0; i < a.size(); ++i) s += (i ? " " : "") + str(a[i]); return s + "\n"; }
  if (name == "printf") { ZOLVA_ASSIGN_OR_RETURN(std::string s, sprintf(a)); return s; }
  // Collections.
  if (name == "len") {
    ZOLVA_RETURN_IF_ERROR(need(1));
    // The length of a string is counted in bytes, not characters.
    if (a[0].is_string()) return a[0].get_ref<const std::string&>().size();
    if (a[0].is_array() || a[0].is_object()) return a[0].size();
    if (a[0].is_null()) return 0;
    return Errorf("len of {}", printValue(a[0]));
  }
  if (name == "index") {
    ZOLVA_RETURN_IF_ERROR(needAtLeast(1));
    json v = a[0];
    // Each further argument goes one level down: {{index .m "a" 2}} takes member a and then its
    // third element. A list position out of range is an error, but an absent member gives null,
    // unlike ".m.a", which fails. That makes index the way to ask for a member that may be
    // missing.
    for (size_t i = 1; i < a.size(); ++i) {
      if (v.is_array() && a[i].is_number()) {
        auto k = a[i].get<int64_t>();
        if (k < 0 || static_cast<size_t>(k) >= v.size()) return Errorf("index out of range: {}", k);
        v = json(v[static_cast<size_t>(k)]);
      } else if (v.is_object()) {
        auto it = v.find(str(a[i]));
        v = it == v.end() ? json() : json(*it);
      } else {
        return Errorf("can't index item of type {}", v.type_name());
      }
    }
    return v;
  }
  if (name == "list") return json(a);
  if (name == "dict") {
    json d = json::object();
    // Arguments pair up as name and value, and an odd last name gets an empty string: dict "a" 1
    // "b" gives a the value 1 and b the value "".
    for (size_t i = 0; i + 1 < a.size(); i += 2) d[str(a[i])] = a[i + 1];
    if (a.size() % 2) d[str(a.back())] = "";
    return d;
  }
  if (name == "first" || name == "last" || name == "rest" || name == "initial" || name == "reverse" ||
      name == "uniq" || name == "sortAlpha") {
    ZOLVA_RETURN_IF_ERROR(need(1));
    // Null counts as an empty list. l is a copy, so dropping or reversing elements leaves the
    // template's own value alone.
    json l = a[0].is_null() ? json::array() : a[0];
    if (!l.is_array()) return Errorf("{} of {}", name, l.type_name());
    if (name == "first") return l.empty() ? json() : json(l.front());
    if (name == "last") return l.empty() ? json() : json(l.back());
    if (name == "rest") { if (!l.empty()) l.erase(l.begin()); return l; }
    if (name == "initial") { if (!l.empty()) l.erase(l.end() - 1); return l; }
    if (name == "reverse") { std::reverse(l.begin(), l.end()); return l; }
    // Keeps the first of equal elements in its place, comparing each one with all that were kept
    // before it.
    if (name == "uniq") { json out = json::array(); for (auto& v : l) if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v); return out; }
    std::vector<std::string> s;
    for (auto& v : l) s.push_back(str(v));
    // Elements are sorted as text by bytes, so 10 comes before 9, and the result is a list of
    // strings.
    std::sort(s.begin(), s.end());
    return s;
  }
  if (name == "append") { ZOLVA_RETURN_IF_ERROR(need(2)); json l = a[0].is_null() ? json::array() : a[0]; if (!l.is_array()) return NewError("append to a non-list"); l.push_back(a[1]); return l; }
  if (name == "has") { ZOLVA_RETURN_IF_ERROR(need(2)); return a[1].is_array() && std::find(a[1].begin(), a[1].end(), a[0]) != a[1].end(); }
  if (name == "get") { ZOLVA_RETURN_IF_ERROR(need(2)); if (!a[0].is_object()) return ""; auto it = a[0].find(str(a[1])); return it == a[0].end() ? json("") : json(*it); }
  // Returns a changed copy; a template keeps the change by assigning it, as in {{$d = set $d "k"
  // 1}}. A first argument that is no object starts an empty one.
  if (name == "set") { ZOLVA_RETURN_IF_ERROR(need(3)); json d = a[0].is_object() ? a[0] : json::object(); d[str(a[1])] = a[2]; return d; }
  if (name == "hasKey") { ZOLVA_RETURN_IF_ERROR(need(2)); return a[0].is_object() && a[0].contains(str(a[1])); }
  if (name == "keys") { json out = json::array(); for (auto& d : a) if (d.is_object()) for (auto it = d.begin(); it != d.end(); ++it) out.push_back(it.key()); return out; }
  // Strings.
  auto s1 = [&]() { return str(a.back()); };
  if (name == "upper" || name == "lower" || name == "title" || name == "trim" || name == "quote" || name == "squote") {
    ZOLVA_RETURN_IF_ERROR(need(1));
    std::string s = s1();
    if (name == "upper") for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "lower") for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "title") for (size_t i = 0; i < s.size(); ++i) if (i == 0 || isSpace(s[i - 1])) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    if (name == "trim") s = gotext::TrimSpace(s);
    if (name == "quote") s = "\"" + s + "\"";
    if (name == "squote") s = "'" + s + "'";
    return s;
  }
  if (name == "trimPrefix" || name == "trimSuffix" || name == "trimAll" || name == "contains" || name == "hasPrefix" ||
      name == "hasSuffix" || name == "repeat" || name == "split" || name == "splitList" || name == "join" ||
      name == "indent" || name == "nindent" || name == "trunc") {
    // These take their parameter first and the text or list last, so that the subject can be piped
    // in.
    ZOLVA_RETURN_IF_ERROR(need(2));
    if (name == "join") {
      std::vector<std::string> parts;
      // A value that is no list is joined as a single part, and null gives an empty string.
      if (a[1].is_array()) for (auto& v : a[1]) parts.push_back(str(v));
      else if (!a[1].is_null()) parts.push_back(str(a[1]));
      return gotext::Join(parts, str(a[0]));
    }
    if (name == "repeat" || name == "indent" || name == "nindent" || name == "trunc") {
      ZOLVA_ASSIGN_OR_RETURN(double n, num(a[0]));
      std::string s = str(a[1]);
      auto count = static_cast<int64_t>(n);
      // Handled before the limit below, since cutting can't make a string longer. A negative count
      // returns the string whole.
      if (name == "trunc") return count >= 0 && static_cast<size_t>(count) < s.size() ? s.substr(0, static_cast<size_t>(count)) : s;
      // Bounds what one call can allocate. repeat has a second limit: it adds no more copies once
      // the result has reached 1 MiB.
      if (count < 0 || count > 10000) return Errorf("{} count out of range", name);
      if (name == "repeat") { std::string out; for (int64_t i = 0; i < count && out.size() < (1u << 20); ++i) out += s; return out; }
      std::string pad(static_cast<size_t>(count), ' ');
      std::string out = pad;
      // The padding goes in front and after each newline: indent 2 turns "a\nb" into "  a\n  b".
      // nindent adds a newline before all that.
      for (char c : s) { out.push_back(c); if (c == '\n') out += pad; }
      return name == "nindent" ? "\n" + out : out;
    }
    std::string x = str(a[0]), s = str(a[1]);
    if (name == "trimPrefix") return gotext::HasPrefix(s, x) ? s.substr(x.size()) : s;
    if (name == "trimSuffix") return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0 ? s.substr(0, s.size() - x.size()) : s;
    // x is a set of characters, not a word: trimAll "-" on "--a-b--" gives "a-b". If nothing is
    // left, b is npos and the result is empty.
    if (name == "trimAll") { size_t b = s.find_first_not_of(x), e = s.find_last_not_of(x); return b == std::string::npos ? "" : s.substr(b, e - b + 1); }
    if (name == "contains") return s.find(x) != std::string::npos;
    if (name == "hasPrefix") return gotext::HasPrefix(s, x);
    if (name == "hasSuffix") return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
    if (name == "splitList") return gotext::Split(s, x);
    json d = json::object();  // split: "_0", "_1", ...
    std::vector<std::string> parts = gotext::Split(s, x);
    for (size_t i = 0; i < parts.size(); ++i) d["_" + std::to_string(i)] = parts[i];
    return d;
  }
  if (name == "replace") { ZOLVA_RETURN_IF_ERROR(need(3)); return replaceAll(str(a[2]), str(a[0]), str(a[1])); }
  if (name == "substr") {
    ZOLVA_RETURN_IF_ERROR(need(3));
    ZOLVA_ASSIGN_OR_RETURN(double b, num(a[0]));
    ZOLVA_ASSIGN_OR_RETURN(double e, num(a[1]));
    std::string s = str(a[2]);
    // A negative start means 0 and a negative end means the end of the string; both are held to
    // its length. substr 1 3 "hello" takes positions 1 and 2 and gives "el".
    size_t from = b < 0 ? 0 : std::min(s.size(), static_cast<size_t>(b));
    size_t to = e < 0 ? s.size() : std::min(s.size(), static_cast<size_t>(e));
    return to > from ? s.substr(from, to - from) : "";
  }
  // Arithmetic.
  if (name == "add" || name == "mul" || name == "max" || name == "min") {
    ZOLVA_RETURN_IF_ERROR(needAtLeast(1));
    ZOLVA_ASSIGN_OR_RETURN(double acc, num(a[0]));
    for (size_t i = 1; i < a.size(); ++i) {
      ZOLVA_ASSIGN_OR_RETURN(double v, num(a[i]));
      acc = name == "add" ? acc + v : name == "mul" ? acc * v : name == "max" ? std::max(acc, v) : std::min(acc, v);
    }
    return number(acc);
  }
  if (name == "add1") { ZOLVA_RETURN_IF_ERROR(need(1)); ZOLVA_ASSIGN_OR_RETURN(double v, num(a[0])); return number(v + 1); }
  if (name == "sub" || name == "div" || name == "mod") {
    ZOLVA_RETURN_IF_ERROR(need(2));
    ZOLVA_ASSIGN_OR_RETURN(double x, num(a[0]));
    ZOLVA_ASSIGN_OR_RETURN(double y, num(a[1]));
    if (name == "sub") return number(x - y);
    if (y == 0) return NewError("division by zero");
    // Cuts toward zero, so 7 by 2 gives 3 and -7 by 2 gives -3. mod drops the fractions first and
    // takes its sign from the first argument: -7 mod 2 is -1.
    if (name == "div") return number(std::trunc(x / y));
    return number(std::fmod(std::trunc(x), std::trunc(y)));
  }
  // Dates.
  if (name == "now") { ZOLVA_RETURN_IF_ERROR(need(0)); return FormatRFC3339(Now()); }
  if (name == "date") {
    ZOLVA_RETURN_IF_ERROR(need(2));
    ZOLVA_ASSIGN_OR_RETURN(Time t, ParseRFC3339(str(a[1])));
    return goDate(str(a[0]), t);
  }
  // Encoding and digests.
  if (name == "toJson") { ZOLVA_RETURN_IF_ERROR(need(1)); return a[0].dump(); }
  if (name == "toPrettyJson") { ZOLVA_RETURN_IF_ERROR(need(1)); return a[0].dump(2); }
  // Text that isn't valid JSON gives null, not an error.
  if (name == "fromJson") { ZOLVA_RETURN_IF_ERROR(need(1)); json v = boundedjson::ParseOrDiscarded(str(a[0])); return v.is_discarded() ? json() : cleanedStrings(v); }
  if (name == "b64enc") { ZOLVA_RETURN_IF_ERROR(need(1)); return base64::Encode(s1()); }
  if (name == "b64dec") { ZOLVA_RETURN_IF_ERROR(need(1)); ZOLVA_ASSIGN_OR_RETURN(std::string d, base64::Decode(s1())); return style::SanitizeStripNewlines(d); }
  if (name == "sha256sum") { ZOLVA_RETURN_IF_ERROR(need(1)); return sha256Hex(s1()); }
  if (name == "urlquery") { std::string s; for (auto& v : a) s += str(v); return QueryEscape(s); }
  if (name == "urlPathEscape") { ZOLVA_RETURN_IF_ERROR(need(1)); return PathEscape(s1()); }
  // Regular expressions; a bad pattern is an error, not an abort.
  if (name == "regexMatch" || name == "regexFind" || name == "regexReplaceAll") {
    // The order is pattern, text and, for regexReplaceAll, replacement. A pipe therefore supplies
    // the text to the first two functions but the replacement to the third.
    ZOLVA_RETURN_IF_ERROR(need(name == "regexReplaceAll" ? 3 : 2));
    std::regex re;
    try {
      re = std::regex(str(a[0]));
    } catch (const std::regex_error& e) {
      return Errorf("{}: invalid regular expression {}: {}", name, gotext::Quote(str(a[0])), e.what());
    }
    std::string s = str(a[1]);
    // A match anywhere in the text is enough; a pattern that must cover all of it needs "^" and
    // "$".
    if (name == "regexMatch") return std::regex_search(s, re);
    if (name == "regexFind") { std::smatch m; return std::regex_search(s, m, re) ? json(m.str(0)) : json(""); }
    return std::regex_replace(s, re, str(a[2]));
  }
  // Semantic versions.
  if (name == "semver") {
    ZOLVA_RETURN_IF_ERROR(need(1));
    ZOLVA_ASSIGN_OR_RETURN(semver::Version v, semver::ParseLenient(s1()));
    // An object, so that its parts can be read as fields: {{(semver .v).Major}}.
    return json{{"Major", v.major}, {"Minor", v.minor}, {"Patch", v.patch},
                {"Prerelease", gotext::Join(v.prerelease, ".")}, {"Metadata", gotext::Join(v.build, ".")},
                {"Original", s1()}};
  }
  if (name == "semverCompare") {
    ZOLVA_RETURN_IF_ERROR(need(2));
    ZOLVA_ASSIGN_OR_RETURN(semver::Constraint c, semver::Constraint::Parse(str(a[0])));
    ZOLVA_ASSIGN_OR_RETURN(semver::Version v, semver::ParseLenient(str(a[1])));
    return c.Check(v);
  }
  return Errorf("function {} not defined", gotext::Quote(name));
}

// Runs one tree for one Execute call. vars_ is a stack with the innermost variables last. Each
// scope notes the size on entry and cuts back to it on leaving, and lookups of named variables go
// from the back, so an inner declaration hides an outer one of the same name.
class executor {
 public:
  explicit executor(std::ostream& out) : out_(out) {}

  Status run(const Node& n, const json& dot) {
    switch (n.kind) {
      case Node::kList: {
        // Variables declared in a list end with it. On an error the stack isn't cut back, which
        // doesn't matter, as the error ends the whole run.
        size_t mark = vars_.size();
        for (const NodePtr& child : n.list) ZOLVA_RETURN_IF_ERROR(run(*child, dot));
        vars_.resize(mark);
        return OkStatus();
      }
      case Node::kText:
        out_ << n.text;
        return OkStatus();
      case Node::kAction: {
        ZOLVA_ASSIGN_OR_RETURN(json v, pipeline(n.pipe, dot));
        // An action that declares or assigns a variable prints nothing.
        if (n.pipe.decl.empty()) out_ << printValue(v);
        return OkStatus();
      }
      case Node::kIf:
      case Node::kWith: {
        // Taken before the pipeline runs, so that a variable from {{with $x := .a}} lives through
        // the body or the else part and is then dropped. Only with makes the value the new dot,
        // and only for its body.
        size_t mark = vars_.size();
        ZOLVA_ASSIGN_OR_RETURN(json v, pipeline(n.pipe, dot));
        Status s = OkStatus();
        if (truth(v)) s = run(*n.body, n.kind == Node::kWith ? v : dot);
        else if (n.elseBody) s = run(*n.elseBody, dot);
        vars_.resize(mark);
        return s;
      }
      case Node::kRange: return range(n, dot);
    }
    return OkStatus();
  }

 private:
  Status range(const Node& n, const json& dot) {
    size_t mark = vars_.size();
    // A copy without the names, because pipeline() would otherwise bind the whole collection to
    // the first one.
    Pipeline p = n.pipe;
    std::vector<std::string> names = p.decl;
    p.decl.clear();
    ZOLVA_ASSIGN_OR_RETURN(json v, pipeline(p, dot));
    if (!v.is_null() && !v.is_array() && !v.is_object()) return Errorf("range can't iterate over {}", printValue(v));
    // Only null, lists and objects get this far, so false means that there is nothing to go
    // through.
    if (!truth(v)) {
      if (n.elseBody) ZOLVA_RETURN_IF_ERROR(run(*n.elseBody, dot));
      return OkStatus();
    }
    size_t i = 0;
    // v is this call's own copy, so assignments made in the body can't disturb the loop.
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
      json key = v.is_object() ? json(it.key()) : json(i);
      // Drops the last turn's loop variables before the new ones go on. A single name gets the
      // element, and two names get the position or member name and then the element.
      vars_.resize(mark);
      if (names.size() == 1) vars_.push_back({names[0], *it});
      if (names.size() == 2) {
        vars_.push_back({names[0], key});
        vars_.push_back({names[1], *it});
      }
      ZOLVA_RETURN_IF_ERROR(run(*n.body, *it));
      // steps_ counts the turns of all ranges in the run together, nested ones too, so short loops
      // within loops still reach the limit.
      if (++steps_ > kMaxSteps) return NewError("template runs too long");
    }
    vars_.resize(mark);
    return OkStatus();
  }

  Result<json> pipeline(const Pipeline& p, const json& dot) {
    json value;
    // A flag of its own, because null is a valid result to pipe on and can't mean that there is no
    // earlier command.
    bool piped = false;
    for (const Command& c : p.cmds) {
      ZOLVA_ASSIGN_OR_RETURN(value, command(c, dot, piped ? &value : nullptr));
      piped = true;
    }
    if (!p.decl.empty()) {
      if (p.assign) {
        // "=" changes the nearest variable of that name, even one from an outer scope, and the
        // change outlasts the inner block. ":=" pushes a new one, which hides the older until its
        // scope ends.
        auto it = std::find_if(vars_.rbegin(), vars_.rend(), [&](const auto& v) { return v.first == p.decl[0]; });
        if (it == vars_.rend()) return Errorf("undefined variable: {}", p.decl[0]);
        it->second = value;
      } else {
        vars_.push_back({p.decl[0], value});
      }
    }
    return value;
  }

  Result<json> command(const Command& c, const json& dot, const json* piped) {
    const Operand& head = c.args[0];
    if (head.kind == Operand::kIdent) {
      Args args;
      for (size_t i = 1; i < c.args.size(); ++i) {
        ZOLVA_ASSIGN_OR_RETURN(json v, operand(c.args[i], dot));
        args.push_back(std::move(v));
      }
      // The piped value goes last: {{.a | printf "%s" }} calls printf with the format and then .a.
      if (piped) args.push_back(*piped);
      return callFunction(head.name, std::move(args));
    }
    // Fields, variables and literals take no arguments, so ".a 3" and a value piped into ".b" are
    // both refused.
    if (c.args.size() > 1 || piped) return NewError("can't give argument to non-function");
    return operand(head, dot);
  }

  Result<json> operand(const Operand& op, const json& dot) {
    json base;
    switch (op.kind) {
      case Operand::kDot:
      case Operand::kField: base = dot; break;
      case Operand::kLiteral: return op.literal;
      // A function name in argument position is called with no arguments, as now is in {{date
      // "15:04" now}}. To pass arguments it needs parentheses.
      case Operand::kIdent: return callFunction(op.name, {});
      case Operand::kVar: {
        if (op.name == "$") {
          base = vars_.empty() ? dot : vars_.front().second;
          break;
        }
        auto it = std::find_if(vars_.rbegin(), vars_.rend(), [&](const auto& v) { return v.first == op.name; });
        if (it == vars_.rend()) return Errorf("undefined variable: {}", op.name);
        base = it->second;
        break;
      }
      case Operand::kSub: {
        ZOLVA_ASSIGN_OR_RETURN(base, pipeline(*op.sub, dot));
        break;
      }
    }
    // A field the data lacks is an error, as with Go's missingkey=error: a
    // misspelt field must fail the command, not print "<no value>".
    for (const std::string& f : op.fields) {
      if (base.is_null()) return Errorf("can't evaluate field {} of a null value", f);
      if (!base.is_object()) return Errorf("can't evaluate field {} in type {}", f, base.type_name());
      auto it = base.find(f);
      if (it == base.end()) return Errorf("map has no entry for key {}", gotext::Quote(f));
      // The member is copied out before base, which holds it, is replaced.
      base = json(*it);
    }
    return base;
  }

  static constexpr size_t kMaxSteps = 10'000'000;
  std::ostream& out_;
  std::vector<std::pair<std::string, json>> vars_;
  size_t steps_ = 0;
};

}  // namespace

Template::Template() = default;
Template::~Template() = default;
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;

const std::string& Template::Name() const { return name_; }

Status Template::Execute(std::ostream& out, const json& data) const {
  // A default-constructed Template has no tree and prints nothing.
  if (!root_) return OkStatus();
  executor ex(out);
  // The cleaning works on a copy, so the caller's data stays as it was. Text written before an
  // error isn't taken back; a caller that wants all or nothing should pass a buffer.
  Status s = ex.run(*root_, cleanedStrings(data));
  if (!s.ok()) return Wrapf(s.error(), "template: {}", name_);
  // Flushing first lets a failed write of buffered output show up in the stream's state, which the
  // next line tests.
  out.flush();
  if (!out) return Errorf("template: {}: writing the output failed", name_);
  return OkStatus();
}

Result<Template> Parse(std::string name, std::string_view text) {
  Result<std::vector<action>> actions = split(text);
  if (!actions.ok()) return Wrapf(actions.error(), "template: {}", name);
  treeParser parser(std::move(*actions));
  std::string stop;
  Result<NodePtr> root = parser.list(stop);
  if (!root.ok()) return Wrapf(root.error(), "template: {}", name);
  // A word left over at the top level is an "end" or "else" with no open block.
  if (!stop.empty()) return Errorf("template: {}: unexpected {{{{{}}}}}", name, stop);
  Template t;
  t.name_ = std::move(name);
  t.root_ = std::move(*root);
  return t;
}

}  // namespace zolva::gotemplate

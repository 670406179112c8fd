/*
 * Recursive descent with one token of lookahead, tok_, going from the conditional through logical,
 * relational, additive, multiplicative and unary operators down to members and primaries.
 * Operators become calls to functions with names such as "_+_", and macros are expanded as soon as
 * their arguments are read. The first failure sets failed_, which stops the loops and makes the
 * productions return null up to ParseAll. Parse() wraps this with a size check before and a depth
 * check after, and returns the tree together with its source.
 */
#include "cel/parser.h"

#include <fmt/format.h>

#include "cel/lexer.h"
#include "cel/macros.h"

namespace zolva::cel {

namespace {

std::string nestingMessage(int32_t limit) {
  return fmt::format("expression nesting exceeds the limit ({})", limit);
}

class Parser {
 public:
  // Reads the first token, since productions expect tok_ to be loaded on entry. The source and the
  // options are held by reference and must outlive the parser.
  Parser(const Source& source, const ParseOptions& options) : lexer_(source), options_(options) {
    advance();
  }

  ExprPtr ParseAll() {
    ExprPtr e = expr();
    if (failed_) return nullptr;
    // A complete expression may still leave input behind: "1 2" parses the 1 and then fails on the
    // 2.
    if (tok_.kind != Tok::kEnd) {
      unexpected();
      return nullptr;
    }
    return e;
  }

  Issues& issues() { return issues_; }
  int64_t last_id() const { return nodes_.last_id(); }

 private:
  // Recursive productions count their depth; too deep stops the parse.
  struct Nest {
    // The constructor can't stop its caller, so code after it has to look at failed_. With a limit
    // of 2, "((1))" fails at the 1: the outer expression and two parentheses make three levels.
    // The destructor undoes the count even after a failure.
    explicit Nest(Parser& p) : p(p) {
      if (++p.depth_ > p.options_.max_nesting) p.fail(p.tok_.offset, nestingMessage(p.options_.max_nesting));
    }
    ~Nest() { --p.depth_; }
    Parser& p;
  };

  // An error token is only stored here; it is reported when a production finds it in its way.
  void advance() { tok_ = lexer_.Next(); }
  bool accept(Tok kind) {
    if (tok_.kind != kind || failed_) return false;
    advance();
    return true;
  }
  void fail(int32_t offset, std::string message) {
    // Later failures are mere consequences of the first, so one issue is kept.
    if (failed_) return;
    failed_ = true;
    issues_.Add(offset, std::move(message));
  }
  // A lexical error reads as itself, anything else as out of place.
  void unexpected() {
    if (tok_.kind == Tok::kError) fail(tok_.offset, tok_.text);
    else fail(tok_.offset, "Syntax error: unexpected " + describe(tok_));
  }
  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::kEnd: return "end of input";
      case Tok::kIdent: return "'" + t.text + "'";
      case Tok::kLiteral: return "literal";
      default: return "token";
    }
  }
  bool expect(Tok kind, const char* text) {
    // Returning false after an earlier failure lets callers parse a part and then test only this
    // result.
    if (failed_) return false;
    if (tok_.kind == Tok::kError) {
      fail(tok_.offset, tok_.text);
      return false;
    }
    if (tok_.kind != kind) {
      fail(tok_.offset, fmt::format("Syntax error: expected '{}', found {}", text, describe(tok_)));
      return false;
    }
    advance();
    return true;
  }
  ExprPtr call(std::string function, std::vector<ExprPtr> args, int32_t offset) {
    return nodes_.Call(std::move(function), std::move(args), offset);
  }
  template <class... E>
  static std::vector<ExprPtr> list(E&&... items) {
    std::vector<ExprPtr> out;
    (out.push_back(std::forward<E>(items)), ...);
    return out;
  }

  // The middle branch takes no bare conditional, while the last one recurses, so a ? b : c ? d : e
  // groups as a ? b : (c ? d : e).
  ExprPtr expr() {
    Nest nest(*this);
    if (failed_) return nullptr;
    ExprPtr cond = logical(Tok::kOr);
    if (failed_ || tok_.kind != Tok::kQuestion) return cond;
    int32_t at = tok_.offset;
    advance();
    ExprPtr yes = logical(Tok::kOr);
    if (!expect(Tok::kColon, ":")) return nullptr;
    ExprPtr no = expr();
    if (failed_) return nullptr;
    return call("_?_:_", list(std::move(cond), std::move(yes), std::move(no)), at);
  }

  // A chain of && (or ||) becomes a balanced tree, so long chains stay
  // shallow for every walk.
  ExprPtr logical(Tok op) {
    std::vector<ExprPtr> terms;
    std::vector<int32_t> offsets;
    // One function serves both levels: the terms of an || chain are && chains, which makes && bind
    // tighter.
    terms.push_back(op == Tok::kOr ? logical(Tok::kAnd) : relation());
    while (!failed_ && tok_.kind == op) {
      offsets.push_back(tok_.offset);
      advance();
      terms.push_back(op == Tok::kOr ? logical(Tok::kAnd) : relation());
    }
    if (failed_) return nullptr;
    return balance(op == Tok::kOr ? "_||_" : "_&&_", terms, offsets, 0, terms.size());
  }
  // Needs at least one term in [lo, hi). offsets[i] belongs to the operator between terms i and i
  // + 1, so mid - 1 is the one joining the halves. Four terms give mid = 2, the tree (a && b) &&
  // (c && d) and the offset of the second operator.
  ExprPtr balance(const char* fn, std::vector<ExprPtr>& terms, const std::vector<int32_t>& offsets, size_t lo,
                  size_t hi) {
    if (hi - lo == 1) return std::move(terms[lo]);
    size_t mid = (lo + hi) / 2;
    ExprPtr left = balance(fn, terms, offsets, lo, mid);
    ExprPtr right = balance(fn, terms, offsets, mid, hi);
    return call(fn, list(std::move(left), std::move(right)), offsets[mid - 1]);
  }

  static const char* relationFunction(Tok kind) {
    switch (kind) {
      case Tok::kEq: return "_==_";
      case Tok::kNe: return "_!=_";
      case Tok::kLt: return "_<_";
      case Tok::kLe: return "_<=_";
      case Tok::kGt: return "_>_";
      case Tok::kGe: return "_>=_";
      case Tok::kIn: return "@in";
      default: return nullptr;
    }
  }
  ExprPtr relation() {
    ExprPtr left = addition();
    // Looping instead of recursing groups to the left: a < b < c is (a < b) < c. If the right side
    // fails, a call holding a null is built, but the return below drops it.
    while (!failed_) {
      const char* fn = relationFunction(tok_.kind);
      if (!fn) break;
      int32_t at = tok_.offset;
      advance();
      ExprPtr right = addition();
      left = call(fn, list(std::move(left), std::move(right)), at);
    }
    return failed_ ? nullptr : std::move(left);
  }
  // Also groups to the left, so 1 - 2 - 3 is (1 - 2) - 3. Each operator deepens the tree without
  // touching depth_; the check in Parse() catches long chains.
  ExprPtr addition() {
    ExprPtr left = multiplication();
    while (!failed_ && (tok_.kind == Tok::kPlus || tok_.kind == Tok::kMinus)) {
      const char* fn = tok_.kind == Tok::kPlus ? "_+_" : "_-_";
      int32_t at = tok_.offset;
      advance();
      ExprPtr right = multiplication();
      left = call(fn, list(std::move(left), std::move(right)), at);
    }
    return failed_ ? nullptr : std::move(left);
  }
  ExprPtr multiplication() {
    ExprPtr left = unary();
    while (!failed_ && (tok_.kind == Tok::kStar || tok_.kind == Tok::kSlash || tok_.kind == Tok::kPercent)) {
      const char* fn = tok_.kind == Tok::kStar ? "_*_" : tok_.kind == Tok::kSlash ? "_/_" : "_%_";
      int32_t at = tok_.offset;
      advance();
      ExprPtr right = unary();
      left = call(fn, list(std::move(left), std::move(right)), at);
    }
    return failed_ ? nullptr : std::move(left);
  }

  ExprPtr unary() {
    if (tok_.kind != Tok::kBang && tok_.kind != Tok::kMinus) return member();
    // Prefix operators are gathered in a loop, so a long run of them costs no recursion.
    std::vector<std::pair<Tok, int32_t>> ops;
    while (tok_.kind == Tok::kBang || tok_.kind == Tok::kMinus) {
      ops.emplace_back(tok_.kind, tok_.offset);
      advance();
    }
    // "-" directly before a number is part of the literal.
    bool negate_literal = ops.back().first == Tok::kMinus && tok_.kind == Tok::kLiteral &&
                          (tok_.literal.kind == Constant::Kind::kInt || tok_.literal.kind == Constant::Kind::kDouble);
    ExprPtr e;
    if (negate_literal) {
      // The constant starts at its minus sign, which is removed from ops so that it isn't applied
      // twice. In "--5" the other minus remains and becomes a call.
      int32_t at = ops.back().second;
      ops.pop_back();
      Token t = tok_;
      advance();
      e = nodes_.Node(ExprKind::kConstant, at);
      e->constant = t.literal;
      // Unsigned arithmetic avoids signed overflow at the minimum. 9223372036854775808 arrives
      // stored as the int64 minimum, and 0 - 2^63 wraps to 2^63, which converts back to that
      // minimum; 5 simply becomes -5.
      if (t.literal.kind == Constant::Kind::kInt) e->constant.int_value = static_cast<int64_t>(0ULL - static_cast<uint64_t>(t.literal.int_value));
      else e->constant.double_value = -t.literal.double_value;
      // Suffixes apply to the negated literal, so -1.f() calls f on -1, whereas -a.f() negates the
      // call's result.
      e = memberSuffix(std::move(e));
    } else {
      e = member();
    }
    // The operator nearest the operand was pushed last and is applied first: !-x becomes !(-x).
    while (!failed_ && !ops.empty()) {
      auto [kind, at] = ops.back();
      ops.pop_back();
      e = call(kind == Tok::kBang ? "!_" : "-_", list(std::move(e)), at);
    }
    return failed_ ? nullptr : std::move(e);
  }

  ExprPtr member() {
    ExprPtr e = primary();
    if (failed_) return nullptr;
    return memberSuffix(std::move(e));
  }

  // The qualified name an identifier or a chain of selections spells.
  static bool qualifiedName(const Expr& e, std::string& out) {
    // Succeeds only when names and plain selections go all the way down, as in a.b.C; a call or an
    // index in the chain makes it false.
    if (e.kind == ExprKind::kIdent) {
      out = e.name;
      return true;
    }
    if (e.kind == ExprKind::kSelect && !e.test_only && qualifiedName(*e.operand, out)) {
      out += "." + e.name;
      return true;
    }
    return false;
  }

  // Each turn wraps what has been read so far as the operand of the next suffix, so a.b[0].c()
  // nests from left to right.
  ExprPtr memberSuffix(ExprPtr e) {
    while (!failed_) {
      if (tok_.kind == Tok::kDot) {
        advance();
        if (tok_.kind != Tok::kIdent) {
          // The token is known to be wrong; the call is made for its message, which also covers a
          // lexical error.
          expect(Tok::kIdent, "identifier");
          return nullptr;
        }
        // Field and method names skip the reserved word test, so a.package is accepted.
        Token field = tok_;
        advance();
        if (tok_.kind == Tok::kLParen) {
          advance();
          std::vector<ExprPtr> args = exprList(Tok::kRParen, ")");
          if (failed_) return nullptr;
          e = callOrMacro(field.text, std::move(e), std::move(args), field.offset);
        } else {
          auto s = nodes_.Node(ExprKind::kSelect, field.offset);
          s->name = field.text;
          s->operand = std::move(e);
          e = std::move(s);
        }
      } else if (tok_.kind == Tok::kLBracket) {
        int32_t at = tok_.offset;
        advance();
        ExprPtr index = expr();
        if (!expect(Tok::kRBracket, "]")) return nullptr;
        e = call("_[_]", list(std::move(e), std::move(index)), at);
      } else if (tok_.kind == Tok::kLBrace) {
        std::string name;
        // A brace after something that isn't a name is left unread for the caller to deal with.
        if (!qualifiedName(*e, name)) break;
        // A selection's offset is that of its field, so the start of the name has to be found at
        // the leftmost identifier: for "a.b.C{}" that is 0, not 4. It is read before e is replaced
        // and its nodes freed.
        const Expr* first = e.get();
        while (first->operand) first = first->operand.get();
        e = messageLiteral(std::move(name), first->offset);
      } else {
        break;
      }
    }
    return failed_ ? nullptr : std::move(e);
  }

  ExprPtr callOrMacro(std::string function, ExprPtr receiver, std::vector<ExprPtr> args, int32_t at) {
    // Macros win over functions of the same name and shape. When nothing comes back, receiver and
    // args are still intact for the call below.
    if (auto m = ExpandMacro(nodes_, function, receiver, args, at)) {
      // A misused macro has a null expression, so the failure must be recorded for callers to
      // notice.
      if (!m->error.empty()) fail(m->error_offset, m->error);
      return std::move(m->expr);
    }
    auto c = call(std::move(function), std::move(args), at);
    c->operand = std::move(receiver);
    return c;
  }

  std::vector<ExprPtr> exprList(Tok close, const char* text) {
    std::vector<ExprPtr> out;
    Nest nest(*this);
    if (tok_.kind != close) {
      // May store a null when the element fails; callers test failed_ before using the list.
      out.push_back(expr());
      while (!failed_ && tok_.kind == Tok::kComma) {
        advance();
        // "[1, 2,]" is accepted, but in "f(1,)" expr() meets the parenthesis and fails.
        if (tok_.kind == close && close == Tok::kRBracket) break;  // trailing comma
        out.push_back(expr());
      }
    }
    expect(close, text);
    return out;
  }

  // Entered with tok_ on the opening brace, which qualified the name before it as a message type.
  ExprPtr messageLiteral(std::string name, int32_t at) {
    Nest nest(*this);
    advance();  // {
    auto m = nodes_.Node(ExprKind::kStruct, at);
    m->name = std::move(name);
    while (!failed_ && tok_.kind != Tok::kRBrace) {
      if (tok_.kind != Tok::kIdent) {
        expect(Tok::kIdent, "field name");
        return nullptr;
      }
      Entry entry;
      entry.id = nodes_.NextId();
      entry.offset = tok_.offset;
      entry.field = tok_.text;
      advance();
      if (!expect(Tok::kColon, ":")) return nullptr;
      entry.value = expr();
      m->entries.push_back(std::move(entry));
      // Without a comma the closing brace must follow; with one, the loop condition allows it too,
      // so T{a: 1,} is valid.
      if (!accept(Tok::kComma)) break;
    }
    if (!expect(Tok::kRBrace, "}")) return nullptr;
    return m;
  }

  ExprPtr mapLiteral() {
    Nest nest(*this);
    auto m = nodes_.Node(ExprKind::kMap, tok_.offset);
    advance();  // {
    while (!failed_ && tok_.kind != Tok::kRBrace) {
      Entry entry;
      entry.key = expr();
      if (failed_) return nullptr;
      // A map entry is placed at its colon; its key and value nodes have offsets of their own.
      entry.offset = tok_.offset;
      if (!expect(Tok::kColon, ":")) return nullptr;
      entry.id = nodes_.NextId();
      entry.value = expr();
      m->entries.push_back(std::move(entry));
      if (!accept(Tok::kComma)) break;
    }
    if (!expect(Tok::kRBrace, "}")) return nullptr;
    return m;
  }

  ExprPtr primary() {
    // A copy, because advance() overwrites tok_.
    Token t = tok_;
    switch (t.kind) {
      case Tok::kError:
        fail(t.offset, t.text);
        return nullptr;
      case Tok::kLiteral: {
        // The minus case is taken by unary() and doesn't get here, so 2^63 has no valid int value
        // at this point.
        if (t.negatable_int) {
          fail(t.offset, "invalid int literal");
          return nullptr;
        }
        advance();
        auto e = nodes_.Node(ExprKind::kConstant, t.offset);
        e->constant = t.literal;
        return e;
      }
      case Tok::kLParen: {
        advance();
        // Parentheses leave no node behind; they only shape the tree.
        ExprPtr e = expr();
        if (!expect(Tok::kRParen, ")")) return nullptr;
        return e;
      }
      case Tok::kLBracket: {
        advance();
        auto e = nodes_.Node(ExprKind::kList, t.offset);
        e->args = exprList(Tok::kRBracket, "]");
        return failed_ ? nullptr : std::move(e);
      }
      case Tok::kLBrace:
        return mapLiteral();
      case Tok::kDot:
      case Tok::kIdent: {
        std::string prefix;
        int32_t at = t.offset;
        if (t.kind == Tok::kDot) {
          advance();
          if (tok_.kind != Tok::kIdent) {
            expect(Tok::kIdent, "identifier");
            return nullptr;
          }
          prefix = ".";
        }
        Token name = tok_;
        // Tested after the optional dot, so ".package" is refused just like "package".
        if (IsReservedWord(name.text)) {
          fail(name.offset, "reserved identifier: " + name.text);
          return nullptr;
        }
        advance();
        if (tok_.kind == Tok::kLParen) {
          advance();
          std::vector<ExprPtr> args = exprList(Tok::kRParen, ")");
          if (failed_) return nullptr;
          // A leading dot skips macro expansion: .has(a.b) is an ordinary call to ".has".
          if (prefix.empty()) return callOrMacro(name.text, nullptr, std::move(args), name.offset);
          return call(prefix + name.text, std::move(args), name.offset);
        }
        return nodes_.Ident(prefix + name.text, at);
      }
      default:
        unexpected();
        return nullptr;
    }
  }

  Lexer lexer_;
  const ParseOptions& options_;
  NodeFactory nodes_;
  Token tok_;
  Issues issues_;
  bool failed_ = false;
  int32_t depth_ = 0;
};

// The deepest node of the tree beyond `limit` levels, or null; iterative,
// as it guards the recursive walks that come after it.
const Expr* tooDeep(const Expr& root, int32_t limit) {
  // The root is level 1. Nodes past the limit are returned at once and their children never
  // pushed, so the result is the first such node met, at level limit + 1.
  std::vector<std::pair<const Expr*, int32_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [e, depth] = stack.back();
    stack.pop_back();
    if (depth > limit) return e;
    for (const Expr* c : Children(*e)) stack.emplace_back(c, depth + 1);
  }
  return nullptr;
}

}  // namespace

Result<ParsedExpr> Parse(std::string text, const ParseOptions& options) {
  // Shared because the result keeps the source; the parser below reads its code points by
  // reference.
  auto source = std::make_shared<const Source>(std::move(text));
  Issues issues;
  // Checked before any token is read; a limit of zero or less turns the check off.
  if (options.max_code_points > 0 && source->size() > options.max_code_points) {
    issues.Add(0, fmt::format("expression code point size exceeds limit: size: {}, limit {}", source->size(),
                              options.max_code_points));
    return IssuesError(issues, *source);
  }
  Parser parser(*source, options);
  ExprPtr root = parser.ParseAll();
  if (!parser.issues().empty() || !root) {
    // A null tree must not come back without a reason, so an issue is added if none was recorded.
    if (parser.issues().empty()) parser.issues().Add(0, "Syntax error: empty expression");
    return IssuesError(parser.issues(), *source);
  }
  // The parser's own count covers recursion only. Chains such as a + b + c or a.b.c, and the nodes
  // macros add, deepen the tree without it.
  if (const Expr* deep = tooDeep(*root, options.max_nesting)) {
    issues.Add(deep->offset, nestingMessage(options.max_nesting));
    return IssuesError(issues, *source);
  }
  ParsedExpr out;
  out.source = std::move(source);
  out.root = std::move(root);
  // The highest id handed out. Some ids may be missing from the tree, such as those of selections
  // folded into a message name.
  out.max_id = parser.last_id();
  return out;
}

}  // namespace zolva::cel

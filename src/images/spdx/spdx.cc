#include "images/spdx/spdx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>

#include "base/files.h"
#include "base/json.h"
#include "base/parse_budget.h"
namespace zolva::spdx {
namespace {

using json = nlohmann::json;

// Folds ASCII letters only; other bytes must be equal. key() uses it, so "Packages" and "packages"
// name the same member.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Keeps only the members the views read. Containers it does not want are
// skipped by nesting depth; a kept member of the wrong JSON type fails the
// document (as a typed decoder would).
class Handler : public json::json_sax_t {
 public:
  // With statement set, the root object is the statement and the document is its predicate;
  // otherwise the root is the document itself.
  explicit Handler(bool statement) : statement_(statement) {}

  bool null() override { return scalar(Kind::kNull, nullptr); }
  bool boolean(bool) override { return scalar(Kind::kOther, nullptr); }
  bool number_integer(json::number_integer_t) override { return scalar(Kind::kOther, nullptr); }
  bool number_unsigned(json::number_unsigned_t) override { return scalar(Kind::kOther, nullptr); }
  bool number_float(json::number_float_t, const std::string&) override { return scalar(Kind::kOther, nullptr); }
  bool string(std::string& s) override { return scalar(Kind::kString, &s); }
  bool binary(json::binary_t&) override { return scalar(Kind::kOther, nullptr); }

  bool start_object(std::size_t) override {
    // Taken even when skipping, so a pending member cannot leak into the values inside this
    // container.
    Field field = take();
    if (skipping()) return push(Frame::kSkip);
    switch (top()) {
      case Frame::kNone: return push(statement_ ? Frame::kStatement : Frame::kDocument);
      case Frame::kStatement:
        if (field == Field::kPredicate) {
          // Starts afresh, so a repeated predicate member replaces the earlier one's packages.
          document_ = Document{};
          return push(Frame::kDocument);
        }
        if (field == Field::kPredicateType || field == Field::kText) return fail("a value where text belongs", true);
        return push(Frame::kSkip);
      case Frame::kPackages:
        document_.packages.emplace_back();
        return push(Frame::kPackage);
      case Frame::kRefs:
        document_.packages.back().externalRefs.emplace_back();
        return push(Frame::kRef);
      // Document, package and reference frames end up here: an unknown member is skipped with all
      // it contains, while a known one should have been a list or text.
      default:
        if (field == Field::kNone) return push(Frame::kSkip);
        return fail("an object where a list or text belongs", true);
    }
  }
  bool end_object() override { return pop(); }

  bool start_array(std::size_t) override {
    Field field = take();
    if (skipping()) return push(Frame::kSkip);
    switch (top()) {
      case Frame::kNone: return fail("the document is not an object", true);
      case Frame::kPackages:
      case Frame::kRefs: return fail("a list where an object belongs", true);
      default: break;
    }
    if (field == Field::kPackages) {
      // A repeated list replaces the former one; the two are not merged.
      document_.packages.clear();
      return push(Frame::kPackages);
    }
    if (field == Field::kRefs) {
      document_.packages.back().externalRefs.clear();
      return push(Frame::kRefs);
    }
    if (field == Field::kNone) return push(Frame::kSkip);
    if (field == Field::kPredicate) return fail("the predicate is not an object", true);
    return fail("a list where an object or text belongs", true);
  }
  bool end_array() override { return pop(); }

  bool key(std::string& k) override {
    // Cleared first, so an unknown key leaves kNone and its value is ignored.
    field_ = Field::kNone;
    if (skipping()) return true;
    switch (top()) {
      case Frame::kStatement:
        if (equalFold(k, "predicateType")) field_ = Field::kPredicateType;
        else if (equalFold(k, "predicate")) field_ = Field::kPredicate;
        else if (equalFold(k, "_type")) field_ = Field::kText;
        break;
      case Frame::kDocument:
        if (equalFold(k, "packages")) field_ = Field::kPackages;
        break;
      case Frame::kPackage:
        if (equalFold(k, "name")) field_ = Field::kName;
        else if (equalFold(k, "versionInfo")) field_ = Field::kVersion;
        else if (equalFold(k, "externalRefs")) field_ = Field::kRefs;
        break;
      case Frame::kRef:
        if (equalFold(k, "referenceCategory")) field_ = Field::kCategory;
        else if (equalFold(k, "referenceType")) field_ = Field::kType;
        else if (equalFold(k, "referenceLocator")) field_ = Field::kLocator;
        break;
      default: break;
    }
    return true;
  }

  // Returning false stops the parse. The message goes to syntax_, which the readers check before
  // any shape error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    syntax_ = ex.what();
    return false;
  }

  const std::string& syntaxError() const { return syntax_; }
  const std::string& shapeError() const { return shape_; }
  const std::string& predicateShapeError() const { return predicateShape_; }
  Document& document() { return document_; }
  std::string& predicateType() { return predicateType_; }

 private:
  enum class Frame { kNone, kStatement, kDocument, kPackages, kPackage, kRefs, kRef, kSkip };
  enum class Field { kNone, kText, kPredicateType, kPredicate, kPackages, kName, kVersion, kRefs, kCategory, kType, kLocator };
  enum class Kind { kNull, kString, kOther };

  Frame top() const { return stack_.empty() ? Frame::kNone : stack_.back(); }
  // Hands out the pending member once and remembers it in lastField_, because fail() still has to
  // know whether the rejected value was the predicate.
  Field take() {
    lastField_ = field_;
    field_ = Field::kNone;
    return lastField_;
  }
  bool push(Frame f) {
    stack_.push_back(f);
    return true;
  }
  bool pop() {
    // The check on predicateDepth_ is needed: giving up a predicate empties document_, so there
    // may be no package left for dropUnreadReference to look into.
    if (!stack_.empty() && stack_.back() == Frame::kRef && predicateDepth_ == 0) dropUnreadReference();
    if (!stack_.empty()) {
      // The given-up document's own frame is closing, so the members of the statement after it are
      // read again.
      if (stack_.size() == predicateDepth_) predicateDepth_ = 0;
      stack_.pop_back();
    }
    field_ = Field::kNone;
    return true;
  }
  // Only package-manager references (and the first, which names a package
  // without one) are read; dropping the others (CPEs, mostly) halves what a
  // large SBOM keeps.
  void dropUnreadReference() {
    std::vector<ExternalRef>& refs = document_.packages.back().externalRefs;
    const ExternalRef& r = refs.back();
    // Runs when the reference closes, since category and type may come in any order. Only the last
    // entry can go, so the first one always stays.
    if (refs.size() > 1 && r.type != "purl" && !IsPackageManagerCategory(r.category)) refs.pop_back();
  }

  // Inside a predicate that already failed, or a skipped member.
  bool skipping() const { return top() == Frame::kSkip || predicateDepth_ != 0; }

  // A kept member of the wrong type. Inside a statement the predicate is
  // given up (and skipped to its end) while the statement reads on.
  bool fail(const char* what, bool container) {
    // Take "packages": {} in a statement's predicate. The stack is statement, document, so doc is
    // 2 and becomes predicateDepth_. The skip frame makes it 3; the closing brace brings it back
    // to 2, and the document's own end then clears predicateDepth_.
    if (statement_) {
      size_t doc = 0;
      for (size_t i = 0; i < stack_.size(); ++i)
        if (stack_[i] == Frame::kDocument) doc = i + 1;
      bool predicateItself = top() == Frame::kStatement && lastField_ == Field::kPredicate;
      if (doc != 0 || predicateItself) {
        predicateShape_ = what;
        document_ = Document{};
        if (doc != 0) predicateDepth_ = doc;
        // The parser will still report the end of this container, so it needs a frame of its own
        // to pop. A plain value has no end event and gets none.
        if (container) stack_.push_back(Frame::kSkip);
        return true;
      }
    }
    // Outside a predicate the parse stops here and the whole read fails.
    shape_ = what;
    return false;
  }

  bool scalar(Kind kind, std::string* s) {
    Field field = take();
    if (skipping()) return true;
    Frame frame = top();
    if (frame == Frame::kNone) {
      // A bare null as the whole text counts as an empty document, but not as a statement.
      if (kind == Kind::kNull && !statement_) return true;
      return fail("the document is not an object", false);
    }
    if (frame == Frame::kPackages || frame == Frame::kRefs) {
      if (kind != Kind::kNull) return fail("a value where an object belongs", false);
      // A null list element becomes an empty package or reference, so it keeps its place in the
      // list.
      if (frame == Frame::kPackages) document_.packages.emplace_back();
      else document_.packages.back().externalRefs.emplace_back();
      return true;
    }
    // A null value leaves the member as it was, which is empty unless an earlier duplicate set it.
    if (field == Field::kNone || kind == Kind::kNull) return true;
    if (field == Field::kPredicate) return fail("the predicate is not an object", false);
    if (field == Field::kPackages || field == Field::kRefs) return fail("a value where a list belongs", false);
    if (kind != Kind::kString) return fail("a value where text belongs", false);
    // The back() calls rely on the frames: a package or reference frame is pushed only after its
    // entry was added. kText ends in the default branch, so "_type" must be text but is not kept.
    switch (field) {
      case Field::kPredicateType: predicateType_ = *s; break;
      case Field::kName: document_.packages.back().name = *s; break;
      case Field::kVersion: document_.packages.back().version = *s; break;
      case Field::kCategory: document_.packages.back().externalRefs.back().category = *s; break;
      case Field::kType: document_.packages.back().externalRefs.back().type = *s; break;
      case Field::kLocator: document_.packages.back().externalRefs.back().locator = *s; break;
      default: break;
    }
    return true;
  }

  bool statement_;
  std::vector<Frame> stack_;
  Field field_ = Field::kNone;
  Field lastField_ = Field::kNone;  // the member whose value is being read
  size_t predicateDepth_ = 0;       // stack depth of a given-up predicate; 0: none
  Document document_;
  std::string predicateType_;
  std::string syntax_, shape_, predicateShape_;
};

template <class Input>
Result<Document> readDocument(Input&& input) {
  Handler h(false);
  bool ok = json::sax_parse(std::forward<Input>(input), &h);
  // A parse ended by either kind of error returns false, so the syntax message is looked at first
  // and the shape message explains what remains.
  if (!h.syntaxError().empty()) return Errorf("reading SPDX document: {}", h.syntaxError());
  if (!ok || !h.shapeError().empty()) return Errorf("reading SPDX document: {}", h.shapeError());
  return std::move(h.document());
}

// The packages are kept under the read's memory budget (base/parse_budget.h).
Result<Document> readBudgeted(std::string_view text) {
  return ReadWithinBudget(text.size(), "reading SPDX document: the JSON text", [&] { return readDocument(text); });
}

}  // namespace

Result<Document> ParseDocument(std::string_view text) { return readBudgeted(text); }
// A stream has no known length to pass to ReadWithinBudget, so this goes straight to readDocument.
Result<Document> ReadDocument(std::istream& in) { return readDocument(in); }

Result<Document> ReadDocumentFile(const std::string& path) {
  // Mapped, not read: a large document's pages stay the page cache's.
  ZOLVA_ASSIGN_OR_RETURN(files::FileView view, files::FileView::Open(path, files::Confinement::OfNamed(path)));
  // The view has to stay open until the parse is done, since the handler is fed from its bytes.
  return readBudgeted(view.bytes());
}

// A predicate of the wrong shape does not fail the call: predicateType is still returned, with the
// reason in predicateError. Bad syntax anywhere, even inside a skipped predicate, fails the whole
// statement. A missing or null predicate gives an empty document and no error.
Result<Statement> ParseStatement(std::string_view text) {
  return ReadWithinBudget(text.size(), "reading in-toto statement: the JSON text", [&]() -> Result<Statement> {
    Handler h(true);
    bool ok = json::sax_parse(text, &h);
    if (!h.syntaxError().empty()) return Errorf("reading in-toto statement: {}", h.syntaxError());
    if (!ok || !h.shapeError().empty()) return Errorf("reading in-toto statement: {}", h.shapeError());
    Statement st;
    st.predicateType = std::move(h.predicateType());
    if (!h.predicateShapeError().empty()) {
      st.predicateError = Errorf("reading SPDX document: {}", h.predicateShapeError());
    } else {
      st.predicate = std::move(h.document());
    }
    return st;
  });
}

// Accepts both the hyphen and the underscore spelling. Unlike member names, the value is compared
// with its case.
bool IsPackageManagerCategory(std::string_view category) {
  return category == "PACKAGE-MANAGER" || category == "PACKAGE_MANAGER";
}

}  // namespace zolva::spdx

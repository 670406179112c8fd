// The streaming read of a YAML stream: the visitor is told what the tree
// read holds, document by document, in the same marks, and only what it
// asks for is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/parse_budget.h"
#include "base/yaml.h"

namespace zolva::yaml {
namespace {

using ::testing::ElementsAre;

// Flattens a node and its whole subtree into one string, so that comparing two strings compares
// kind, tag, anchor, style, both marks and value at every level. It recurses through Content only
// and does not print an alias's Target.
std::string described(const Node& n) {
  std::string out = std::to_string(static_cast<int>(n.Kind)) + " " + n.Tag + (n.ExplicitTag ? "!" : "") + " &" +
                    n.Anchor.str() + " " + std::to_string(static_cast<int>(n.Style)) + " " + std::to_string(n.Start.Line) +
                    ":" + std::to_string(n.Start.Column) + "@" + std::to_string(n.Start.Offset) + "-" +
                    std::to_string(n.End.Line) + ":" + std::to_string(n.End.Column) + "@" +
                    std::to_string(n.End.Offset) + " [" + n.Value + "] {";
  for (const Node& child : n.Content) out += described(child);
  return out + "}";
}

// The calls of the documents that stood, one a line; it builds, descends
// into or skips nodes by turns.
class Recorder final : public StreamVisitor {
 public:
  std::vector<std::string> kept;
  // Counts over the whole read; Restart clears the other fields but not this one.
  int restarts = 0;

  // A read may start over from the top of the text, so what earlier passes recorded has to go, or
  // their documents would appear twice. The turn goes back to zero too, so that the last pass gets
  // the same answers as a replay that starts fresh.
  void Restart() override {
    ++restarts;
    kept.clear();
    open_.clear();
    turn_ = 0;
  }
  // Assigning, not appending, drops the calls of a document that began but never ended.
  void BeginDocument() override { open_ = {"document"}; }
  // Only here do a document's calls reach kept, so one that fails midway leaves no trace in the
  // comparison.
  void EndDocument() override {
    kept.insert(kept.end(), open_.begin(), open_.end());
    open_.clear();
  }
  // The head is printed with its Content, so both reads must hand over the same children here, not
  // just the same marks.
  Take Enter(const Place& at, const Node& head) override {
    open_.push_back("enter " + std::to_string(at.Depth) + " " + (at.Key ? described(*at.Key) : "-") + " = " +
                    described(head));
    static constexpr Take kTurns[] = {Take::kDescend, Take::kBuild, Take::kDescend, Take::kSkip};
    // The turn runs on across documents. Two recorders answer alike only while they receive the
    // same Enter calls, so one extra or missing call also shifts the answers after it.
    return kTurns[turn_++ % 4];
  }
  void Built(const Place& at, Node node) override {
    open_.push_back("built " + std::to_string(at.Depth) + " " + described(node));
  }
  void Leave() override { open_.push_back("leave"); }

 private:
  std::vector<std::string> open_;
  size_t turn_ = 0;
};

std::string nested(int levels) { return std::string(static_cast<size_t>(levels), '[') + std::string(levels, ']'); }

// Each document's aliases ten times the last's: the fifth passes the
// bound on expanded nodes.
std::string expandingAliases() {
  // Ten scalars in a0 become 100 through a1, 1,000 through a2 and 10,000,000 through a6, though
  // the text is only seven short lines.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 7; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) text += (k ? ", " : "") + prev;
    text += "]\n";
  }
  return text;
}

TEST(YAMLStream, TellsWhatTheTreeReadHolds) {
  const std::string longFlow = "[" + std::string(1100, ' ') + "{a: 1}, {b: [2, 3]}]\n";
  const std::pair<const char*, std::string> cases[] = {
      {"block mappings and sequences", "a:\n  b: 1\n  c: [x, y]\nd:\n  - e: f\n  - g\n"},
      {"flow collections", "{a: [1, {b: c}], d: {e: f}, g: [h: i]}\n"},
      {"scalar styles", "a: 'q'\nb: \"d\\n\"\nc: |\n  l\n  m\nd: >-\n  f\n  g\ne: ~\nf:\n"},
      {"anchors, aliases and tags", "a: &x !t 1\nb: *x\nc: &x !!str 2\nd: *x\n? &k [1]\n: *k\ne: *missing\n"},
      {"an alias inside its anchor", "a: 1\n---\nb: &b [1, *b]\nc: 2\n"},
      {"aliases past the bound on nodes", "first: 1\n---\n" + expandingAliases()},
      {"aliases past the bound on depth", "a: &a " + nested(300) + "\nb: &b [*a, [[*a]]]\nc: " +
                                              std::string(250, '[') + "*b" + std::string(250, ']') + "\n"},
      {"nesting past the bound", "a: 1\n---\n" + nested(600) + "\n"},
      {"documents, one failing", "a: 1\n---\nb: [2\n---\nc: 3\n"},
      {"markers, directives and empty documents", "%YAML 1.2\n---\na: 1\n...\n---\n---\nb\n...\n"},
      {"tag handles", "%TAG !e! tag:example.com,2000:\n---\na: !e!x 1\n"},
      {"block scalars read again", "a:\n  b: |\n  c: d\nlist:\n- x\n"},
      {"empty sequence entries read again", "a:\n-\nb: c\nd:\n  -\n  - x\n"},
      {"a long flow line", longFlow},
      {"a long flow line behind a marker", "# c\n---\n" + longFlow},
      {"a long flow line that is a key", "[" + std::string(1100, ' ') + "a]: b\n"},
      {"line breaks and characters", "a: 1\r\nb: \xC3\xA9t\xC3\xA9\rc: [\xE2\x82\xAC, x]\n"},
      {"syntax errors", "a: b: c\n"},
      {"control characters", "a: \x01\n"},
      {"nothing", ""},
  };
  for (const auto& [name, text] : cases) {
    for (Conformance c : {Conformance::kLenient, Conformance::kStrict}) {
      StreamRead tree = ReadDocuments(text, c);
      Recorder streamed, replayed;
      Error streamErr = VisitDocuments(text, streamed, c);
      // Replaying the finished tree through the same kind of visitor gives the expected calls, so
      // no case needs a list written by hand.
      Error treeErr = VisitDocuments(tree, replayed);
      EXPECT_EQ(streamErr.Message(), treeErr.Message()) << name;
      EXPECT_EQ(streamed.kept, replayed.kept) << name;
      // Restart comes at least once for every text, the empty one included, so a visitor can do
      // its setup there.
      EXPECT_GE(streamed.restarts, 1) << name;
    }
  }
}

// Only the values asked for are built; the rest is only passed through.
class ImagesOnly final : public StreamVisitor {
 public:
  std::vector<std::string> calls;

  Take Enter(const Place& at, const Node& head) override {
    // Key is null for the root and for sequence entries, hence the check first. Returning before
    // the push means an image value shows up only as "built".
    if (at.Key != nullptr && at.Key->Value == "image") return Take::kBuild;
    calls.push_back("enter " + std::to_string(at.Depth) + (at.Key ? " " + at.Key->Value : ""));
    // Skipped scalars get no Leave; each "leave" in the expected list closes a collection that was
    // descended into.
    return head.IsScalar() ? Take::kSkip : Take::kDescend;
  }
  void Built(const Place& at, Node node) override {
    std::string text = "built " + std::to_string(node.Start.Line) + ":" + std::to_string(node.Start.Column);
    // A mapping's keys and values follow each other in Content, so {repository: redis} prints as
    // "repository redis".
    for (const Node& child : node.Content) text += " " + child.Value;
    calls.push_back(text + (node.IsScalar() ? " " + node.Value : ""));
  }
  void Leave() override { calls.push_back("leave"); }
};

TEST(YAMLStream, BuildsOnlyWhatIsAskedFor) {
  ImagesOnly v;
  Error err = VisitDocuments("spec:\n  - image: nginx:1\n    name: web\n  - image:\n      repository: redis\n", v);
  ASSERT_FALSE(err) << err.Message();
  // Depth 1 is the root mapping, 2 the sequence under spec, 3 its entries and 4 their values. Four
  // collections are descended into, which gives four leaves; the last three close the second
  // entry, the sequence and the root.
  EXPECT_THAT(v.calls, ElementsAre("enter 1", "enter 2 spec", "enter 3", "built 2:12 nginx:1", "enter 4 name", "leave",
                                   "enter 3", "built 5:7 repository redis", "leave", "leave", "leave"));
}

// A read that keeps the first documents alone reads past the rest as the
// whole read does (its errors end it the same) and holds only what it
// keeps: a stream of tiny documents that passes a small budget read whole
// stays within it.
TEST(YAMLStream, KeepsTheFirstDocumentsAndReadsPastTheRest) {
  const std::string text = "a: 1\n--- b\n--- [c]\n...\n--- d\n";
  StreamRead all = ReadDocuments(text);
  ASSERT_FALSE(all.Err) << all.Err.Message();
  ASSERT_EQ(all.Documents.size(), 4u);
  // Keeping 0 means no documents at all, not "no limit".
  for (size_t keep : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(keep);
    StreamRead first = ReadDocuments(text, Conformance::kLenient, keep);
    EXPECT_FALSE(first.Err);
    ASSERT_EQ(first.Documents.size(), keep);
    for (size_t i = 0; i < keep; ++i) EXPECT_EQ(described(first.Documents[i]), described(all.Documents[i]));
  }
  // The error lies in the third document, past the one kept, and must still be reported.
  StreamRead broken = ReadDocuments("a: 1\n--- b\n--- [c\n", Conformance::kLenient, 1);
  EXPECT_EQ(broken.Err.Message(), ReadDocuments("a: 1\n--- b\n--- [c\n").Err.Message());
  EXPECT_EQ(broken.Documents.size(), 1u);

  std::string tiny;
  while (tiny.size() < (256 << 10)) tiny += "--- 1\n";
  // No read takes the budget as an argument; it applies to those made while it is in scope. The
  // text is 43,691 documents of 6 bytes, so the limit of 9,437,248 comes to about 216 bytes for
  // each.
  ParseBudget budget(ParseBudget::Limit{(size_t{1} << 20) + 32 * tiny.size()});
  EXPECT_FALSE(ReadDocuments(tiny, Conformance::kLenient, 1).Err);
  EXPECT_EQ(ParseDocument(tiny).error().Message(), "yaml: expected a single document in the stream");
  // This has to be checked before the whole read below, which uses the same budget up.
  EXPECT_FALSE(budget.Exhausted());
  EXPECT_TRUE(ReadDocuments(tiny).Err);
  EXPECT_TRUE(budget.Exhausted());
}

}  // namespace
}  // namespace zolva::yaml

// The exec-tree drawing's bounds and the failure answer's cells.
#include <gtest/gtest.h>

#include "checks/runs/exectree.h"
#include "commands/checks/checks_logs_view.h"
#include "sandbox/runtime/workflowrun/v1/exectree.pb.h"

namespace zolva::commands::checks {
namespace {

namespace et = ::zolva::runs::wr;

// A document of `n` exited spans, span i under `parentOf(i)` and named by
// `nameOf(i)`.
template <class P, class N>
et::ExecTreeDocument tree(uint32_t n, P parentOf, N nameOf) {
  // The tree is stored as columns with one entry per span, so the loop below must append to all of
  // them in step; span_count is what the renderer holds their lengths against.
  et::ExecTreeDocument d;
  d.set_step(0);
  d.set_step_name("build");
  d.set_status("succeeded");
  et::ExecTree* t = d.mutable_tree();
  t->set_span_count(n);
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t parent = parentOf(i);
    // A parent is given as the distance back to it: span 5 under span 3 stores 2. A negative
    // parent marks a root and stores 0, which no real parent could give.
    t->add_parent_distance(parent < 0 ? 0 : static_cast<uint32_t>(i - parent));
    t->add_names(nameOf(i));
    // Span i points at name i, so equal names are stored again and not shared.
    t->add_name_index(i);
    t->add_flags(et::SPAN_FLAG_EXITED);
    t->add_pid_delta(1);
  }
  return d;
}

std::string lastLine(const std::string& text) {
  // `text` must end in a newline. The search starts before that last one: in "a\nb\n" it finds
  // index 1 and returns "b\n". With a single line rfind gives npos, and npos + 1 is 0, so the
  // whole text comes back.
  const size_t end = text.size() - 1;
  return text.substr(text.rfind('\n', end - 1) + 1);
}

TEST(ExecTreeDrawingTest, DrawsAtMost64LevelsAnd4096Lines) {
  std::string deep;
  // A chain of 70 spans, each under the one before: p0 to p63 fill the 64 levels, leaving 70 - 64
  // = 6 for the closing note.
  ASSERT_TRUE(renderExecDocument(deep, tree(70, [](uint32_t i) { return int64_t(i) - 1; },
                                            [](uint32_t i) { return "p" + std::to_string(i); }),
                                 false)
                  .ok());
  EXPECT_NE(deep.find("└─ p63  0s  exit 0\n"), std::string::npos);
  EXPECT_EQ(deep.find("p64"), std::string::npos);
  // The note is indented to its depth in the tree, so the comparison starts at the ellipsis.
  EXPECT_EQ(lastLine(deep).substr(lastLine(deep).find("…")), "… 6 deeper spans not shown\n");

  std::string wide;
  // One root with 5000 children is only two levels deep, so the line limit applies: 5001 - 4096 =
  // 905 spans are left for the note.
  ASSERT_TRUE(renderExecDocument(wide, tree(5001, [](uint32_t i) { return i == 0 ? int64_t(-1) : int64_t(0); },
                                            [](uint32_t i) { return "c" + std::to_string(i); }),
                                 false)
                  .ok());
  EXPECT_EQ(lastLine(wide), "… 905 more spans not shown\n");
  size_t lines = 0;
  for (char c : wide) lines += c == '\n';
  EXPECT_EQ(lines, 2u + 4096u + 1u);  // step and tree headers, the spans, the count
}

TEST(ExecTreeDrawingTest, AMalformedDocumentLeavesTheTextAlone) {
  auto d = tree(3, [](uint32_t i) { return int64_t(i) - 1; }, [](uint32_t) { return "x"; });
  // Three spans with two flags. The error must come before anything is appended, which the text
  // already in `out` shows.
  d.mutable_tree()->mutable_flags()->RemoveLast();
  std::string out = "kept";
  Status s = renderExecDocument(out, d, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "column flags has 2 entries for 3 spans");
  EXPECT_EQ(out, "kept");

  // An inferred failure past the tree, on a failed step.
  auto far = tree(3, [](uint32_t i) { return int64_t(i) - 1; }, [](uint32_t) { return "x"; });
  far.set_status("failed");
  // Spans are numbered from 0, so 3 is the first index outside a tree of three.
  far.mutable_inferred_failure()->set_span(3);
  s = renderExecDocument(out, far, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "inferred failure span 3 is outside the tree's 3 spans");
}

TEST(ExecTreeDrawingTest, QuotesNamesThatCouldMoveTheCursor) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"my prog", "\"my prog\""}, {"\x1b[2J", "\"\\x1b[2J\""}, {"café", "café"}, {"", "(name unknown)"}};
  for (const auto& [name, drawn] : cases) {
    std::string out;
    auto d = tree(1, [](uint32_t) { return int64_t(-1); }, [&](uint32_t) { return name; });
    // With the name table emptied, the span's index 0 points past its end, and the drawing must
    // say so without failing.
    if (name.empty()) d.mutable_tree()->clear_names();
    ASSERT_TRUE(renderExecDocument(out, d, false).ok()) << name;
    EXPECT_NE(out.find("\n" + drawn + "  0s  exit 0\n"), std::string::npos) << out;
  }
}

TEST(FailureCellsTest, ShellArgumentsAndByteCounts) {
  EXPECT_EQ(checksShellArg(""), "''");
  // A single quote cannot stand inside single quotes, so the string is closed, an escaped quote is
  // added and the string is opened again.
  EXPECT_EQ(checksShellArg("it's"), "'it'\\''s'");
  EXPECT_EQ(checksShellArg("refs/heads/main"), "refs/heads/main");
  EXPECT_EQ(checksShellArg("owner/repo"), "owner/repo");
  EXPECT_EQ(checksShellWord(""), "\"\"");
  EXPECT_EQ(checksShellWord("a b"), "\"a b\"");
  EXPECT_EQ(checksByteCount(1234567), "1,234,567 B");
  EXPECT_EQ(checksByteCount(-1234), "-1,234 B");
  // The sign takes no part in the grouping: -123 has three digits and gets no comma.
  EXPECT_EQ(checksByteCount(-123), "-123 B");
  EXPECT_EQ(checksByteCount(512), "512 B");
}

}  // namespace
}  // namespace zolva::commands::checks

// libfyaml reads in an arena of its own (base/yaml_arena.h): texts that
// leave the library's parser unable to tear itself down are refused by
// line and column like any other invalid YAML, and the arena survives what
// the library may do to its blocks.
#include "base/yaml_arena.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/parse_budget.h"
#include "base/yaml.h"

extern "C" {
void* zolva_fyaml_malloc(size_t size);
void* zolva_fyaml_realloc(void* block, size_t size);
void zolva_fyaml_free(void* block);
char* zolva_fyaml_strdup(const char* s);
int zolva_fyaml_asprintf(char** out, const char* format, ...);
}

namespace zolva::yaml {
namespace {

// Each broke libfyaml 0.7.12's teardown after its error (a block freed
// and read again in fy_indent_vacuum_internal), ending the program by a
// signal.
TEST(YamlLibraryFaults, TextsThatBrokeTheParsersTeardownAreRefusedByLineAndColumn) {
  struct Case {
    std::string text;
    std::string err;
  } cases[] = {
      {"? 7:\t|", "yaml: line 1, column 5: cannot use tab for indentation of block entry"},
      {"? x:\t>", "yaml: line 1, column 5: cannot use tab for indentation of block entry"},
      {"? z\t:\t:\t:", "yaml: line 1, column 6: cannot use tab for indentation of block entry"},
      {"a: 1\n? 7:\t|\n", "yaml: line 2, column 5: cannot use tab for indentation of block entry"},
      {"? ::\t >", "yaml: line 1, column 5: cannot use tab for indentation of block entry"},
      {" ? ::\t|-", "yaml: line 1, column 6: cannot use tab for indentation of block entry"},
      {"\n? ~:\t-\r?\n??", "yaml: line 2, column 5: cannot use tab for indentation of block entry"},
      {"?\n &!!u0 :\t-\n ", "yaml: line 2, column 9: cannot use tab for indentation of block entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (Conformance conformance : {Conformance::kLenient, Conformance::kStrict}) {
      StreamRead read = ReadDocuments(c.text, conformance);
      EXPECT_EQ(read.Err ? read.Err.Message() : "", c.err);
      struct Count final : StreamVisitor {
        Take Enter(const Place&, const Node&) override { return Take::kDescend; }
        void Built(const Place&, Node) override {}
      } visitor;
      Error streamed = VisitDocuments(c.text, visitor, conformance);
      EXPECT_EQ(streamed ? streamed.Message() : "", c.err);
    }
    EXPECT_EQ(ParseDocument(c.text).error().Message(), c.err);
  }
}

TEST(ParseArena, HoldsTheLibrarysBlocksAndSurvivesWhatItDoesToThem) {
  ParseBudget budget(ParseBudget::Limit{size_t{1} << 20});
  ParseArena arena;
  ASSERT_EQ(ParseArena::Current(), &arena);

  // A block freed twice stays free: the next two blocks are distinct.
  void* twice = zolva_fyaml_malloc(40);
  ASSERT_NE(twice, nullptr);
  zolva_fyaml_free(twice);
  zolva_fyaml_free(twice);
  void* a = zolva_fyaml_malloc(40);
  void* b = zolva_fyaml_malloc(40);
  EXPECT_NE(a, b);

  // Grown, a block keeps its bytes; the C library's allocating helpers
  // allocate here too.
  auto* grown = static_cast<char*>(zolva_fyaml_malloc(8));
  std::memcpy(grown, "1234567", 8);
  grown = static_cast<char*>(zolva_fyaml_realloc(grown, 5000));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "1234567");
  char* copy = zolva_fyaml_strdup("text");
  EXPECT_STREQ(copy, "text");
  char* formatted = nullptr;
  EXPECT_EQ(zolva_fyaml_asprintf(&formatted, "%s:%d", "line", 7), 6);
  EXPECT_STREQ(formatted, "line:7");

  // Past the read's budget an allocation fails as on a full heap.
  errno = 0;
  EXPECT_EQ(zolva_fyaml_malloc(size_t{2} << 20), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_TRUE(arena.Exhausted());
  EXPECT_LE(arena.Reserved(), size_t{1} << 20);

  // A read inside this one has its own arena; this one comes back after.
  {
    ParseArena inner;
    EXPECT_EQ(ParseArena::Current(), &inner);
    zolva_fyaml_free(a);  // goes back to its own arena, whichever is current
  }
  EXPECT_EQ(ParseArena::Current(), &arena);
  EXPECT_EQ(ReadDocuments("a: [1, 2]\n").Documents.size(), 1u);
  EXPECT_EQ(ParseArena::Current(), &arena);
}

// Outside a read the library's blocks come from the heap and go back to it
// (a sanitized build would call a lost one a leak).
TEST(ParseArena, OutsideAReadBlocksComeFromTheHeap) {
  ASSERT_EQ(ParseArena::Current(), nullptr);
  auto* block = static_cast<char*>(zolva_fyaml_malloc(16));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "heap", 5);
  block = static_cast<char*>(zolva_fyaml_realloc(block, 4096));
  EXPECT_STREQ(block, "heap");
  zolva_fyaml_free(block);
}

}  // namespace
}  // namespace zolva::yaml

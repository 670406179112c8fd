#include "ui/renderer.h"

#include <gtest/gtest.h>

namespace zolva::ui {
namespace {

TEST(RendererTest, RewritesOnlyChangedLines) {
  Renderer r;
  EXPECT_EQ(r.Frame("a\nb\nc"), "\ra\x1b[K\r\nb\x1b[K\r\nc\x1b[K");
  EXPECT_EQ(r.Frame("a\nb\nc"), "");
  // Up two lines, keep a and c, rewrite b.
  EXPECT_EQ(r.Frame("a\nB\nc"), "\x1b[2A\r\r\nB\x1b[K\r\n");
  // Shorter: the rest of the old frame is cleared.
  EXPECT_EQ(r.Frame("a"), "\x1b[2A\r\r\n\x1b[J\x1b[1A");
  EXPECT_EQ(r.Finish(), "\r\n");
  EXPECT_EQ(r.Frame(""), "\r\x1b[J");
  EXPECT_EQ(r.Finish(), "");
}

TEST(RendererTest, CutsLinesToTheWidth) {
  Renderer r;
  r.SetWidth(3);
  EXPECT_EQ(r.Frame("abcdef"), "\rabc\x1b[K");
}

}  // namespace
}  // namespace zolva::ui

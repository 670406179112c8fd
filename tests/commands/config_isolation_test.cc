// The program builds its command tree once and keeps it, so the config store
// may hold pointers to the tree's flags; a test that builds a tree and lets
// it go would leave them dangling for the next test of this program. Every
// test here starts from a fresh store.
#include <gtest/gtest.h>

#include "frame/config.h"

namespace {

class freshConfig : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { zolva::config::ResetForTest(); }
};

const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new freshConfig);
  return true;
}();

}  // namespace

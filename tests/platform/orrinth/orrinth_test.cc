// The document status option of the private advisory corpus's listing.
#include "platform/orrinth/clients.h"

#include <gtest/gtest.h>

namespace zolva::platform::orrinthv1 {
namespace {

// Checks ParseDocumentStatus against a table of accepted and refused texts, ending at the first
// row whose outcome differs from its flag.
TEST(OrrinthStatus, ShortNamesFullNamesAndRefusals) {
  struct Case {
    const char* text;
    bool ok;
    ov1::OrrinthDocument::Status want;
  };
  // Short names pass in upper, lower or mixed case, but the prefixed form does not: STATUS_READY
  // is accepted and status_ready refused.
  for (const Case& c : {Case{"ready", true, ov1::OrrinthDocument::STATUS_READY},
                        Case{"READY", true, ov1::OrrinthDocument::STATUS_READY},
                        Case{"STATUS_READY", true, ov1::OrrinthDocument::STATUS_READY},
                        Case{"False_Positive", true, ov1::OrrinthDocument::STATUS_FALSE_POSITIVE},
                        Case{"status_ready", false, {}},
                        Case{"x", false, {}}}) {
    auto got = ParseDocumentStatus(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    // A refusal must quote the text as given and list the short names.
    if (c.ok) EXPECT_EQ(*got, c.want) << c.text;
    else
      EXPECT_EQ(got.error().Message(), std::string("invalid status \"") + c.text +
                                           "\": want one of failed|false_positive|pending|ready|unspecified");
  }
}

}  // namespace
}  // namespace zolva::platform::orrinthv1

// The role list on a real pseudo-terminal: the order and text of its
// entries, the pick, and what a cancel becomes.
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "cmdkit/role_picker.h"
#include "frame/zolverr.h"
#include "tests/platform/picker/picker_ids.h"
#include "tests/platform/picker/pty_run.h"

namespace zolva::interactive {
namespace {

namespace facade = platform::facade;

using testing::kOrg;

// Lists a fixed set of roles; nothing else is asked of it.
class listedRoles final : public facade::RolesClient {
 public:
  Result<facade::Role> CreateRole(const Context&, const facade::CreateRoleRequest&) override {
    return NewError("not served");
  }
  Status DeleteRole(const Context&, const std::string&) override { return NewError("not served"); }
  Result<std::vector<facade::Role>> ListRoles(const Context&, const facade::RoleListOptions*) override {
    // Listed as internal, system, custom, the reverse of the order the test expects, so the order
    // on screen must come from the picker; sorting by name would fail too. The third description
    // carries a color escape sequence to show what becomes of control text sent by the server.
    return std::vector<facade::Role>{{std::string(40, '1'), "a", "hidden", {"internal"}},
                                     {std::string(40, '2'), "b", "built in", {"groups.list"}},
                                     {kOrg + "/00000000000000c1", "c", "ours \x1b[31mred", {"groups.list"}}};
  }
  Result<facade::Role> UpdateRole(const Context&, const facade::Role&, const std::vector<std::string>&) override {
    return NewError("not served");
  }
};

// Runs in the forked child, where forkpty has made the terminal the standard input and error. Only
// a string crosses the pipe to the parent, so a failure is flattened to its code, a space and the
// message, with 0 for an error that has no code.
std::string pickRole() {
  auto got = NewRole(std::make_shared<listedRoles>(), std::cin, std::cerr)
                 ->ValidateOrSelect(Context::Background(), "Select a role.", "");
  if (!got.ok()) {
    const auto* coded = got.error().As<zolverr::CodedError>();
    return std::to_string(coded ? coded->Code() : 0) + " " + got.error().Message();
  }
  return got->Name;
}

TEST(RolePickerPtyTest, RolesAreOfferedCustomSystemInternalWithTheirClass) {
  // The cursor starts on the first entry, c; "j" moves it down one and the carriage return
  // accepts, which gives b.
  PtyRun run = runOnPty(pickRole, "Select a role.", "j\r");
  EXPECT_EQ(run.report, "b") << run.screen;
  size_t custom = run.screen.find("[c] (custom) ours red");
  size_t system = run.screen.find("[b] (system) built in");
  size_t internal = run.screen.find("[a] (internal) hidden");
  // These checks must come before the order is compared: npos is the largest size_t, so a missing
  // later entry would still satisfy a less-than.
  ASSERT_NE(custom, std::string::npos) << run.screen;
  ASSERT_NE(system, std::string::npos) << run.screen;
  ASSERT_NE(internal, std::string::npos) << run.screen;
  EXPECT_LT(custom, system);
  EXPECT_LT(system, internal);
  EXPECT_EQ(run.screen.find("\x1b[31mred"), std::string::npos) << "server text reaches the terminal uncleaned";
}

TEST(RolePickerPtyTest, ACanceledListIsAnInvalidSelection) {
  PtyRun run = runOnPty(pickRole, "Select a role.", "q");
  // rfind at position 0 is a starts-with test, and the trailing space keeps a longer number such
  // as 6021 from matching.
  EXPECT_EQ(run.report.rfind("602 ", 0), 0u) << run.report;
  EXPECT_NE(run.report.find("invalid selection"), std::string::npos) << run.report;
  EXPECT_NE(run.report.find("Role selection canceled."), std::string::npos) << run.report;
}

}  // namespace
}  // namespace zolva::interactive

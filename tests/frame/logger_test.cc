// The structured logger: text and Cloud Logging records, the context logger
// and its fallback, and the start-up level.
#include "frame/logger.h"

#include <cstdlib>
#include <sstream>

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace zolva::logging {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(TextHandler, FieldsInOrderWithQuotingAndGroups) {
  std::ostringstream out;
  std::atomic<int> threshold{loglevel::kInfo};
  Logger log = New(NewTextHandler(&out, &threshold));
  log.With("k", "v").WithGroup("request").Info("hello world", "x", 1, "method", "GET", "empty", "", "eq", "a=b");
  log.Debug("hidden");
  EXPECT_THAT(out.str(), MatchesRegex("time=[0-9-]+T[0-9:]+\\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2}) level=INFO "
                                      "msg=\"hello world\" k=v request.x=1 request.method=GET request.empty=\"\" "
                                      "request.eq=\"a=b\"\n"));
  // The threshold is read at every record.
  out.str("");
  threshold = loglevel::kDebug;
  log.Debugf("n={}", 3);
  EXPECT_THAT(out.str(), HasSubstr("level=DEBUG msg=\"n=3\"\n"));
}

TEST(CloudHandler, SeverityMessageAndSourceLocation) {
  std::ostringstream out;
  Logger log = New(NewCloudHandler(&out, loglevel::kDebug));
  log.Warn("careful", "level", "custom");
  log.LogAttrs(Context::Background(), 12, "critical", {});
  log.Error("bad");
  log.LogAttrs(Context::Background(), 2, "odd", {});
  std::istringstream lines(out.str());
  std::string line;
  std::vector<nlohmann::json> records;
  while (std::getline(lines, line)) records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["severity"], "custom");  // an attribute keyed level keeps its value
  EXPECT_EQ(records[0]["message"], "careful");
  EXPECT_EQ(records[1]["severity"], "CRITICAL");
  EXPECT_EQ(records[2]["severity"], "ERROR");
  EXPECT_EQ(records[3]["severity"], "INFO+2");
  auto source = records[2]["logging.googleapis.com/sourceLocation"];
  EXPECT_THAT(source["file"].get<std::string>(), HasSubstr("logger_test.cc"));
  EXPECT_GT(source["line"].get<int>(), 0);
  EXPECT_EQ(out.str().rfind("{\"time\":", 0), 0u);
}

TEST(FromContext, FollowsTheDefaultOfTheMomentUnlessTheContextCarriesOne) {
  HandlerPtr saved = Default();
  std::ostringstream first, second, carried;
  std::atomic<int> threshold{loglevel::kInfo};
  SetDefault(NewTextHandler(&first, &threshold));
  Context ctx = Context::Background();
  FromContext(ctx).Error("one");
  SetDefault(NewTextHandler(&second, &threshold));
  FromContext(ctx).Error("two");
  Context withLogger = WithLogger(ctx, Logger(ctx, NewTextHandler(&carried, &threshold)));
  InfoContext(withLogger, "three");
  SetDefault(saved);
  EXPECT_THAT(first.str(), HasSubstr("msg=one"));
  EXPECT_THAT(second.str(), HasSubstr("msg=two"));
  EXPECT_THAT(carried.str(), HasSubstr("msg=three"));
  EXPECT_EQ(second.str().find("three"), std::string::npos);
}

TEST(Fatal, EndsTheProcessEvenWhenDisabled) {
  std::ostringstream out;
  EXPECT_EXIT(New(NewCloudHandler(&out, 100)).Fatal("gone"), ::testing::ExitedWithCode(1), "");
}

// LOG_LEVEL is shared with other tools: a value that is none of our levels
// is named in one note and info applies; one of ours sets the level.
TEST(StartupLogger, ALevelOfAnotherToolIsNamedAndInfoApplies) {
  HandlerPtr saved = Default();
  for (const char* other : {"", "verbose", "warning", "trace"}) {
    SCOPED_TRACE(other);
    setenv("LOG_LEVEL", other, 1);
    InstallStartupLogger();
    EXPECT_EQ(StartupLevelNote(), fmt::format("zolva: ignoring LOG_LEVEL=\"{}\": it is none of zolva's log levels "
                                              "(debug, info, warn, error); logging at info",
                                              other));
    EXPECT_TRUE(Default()->Enabled(Context::Background(), loglevel::kInfo));
    EXPECT_FALSE(Default()->Enabled(Context::Background(), loglevel::kDebug));
  }
  setenv("LOG_LEVEL", "debug", 1);
  InstallStartupLogger();
  EXPECT_EQ(StartupLevelNote(), "");
  EXPECT_TRUE(Default()->Enabled(Context::Background(), loglevel::kDebug));
  unsetenv("LOG_LEVEL");
  InstallStartupLogger();
  EXPECT_EQ(StartupLevelNote(), "");
  EXPECT_TRUE(Default()->Enabled(Context::Background(), loglevel::kInfo));
  EXPECT_FALSE(Default()->Enabled(Context::Background(), loglevel::kDebug));
  SetDefault(saved);
}

}  // namespace
}  // namespace zolva::logging

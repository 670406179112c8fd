// claude's route for a new session, decided from the family's hooks, and
// the gcloud configuration read from a temporary HOME.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/develop/develop_vertex.h"
#include "commands/options/develop.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::commands::develop {
namespace {

namespace fs = std::filesystem;

struct routeCase {
  std::string name;
  bool usesVertex = false;
  std::string codeProject, codeRegion, codeFrom;
  std::string configured, configuredRegion;
  std::string cloudRegion;
  bool claudeHere = false;
  std::string adc;
  bool adcFound = false;
  // Expected: a Vertex AI project and region, or none; the message or error.
  std::string project, region, text;
  bool fails = false;
};

class RouteTest : public ::testing::Test {
 protected:
  Result<claudeRouteResult> decide(const routeCase& c) {
    Impl impl(in_, out_, err_);
    developImpl dev(impl);
    dev.opts = &opts_;
    dev.vertex = [&] { return vertexPair{c.configured, c.configuredRegion}; };
    dev.getenv = [&](const std::string& name) { return name == "CLOUD_ML_REGION" ? c.cloudRegion : ""; };
    dev.claudeLoggedIn = [&](const Context&) { return c.claudeHere; };
    dev.adcProject = [&](const Context&) {
      ++adcReads_;
      return std::make_pair(c.adc, c.adcFound);
    };
    claudeCodeReading code;
    code.usesVertex = c.usesVertex;
    code.vertex = {c.codeProject, c.codeRegion, c.codeFrom};
    return dev.routeWith(Context::Background(), code);
  }
  std::istringstream in_;
  std::ostringstream out_, err_;
  options::DevelopOptions opts_;
  int adcReads_ = 0;
};

TEST_F(RouteTest, TheFirstRowThatHoldsDecides) {
  routeCase cases[] = {
      {.name = "claude code names its project",
       .usesVertex = true, .codeProject = "cc-proj", .codeRegion = "us-east5", .codeFrom = "your environment",
       .configured = "cfg-proj", .configuredRegion = "europe-west1",
       .project = "cc-proj", .region = "us-east5", .text = "claude: Vertex AI in cc-proj/us-east5 (from your environment)"},
      {.name = "claude code without a project takes the configured one",
       .usesVertex = true, .configured = "cfg-proj", .cloudRegion = "asia-east1",
       .project = "cfg-proj", .region = "global",
       .text = "claude: Vertex AI in cfg-proj/global (your Claude Code uses Vertex AI; project from develop.vertex.project)"},
      {.name = "claude code with the Google credentials' project, found or not",
       .usesVertex = true, .adc = "adc-proj",
       .project = "adc-proj", .region = "global",
       .text = "claude: Vertex AI in adc-proj/global (your Claude Code uses Vertex AI; project from your Google credentials)"},
      {.name = "claude code with no project anywhere", .usesVertex = true,
       .text = "claude: your Claude Code uses Vertex AI (CLAUDE_CODE_USE_VERTEX) but names no project", .fails = true},
      {.name = "a configured project and CLOUD_ML_REGION",
       .configured = "cfg-proj", .cloudRegion = "us-central1", .claudeHere = true,
       .project = "cfg-proj", .region = "us-central1", .text = "claude: Vertex AI in cfg-proj/us-central1 (from develop.vertex.project)"},
      {.name = "a Claude login here", .claudeHere = true, .adc = "adc-proj", .adcFound = true},
      {.name = "Google credentials with a project",
       .adc = "adc-proj", .adcFound = true, .project = "adc-proj", .region = "global",
       .text = "claude: Vertex AI in adc-proj/global (no Claude login here; project from your Google credentials)"},
      {.name = "a gcloud project without Google credentials is not enough", .adc = "gcloud-proj",
       .text = "claude: the Anthropic API, with nothing to send from this laptop yet: run claude and log in, or gcloud "
               "auth application-default login, then attach"},
      {.name = "an upper-case project", .configured = "My-Proj",
       .text = "claude's Vertex AI route (from develop.vertex.project): vertex project must contain lowercase letters, "
               "digits, '.', ':', or '-' only",
       .fails = true},
  };
  for (const auto& c : cases) {
    auto got = decide(c);
    if (c.fails) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_NE(got.error().Message().find(c.text), std::string::npos) << c.name << ": " << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    if (c.project.empty()) {
      EXPECT_FALSE(got->route) << c.name;
    } else {
      ASSERT_TRUE(got->route) << c.name;
      EXPECT_EQ(got->route->project(), c.project) << c.name;
      EXPECT_EQ(got->route->region(), c.region) << c.name;
    }
    EXPECT_EQ(got->message, c.text) << c.name;
  }
}

TEST_F(RouteTest, TheGoogleCredentialsAreReadOnlyWhereARowNeedsThem) {
  (void)decide({.usesVertex = true, .codeProject = "cc-proj"});
  (void)decide({.configured = "cfg-proj"});
  (void)decide({.claudeHere = true});
  EXPECT_EQ(adcReads_, 0);
}

class GcloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-gcloud-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    for (const char* v : {"CLOUDSDK_CORE_PROJECT", "CLOUDSDK_CONFIG", "CLOUDSDK_ACTIVE_CONFIG_NAME"}) ::unsetenv(v);
    gcloud_ = home_ + "/.config/gcloud";
    fs::create_directories(gcloud_ + "/configurations");
  }
  void TearDown() override {
    for (const char* v : {"CLOUDSDK_CORE_PROJECT", "CLOUDSDK_CONFIG", "CLOUDSDK_ACTIVE_CONFIG_NAME"}) ::unsetenv(v);
    fs::remove_all(home_);
  }
  void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  std::string home_, gcloud_;
};

TEST_F(GcloudTest, TheActiveConfigurationIsReadInsideTheConfigurationsFolderOnly) {
  write(gcloud_ + "/configurations/config_default", "[core]\nproject = my-proj\n");
  EXPECT_EQ(gcloudProject(), "my-proj");

  write(gcloud_ + "/active_config", "work\n");
  write(gcloud_ + "/configurations/config_work", "[core]\naccount = a@b\nproject=work-proj\n");
  EXPECT_EQ(gcloudProject(), "work-proj");

  // A name that climbs out of the folder reads nothing, even where a file waits.
  write(gcloud_ + "/x", "[core]\nproject = outside\n");
  ::setenv("CLOUDSDK_ACTIVE_CONFIG_NAME", "../x", 1);
  EXPECT_EQ(gcloudProject(), "");
  ::setenv("CLOUDSDK_ACTIVE_CONFIG_NAME", "..", 1);
  EXPECT_EQ(gcloudProject(), "");

  // A link to a file outside is not followed.
  fs::create_symlink(gcloud_ + "/x", gcloud_ + "/configurations/config_linked");
  ::setenv("CLOUDSDK_ACTIVE_CONFIG_NAME", "linked", 1);
  EXPECT_EQ(gcloudProject(), "");

  ::setenv("CLOUDSDK_CORE_PROJECT", " env-proj ", 1);
  EXPECT_EQ(gcloudProject(), "env-proj");
}

TEST(IniValue, SectionsAndKeysMatchExactly) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"[core]\nproject = my-proj\n", "my-proj"},
      {"[Core]\nproject = my-proj\n", ""},
      {"[compute]\nproject = other\n[core]\naccount = x\n", ""},
      {"; comment\n# project = no\n[ core ]\n  project=  spaced  \nproject = second\n", "spaced"},
      {"[core]\nproject\n", ""},
      {"[core]\n" + std::string(70 * 1024, 'a') + "\nproject = late\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(iniValue(c.text, "core", "project"), c.want) << c.text.substr(0, 40);
}

TEST(VertexSetup, ASavedPairWinsForTheRestOfTheProcessAndClearWritesEmptyTexts) {
  std::istringstream in;
  std::ostringstream out, err;
  Impl impl(in, out, err);
  developImpl dev(impl);
  options::DevelopOptions opts;
  dev.opts = &opts;
  dev.vertex = [] { return vertexPair{"cfg-proj", "europe-west1"}; };
  dev.claudeCode = [] {
    claudeCodeReading r;
    r.usesVertex = true;
    r.vertex.Project = "cc-proj";
    return r;
  };
  std::vector<std::pair<std::string, std::string>> written;
  dev.saveVertex = [&](const std::string& p, const std::string& r) {
    written.emplace_back(p, r);
    return OkStatus();
  };
  vertexSetup setup(&dev);
  EXPECT_EQ(setup.Saved().first, "cfg-proj");
  ASSERT_TRUE(setup.Save("new-proj", "us-east5").ok());
  EXPECT_EQ(dev.vertexConfig().project, "new-proj");
  ASSERT_TRUE(setup.Clear().ok());
  auto [project, usesVertex] = setup.Saved();
  EXPECT_EQ(project, "");
  EXPECT_TRUE(usesVertex);
  EXPECT_TRUE(setup.NewSessionsVertex(Context::Background()));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1], std::make_pair(std::string(), std::string()));

  // A failed write remembers nothing.
  dev.saveVertex = [](const std::string&, const std::string&) { return Status(NewError("disk full")); };
  EXPECT_FALSE(setup.Save("lost", "").ok());
  EXPECT_EQ(dev.vertexConfig().project, "");
}

}  // namespace
}  // namespace zolva::commands::develop

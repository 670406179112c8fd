// Release versions, the latest-release lookup against a loopback server, the
// update notice and the build metadata forms.
#include "frame/version.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/json.h"
#include "frame/config.h"
#include "frame/figlet.h"
#include "frame/release_endpoints.h"

namespace zolva::version {
namespace {

TEST(Parse, ReleaseFormsAndTheRest) {
  struct Case {
    std::string in;
    bool prod;
    long long major, minor, patch;
    // What String() must give back. A release is rebuilt from its numbers, so v1.2.3 loses the v
    // and 1a2b3 becomes 1.2.3; other input returns unchanged, as does the row whose first number
    // overflows a long long.
    std::string str;
  } cases[] = {
      {"v1.2.3", true, 1, 2, 3, "1.2.3"},
      {"1.2.3-rc1", false, 0, 0, 0, "1.2.3-rc1"},
      {"1a2b3", true, 1, 2, 3, "1.2.3"},
      {"1.2", false, 0, 0, 0, "1.2"},
      {"99999999999999999999.1.1", false, 0, 0, 0, "99999999999999999999.1.1"},
  };
  for (const auto& c : cases) {
    Version v = Parse(c.in);
    EXPECT_EQ(v.IsProd, c.prod) << c.in;
    if (c.prod) { EXPECT_EQ(std::tie(v.Major, v.Minor, v.Patch), std::tie(c.major, c.minor, c.patch)) << c.in; }
    EXPECT_EQ(v.String(), c.str);
  }
}

// As text, 0.10.0 would sort before 0.2.388, because '1' comes before '2'; as numbers, minor 10
// beats minor 2.
TEST(UpdateAvailable, ComparesNumbersNotText) {
  Version current = Parse("0.2.388");
  EXPECT_TRUE(UpdateAvailable(current, Parse("0.10.0")));
  EXPECT_FALSE(UpdateAvailable(current, Parse("0.2.388")));
  EXPECT_FALSE(UpdateAvailable(current, Parse("0.2.387")));
  // The suffix makes this no release, so it is not offered despite its higher major number.
  EXPECT_FALSE(UpdateAvailable(current, Parse("1.0.0-beta")));
}

// A release host and a code host on 127.0.0.1 with scripted answers: a
// small HTTP/1.1 responder (one request per connection) on a free port.
class ReleaseServer : public ::testing::Test {
 protected:
  // The socket listens before the thread starts and before the address is published, so an early
  // connection waits in the backlog instead of being refused. Both variables name the same port;
  // serve() tells the two hosts apart by path.
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind() picks a free one, which getsockname() then reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    thread_ = std::thread([this] { serve(); });
    std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    setenv(endpoints::kReleaseDownloadEnv, base.c_str(), 1);
    setenv(endpoints::kCodeHostRawEnv, base.c_str(), 1);
  }
  void TearDown() override {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // shutdown() makes an accept() blocked on the listener fail, which ends serve(); without it
    // this join could wait for ever.
    thread_.join();
    unsetenv(endpoints::kReleaseDownloadEnv);
    unsetenv(endpoints::kCodeHostRawEnv);
  }

  // Runs on its own thread, one connection at a time. It reads the body strings while answering,
  // so change them only between lookups.
  void serve() {
    while (true) {
      int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[1024];
      // A request head can arrive in several reads, so collect until its closing blank line. If
      // the client closes early, whatever came is matched as it stands.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // Position 0 and the space after the path make the match exact: a longer path or a query
      // gets a 404.
      bool metadata = req.find("GET /zolva/latest/metadata.json ") == 0;
      bool formula = req.find("GET /zolvane/homebrew-tap/main/Formula/zolva.rb ") == 0;
      int status = metadata ? metadataStatus_.load() : formula ? formulaStatus_.load() : 404;
      // The body is sent whatever the status, so a 404 can still carry a valid version that the
      // lookup must not use.
      std::string body = metadata ? metadataBody_ : formula ? formulaBody_ : "";
      std::string resp = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!::write(c, resp.data(), resp.size());
      ::close(c);
    }
  }

  int listener_ = -1;
  std::thread thread_;
  std::atomic<int> metadataStatus_{200}, formulaStatus_{200};
  // The two sources name different versions, so the result tells which one answered.
  std::string metadataBody_ = "{\"version\":\"v9.8.7\"}";
  std::string formulaBody_ = "class Zolva < Formula\n  version \"1.2.3\"\nend\n";
};

TEST_F(ReleaseServer, MetadataFirstThenTheFormula) {
  auto latest = Latest(Context::Background());
  ASSERT_TRUE(latest.ok()) << latest.error().Message();
  EXPECT_EQ(latest->String(), "9.8.7");

  metadataStatus_ = 404;
  latest = Latest(Context::Background());
  ASSERT_TRUE(latest.ok()) << latest.error().Message();
  EXPECT_EQ(latest->String(), "1.2.3");

  // The metadata status is still 404 from the step above, so both sources now fail and the error
  // must give both reasons, metadata first.
  formulaBody_ = "no version here";
  latest = Latest(Context::Background());
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().Message(),
            "metadata.json download failed, unxpected response status code: 404; failed to find version in homebrew "
            "formula");

  formulaStatus_ = 500;
  latest = Latest(Context::Background());
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().Message(),
            "metadata.json download failed, unxpected response status code: 404; homebrew download failed, unxpected "
            "response status code: 500");
}

// The formula would still answer with 1.2.3 here, so a failure proves that only a failed download,
// not an unreadable answer, leads on to it.
TEST_F(ReleaseServer, MetadataThatIsNotJSONFailsWithoutTheFormula) {
  metadataBody_ = "<html>";
  auto latest = Latest(Context::Background());
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().Message().find("metadata.json"), std::string::npos);
}

TEST_F(ReleaseServer, TheNoticeOnlyForNewerReleasesAndHumanOutput) {
  config::ResetForTest();
  std::ostringstream out;
  metadataBody_ = "{\"version\":\"999.0.0\"}";
  VersionCheck(Context::Background(), out, "json");
  VersionCheck(Context::Background(), out, "id");
  EXPECT_EQ(out.str(), "");
  VersionCheck(Context::Background(), out, "");
  EXPECT_EQ(out.str(), "\nUpdates are available for zolva (current version: " + Current().String() +
                           "; latest: 999.0.0). To install, please run:\n    $ zolva update\n\n");
  out.str("");
  // Built from Current(), so the versions are equal whatever version this build carries.
  metadataBody_ = "{\"version\":\"" + Current().String() + "\"}";
  VersionCheck(Context::Background(), out, "");
  EXPECT_EQ(out.str(), "");
}

// Comparing the dumped text pins the member order too; sorted keys would put buildDate first. In
// the line form each label is padded to 15 columns, so the values line up.
TEST(Info, JSONMembersInOrderAndAlignedLines) {
  Info i{"0.2.388", "abc", "clean", "2026-10-19T18:53:20Z", "gcc 12", "gcc", "linux/amd64"};
  EXPECT_EQ(InfoJSON(i).dump(),
            "{\"gitVersion\":\"0.2.388\",\"gitCommit\":\"abc\",\"gitTreeState\":\"clean\",\"buildDate\":\"2026-10-19T18:"
            "53:20Z\",\"goVersion\":\"gcc 12\",\"compiler\":\"gcc\",\"platform\":\"linux/amd64\"}");
  EXPECT_EQ(InfoLines(i),
            "GitVersion:    0.2.388\nGitCommit:     abc\nGitTreeState:  clean\nBuildDate:     2026-10-19T18:53:20Z\n"
            "GoVersion:     gcc 12\nCompiler:      gcc\nPlatform:      linux/amd64\n");
}

// Only a value left at "unknown" is replaced. The recorded "true" or "false" becomes the tree
// state dirty or clean, an empty record leaves "unknown" standing, and in the last row the values
// already set win over git's.
TEST(Info, UnknownValuesFallBackToWhatTheBuildRecorded) {
  const Info unknown{"0.1.0", "unknown", "unknown", "unknown", "gcc 12", "gcc", "linux/amd64"};
  const Recorded git{"0123abcd", "true", "2026-10-19T17:48:50"};
  struct Case {
    Info set;
    Recorded vcs;
    std::string commit, state, date;
  } cases[] = {
      {unknown, git, "0123abcd", "dirty", "2026-10-19T17:48:50"},
      {unknown, {"0123abcd", "false", "2026-10-19T17:48:50"}, "0123abcd", "clean", "2026-10-19T17:48:50"},
      {unknown, {}, "unknown", "unknown", "unknown"},  // a source tree without git
      {{"0.1.0", "feed", "clean", "2026-10-19T18:53:20Z", "", "", ""}, git, "feed", "clean", "2026-10-19T18:53:20Z"},
  };
  for (const Case& c : cases) {
    Info got = WithRecorded(c.set, c.vcs);
    EXPECT_EQ(got.GitCommit, c.commit);
    EXPECT_EQ(got.GitTreeState, c.state);
    EXPECT_EQ(got.BuildDate, c.date);
  }
  // The compiler is the one that built this test.
#if defined(__clang__)
  EXPECT_EQ(GetInfo().Compiler, "clang");
#else
  EXPECT_EQ(GetInfo().Compiler, "gcc");
#endif
  EXPECT_TRUE(GetInfo().GoVersion.starts_with(GetInfo().Compiler + " ")) << GetInfo().GoVersion;
}

TEST(Figlet, DrawsTheStandardFontLikeFiglet) {
  if (!std::ifstream(figlet::kStandardFont)) GTEST_SKIP() << "the figlet package is not installed";
  // Six rows of 27 columns each: trailing blanks are kept, and so is the last row, which is blank
  // throughout.
  auto art = figlet::Render("ZOLVA");
  ASSERT_TRUE(art.ok());
  EXPECT_EQ(*art,
            " ________  _ __     ___    \n"
            "|__  / _ \\| |\\ \\   / / \\   \n"
            "  / / | | | | \\ \\ / / _ \\  \n"
            " / /| |_| | |__\\ V / ___ \\ \n"
            "/____\\___/|_____\\_/_/   \\_\\\n"
            "                           \n");
  EXPECT_FALSE(figlet::Render("X", "/nonexistent/font.flf").ok());
}

// A tiny font of our own: two-row glyphs, kerning only, a comment line and
// CRLF endings; then the ways a font file can be broken.
TEST(Figlet, ReadsAFontFileAndRefusesBrokenOnes) {
  std::string dir = ::testing::TempDir();
  // Each glyph is two lines; @ ends a line and @@ ends the glyph. The count is a parameter so that
  // a font can be cut short.
  auto font = [&](const std::string& name, const std::string& header, int glyphs) {
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << header << "\r\na comment\r\n";
    for (int code = 32; code < 32 + glyphs; ++code) {
      char c = code == 32 ? '$' : static_cast<char>(code);
      out << c << c << "@\r\n" << c << "_@@\r\n";
    }
    return path;
  };
  // 95 glyphs cover codes 32 to 126. A is AA over A_ and B is BB over B_, so side by side they
  // give AABB over A_B_.
  auto good = figlet::Render("AB", font("good.flf", "flf2a$ 2 1 4 0 1", 95));
  ASSERT_TRUE(good.ok()) << good.error().Message();
  EXPECT_EQ(*good, "AABB\nA_B_\n");
  const std::pair<std::string, std::string> broken[] = {
      {"flf2 2 1 4 0 1", "not a FIGlet font"},
      {"flf2a$ x 1 4 0 1", "bad font header"},
      {"flf2a$ 2 1 4 0 1", "font ends early"},
  };
  for (const auto& [header, want] : broken) {
    // 40 glyphs reach only code 71, 'G'. The 'A' being drawn, code 65, is there, yet the font must
    // still be refused: it has to be complete before anything is drawn.
    auto art = figlet::Render("A", font("broken.flf", header, header.find('x') == std::string::npos ? 40 : 95));
    ASSERT_FALSE(art.ok()) << header;
    EXPECT_NE(art.error().Message().find(want), std::string::npos) << header << ": " << art.error().Message();
  }
}

}  // namespace
}  // namespace zolva::version

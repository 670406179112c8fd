// forward-probe end to end: real git and curl as the guest, a TLS fake of
// GitHub serving `git http-backend` over bare repositories made here, which
// wants the laptop's Basic login as GitHub would.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/base64.h"
#include "base/json.h"
#include "fake/registry/fake_registry.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace {

using zolva::testing::ProgramOptions;
using zolva::testing::ProgramResult;
using zolva::testing::RunProgram;

// The credential helper script prints this login and the fake server expects it back, so both ends
// must read the same constant. It is pasted inside a JSON string within a single-quoted shell
// word, so it must hold no quote or backslash.
const std::string kLogin = "octo:s3cret";

// Runs git in `dir` and hands back status and output unchecked, so callers test what matters to
// them. HOME set to `dir` and GIT_CONFIG_NOSYSTEM keep the machine's own git settings out of the
// result.
ProgramResult git(const std::string& dir, std::vector<std::string> args) {
  ProgramOptions o;
  o.path = "/usr/bin/git";
  // `git commit` refuses to work without an identity, and the fixed default branch stops the
  // result depending on how the local git is set up.
  o.args = {"-C", dir, "-c", "user.name=T", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  return RunProgram(o);
}

// GitHub under its own name on 127.0.0.1: git's smart HTTP for the bare
// repositories below `root`, for the laptop's login only.
class GitHub {
 public:
  // The order matters: the certificate files must exist before SSLServer loads them, and the port
  // is bound before the thread starts so that port() is right as soon as the constructor returns.
  // Waiting for is_running() means stop() in the destructor meets a server that has started.
  GitHub(const std::string& dir, std::string root) : root_(std::move(root)) {
    std::string error;
    // The certificate names github.com, because the client keeps using that name while its
    // connection is led to 127.0.0.1.
    EXPECT_TRUE(zolva::fake::MakeTestCA(dir, ca_, error, {"github.com"})) << error;
    server_ = std::make_unique<httplib::SSLServer>(ca_.server_cert.c_str(), ca_.server_key.c_str());
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // listen_after_bind() blocks its thread until stop(), so joining first would hang. The join must
  // also come before the members go, since the thread uses server_ and a joinable std::thread ends
  // the process when destroyed.
  ~GitHub() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  const std::string& ca() const { return ca_.ca_cert; }
  // Requests are served on httplib's threads while the test reads this from its own, hence the
  // lock.
  int anonymous() {
    std::lock_guard<std::mutex> held(mu_);
    return anonymous_;
  }

 private:
  // Acts as a small CGI host: checks the login, runs git-http-backend once per request, then turns
  // its output into an HTTP response.
  void serve(const httplib::Request& req, httplib::Response& res) {
    // A client that first tries without credentials and retries after the 401 is still counted
    // here, so the count shows whether the login was there from the first request.
    if (req.get_header_value("Authorization") != "Basic " + zolva::base64::Encode(kLogin)) {
      std::lock_guard<std::mutex> held(mu_);
      ++anonymous_;
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"GitHub\"");
      return;
    }
    ProgramOptions o;
    o.path = "/usr/lib/git-core/git-http-backend";
    // The target still has its query: "/acme/app.git/info/refs?service=git-upload-pack" gives
    // PATH_INFO "/acme/app.git/info/refs" and QUERY_STRING "service=git-upload-pack".
    const size_t q = req.target.find('?');
    // GIT_HTTP_EXPORT_ALL serves repositories that have no git-daemon-export-ok file. REMOTE_USER
    // marks the request as authenticated, without which the backend refuses pushes by default.
    // CONTENT_LENGTH is counted from the body that goes to stdin, so the two agree.
    o.env = {{"GIT_PROJECT_ROOT", root_},
             {"GIT_HTTP_EXPORT_ALL", "1"},
             {"REMOTE_USER", "octo"},
             {"PATH_INFO", req.path},
             {"QUERY_STRING", q == std::string::npos ? "" : req.target.substr(q + 1)},
             {"REQUEST_METHOD", req.method},
             {"CONTENT_TYPE", req.get_header_value("Content-Type")},
             {"CONTENT_LENGTH", std::to_string(req.body.size())},
             {"PATH", "/usr/bin:/bin"}};
    o.stdin_text = req.body;
    ProgramResult r = RunProgram(o);
    const size_t split = r.out.find("\r\n\r\n");
    // A fatal assertion returns from serve() only, so it ends this request while the test itself
    // runs on.
    ASSERT_NE(split, std::string::npos) << r.err;
    std::string contentType = "application/octet-stream";
    // A CGI program sends a Status header only when it wants something else, so 200 is the
    // starting value.
    res.status = 200;
    std::istringstream head(r.out.substr(0, split));
    for (std::string line; std::getline(head, line);) {
      // getline cuts at the newline and leaves the carriage return, which would otherwise end up
      // in the header value.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(": ");
      if (colon == std::string::npos) continue;
      const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
      // stoi stops at the first non-digit, so "404 Not Found" gives 404.
      if (name == "Status") res.status = std::stoi(value);
      else if (name == "Content-Type") contentType = value;
      else res.set_header(name, value);
    }
    // The 4 skips the blank-line separator. Content-Type was held back from the loop because
    // set_content sets that header itself.
    res.set_content(r.out.substr(split + 4), contentType);
  }

  zolva::fake::TestCA ca_;
  std::string root_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  int anonymous_ = 0;
};

// Three guest commands run in order against one probe: a clone of the session's own repository, a
// push to another one that is approved, and a push request that is declined. The second works in
// the clone the first made.
TEST(ForwardProbeTest, GitCloneAndPushGoThroughTheGateAndTheLaptopsLogin) {
  const std::string dir = zolva::testing::MakeTempDir("forward-probe-test");
  const std::string root = dir + "/github";
  // The session's repository with one commit, and an empty one to push to.
  std::filesystem::create_directories(dir + "/src");
  ASSERT_EQ(git(dir + "/src", {"init", "-q"}).status, 0);
  // The temporary stream closes at the end of the statement, so the text is on disk before `git
  // add` reads it.
  std::ofstream(dir + "/src/README") << "hello\n";
  ASSERT_EQ(git(dir + "/src", {"add", "README"}).status, 0);
  ASSERT_EQ(git(dir + "/src", {"commit", "-q", "-m", "first"}).status, 0);
  std::filesystem::create_directories(root + "/acme");
  ASSERT_EQ(git(dir, {"clone", "-q", "--bare", dir + "/src", root + "/acme/app.git"}).status, 0);
  ASSERT_EQ(git(dir, {"init", "-q", "--bare", root + "/acme/tools.git"}).status, 0);
  // Taken before the guest adds its own commit, as the fixed point the clone is compared with.
  const std::string head = git(dir + "/src", {"rev-parse", "HEAD"}).out;

  GitHub github(dir, root);
  std::filesystem::create_directories(dir + "/bin");
  {
    // The inner block closes the script before anything runs it; an open stream could leave it
    // unwritten or make the system refuse to execute it.
    std::ofstream helper(dir + "/bin/zolva-credential-github");
    helper << "#!/bin/sh\necho '{\"Secret\": \"" << kLogin << "\"}'\n";
  }
  std::filesystem::permissions(dir + "/bin/zolva-credential-github", std::filesystem::perms::owner_all);

  const std::string gitc = "git -c user.name=T -c user.email=t@example.com";
  ProgramOptions o;
  o.path = FORWARD_PROBE_BIN;
  // The answers are used in order: "p" lets the push to acme/tools through and "n" declines
  // acme/other. The clone uses up no answer, since the first prompt recorded is the push.
  o.args = {"--repository", "https://github.com/acme/app", "--endpoint", "github", "--answers", "pn",
            "--ca", github.ca(), "--connect-to", "github.com:443:127.0.0.1:" + std::to_string(github.port()),
            "--approvals", dir + "/approvals.json",
            "--run", "git clone -q http://$FORWARD_GITHUB/acme/app.git " + dir + "/clone",
            "--run", "cd " + dir + "/clone && echo more >> README && " + gitc + " commit -q -am second && " + gitc +
                         " push -q http://$FORWARD_GITHUB/acme/tools.git HEAD:refs/heads/main",
            "--run", "curl -s -i 'http://'$FORWARD_GITHUB'/acme/other.git/info/refs?service=git-receive-pack'"};
  o.env = zolva::testing::IsolatedEnv(dir);
  // The helper's directory comes first so that it is the one found by name. This must follow the
  // IsolatedEnv assignment, which replaces the whole map.
  o.env["PATH"] = dir + "/bin:/usr/bin:/bin";
  o.env["GIT_CONFIG_NOSYSTEM"] = "1";
  ProgramResult r = RunProgram(o);
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json out = nlohmann::json::parse(r.out);
  const auto& runs = out["runs"];
  ASSERT_EQ(runs.size(), 3u);

  // The clone matches the source.
  EXPECT_EQ(runs[0]["status"], 0) << runs[0]["err"];
  // The second command has committed on top of the clone by now, so the source's commit is one
  // step back.
  EXPECT_EQ(git(dir + "/clone", {"rev-parse", "HEAD~1"}).out, head);

  // The push to another repository was asked ("p") and landed.
  EXPECT_EQ(runs[1]["status"], 0) << runs[1]["err"];
  EXPECT_EQ(git(root + "/acme/tools.git", {"rev-parse", "main"}).out, git(dir + "/clone", {"rev-parse", "HEAD"}).out);
  EXPECT_EQ(out["asked"][0]["what"], "push to acme/tools");
  // The whole array is compared, so an extra entry, such as one for the declined repository, would
  // fail here too.
  EXPECT_EQ(out["consent"], nlohmann::json::parse(R"([{"hostname":"github","scope":"acme/tools","fetch":true,
            "push":true,"via":"PROMPT"}])"));
  ASSERT_EQ(out["remembered"].size(), 1u);
  EXPECT_EQ(out["remembered"][0]["binding"], "acme/tools+push");
  EXPECT_EQ(out["remembered"][0]["session"], "instances/g1/sessions/S1");

  // The declined push.
  const std::string denied = runs[2]["out"];
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(denied.rfind("HTTP/1.1 403", 0), 0u) << denied;
  EXPECT_NE(denied.find("the session owner declined push to acme/other on the attached laptop. Owner, to allow it: "
                        "zolva develop S1 --with github:acme/other+push"),
            std::string::npos)
      << denied;
  EXPECT_EQ(github.anonymous(), 0) << "every upstream request carried the laptop's login";
  std::filesystem::remove_all(dir);
}

}  // namespace

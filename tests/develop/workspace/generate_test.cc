/*
 * Checks which files are packed for environment generation, how large the tar may grow and how the
 * client reports the exchange with the server. The fixture fills a temporary folder that ref()
 * wraps as a directory Ref. The packing tests tar it directly and read the names back with
 * packedNames(), while the last test sends it through a dialled client to a scripted fake and
 * inspects the request that arrived. Each answer has to be scripted before the call that consumes
 * it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/rpc_status.h"
#include "develop/client/client_fixture.h"
#include "develop/workspace/generate.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "skills/artifact/ustar.h"

namespace zolva::develop {
namespace {

namespace fs = std::filesystem;
using Resp = sv1::GenerateEnvironmentResponse;

class GenerateTest : public testing::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zolva-gen-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ClientFixture::TearDown();
  }
  void write(const std::string& rel, const std::string& data) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << data;
  }
  Ref ref() {
    Ref r;
    r.Kind = Kind::Directory;
    r.Dir = dir_;
    r.Label = dir_;
    return r;
  }
  // Returns the names in tar order and, on the way, fails the test for an entry whose mode is not
  // 0644.
  std::vector<std::string> packedNames(const std::string& tar) {
    std::vector<std::string> out;
    skills::ustar::Reader r(tar);
    skills::ustar::Entry e;
    while (*r.Next(&e)) {
      EXPECT_EQ(e.header.mode, 0644) << e.header.name;
      out.push_back(e.header.name);
    }
    return out;
  }
  std::string dir_;
};

// Build folders are matched by their whole name, also below the top: src/build/gen.go is dropped,
// while build.gradle, src/dist.txt and a plain file called vendor stay. The link is dropped
// although its target is packed.
TEST_F(GenerateTest, PacksFilesWithoutBuildFoldersOrLinks) {
  for (const char* f : {"node_modules/x.js", "src/build/gen.go", ".git/config", "build.gradle", "src/dist.txt", "vendor"}) {
    write(f, "x");
  }
  fs::create_symlink("build.gradle", dir_ + "/link");
  auto tar = tarTreeWithoutGit(ctx_, Git{}, ref());
  ASSERT_TRUE(tar.ok()) << tar.error().Message();
  EXPECT_EQ(packedNames(*tar), (std::vector<std::string>{"build.gradle", "src/dist.txt", "vendor"}));
}

TEST_F(GenerateTest, TheLimitCountsEveryByteOfTheTar) {
  // One file: a header, its data in whole blocks and two closing blocks.
  write("f", std::string(kGenerationLimit - 3 * 512, 'x'));
  auto exact = tarTreeWithoutGit(ctx_, Git{}, ref());
  ASSERT_TRUE(exact.ok()) << exact.error().Message();
  EXPECT_EQ(exact->size(), kGenerationLimit);
  capBuffer buf(kGenerationLimit);
  ASSERT_TRUE(buf.Write(*exact).ok());
  // The buffer is already full, so a single byte is refused whole and the stored content keeps its
  // size.
  Status over = buf.Write("x");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(buf.Bytes().size(), kGenerationLimit);
  // One byte of data costs 1024 in the tar, a header and a padded block, which takes the total
  // over the limit.
  write("g", "1");
  auto refused = tarTreeWithoutGit(ctx_, Git{}, ref());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "directory is larger than the 33554432-byte generation limit; use --env default or --env FILE");
}

TEST_F(GenerateTest, ExchangeWithThePlane) {
  write("main.go", "package main\n");
  fake_.AcceptBearer("tok");
  auto client = dial(tlsURL(), [](const Context&) -> Result<std::string> { return std::string("tok"); });
  ASSERT_NE(client, nullptr);
  Resp progress;
  progress.mutable_progress()->set_kind(Resp::Progress::TOOLCHAIN);
  progress.mutable_progress()->set_message("go 1.22");
  Resp result;
  result.mutable_result()->set_document("version: 1\n");
  result.mutable_result()->set_locked_package_count(7);
  result.mutable_result()->set_job("test");
  // The progress message goes to the callback and the result supplies the returned value, so both
  // must come in one stream.
  fake_.ScriptGenerateEnvironment({{progress, result}});
  Ref r = ref();
  r.Repository = "https://github.com/acme/app";
  std::vector<std::string> seen;
  auto gen = client->GenerateEnvironment(ctx_, r, Git{}, [&](const GenerateProgress& p) { seen.push_back(p.Message); });
  ASSERT_TRUE(gen.ok()) << gen.error().Message();
  EXPECT_EQ(gen->Document, "version: 1\n");
  EXPECT_EQ(gen->LockedPackageCount, 7);
  EXPECT_EQ(seen, std::vector<std::string>{"go 1.22"});
  auto req = lastRequest<sv1::GenerateEnvironmentRequest>("GenerateEnvironment");
  EXPECT_EQ(req.parent(), testing::kParent);
  EXPECT_EQ(req.repo(), "https://github.com/acme/app");
  EXPECT_EQ(packedNames(req.workspace_tar()), std::vector<std::string>{"main.go"});

  Resp blocked;
  blocked.mutable_blocked()->set_phase("toolchain");
  blocked.mutable_blocked()->set_reason("no match");
  blocked.mutable_blocked()->add_ledger("a");
  blocked.mutable_blocked()->add_ledger("b");
  struct {
    fake::sessions::StreamScript<Resp> script;
    std::string want;
    // 0 marks the failures the client words itself from a stream without an error status; no RPC
    // status is looked up for those.
    int code;
  } cases[] = {
      {{{blocked}}, "environment generation did not converge (toolchain): no match\n  tried: a; b", 0},
      {{{progress}}, "environment generation ended without a result", 0},
      {{{}, grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "nope")},
       "this sessions API does not offer environment generation yet; use --env default or --env FILE",
       rpccode::kUnimplemented},
      {{{}, grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "the tree has no build files")},
       "the tree has no build files", rpccode::kFailedPrecondition},
  };
  for (auto& c : cases) {
    fake_.ScriptGenerateEnvironment(c.script);
    // The script with only a progress message also runs through here, so the client has to cope
    // with having no callback.
    auto failed = client->GenerateEnvironment(ctx_, r, Git{}, nullptr);
    ASSERT_FALSE(failed.ok()) << c.want;
    EXPECT_EQ(failed.error().Message(), c.want);
    if (c.code) {
      // The RPC status must still be found behind the error when its text was replaced, as happens
      // for UNIMPLEMENTED. FAILED_PRECONDITION keeps the server's own text.
      auto status = FindRpcStatus(failed.error());
      ASSERT_TRUE(status.has_value());
      EXPECT_EQ(status->code, c.code);
    }
  }
  // Without the bearer the plane refuses the call.
  auto anonymous = dial(tlsURL(), [](const Context&) -> Result<std::string> { return std::string("wrong"); });
  auto refused = anonymous->GenerateEnvironment(ctx_, r, Git{}, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(FindRpcStatus(refused.error())->code, rpccode::kUnauthenticated);
}

}  // namespace
}  // namespace zolva::develop

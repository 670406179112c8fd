// What a run does with the lookups that failed: an index page answered
// once serves every version it lists, whichever version's lookup met its
// failure first; and entries that failed alike are one line of the failure
// list, saying how many entries it stands for, however the list is shared
// out among causes.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/sha256.h"
#include "libraries/pylockfile/model.h"
#include "libraries/registry/status_error.h"
#include "libraries/updatehashes/updatehashes.h"
#include "map_clients.h"
#include "run_folder.h"

namespace zolva::updatehashes::failurestest {
namespace {

namespace fs = std::filesystem;

pylockfile::PyFile wheel(const std::string& version) {
  const std::string file = "pkg_a-" + version + "-py3-none-any.whl";
  return {file, "sha256:" + Sha256Hex("zvr-" + version), "https://libraries.zolvane.dev/python/files/" + file, 9,
          "https://libraries.zolvane.dev/python/simple"};
}

// A uv.lock holding two versions of one name, as a forked resolution does.
std::string uvLock() {
  std::string out = "version = 1\nrequires-python = \">=3.8\"\n";
  for (const char* v : {"1.0", "2.0"}) {
    const std::string version = v;
    out += "\n[[package]]\nname = \"pkg-a\"\nversion = \"" + version +
           "\"\nsource = { registry = \"https://pypi.org/simple\" }\nwheels = [\n    { url = "
           "\"https://files.pythonhosted.org/packages/pkg_a-" + version + "-py3-none-any.whl\", hash = \"sha256:" +
           Sha256Hex("pypi-" + version) + "\", size = 9 },\n]\n";
  }
  return out;
}

// The index refuses the page of pkg-a: the first time it is asked, or
// every time.
class RefusingIndex : public testing::MapPyClient {
 public:
  explicit RefusingIndex(bool always) : always_(always) {
    for (const char* v : {"1.0", "2.0"}) files[std::string("pkg-a==") + v] = {wheel(v)};
  }
  ::zolva::Result<std::vector<pylockfile::PyFile>> GetFiles(const Context& c, const std::string& name,
                                                            const std::string& version) override {
    {
      std::lock_guard<std::mutex> held(mu);
      if (always_ || !refusedOnce_) {
        refusedOnce_ = true;
        asked.push_back(name + "==" + version);
        return regerr::NewStatusError(403, name, "");
      }
    }
    return MapPyClient::GetFiles(c, name, version);
  }

 private:
  bool always_;
  bool refusedOnce_ = false;
};

class Failures : public testing::RunFolder {
 protected:
  Failures() : RunFolder("failures-") {}
  void SetUp() override {
    RunFolder::SetUp();
    opts_.lockfilePath = write("uv.lock", uvLock());
  }
  std::string lock() { return read(opts_.lockfilePath); }
};

TEST_F(Failures, APageAnsweredOnceServesEveryVersionOnIt) {
  RefusingIndex index(false);
  Outcome got = RunPython(Context::Background(), index, opts_);
  ASSERT_TRUE(got.result) << got.err.Message();
  ASSERT_FALSE(got.err) << got.err.Message();
  EXPECT_TRUE(got.result->Errors.Empty()) << got.result->Errors.Listed()[0].Message();
  EXPECT_EQ(got.result->UpdatedPackages, 2);
  for (const char* v : {"1.0", "2.0"}) EXPECT_NE(lock().find(wheel(v).Hash), std::string::npos) << lock();
}

TEST_F(Failures, APageNeverAnsweredNamesEveryVersion) {
  RefusingIndex index(true);
  Outcome got = RunPython(Context::Background(), index, opts_);
  ASSERT_TRUE(got.result) << got.err.Message();
  std::vector<std::string> listed;
  for (const Error& e : got.result->Errors.Listed()) listed.push_back(e.Message().substr(0, e.Message().find(':')));
  EXPECT_EQ(listed, (std::vector<std::string>{"pkg-a==1.0", "pkg-a==2.0"}));
  EXPECT_EQ(got.result->UpdatedPackages, 0);
  EXPECT_EQ(lock(), uvLock());
  // Nothing answered the name: it was not asked again.
  EXPECT_EQ(index.asked.size(), 2u);
}

Error failed(const std::string& who) { return Errorf("{}: unexpected status 500", who); }

TEST(RunErrors, EntriesThatFailedAlikeAreOneLine) {
  RunErrors errors;
  for (int i = 0; i < 150; ++i) errors.Add(failed("bad@1.0.0"));
  errors.Add(failed("other@1.0.0"));
  EXPECT_EQ(errors.Count(), 151u);
  ASSERT_EQ(errors.Listed().size(), 2u);
  EXPECT_EQ(errors.Listed()[0].Message(), "bad@1.0.0: unexpected status 500 (150 lockfile entries)");
  EXPECT_EQ(errors.Listed()[1].Message(), "other@1.0.0: unexpected status 500");
  EXPECT_EQ(errors.ListedEntries(), (std::vector<size_t>{150, 1}));
  EXPECT_EQ(errors.Unlisted(), 0u);

  // The listed error keeps its cause for the report.
  RunErrors refused;
  for (int i = 0; i < 3; ++i) refused.Add(Wrapf(regerr::NewStatusError(401, "q@1", ""), "q@1"));
  ASSERT_EQ(refused.Listed().size(), 1u);
  ASSERT_NE(regerr::AsStatusError(refused.Listed()[0]), nullptr);
  EXPECT_EQ(regerr::AsStatusError(refused.Listed()[0])->Code, 401);
}

// A line that stands for several entries and gives its place to another
// cause's first error counts all its entries under its cause; a later
// entry of it is counted there too.
TEST(RunErrors, ALineDisplacedCountsEveryEntryItStoodFor) {
  RunErrors errors;
  for (int i = 0; i < 99; ++i) errors.Add(failed("p" + std::to_string(i) + "@1"));
  for (int i = 0; i < 5; ++i) errors.Add(failed("a@1"));
  ASSERT_EQ(errors.Listed().size(), RunErrors::kListed);
  errors.Add(Wrapf(regerr::NewStatusError(401, "u@1", ""), "u@1"));
  ASSERT_EQ(errors.Listed().size(), RunErrors::kListed);
  EXPECT_EQ(errors.Listed().back().Message().substr(0, 4), "u@1:");
  EXPECT_EQ(errors.Unlisted(), 5u);
  EXPECT_EQ(errors.UnlistedByCause(), (std::map<std::string, size_t>{{regerr::CauseOf(failed("a@1")), 5}}));
  errors.Add(failed("a@1"));
  EXPECT_EQ(errors.Count(), 106u);
  EXPECT_EQ(errors.Unlisted(), 6u);
  for (const Error& e : errors.Listed()) EXPECT_EQ(e.Message().find("a@1"), std::string::npos) << e.Message();
}

}  // namespace
}  // namespace zolva::updatehashes::failurestest

// The repository and tag pickers without a terminal: lookups by identifier
// and name, the lone-candidate note, and the artifact tags that are never
// offered or accepted.
#include "cmdkit/repo_picker.h"

#include <sstream>

#include <gtest/gtest.h>

#include "frame/zolverr.h"
#include "tests/platform/picker/fake_repos.h"
#include "tests/platform/picker/picker_ids.h"

namespace zolva::interactive {
namespace {

using testing::kOrg;
// Drives the repository and tag pickers with string streams in place of a terminal and checks the
// result, the printed note, the error text and what was asked of the backing source. The
// repository tests share a fixture whose fake records the listings it receives, so a test can tell
// a lookup by identifier from one that went on to a listing by name. The tag test passes its own
// lookup function instead and changes the stored tags between calls.
const std::string kWeb = kOrg + "/" + std::string(16, '1');

struct Fixture {
  std::shared_ptr<fake::FakeRepos> repos = std::make_shared<fake::FakeRepos>();
  std::istringstream in;
  std::ostringstream out;
  // Must stay the last member: members are initialized in declaration order, and the picker is
  // built from the fake and the two streams above it.
  std::shared_ptr<Repo> picker = NewRepo(repos, nullptr, in, out);
};

TEST(RepoPicker, AnIdentifierTheRegistryDoesNotKnowIsLookedUpAsAName) {
  Fixture f;
  f.repos->repos = {{.ID = kWeb, .Name = "web"}};
  auto byID = f.picker->Validate(Context::Background(), "", kWeb, false);
  ASSERT_TRUE(byID.ok());
  // An empty record shows that a known identifier is resolved without any listing by name.
  EXPECT_TRUE(f.repos->listed.empty());
  // Differs from kWeb only in its sixteen digits, so the fallback to a name lookup comes from its
  // absence in the fake and not from its shape.
  std::string unknown = kOrg + "/" + std::string(16, '9');
  auto missing = f.picker->Validate(Context::Background(), "", unknown, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "[4] no repo instance found for \"" + unknown + "\"");
  EXPECT_TRUE(zolverr::IsNotFound(missing.error()));
  ASSERT_EQ(f.repos->listed.size(), 1u);
  EXPECT_EQ(f.repos->listed[0].Name, unknown);
}

TEST(RepoPicker, ALoneCandidateIsTakenWithANoteAndNoneIsRefused) {
  Fixture f;
  f.repos->repos = {{.ID = kWeb, .Name = "web"}};
  auto one = f.picker->ValidateOrSelect(Context::Background(), "Which?", kOrg, "", false);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(f.out.str(), "One repo instance available, selecting web (id: " + kWeb + ")\n\n");
  EXPECT_EQ(f.repos->listed.back().UIDP->ChildrenOf, kOrg);

  f.repos->repos.clear();
  auto none = f.picker->ValidateOrSelect(Context::Background(), "Which?", kOrg, "", false);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "[600] invalid selection: [603] no repo instances to select from");
  // The target error has an empty message while the real one carries text, so the match cannot
  // rest on the message. It also has to reach the inner 603 beneath the outer 600.
  EXPECT_TRUE(Is(none.error(), zolverr::New(Error(), zolverr::kCodeNothingToSelect, "")));
}

TEST(TagPicker, ArtifactTagsAreNeitherOfferedNorAccepted) {
  std::vector<std::string> stored = {"x.sig", "sha256-ab.att", "sha256-ab.sbom", "1.0"};
  std::vector<std::string> asked;
  // Holds `stored` and `asked` by reference, so reassigning `stored` further down changes what the
  // same picker sees. An empty name asks for all tags, any other for an exact match.
  TagNames names = [&](const Context&, const std::string& repo, const std::string& name)
      -> Result<std::vector<std::string>> {
    asked.push_back(repo + "|" + name);
    std::vector<std::string> out;
    for (const std::string& t : stored)
      if (name.empty() || t == name) out.push_back(t);
    return out;
  };
  std::istringstream in;
  std::ostringstream out;
  auto tags = NewTag(names, in, out);
  auto sig = tags->Validate(Context::Background(), kWeb, "x.sig");
  ASSERT_FALSE(sig.ok());
  EXPECT_EQ(sig.error().Message(), "[4] tag \"x.sig\" not found");
  EXPECT_TRUE(zolverr::IsNotFound(sig.error()));
  // The source was asked for x.sig and does hold it, so the "not found" above is the picker's own
  // refusal of an artifact tag.
  EXPECT_EQ(asked.back(), kWeb + "|x.sig");

  // Of the four stored tags only 1.0 is left after filtering, which makes it a lone candidate that
  // is taken without input.
  auto only = tags->ValidateOrSelect(Context::Background(), "Which tag?", kWeb, "");
  ASSERT_TRUE(only.ok());
  EXPECT_EQ(*only, "1.0");
  EXPECT_EQ(out.str(), "One tag available, selecting 1.0\n\n");

  // A repository holding nothing but artifact tags has to look the same as one without tags.
  stored = {"a.sig"};
  auto none = tags->Select(Context::Background(), "Which tag?", kWeb);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "[4] no image tags found in repository");
  EXPECT_TRUE(zolverr::IsNotFound(none.error()));

  // The suffix match is case-sensitive and tied to the end of the tag: v.SIG and d.sig2 both stay.
  EXPECT_EQ(filterImageTags({"v.SIG", "a.sig", "b.att", "c.sbom", "d.sig2"}),
            (std::vector<std::string>{"v.SIG", "d.sig2"}));
}

}  // namespace
}  // namespace zolva::interactive

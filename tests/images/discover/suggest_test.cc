// The replacement index: how a reference finds catalog images, which are
// plausible, their order, and the maintained tag chosen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "images/suggest/suggest.h"

namespace zolva::suggest {
namespace {

using ::testing::ElementsAre;

Image image(std::string name, std::vector<std::string> aliases, std::vector<std::string> tags,
            std::string variant = "standard", int preference = 0) {
  return Image{std::move(name), std::move(aliases), std::move(tags), std::move(variant), preference};
}

// Sets only the image text, so the other Ref fields keep their defaults. fips defaults to true,
// which is why nginx-fips leads nginx until a test passes false.
std::vector<Match> candidates(const Index& idx, const std::string& ref, bool fips = true) {
  Ref r;
  r.Image = ref;
  return idx.Candidates(0, fips, r);
}

// A match without an image shows its Status instead, so one list of strings can hold image names
// as well as the outcomes already-zolvane and no-match.
std::vector<std::string> names(const std::vector<Match>& ms) {
  std::vector<std::string> out;
  for (const Match& m : ms) out.push_back(m.Image.empty() ? m.Status : m.Image);
  return out;
}

TEST(ReplacementIndex, LookupAndStatus) {
  Index idx = NewCatalogIndex(
      {image("nginx", {"nginx", "docker.io/library/nginx"}, {"1.25", "1.25.5", "1.27", "latest"}),
       image("nginx-fips", {"nginx"}, {"1.25", "1.25.5", "1.27", "latest"}, "fips"),
       image("dotnet-sdk", {"mcr.microsoft.com/dotnet/sdk"}, {"8.0"}), image("jre", {}, {"openjdk-17", "latest"}),
       image("docker-cli", {"docker"}, {"27"}), image("docker-dind", {"docker"}, {"27", "latest"}),
       image("api-gateway", {}, {"1"})},
      "ZR.Example.Com ");
  std::vector<Match> ms = candidates(idx, "nginx:1.25.3");
  ASSERT_THAT(names(ms), ElementsAre("nginx-fips", "nginx"));
  EXPECT_EQ(ms[0].Status, "available");
  EXPECT_EQ(ms[0].MatchedBy, "exact");
  // The short name is matched and reported in its full form: nginx becomes
  // index.docker.io/library/nginx, though the aliases spell it nginx and docker.io/library/nginx.
  EXPECT_EQ(ms[0].MatchedRepository, "index.docker.io/library/nginx");
  EXPECT_EQ(ms[0].Tag, "1.25.5");
  EXPECT_EQ(ms[0].RequestedTag, "1.25.3");
  EXPECT_THAT(names(candidates(idx, "nginx", false)), ElementsAre("nginx", "nginx-fips"));

  // The index was built with "ZR.Example.Com " and the reference uses another casing, so the host
  // comparison must ignore both letter case and the trailing space.
  EXPECT_THAT(names(candidates(idx, "zr.example.COM/acme/nginx:1")), ElementsAre("already-zolvane"));
  EXPECT_THAT(names(candidates(idx, "quay.io/x/unknown:1")), ElementsAre("no-match"));
  // Text that does not parse as a reference gives a no-match entry, not an empty list.
  EXPECT_THAT(names(candidates(idx, "NOT A REF")), ElementsAre("no-match"));
  // A private mirror keeps the repository suffix.
  ms = candidates(idx, "registry.corp:5000/cache/dotnet/sdk:8.0");
  ASSERT_THAT(names(ms), ElementsAre("dotnet-sdk"));
  EXPECT_EQ(ms[0].MatchedBy, "repository-suffix");
  // The alias is mcr.microsoft.com/dotnet/sdk. With both hosts and the mirror's cache/ segment set
  // aside, dotnet/sdk is the part the two share.
  EXPECT_EQ(ms[0].MatchedRepository, "dotnet/sdk");
  // Distroless by name, with the java tag prefix.
  ms = candidates(idx, "gcr.io/distroless/java17-debian12:nonroot");
  ASSERT_THAT(names(ms), ElementsAre("jre"));
  EXPECT_EQ(ms[0].Tag, "openjdk-17");
  EXPECT_EQ(ms[0].RequestedTag, "nonroot");
  // The official docker image: cli or dind by tag.
  EXPECT_THAT(names(candidates(idx, "docker:27-cli")), ElementsAre("docker-cli"));
  EXPECT_THAT(names(candidates(idx, "docker:latest")), ElementsAre("docker-dind"));
  // A bare generic word does not justify a match.
  EXPECT_THAT(names(candidates(idx, "example.com/acme/gateway:1")), ElementsAre("no-match"));
  // The 64 hex digits make a full sha256 digest. No tag is written, so RequestedTag stays empty
  // and the suggestion falls to latest.
  ms = candidates(idx, "nginx@sha256:" + std::string(64, 'a'));
  EXPECT_TRUE(ms[0].DigestPinned);
  EXPECT_EQ(ms[0].Tag, "latest");
  EXPECT_EQ(ms[0].RequestedTag, "");
}

TEST(ReplacementIndex, TieBreaks) {
  Index idx = NewCatalogIndex({image("bbbb", {"x/app"}, {"1"}), image("aaaa", {"x/app"}, {"1"}),
                               image("cc", {"x/app"}, {"1"}), image("zz", {"x/app"}, {"1"}, "standard", 1),
                               image("none", {"x/app"}, {})},
                              "");
  // Having a tag counts first, so none is last despite its preference of 0. Then the lower
  // preference wins, which puts the two-letter zz behind aaaa. Then the shorter name, cc, and at
  // equal length the alphabet.
  EXPECT_THAT(names(candidates(idx, "x/app:1")), ElementsAre("cc", "aaaa", "bbbb", "zz", "none"));
}

TEST(ResolveTag, ClosestMaintainedTag) {
  struct Case {
    const char* wanted;
    std::vector<std::string> active;
    const char* want;
  };
  // An empty want means that no listed tag will do. 3.10 gets nothing from 3.9, since a tag of the
  // same major must not be older, while 3.12-slim may move up to 3.13. The exact spelling beats a
  // v-prefixed twin even when listed after it.
  const Case cases[] = {
      {"1.25.3", {"1.25", "1.25.5", "1.27", "latest"}, "1.25.5"},
      {"3.12-slim", {"3.12"}, "3.12"},
      {"3.12-slim", {"3.13", "latest"}, "3.13"},
      {"3", {"3.11", "3.13", "2.7"}, "3.13"},
      {"3.10", {"3.9", "2.9"}, ""},
      {"4.0", {"3.9", "latest"}, "latest"},
      {"latest", {"1"}, ""},
      {"1.25", {"v1.25", "1.25"}, "1.25"},
      {"1.25", {"1.25.0", "v1.25.0"}, "1.25.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveTag(c.wanted, c.active), c.want) << c.wanted;
}

}  // namespace
}  // namespace zolva::suggest

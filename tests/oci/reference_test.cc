/*
 * Checks how the text naming an image is taken apart and completed. ParseReference fills in a
 * missing registry, namespace and tag unless the strict option is set; NewRepository accepts a
 * name without tag or digest; ParseNormalizedNamed follows the docker.io naming with its short
 * "familiar" form; SplitReference just cuts the text. Most tests are tables in which a null
 * expected name means the input must be refused. The parsers differ on some inputs on purpose of
 * the tables, so a change to one should be checked against the rows of the others.
 */
#include "oci/reference.h"

#include <gtest/gtest.h>

namespace zolva::oci {
namespace {

struct LenientCase {
  const char* input;
  const char* name;  // Name(), or nullptr when refused
  bool digest = false;
};

// "nginx" gains all three defaults: the Hub registry, "library/" and ":latest". The part before
// the first slash counts as a registry when it has a dot or a colon, so localhost:5000/a/b stays
// there while localhost/app goes to the Hub. A bare trailing colon is read as no tag.
TEST(ReferenceTest, LenientForm) {
  const std::string d = "sha256:" + std::string(64, 'a');
  const LenientCase cases[] = {
      {"nginx", "index.docker.io/library/nginx:latest"},
      {"nginx:1.25", "index.docker.io/library/nginx:1.25"},
      {"docker.io/nginx", "index.docker.io/library/nginx:latest"},
      {"docker.io/bitnami/redis:7", "index.docker.io/bitnami/redis:7"},
      {"index.docker.io/library/nginx", "index.docker.io/library/nginx:latest"},
      {"gcr.io/proj/app:v1", "gcr.io/proj/app:v1"},
      {"localhost:5000/a/b", "localhost:5000/a/b:latest"},
      {"127.0.0.1:5000/a/b:t", "127.0.0.1:5000/a/b:t"},
      // "localhost" without a port is a Hub namespace for the lenient form.
      {"localhost/app:1", "index.docker.io/localhost/app:1"},
      {"Nginx", nullptr},
      {"nginx:", "index.docker.io/library/nginx:latest"},
      {"nginx:-bad", nullptr},
      {"a//b", nullptr},
      {"", nullptr},
      {"host:5000/a@sha256:abc", nullptr},
      {"host.io/a@md5:" "0123456789abcdef0123456789abcdef", nullptr},
      {"a@b@c", nullptr},
      {"https://host.io/a", nullptr},
  };
  for (const auto& c : cases) {
    auto r = ParseReference(c.input);
    if (!c.name) {
      // The message is built only when the expectation fails, that is, when the input did parse.
      // The name it parsed to is then worth showing.
      EXPECT_FALSE(r.ok()) << c.input << " gave " << (r.ok() ? r->Name() : "");
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().Message();
    EXPECT_EQ(r->Name(), c.name) << c.input;
    // Name() is the completed form and String() the input: for "nginx" they are
    // index.docker.io/library/nginx:latest and nginx.
    EXPECT_EQ(r->String(), c.input) << "the text as typed";
  }
}

TEST(ReferenceTest, DigestReferences) {
  const std::string d = "sha256:" + std::string(64, 'a');
  auto r = ParseReference("localhost:5000/a/b@" + d);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r->IsDigest());
  EXPECT_EQ(r->Digest(), d);
  // No default tag is filled in when a digest is given, so Tag() is empty here and not "latest".
  EXPECT_EQ(r->Tag(), "");
  EXPECT_EQ(r->Name(), "localhost:5000/a/b@" + d);
  EXPECT_EQ(r->Context().Name(), "localhost:5000/a/b");

  // A tag before the digest is accepted and the digest wins.
  auto both = ParseReference("nginx:1.25@" + d);
  ASSERT_TRUE(both.ok()) << both.error().Message();
  // The tag 1.25 disappears from the full name.
  EXPECT_EQ(both->Name(), "index.docker.io/library/nginx@" + d);

  // The digest length follows the algorithm: 128 hex digits for sha512 against 64 for sha256.
  auto sha512 = ParseReference("r.io/x@sha512:" + std::string(128, 'b'));
  EXPECT_TRUE(sha512.ok());
}

// Every reader cuts a reference the same way: the digest first, then the
// tag after the last ":" no "/" follows, so a registry's port is no tag.
TEST(ReferenceTest, SplitAtTheDigestThenAtTheTag) {
  const std::string d = "sha256:" + std::string(64, 'a');
  // The flags are kept apart from the texts because a separator can stand with nothing after it:
  // "app:" gives hasTag true with an empty tag, "app" gives hasTag false.
  struct Case {
    std::string text, name, tag, digest;
    bool hasTag, hasDigest;
  } cases[] = {
      {"app", "app", "", "", false, false},
      {"app:1.2", "app", "1.2", "", true, false},
      {"app@" + d, "app", "", d, false, true},
      {"app:1.2@" + d, "app", "1.2", d, true, true},
      {"localhost:5000/a/app", "localhost:5000/a/app", "", "", false, false},
      {"localhost:5000/a/app:1.2", "localhost:5000/a/app", "1.2", "", true, false},
      {"localhost:5000/a/app@" + d, "localhost:5000/a/app", "", d, false, true},
      {"localhost:5000/a/app:1.2@" + d, "localhost:5000/a/app", "1.2", d, true, true},
      {"app:", "app", "", "", true, false},
      {"app@", "app", "", "", false, true},
  };
  for (const Case& c : cases) {
    // The order of the cuts matters. In "app:1.2@sha256:aaaa" the last colon belongs to the
    // digest, so looking for the tag first would cut in the wrong place.
    const ReferenceParts p = SplitReference(c.text);
    EXPECT_EQ(p.name, c.name) << c.text;
    EXPECT_EQ(p.tag, c.tag) << c.text;
    EXPECT_EQ(p.digest, c.digest) << c.text;
    EXPECT_EQ(p.hasTag, c.hasTag) << c.text;
    EXPECT_EQ(p.hasDigest, c.hasDigest) << c.text;
  }
}

TEST(ReferenceTest, StrictRefusesDefaults) {
  // Strict parsing fills in nothing. The refused inputs lack, in turn, a registry, a tag and the
  // "library/" namespace; the last one is complete.
  ParseOptions strict;
  strict.strict = true;
  EXPECT_FALSE(ParseReference("nginx:1", strict).ok());
  EXPECT_FALSE(ParseReference("r.io/app", strict).ok());
  EXPECT_FALSE(ParseReference("index.docker.io/nginx:1", strict).ok());
  EXPECT_TRUE(ParseReference("r.io/app:1", strict).ok());
}

TEST(ReferenceTest, RepositoryOnly) {
  auto r = NewRepository("ghcr.io/org/charts/flux");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->registry.host, "ghcr.io");
  EXPECT_EQ(r->path, "org/charts/flux");
  // The scope string sent to a token server carries the path without the registry host.
  EXPECT_EQ(r->Scope("pull"), "repository:org/charts/flux:pull");
  // A tag or digest is refused here, not silently dropped.
  EXPECT_FALSE(NewRepository("ghcr.io/org/app:1").ok());
  EXPECT_FALSE(NewRepository("ghcr.io/org/app@sha256:" + std::string(64, 'a')).ok());
  auto hub = NewRepository("redis");
  ASSERT_TRUE(hub.ok());
  EXPECT_EQ(hub->Name(), "index.docker.io/library/redis");
}

TEST(ReferenceTest, PlainHTTPOnlyForLoopbackOrInsecure) {
  struct {
    const char* host;
    bool insecure;
    bool plain;
  } cases[] = {
      {"localhost:5000", false, true}, {"127.0.0.1:5000", false, true}, {"[::1]:5000", false, true},
      {"registry.example.com", false, false}, {"localhost.evil.com", false, false},
      {"registry.example.com", true, true},
  };
  for (const auto& c : cases) {
    Registry r;
    r.host = c.host;
    r.insecure = c.insecure;
    EXPECT_EQ(r.AllowsPlainHTTP(), c.plain) << c.host;
  }
}

// `full` is the completed name and `familiar` the short one shown to users, with the docker.io and
// library/ defaults left out again.
struct NormalizedCase {
  const char* input;
  const char* full;  // String(), or nullptr when refused
  const char* familiar;
};

TEST(ReferenceTest, NormalizedNamed) {
  // Compared with ParseReference, the Hub is spelled docker.io, no "latest" is added, a bare
  // "localhost" is a registry, and "nginx:" is refused. Capitals pass in the registry but not in
  // the path. One or two underscores may join two parts; three, or one at the end, may not.
  const NormalizedCase cases[] = {
      {"nginx", "docker.io/library/nginx", "nginx"},
      {"nginx:1.25", "docker.io/library/nginx:1.25", "nginx:1.25"},
      {"index.docker.io/library/nginx", "docker.io/library/nginx", "nginx"},
      {"bitnami/redis:7", "docker.io/bitnami/redis:7", "bitnami/redis:7"},
      {"localhost/app", "localhost/app", "localhost/app"},
      {"localhost:5000/a/b:t", "localhost:5000/a/b:t", "localhost:5000/a/b:t"},
      {"Registry.IO/a", "Registry.IO/a", "Registry.IO/a"},
      {"ghcr.io/a__b/c-d.e", "ghcr.io/a__b/c-d.e", "ghcr.io/a__b/c-d.e"},
      {"Nginx", nullptr, nullptr},
      {"nginx:", nullptr, nullptr},
      {"a/b//c", nullptr, nullptr},
      {"a/-b", nullptr, nullptr},
      {"a/b_", nullptr, nullptr},
      {"a/b___c", nullptr, nullptr},
      {"nginx@sha256:abc", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = ParseNormalizedNamed(c.input);
    if (!c.full) {
      EXPECT_FALSE(r.ok()) << c.input;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().Message();
    EXPECT_EQ(r->String(), c.full) << c.input;
    EXPECT_EQ(r->FamiliarString(), c.familiar) << c.input;
  }
  // Sixty-four hex digits have the shape of an image id, so taking them as a repository name would
  // be ambiguous.
  EXPECT_FALSE(ParseNormalizedNamed(std::string(64, 'a')).ok()) << "a bare image id is not a name";
}

}  // namespace
}  // namespace zolva::oci

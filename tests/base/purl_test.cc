#include "base/purl.h"

#include <gtest/gtest.h>

namespace zolva::purl {
namespace {

struct Case {
  const char* in;
  const char* canonical;  // "" when the text is refused
  const char* type;
  const char* ns;
  const char* name;
  const char* version;
};

TEST(PurlTest, ParsesAndCanonicalises) {
  const Case cases[] = {
      {"pkg:apk/alpine/curl@8.5.0-r0?arch=x86_64", "pkg:apk/alpine/curl@8.5.0-r0?arch=x86_64", "apk", "alpine", "curl",
       "8.5.0-r0"},
      // Scheme and type case, slashes after the scheme, qualifiers sorted and keys lowered.
      {"PKG://Maven/org.apache/commons-io@2.6?Type=jar&classifier=sources", 
       "pkg:maven/org.apache/commons-io@2.6?classifier=sources&type=jar", "maven", "org.apache", "commons-io", "2.6"},
      // Percent-escapes decoded, and encoded again in the canonical form.
      {"pkg:npm/%40angular/core@16.0.0", "pkg:npm/%40angular/core@16.0.0", "npm", "@angular", "core", "16.0.0"},
      {"pkg:maven/g/a@1?repository_url=repo.spring.io/release",
       "pkg:maven/g/a@1?repository_url=repo.spring.io%2Frelease", "maven", "g", "a", "1"},
      // Subpath: empty, "." and ".." segments dropped.
      {"pkg:golang/github.com/gorilla/context@234fd47e#/api/./../v1/",
       "pkg:golang/github.com/gorilla/context@234fd47e#api/v1", "golang", "github.com/gorilla", "context",
       "234fd47e"},
      // Type normalisations; an empty qualifier value is dropped.
      {"pkg:pypi/Django_Rest@3.0?x=", "pkg:pypi/django-rest@3.0", "pypi", "", "django-rest", "3.0"},
      {"pkg:github/Zolvane-Dev/Tool", "pkg:github/zolvane-dev/tool", "github", "zolvane-dev", "tool", ""},
      {"pkg:generic/openssl@1.1.1%2Bfips", "pkg:generic/openssl@1.1.1%2Bfips", "generic", "", "openssl", "1.1.1+fips"},
      // Refused.
      {"apk/alpine/curl", "", "", "", "", ""},
      {"pkg:apk", "", "", "", "", ""},
      {"pkg:apk/", "", "", "", "", ""},
      {"pkg:1bad/x", "", "", "", "", ""},
      {"pkg:npm/a%zz", "", "", "", "", ""},
      {"pkg:npm/a%2", "", "", "", "", ""},
      {"pkg:npm/a?1key=v", "", "", "", "", ""},
      {"pkg:npm/a?k=v&k=w", "", "", "", "", ""},
      // A namespace or subpath segment holds no "/" once decoded: printed
      // again it would read as two segments, or as an empty one dropped.
      {"pkg:m/%2F/c", "", "", "", "", ""},
      {"pkg:npm/a%2Fb/c@1", "", "", "", "", ""},
      {"pkg:golang/x/y#a%2Fb", "", "", "", "", ""},
      // A name may hold one: it is encoded again.
      {"pkg:generic/a%2Fb@1", "pkg:generic/a%2Fb@1", "generic", "", "a/b", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<PackageURL> p = Parse(c.in);
    if (std::string(c.canonical).empty()) {
      EXPECT_FALSE(p.ok());
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.error().Message();
    EXPECT_EQ(p->String(), c.canonical);
    EXPECT_EQ(p->type, c.type);
    EXPECT_EQ(p->namespace_, c.ns);
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->version, c.version);
    // The canonical form reads back to itself.
    Result<PackageURL> again = Parse(p->String());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->String(), c.canonical);
  }
}

TEST(PurlTest, TheComparisonKeyOfAKeyIsTheKey) {
  for (const char* text : {"pkg:m/%2F/c", " pkg:npm//c@1 ", "pkg:npm/%40a/b@1", "pkg:golang/x/y#a%2Fb", "not a purl"}) {
    std::string key = canonicalPurl(text);
    EXPECT_EQ(canonicalPurl(key), key) << text;
  }
}

TEST(PurlTest, IdentifierWithoutVersionKeepsQualifiersAndSubpath) {
  Result<PackageURL> p = Parse("pkg:apk/alpine/curl@8.5.0-r0?arch=x86_64#sub");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->StringWithoutVersion(), "pkg:apk/alpine/curl?arch=x86_64#sub");
}

// Two spellings of one package share a key; what does not parse is its own
// key, without the blanks around it.
TEST(PurlTest, CanonicalPurlFoldsThePerTypeSpellings) {
  const std::pair<const char*, const char*> cases[] = {
      {"pkg:pypi/Foo_Bar", "pkg:pypi/foo-bar"},
      {"pkg:npm/%40NX/Web@1.0.0", "pkg:npm/%40nx/web@1.0.0"},
      {"pkg:golang/GitHub.com/Foo/Bar", "pkg:golang/github.com/foo/bar"},
      {"pkg:rpm/Fedora/Curl", "pkg:rpm/fedora/Curl"},
      {"pkg:bitnami/WordPress", "pkg:bitnami/wordpress"},
      // Maven, NuGet and gem keep their case.
      {"pkg:maven/Org.Acme/Lib", "pkg:maven/Org.Acme/Lib"},
      {"pkg:nuget/Newtonsoft.Json", "pkg:nuget/Newtonsoft.Json"},
      {"pkg:gem/Rails", "pkg:gem/Rails"},
      {"  PKG:NPM/left-pad?B=2&a=1  ", "pkg:npm/left-pad?a=1&b=2"},
      {"  not a purl \t", "not a purl"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(canonicalPurl(in), want) << in;
}

}  // namespace
}  // namespace zolva::purl

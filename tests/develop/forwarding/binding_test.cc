// Bindings: the parser's table, the request policy around the session's own
// repository, and the forwarded git request reader.
#include "develop/forwarding/binding.h"

#include <gtest/gtest.h>

#include "develop/forwarding/catalog.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {
namespace {

struct ParseCase {
  std::string text;
  std::string want;  // the spelling back, or the error
};

TEST(ParseBinding, SpellsBackOrQuotesTheWholeInput) {
  const ParseCase cases[] = {
      {"*", "*"},
      {"acme/*", "acme/*"},
      {"acme/tools+push", "acme/tools+push"},
      {"-acme/tools", "-acme/tools"},
      {"-acme/*", "-acme/*"},
      {"acme/tools.git", "acme/tools.git"},
      {"-*", "binding \"-*\": a host-wide deny is the source NONE, not a binding"},
      {"*+push", "binding \"*+push\": push is granted per repository, never host-wide"},
      {"acme/*+push", "binding \"acme/*+push\": push is granted per repository, never for every repository of an owner"},
      {"-acme/tools+push", "binding \"-acme/tools+push\": a deny grants nothing; drop the push suffix"},
      {"acme", "binding \"acme\": want owner/repo, owner/*, *, or a deny -owner/repo, -owner/*"},
      {"acme/tools/x", "binding \"acme/tools/x\": want owner/repo, owner/*, *, or a deny -owner/repo, -owner/*"},
      {"*/tools", "binding \"*/tools\": owner \"*\" is not a valid GitHub owner"},
      {"acme/..", "binding \"acme/..\": repository \"..\" is not a valid GitHub repository name"},
      // A segment's own leading "-" would read back from the record as a deny.
      {"--ame/mO", "binding \"--ame/mO\": owner \"-ame\" is not a valid GitHub owner"},
      {"-ame/*", "-ame/*"},
      {"--ame/*", "binding \"--ame/*\": owner \"-ame\" is not a valid GitHub owner"},
      {"acme/-tools", "binding \"acme/-tools\": repository \"-tools\" is not a valid GitHub repository name"},
  };
  for (const auto& c : cases) {
    Result<Binding> b = ParseBinding(c.text);
    EXPECT_EQ(b.ok() ? b->String() : b.error().Message(), c.want) << c.text;
    if (!b.ok() || b->owner == "*") continue;
    // Every binding that is made reads back from its record as itself.
    sv1::Binding record = b->Proto();
    Result<Binding> back = BindingFromProto(&record);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().Message();
    EXPECT_EQ(back->String(), b->String()) << c.text;
  }
}

TEST(ParseBinding, OperationsAndCovering) {
  EXPECT_EQ(ParseBinding("acme/tools+push")->Operations(), "fetch, push");
  EXPECT_EQ(ParseBinding("-acme/tools")->Operations(), "never");
  EXPECT_TRUE(ParseBinding("Acme/*")->Covers("ACME", "Tools"));
  EXPECT_TRUE(ParseBinding("*")->Covers("x", "y"));
  EXPECT_FALSE(ParseBinding("acme/tools")->Covers("acme", "tools2"));
  EXPECT_EQ(BindingSetSpelling("github", {*ParseBinding("a/*"), *ParseBinding("-b/c")}), "github=a/*,-b/c");
  EXPECT_EQ(BindingSetSpelling("github", {}), "github=");
}

TEST(BindingFor, MostSpecificWinsAndEarlierAmongEquals) {
  std::vector<Binding> list = {*ParseBinding("*"), *ParseBinding("acme/*"), *ParseBinding("-acme/secret")};
  EXPECT_EQ(bindingFor(list, "acme", "secret")->String(), "-acme/secret");
  EXPECT_EQ(bindingFor(list, "acme", "tools")->String(), "acme/*");
  EXPECT_EQ(bindingFor(list, "other", "x")->String(), "*");
  std::vector<Binding> equal = {*ParseBinding("acme/*"), *ParseBinding("-acme/*")};
  EXPECT_EQ(bindingFor(equal, "acme", "x")->String(), "acme/*");
}

TEST(BindingFromProto, RecordRules) {
  auto record = [](std::string scope, bool fetch, bool push) {
    sv1::Binding b;
    b.set_scope(scope);
    b.set_fetch(fetch);
    b.set_push(push);
    return b;
  };
  struct Case {
    sv1::Binding rec;
    std::string want;
  } cases[] = {
      {record("-o/r", false, false),
       "binding \"-o/r\": the record's scope is the bare scope \"o/r\"; its operations are the fetch and push flags"},
      {record("o/*", true, true), "binding \"o/*\": push is granted per repository, never for every repository of an owner"},
      {record("*", false, false), "binding \"*\": a host-wide deny is the source NONE, not a binding"},
      {record("*", true, false), "*"},
      {record("o/r", false, true), "o/r+push"},
  };
  for (const auto& c : cases) {
    Result<Binding> b = BindingFromProto(&c.rec);
    EXPECT_EQ(b.ok() ? b->String() : b.error().Message(), c.want) << c.rec.scope();
  }
  EXPECT_FALSE(BindingFromProto(nullptr).ok());
}

google::protobuf::RepeatedPtrField<sv1::Binding> records(std::initializer_list<std::pair<const char*, bool>> list) {
  google::protobuf::RepeatedPtrField<sv1::Binding> out;
  for (auto [scope, push] : list) {
    sv1::Binding* b = out.Add();
    b->set_scope(scope);
    b->set_fetch(true);
    b->set_push(push);
  }
  return out;
}

TEST(ValidateBindings, EndpointsTwiceAndTheOwnRepository) {
  const Catalog& cat = Catalog::Default();
  EXPECT_TRUE(ValidateBindings(cat, "nowhere", {}).ok());
  EXPECT_EQ(ValidateBindings(cat, "github", records({{"Acme/Tools", false}, {"acme/tools", false}})).error().Message(),
            "binding \"acme/tools\" is named twice");
  EXPECT_EQ(ValidateBindings(cat, "claude", records({{"a/b", false}})).error().Message(),
            "\"claude\" has no repositories to scope; only github takes bindings");
  const std::string own = "https://github.com/acme/tools";
  EXPECT_EQ(ValidateBindingsFor(cat, "github", own, records({{"ACME/tools", true}})).error().Message(),
            "binding \"ACME/tools\" grants push on the session's own repository, which is always in scope; only a "
            "deny or a fetch-only binding restricts it");
  EXPECT_TRUE(ValidateBindingsFor(cat, "github", own, records({{"ACME/tools", false}})).ok());
}

TEST(GitHubPolicy, TheOwnRepositoryIsRestrictedOnlyByABindingNamingIt) {
  Entry e = Catalog::Default().Lookup("github")->ForRepo("o", "r");
  struct Case {
    const char* binding;
    const char* method;
    const char* path;
    bool want;
  } cases[] = {
      {"-o/*", "POST", "/O/R/git-receive-pack", true},
      {"-o/*", "GET", "/o/other/info/refs", false},
      {"*", "POST", "/o/r.git/git-receive-pack", true},
      {"*", "POST", "/x/y/git-receive-pack", false},
      {"o/*", "GET", "/o/other/info/refs", true},
      {"o/*", "POST", "/o/other/git-receive-pack", false},
      {"o/other+push", "POST", "/o/other/git-receive-pack", true},
      {"-o/r", "POST", "/O/R/git-receive-pack", false},
      {"-o/r", "POST", "/o/r/git-upload-pack", false},
      {"o/r", "POST", "/o/r/git-upload-pack", true},
      {"o/r", "POST", "/o/r/git-receive-pack", false},
      {"o/*", "GET", "/o/r/x/info/refs", false},
  };
  for (const auto& c : cases) {
    Entry bound = e.WithBindings({*ParseBinding(c.binding)});
    EXPECT_EQ(bound.Allows(c.method, c.path, ""), c.want) << c.binding << " " << c.method << " " << c.path;
  }
  // Without bindings the six exact rules decide, in the case written.
  EXPECT_TRUE(e.WithBindings({}).Allows("GET", "/o/r.git/info/refs", ""));
  EXPECT_FALSE(e.WithBindings({}).Allows("GET", "/O/R/info/refs", ""));
}

TEST(ParseGitRequest, Table) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    const char* want;  // "owner repo op" or "" for not recognised
  } cases[] = {
      {"GET", "/o/r.git/info/refs", "service=git-receive-pack", "o r git-receive-pack"},
      {"GET", "/o/r.git/info/refs", "", "o r git-upload-pack"},
      {"GET", "/o/r/info/refs", "service=git-upload-pack&service=git-upload-pack", ""},
      {"GET", "/o/r/info/refs", "service=other", ""},
      {"GET", "/o/r/info/refs", "service=%zz", ""},
      {"GET", "/o/r/info/refs", "a=1;b=2", ""},
      {"POST", "/o/r/git-upload-pack", "", "o r git-upload-pack"},
      {"GET", "/o/r/git-upload-pack", "", ""},
      {"POST", "/o/r/x/git-upload-pack", "", ""},
      {"GET", "/o/.git/info/refs", "", ""},
      {"GET", "o/r/info/refs", "", ""},
  };
  for (const auto& c : cases) {
    auto r = ParseGitRequest(c.method, c.path, c.query);
    EXPECT_EQ(r ? r->owner + " " + r->repo + " " + r->operation : "", c.want) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace zolva::forwarding

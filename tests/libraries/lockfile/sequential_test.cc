// Marshal locates every edit once on the bytes as read. These tests check it
// against the slow rule it replaces: each edit located from the document's
// root in the bytes the previous edit produced.
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "base/json_edit.h"
#include "base/strict_json.h"
#include "libraries/lockfile/bun.h"
#include "libraries/lockfile/helpers.h"
#include "libraries/lockfile/npm.h"
#include "fixture_files.h"

namespace zolva::jslockfile {
namespace {

namespace je = jsonedit;

using testing::ReadFixture;

// An edit: the object's path from the root (member names), the member, the
// old and new values.
struct PathEdit {
  std::vector<std::string> path;
  std::string member, oldValue, newValue;
};

Result<std::string> applyInTurn(std::string data, const std::vector<PathEdit>& edits) {
  for (const auto& e : edits) {
    ZOLVA_ASSIGN_OR_RETURN(je::Span obj, je::jsonRootObject(data));
    for (const auto& name : e.path) {
      ZOLVA_ASSIGN_OR_RETURN(obj, je::findJSONObjectCompositeMember(data, obj.start, obj.end, name, '{'));
    }
    ZOLVA_ASSIGN_OR_RETURN(data, je::replaceJSONObjectStringMember(data, obj.start, obj.end, e.member, e.oldValue,
                                                                   e.newValue, true));
  }
  return data;
}

// The legacy tree's nodes, depth first, with their paths from the root.
void legacyNodes(const strictjson::Value& deps, std::vector<std::string> path,
                 std::vector<std::pair<std::vector<std::string>, const strictjson::Value*>>& out) {
  for (const auto& m : deps.members) {
    auto p = path;
    p.push_back(m.name);
    out.push_back({p, &m.value});
    if (const auto* nested = m.value.Find("dependencies")) {
      p.push_back("dependencies");
      legacyNodes(*nested, p, out);
    }
  }
}

std::string field(const strictjson::Value& v, std::string_view name) {
  std::string s;
  (void)strictjson::ReadString(v, name, &s);
  return s;
}

TEST(Sequential, NpmMarshalMatchesEditsAppliedFromTheRoot) {
  for (const char* rel : {"npm-v2/package-lock.json", "npm-v1/package-lock.json", "npm-v3/package-lock.json"}) {
    SCOPED_TRACE(rel);
    std::string data = ReadFixture(rel);
    auto doc = strictjson::Parse(data);
    ASSERT_TRUE(doc.ok());
    bool v1 = doc->Find("packages") == nullptr;
    std::unique_ptr<Handler> h(v1 ? static_cast<Handler*>(new NpmV1Handler) : new NpmHandler);
    ASSERT_TRUE(h->Parse(data).ok());
    h->Sources().AllowOrigin("https://m");  // where the first round points the entries

    // Every package twice: the second edit chains on the first.
    std::vector<PathEdit> ints, resolved, legacyInts, legacyResolved;
    std::vector<std::pair<std::vector<std::string>, const strictjson::Value*>> legacy;
    if (const auto* deps = doc->Find("dependencies")) legacyNodes(*deps, {"dependencies"}, legacy);
    std::map<std::string, std::string> integrityNow, resolvedNow;  // by path
    auto key = [](const std::vector<std::string>& p) { return gotext::Join(p, "\x1f"); };
    for (int round = 0; round < 2; ++round) {
      for (const auto& p : h->Packages()) {
        std::string newIntegrity = "sha512-r" + std::to_string(round) + "-" + p.Name;
        std::string newResolved = "https://m/" + std::to_string(round) + "/" + p.Name + ".tgz";
        h->UpdateIntegrity(p.LockfileName(), p.Version, newIntegrity);
        h->UpdateResolved(p.LockfileName(), p.Version, newResolved);
        auto plan = [&](const std::vector<std::string>& path, const strictjson::Value& entry, const std::string& name,
                        const std::string& version, std::vector<PathEdit>& ints, std::vector<PathEdit>& res) {
          if (name != p.Name || version != p.Version) return;
          std::string k = key(path);
          if (!integrityNow.count(k)) integrityNow[k] = field(entry, "integrity");
          if (!resolvedNow.count(k)) resolvedNow[k] = field(entry, "resolved");
          // A git, file or link entry, or one out of its parent's tarball, is
          // never the registry's: it keeps its bytes.
          const strictjson::Value* bundled = entry.Find("bundled");
          if (!h->Sources().Allows(resolvedNow[k]) || IsNpmSourceVersion(version) || (bundled && bundled->boolean))
            return;
          // An entry without a tarball URL is the default registry's: it
          // takes both, the URL inserted.
          if (integrityNow[k] != newIntegrity) {
            ints.push_back({path, "integrity", integrityNow[k], newIntegrity});
            integrityNow[k] = newIntegrity;
          }
          if (resolvedNow[k] != newResolved) {
            res.push_back({path, "resolved", resolvedNow[k], newResolved});
            resolvedNow[k] = newResolved;
          }
        };
        if (const auto* pkgs = doc->Find("packages"))
          for (const auto& m : pkgs->members)
            plan({"packages", m.name}, m.value, std::string(npmPathToName(m.name)), field(m.value, "version"), ints,
                 resolved);
        for (const auto& [path, node] : legacy) {
          auto [registryName, version] = npmV1PackageIdentity(path.back(), field(*node, "version"));
          plan(path, *node, path.back(), version, legacyInts, legacyResolved);
        }
      }
    }
    // The codec's order: integrity then resolved edits of `packages`, then
    // those of the legacy tree, each list in the order its edits were made.
    std::vector<PathEdit> all = ints;
    all.insert(all.end(), resolved.begin(), resolved.end());
    all.insert(all.end(), legacyInts.begin(), legacyInts.end());
    all.insert(all.end(), legacyResolved.begin(), legacyResolved.end());
    auto want = applyInTurn(data, all);
    ASSERT_TRUE(want.ok()) << want.error().Message();
    auto got = h->Marshal();
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_TRUE(*got == *want);
    EXPECT_GT(all.size(), 10u);
  }
}

TEST(Sequential, BunMarshalMatchesEditsAppliedFromTheRoot) {
  std::string data = ReadFixture("bun/bun.lock");
  BunHandler h;
  ASSERT_TRUE(h.Parse(data).ok());
  h.Sources().AllowOrigin("https://m");  // where the first round points the entries
  auto doc = strictjson::Parse(stripTrailingCommas(*stripJSONComments(data)));
  ASSERT_TRUE(doc.ok());
  struct TupleEdit {
    std::string key;
    size_t index;
    std::string oldText, newText;
  };
  std::vector<TupleEdit> ints, tarballs;
  std::map<std::string, std::pair<std::string, std::string>> now;  // key: encoded tarball, integrity
  for (int round = 0; round < 2; ++round) {
    for (const auto& p : h.Packages()) {
      std::string integrity = "sha512-r" + std::to_string(round) + p.Name;
      std::string url = "https://m/" + std::to_string(round) + "/" + p.Name + "?a&b";
      ASSERT_TRUE(h.UpdateIntegrity(p.Name, p.Version, integrity));
      h.UpdateResolved(p.Name, p.Version, url);  // false for a package listed twice
      for (const auto& m : doc->Find("packages")->members) {
        const auto& t = m.value.elements;
        std::string id = t[0].text;
        std::string name = id.substr(0, id.rfind('@')), version = id.substr(id.rfind('@') + 1);
        if (version != p.Version || (name != p.Name && bunDependencyName(m.name, name) != p.Name)) continue;
        if (t.size() < 4) continue;
        if (!now.count(m.name))
          now[m.name] = {t[1].IsNull() ? "null" : encodeBunString(t[1].text), encodeBunString(t[3].text)};
        auto& [tarballNow, integrityNow] = now[m.name];
        if (integrityNow != encodeBunString(integrity)) {
          ints.push_back({m.name, 3, integrityNow, encodeBunString(integrity)});
          integrityNow = encodeBunString(integrity);
        }
        if (tarballNow != encodeBunString(url)) {
          tarballs.push_back({m.name, 1, tarballNow, encodeBunString(url)});
          tarballNow = encodeBunString(url);
        }
      }
    }
  }
  std::string want = data;
  ints.insert(ints.end(), tarballs.begin(), tarballs.end());
  for (const auto& e : ints) {
    auto el = findBunTupleElement(want, e.key, e.index);
    ASSERT_TRUE(el.ok()) << el.error().Message();
    ASSERT_EQ(want.substr(el->start, el->end - el->start), e.oldText);
    want.replace(el->start, el->end - el->start, e.newText);
  }
  auto got = h.Marshal();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, want);
  EXPECT_GT(ints.size(), 20u);
}

}  // namespace
}  // namespace zolva::jslockfile

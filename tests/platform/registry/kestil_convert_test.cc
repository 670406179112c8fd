// The image-assembly configuration's wire form, from YAML documents. The
// reader here is the test's own (the image-build area owns the real one):
// it fills only the fields the conversion reads, keeps unset apart from 0,
// and normalises architecture names as the document reader does.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "platform/registry/kestil_convert.h"

namespace zolva::platform::registryv1 {
namespace {

std::vector<std::string> strings(const YAML::Node& n) {
  std::vector<std::string> out;
  for (const auto& v : n) out.push_back(v.as<std::string>());
  return out;
}

std::map<std::string, std::string> stringMap(const YAML::Node& n) {
  std::map<std::string, std::string> out;
  for (const auto& kv : n) out[kv.first.as<std::string>()] = kv.second.as<std::string>();
  return out;
}

std::optional<uint32_t> optionalId(const YAML::Node& n) {
  if (!n) return std::nullopt;
  return n.as<uint32_t>();
}

std::string architecture(const std::string& name) {
  static const std::map<std::string, std::string> aliases = {
      {"x86", "386"},       {"x86_64", "amd64"}, {"aarch64", "arm64"},
      {"armhf", "arm/v6"}, {"armv7", "arm/v7"}, {"loongarch64", "loong64"}};
  auto it = aliases.find(name);
  return it == aliases.end() ? name : it->second;
}

build::ImageConfiguration parse(const std::string& yaml) {
  YAML::Node doc = YAML::Load(yaml);
  build::ImageConfiguration c;
  if (auto n = doc["contents"]) {
    c.Contents.BuildRepositories = strings(n["build_repositories"]);
    c.Contents.RuntimeOnlyRepositories = strings(n["runtime_repositories"]);
    c.Contents.Repositories = strings(n["repositories"]);
    c.Contents.Keyring = strings(n["keyring"]);
    c.Contents.Packages = strings(n["packages"]);
  }
  if (auto n = doc["entrypoint"]) {
    c.Entrypoint.Type = n["type"].as<std::string>("");
    c.Entrypoint.Command = n["command"].as<std::string>("");
    c.Entrypoint.ShellFragment = n["shell-fragment"].as<std::string>("");
    if (n["services"]) c.Entrypoint.Services = stringMap(n["services"]);
  }
  c.Cmd = doc["cmd"].as<std::string>("");
  c.StopSignal = doc["stop-signal"].as<std::string>("");
  c.WorkDir = doc["work-dir"].as<std::string>("");
  c.VCSUrl = doc["vcs-url"].as<std::string>("");
  c.Include = doc["include"].as<std::string>("");
  c.Format = doc["format"].as<std::string>("");
  if (auto n = doc["accounts"]) {
    c.Accounts.RunAs = n["run-as"].as<std::string>("");
    c.Accounts.Users.emplace();
    c.Accounts.Groups.emplace();
    for (const auto& u : n["users"]) {
      c.Accounts.Users->push_back({u["username"].as<std::string>(""), u["uid"].as<uint32_t>(0),
                                  optionalId(u["gid"]), u["shell"].as<std::string>(""),
                                  u["homedir"].as<std::string>("")});
    }
    for (const auto& g : n["groups"]) {
      c.Accounts.Groups->push_back({g["groupname"].as<std::string>(""), g["gid"].as<uint32_t>(0),
                                   strings(g["members"])});
    }
  }
  for (const auto& a : doc["archs"]) c.Archs.push_back(architecture(a.as<std::string>()));
  c.Environment = stringMap(doc["environment"]);
  c.Annotations = stringMap(doc["annotations"]);
  for (const auto& p : doc["paths"]) {
    c.Paths.push_back({p["path"].as<std::string>(""), p["type"].as<std::string>(""), optionalId(p["uid"]),
                       optionalId(p["gid"]), p["permissions"].as<uint32_t>(0), p["source"].as<std::string>(""),
                       p["recursive"].as<bool>(false)});
  }
  c.Volumes = strings(doc["volumes"]);
  if (auto n = doc["layering"]) {
    c.Layering = build::Layering{n["strategy"].as<std::string>(""), n["budget"].as<int64_t>(0)};
  }
  if (auto n = doc["certificates"]) {
    build::ImageCertificates certs;
    for (const auto& e : n["additional"]) {
      certs.Additional.push_back({e["name"].as<std::string>(""), e["content"].as<std::string>("")});
    }
    certs.Providers = strings(n["providers"]);
    c.Certificates = certs;
  }
  return c;
}

std::string json(const google::protobuf::Message& m) {
  std::string out;
  google::protobuf::util::JsonPrintOptions opts;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(m, &out, opts).ok());
  return out;
}

struct Case {
  const char* name;
  const char* yaml;
  const char* want;  // the message in the protobuf JSON mapping
};

TEST(ToKestilProtoTest, FromDocuments) {
  const Case cases[] = {
      {"an empty document keeps its three sections present and empty", "{}",
       R"({"contents":{},"accounts":{},"entrypoint":{}})"},
      {"unset ids stay absent, zero ids are sent",
       R"(
accounts:
  run-as: "65532"
  users:
    - {username: a, uid: 1000}
    - {username: b, uid: 1001, gid: 0, shell: /bin/sh, homedir: /home/b}
paths:
  - {path: /x, type: directory, permissions: 493}
  - {path: /y, type: permissions, uid: 0, gid: 0, recursive: true}
)",
       R"({"contents":{},"accounts":{"users":[{"uid":1000,"userName":"a"},)"
       R"({"uid":1001,"userName":"b","gid":0,"shell":"/bin/sh","homeDir":"/home/b"}],"runAs":"65532"},)"
       R"("entrypoint":{},"paths":[{"path":"/x","type":"directory","permissions":493},)"
       R"({"path":"/y","type":"permissions","uid":0,"gid":0,"recursive":true}]})"},
      {"a zero budget is a layering section; no certificates section stays absent",
       "layering: {budget: 0}\n",
       R"({"contents":{},"accounts":{},"entrypoint":{},"layering":{}})"},
      {"a budget passes unchanged, negative too", "layering: {strategy: origin, budget: -3}\n",
       R"({"contents":{},"accounts":{},"entrypoint":{},"layering":{"strategy":"origin","budget":"-3"}})"},
      {"providers without additional certificates",
       "certificates: {providers: [system, mozilla]}\n",
       R"({"contents":{},"accounts":{},"entrypoint":{},"certificates":{"providers":["system","mozilla"]}})"},
      {"architecture names as read, order and groups kept; include and format dropped",
       R"(
include: base.yaml
format: erofs
archs: [x86_64, armv7, riscv64, arm/v6]
contents:
  repositories: [https://r.example/os/]
  build_repositories: [https://b.example]
  runtime_repositories: [https://rt.example]
  keyring: [https://r.example/key.pub]
  packages: [busybox, ca-certificates]
accounts:
  groups:
    - {groupname: g1, gid: 10, members: [z, a]}
    - {groupname: g2, gid: 11}
    - {groupname: g3, gid: 12}
entrypoint: {type: service-bundle, services: {web: /bin/web}}
cmd: serve
stop-signal: SIGTERM
work-dir: /app
vcs-url: https://git.example/x@abc
environment: {A: "1"}
annotations: {org.opencontainers.image.title: x}
volumes: [/data, /cache]
)",
       R"({"contents":{"repositories":["https://r.example/os/"],"buildRepositories":["https://b.example"],)"
       R"("keyring":["https://r.example/key.pub"],"packages":["busybox","ca-certificates"],)"
       R"("runtimeRepositories":["https://rt.example"]},"environment":{"A":"1"},)"
       R"("accounts":{"groups":[{"gid":10,"groupName":"g1","members":["z","a"]},{"gid":11,"groupName":"g2"},)"
       R"({"gid":12,"groupName":"g3"}]},"entrypoint":{"type":"service-bundle","services":{"web":"/bin/web"}},)"
       R"("cmd":"serve","workDir":"/app","annotations":{"org.opencontainers.image.title":"x"},)"
       R"("archs":["amd64","arm/v7","riscv64","arm/v6"],"volumes":["/data","/cache"],"stopSignal":"SIGTERM",)"
       R"("vcsUrl":"https://git.example/x@abc"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json(ToKestilProto(parse(c.yaml))), c.want) << c.name;
  }
}

TEST(ToKestilProtoTest, PresenceSurvivesTheWire) {
  build::ImageConfiguration c;
  c.Accounts.Users = {{"a", 1, std::nullopt, "", ""}, {"b", 2, 0u, "", ""}};
  c.Environment = {{"B", "2"}, {"A", "1"}};
  auto wire = ToKestilProto(c).SerializeAsString();
  ::zolvane::platform::registry::KestilConfig back;
  ASSERT_TRUE(back.ParseFromString(wire));
  EXPECT_FALSE(back.accounts().users(0).has_gid());
  EXPECT_TRUE(back.accounts().users(1).has_gid());
  EXPECT_FALSE(back.has_layering());
  EXPECT_FALSE(back.has_certificates());
  EXPECT_TRUE(back.include().empty());
  ASSERT_EQ(back.environment().size(), 2u);
  EXPECT_EQ(back.environment().at("B"), "2");
}

}  // namespace
}  // namespace zolva::platform::registryv1

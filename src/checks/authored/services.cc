// Services of an environment: the repository's definition files, read
// before any other file, and each `services:` entry resolved against them
// (or written inline) into the environment's services, packages and
// variables.
#include <algorithm>
#include <fmt/format.h>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/yaml_write.h"
#include "checks/authored/parser.h"

namespace zolva::authored {

using gotext::Quote;

namespace {

// Decodes service definition files into a table keyed by cleaned path, and resolves the entries of
// an environment's `services:` list. parseServices finds a named definition by building that same
// path and looking it up in serviceDefs, so the table must be filled before it runs; an entry that
// names none carries its definition inline. A resolved entry adds its packages, exports and
// service message to the envDecl. An entry that cannot be resolved is reported and adds nothing.
constexpr std::string_view kServicesDir = ".zolvane/ci/services";

// The entry as standalone text: aliases written out, and the writing cut
// off at the definition bound, so a few lines of aliases cannot expand
// without bound before the decoder sees the size.
zolva::Result<std::string> entryText(const Node& entry) {
  auto text = yaml::Write(entry, {true, servicedef::kMaxDocumentBytes});
  // Only the size error is reworded, to servicedef's own message for an oversized document. Other
  // write errors pass through unchanged.
  if (!text.ok() && text.error().As<yaml::WriteTooLarge>() != nullptr)
    return NewError(std::string(servicedef::kTooLarge));
  return text;
}

}  // namespace

// Under the services directory, redis/redis.yaml is a definition, while redis/init.sh and
// redis/conf/redis.yaml are helpers. A file lying directly in the directory is not a helper, so
// parseServiceDefinitions gets to refuse it.
bool IsServiceHelper(std::string_view path) {
  std::string clean = gopath::Clean(path);
  std::string prefix = fmt::format("{}/", kServicesDir);
  if (!gotext::HasPrefix(clean, prefix)) return false;
  std::string rest = clean.substr(prefix.size());
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string dir = rest.substr(0, slash), file = rest.substr(slash + 1);
  // The .yml spelling is kept out of the helpers so that it is refused for its extension instead
  // of being passed over in silence.
  return file != dir + ".yaml" && file != dir + ".yml";
}

serviceTable parseServiceDefinitions(const std::map<std::string, std::string>& files, Diagnostics& diags) {
  serviceTable table;
  for (const auto& [raw, bytes] : files) {
    std::string clean = gopath::Clean(raw);
    classified c = classify(clean);
    if (!c.root.empty() || c.cls != 4 || IsServiceHelper(clean)) continue;
    if (gopath::Dir(clean) == kServicesDir) {
      diags.push_back(Diagnostic{raw, 0, 0,
                                 "service definitions live at .zolvane/ci/services/<name>/<name>.yaml; put helpers "
                                 "in the same service directory"});
      continue;
    }
    if (gotext::HasSuffix(clean, ".yml")) {
      diags.push_back(Diagnostic{raw, 0, 0, "service definitions use the .yaml extension, not .yml"});
      continue;
    }
    auto def = servicedef::Decode(bytes);
    if (!def.ok()) {
      diags.push_back(Diagnostic{raw, 0, 0, "service definition: " + def.error().Message()});
      continue;
    }
    // The cleaned path is the key because parseServices looks up exactly <dir>/<name>/<name>.yaml.
    // A definition refused above is absent, so entries using it are reported as well.
    table.emplace(clean, std::move(*def));
  }
  return table;
}

void fileParser::parseServices(const Node* node, envDecl& env) {
  const Node* list = follow(node);
  if (list == nullptr || !list->IsSequence()) {
    errf(node, "services must be a list");
    return;
  }
  // Holds resolved names, which are known only after Resolve.
  std::set<std::string> seen;
  for (const Node& entry : list->Content) {
    auto text = entryText(entry);
    if (!text.ok()) {
      errf(&entry, "service: {}", text.error().Message());
      continue;
    }
    auto ref = servicedef::DecodeReference(*text);
    if (!ref.ok()) {
      errf(&entry, "service: {}", ref.error().Message());
      continue;
    }
    // Borrowed from serviceDefs or from `ref`, so it must not outlive this pass of the loop.
    const servicedef::Definition* def = nullptr;
    std::string source = filePath;
    if (!ref->Uses.empty()) {
      source = fmt::format("{}/{}/{}.yaml", kServicesDir, ref->Uses, ref->Uses);
      if (serviceDefs != nullptr)
        if (auto it = serviceDefs->find(source); it != serviceDefs->end()) def = &it->second;
      if (def == nullptr) {
        // If the definition file was left out by an ignore rule, that reason is reported instead
        // of the path where a file was expected.
        if (std::string left = ignoredFile(ignored, source); !left.empty())
          errf(&entry, "no service {}: {}", Quote(ref->Uses), left);
        else
          errf(&entry, "no service {}: expected a definition at {}", Quote(ref->Uses), Quote(source));
        continue;
      }
    } else {
      def = &*ref->Inline;
    }
    auto cfg = def->Resolve(ref->Name, ref->With);
    if (!cfg.ok()) {
      errf(&entry, "service: {}", cfg.error().Message());
      continue;
    }
    if (!seen.insert(cfg->Name).second) {
      errf(&entry, "duplicate service {}", Quote(cfg->Name));
      continue;
    }
    env.packages.insert(env.packages.end(), def->Packages.begin(), def->Packages.end());
    for (const auto& [name, value] : def->Exports) {
      // The environment's own variables must already be in the map for a clash to be seen. The
      // first holder of a name wins; only the clashing export is skipped, and the service itself
      // is still added.
      if (env.variables.count(name)) {
        errf(&entry, "service {} export {} conflicts with an environment variable or another service export",
             Quote(cfg->Name), Quote(name));
        continue;
      }
      env.variables[name] = value;
    }
    workflowpb::Service svc;
    svc.set_name(cfg->Name);
    for (const std::string& a : cfg->Cmd) svc.add_cmd(a);
    svc.set_timeout(cfg->Timeout);
    for (const auto& [k, v] : cfg->Vars) (*svc.mutable_vars())[k] = v;
    // A service that uses redis runs in .zolvane/ci/services/redis, beside its helpers. An inline
    // one runs in the directory of the file that declares it.
    svc.set_workdir(gopath::Dir(source));
    env.services.push_back(std::move(svc));
  }
  std::sort(env.packages.begin(), env.packages.end());
  // unique drops only neighbouring equals, hence the sort first. Two services that both need curl
  // leave one entry.
  env.packages.erase(std::unique(env.packages.begin(), env.packages.end()), env.packages.end());
}

}  // namespace zolva::authored

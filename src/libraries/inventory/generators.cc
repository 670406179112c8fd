// The three constructors: the reference parsed, its kind checked, the
// generator of the ecosystem chosen.
#include "base/gotext.h"
#include "libraries/inventory/inventory.h"
#include "libraries/remote/remote.h"

namespace zolva::inventory {

namespace {

// Builds a ready-to-run generator from a repository reference and an ecosystem name. The three
// public constructors differ only in the Kind strings and the two classes they give to the build
// template, which parses, checks and fills in one place. Nothing is fetched here; network access
// starts with Generate.
struct Kind {
  const char* service;      // what the reference parser names it
  const char* label;        // in the messages
  const char* unsupported;  // the other-ecosystem message's subject
};

// The order of the template arguments matters: the first class is made for "java", the second for
// "python".
template <class Java, class Python>
Result<std::unique_ptr<Generator>> build(const Kind& kind, const std::string& reference, const std::string& ecosystem,
                                         bool verbose, LogFunc log) {
  auto parsed = remote::ParseRemoteArtifactURL(reference);
  if (!parsed.ok()) return Wrapf(parsed.error(), "failed to parse {} URL", kind.label);
  // The parser accepts references to several services, so a well-formed one of the wrong service
  // has to be refused here.
  if (parsed->ServiceType != kind.service) return Errorf("not a {} URL: {}", kind.label, reference);
  // Generic over g because the two classes share these fields by inheritance but not one common
  // type that has them all. It moves log out, so it may run only once per call.
  auto fill = [&](auto& g) {
    g.RepoURL = parsed->ServiceURL;
    g.EcosystemType = ecosystem;
    g.Verbose = verbose;
    g.Log = std::move(log);
    g.Path = parsed->ArtifactPath;
  };
  // Only the comparison ignores case: "Java" selects the Java class, while EcosystemType keeps the
  // caller's spelling.
  const std::string lower = gotext::ToLower(ecosystem);
  if (lower == "java") {
    auto g = std::make_unique<Java>();
    fill(*g);
    return std::unique_ptr<Generator>(std::move(g));
  }
  if (lower == "python") {
    auto g = std::make_unique<Python>();
    fill(*g);
    return std::unique_ptr<Generator>(std::move(g));
  }
  return Errorf("unsupported ecosystem type for {}: {}", kind.unsupported, ecosystem);
}

}  // namespace

Result<std::unique_ptr<Generator>> NewJFrogGenerator(const std::string& reference, const std::string& ecosystem,
                                                     bool verbose, LogFunc log) {
  return build<JavaJFrogAQLGenerator, PythonJFrogAQLGenerator>({"jfrog", "JFrog", "JFrog"}, reference, ecosystem,
                                                               verbose, std::move(log));
}

Result<std::unique_ptr<Generator>> NewCloudsmithGenerator(const std::string& reference, const std::string& ecosystem,
                                                          bool verbose, LogFunc log) {
  return build<JavaCloudsmithGenerator, PythonCloudsmithGenerator>({"cloudsmith", "Cloudsmith", "Cloudsmith"},
                                                                   reference, ecosystem, verbose, std::move(log));
}

// The last string is longer so that the message reads "unsupported ecosystem type for generic
// repository: go".
Result<std::unique_ptr<Generator>> NewGenericGenerator(const std::string& reference, const std::string& ecosystem,
                                                       bool verbose, LogFunc log) {
  return build<JavaGenericGenerator, PythonGenericGenerator>({"generic", "generic", "generic repository"}, reference,
                                                             ecosystem, verbose, std::move(log));
}

}  // namespace zolva::inventory

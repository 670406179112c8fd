// The Java and Python artifacts an outside artifact repository holds: a
// JFrog Artifactory server searched with AQL, one Cloudsmith repository
// through its packages API, or a plain web directory. One generator per
// service and ecosystem, all behind `Generator`; they print nothing but the
// verbose lines they hand to their log.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::inventory {

// One artifact: which keys it carries depends on the generator.
using Record = std::map<std::string, std::string>;
using LogFunc = std::function<void(const std::string&)>;

class Generator {
 public:
  virtual ~Generator() = default;
  virtual Result<std::vector<Record>> Generate(const Context& ctx) = 0;
};

struct BaseGenerator {
  std::string RepoURL;
  std::string EcosystemType;
  bool Verbose = false;
  LogFunc Log;  // verbose lines; dropped when unset

  void say(const std::string& line) const;
};

struct GenericGenerator : BaseGenerator {
  std::string Path;
};
struct CloudsmithGenerator : BaseGenerator {
  std::string Path;
};
struct JFrogAQLGenerator : BaseGenerator {
  std::string Path;

  // (repository, path inside it), either possibly empty.
  std::pair<std::string, std::string> PreparePathAndRepo() const;
  struct AQLResult {
    std::string repo, path, name, type;
  };
  Result<std::vector<AQLResult>> executeAQLQuery(const Context& ctx, const std::string& query) const;
};

class JavaGenericGenerator : public Generator, public GenericGenerator {
 public:
  Result<std::vector<Record>> Generate(const Context& ctx) override;
};
class PythonGenericGenerator : public Generator, public GenericGenerator {
 public:
  Result<std::vector<Record>> Generate(const Context& ctx) override;
};
class JavaCloudsmithGenerator : public Generator, public CloudsmithGenerator {
 public:
  Result<std::vector<Record>> Generate(const Context& ctx) override;
};
class PythonCloudsmithGenerator : public Generator, public CloudsmithGenerator {
 public:
  Result<std::vector<Record>> Generate(const Context& ctx) override;
};
class JavaJFrogAQLGenerator : public Generator, public JFrogAQLGenerator {
 public:
  Result<std::vector<Record>> Generate(const Context& ctx) override;
};
class PythonJFrogAQLGenerator : public Generator, public JFrogAQLGenerator {
 public:
  Result<std::vector<Record>> Generate(const Context& ctx) override;
};

Result<std::unique_ptr<Generator>> NewJFrogGenerator(const std::string& reference, const std::string& ecosystem,
                                                     bool verbose, LogFunc log = {});
Result<std::unique_ptr<Generator>> NewCloudsmithGenerator(const std::string& reference, const std::string& ecosystem,
                                                          bool verbose, LogFunc log = {});
Result<std::unique_ptr<Generator>> NewGenericGenerator(const std::string& reference, const std::string& ecosystem,
                                                       bool verbose, LogFunc log = {});

// Cloudsmith's packages API: "https://api.cloudsmith.io" unless replaced
// by https or, for tests, plain http to the loopback interface.
std::string CloudsmithAPIURL();
Status SetCloudsmithAPIURL(std::string url);
// The environment variable that replaces it.
inline constexpr char kCloudsmithAPIURLEnv[] = "ZOLVA_CLOUDSMITH_API_URL";

// --- readers of outside input, exposed for tests and fuzzing ---

// `name`, `version` and `type` of a wheel or source archive file name.
Result<Record> extractPythonPackageInfo(std::string_view filename);
std::string normalizePackageName(std::string_view name);

// The values of every href="...<suffix>" in `page`, in document order.
std::vector<std::string> extractLinks(std::string_view page, std::string_view suffix);

// The one record a Maven metadata document names, if any.
bool extractArtifactFromMetadata(std::string_view xml, Record& out);

// Java records of the links of a directory page under `path`.
std::vector<Record> extractArtifactsFromDirectoryListing(std::string_view page, std::string_view path);

Result<Record> parseMavenCoordinatesFromPath(const std::string& path, const std::string& name);
std::pair<std::string, std::string> extractRepoAndPath(std::string_view path);

// The results of an AQL answer; a field of the wrong type fails it whole.
Result<std::vector<JFrogAQLGenerator::AQLResult>> parseAQLResponse(std::string_view body);

// A Cloudsmith package entry as the generators read it.
struct CloudsmithPackage {
  std::string name, version, format, fullyQualifiedName;
  std::string idName, idGroupID, idArchitecture;
};
Result<std::vector<CloudsmithPackage>> parseCloudsmithPackages(std::string_view body);

}  // namespace zolva::inventory

// Registry clients of the hash updater's tests: answers from maps, and a
// record of every lookup.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "libraries/pyregistry/client.h"
#include "libraries/registry/npm_client.h"

namespace zolva::updatehashes::testing {

class MapJSClient : public jslockregistry::Client {
 public:
  ::zolva::Result<jslockregistry::PackageInfo> GetPackageInfo(const Context&, const std::string& name,
                                                              const std::string& version) override {
    std::lock_guard<std::mutex> held(mu);
    // Recorded before the answer is chosen, so failed and unknown lookups count too, and a
    // repeated lookup adds another entry.
    asked.push_back(name + "@" + version);
    // Errors are keyed by bare name and checked first, so one entry fails every version, even one
    // listed in infos.
    if (auto it = errors.find(name); it != errors.end()) return NewError(it->second);
    if (auto it = infos.find(name + "@" + version); it != infos.end()) return it->second;
    // An unlisted package is a successful but empty answer, not a failure.
    return jslockregistry::PackageInfo{};
  }
  std::mutex mu;
  std::map<std::string, jslockregistry::PackageInfo> infos;
  std::map<std::string, std::string> errors;
  std::vector<std::string> asked;
};

class MapPyClient : public pyregistry::Client {
 public:
  ::zolva::Result<std::vector<pylockfile::PyFile>> GetFiles(const Context&, const std::string& name,
                                                            const std::string& version) override {
    std::lock_guard<std::mutex> held(mu);
    asked.push_back(name + "==" + version);
    if (auto it = errors.find(name); it != errors.end()) return NewError(it->second);
    if (auto it = files.find(name + "==" + version); it != files.end()) return it->second;
    return std::vector<pylockfile::PyFile>{};
  }
  // Not recursive: an override that locks it must release it before calling GetFiles here, or the
  // thread deadlocks.
  std::mutex mu;
  // Keyed as "pkg-a==1.0"; a key written with "@" is never found and gives an empty list.
  std::map<std::string, std::vector<pylockfile::PyFile>> files;
  std::map<std::string, std::string> errors;
  // An override that answers without calling GetFiles here must append its lookup itself.
  std::vector<std::string> asked;
};

}  // namespace zolva::updatehashes::testing

// SBOM reading and package diff timings (not run by ctest):
//   sbom_bench generate FILE N   writes an SPDX document of N packages
//   sbom_bench read FILE         streams it, counting purl references
//   sbom_bench diff N            compares two N-package documents
// Each prints its wall time and the process's peak resident size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "base/json.h"
#include "images/diff/diff.h"
#include "images/spdx/spdx.h"

namespace {

using Clock = std::chrono::steady_clock;

// ru_maxrss is the high-water mark of the whole process, in KiB on Linux. It never falls, so it
// also covers whatever was allocated before the timed part began.
long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The clock is read before anything is printed, so formatting stays out of the figure. Building
// the result string is inside it, as the caller does that first.
void report(const char* what, Clock::time_point start, const std::string& result) {
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%s: %s in %.1f ms, peak RSS %ld KiB\n", what, result.c_str(), ms, peakKiB());
}

// Each package carries one purl and one cpe23Type reference, so a file of N generated packages
// holds N purls for the read mode to count.
std::string package(size_t i, const std::string& version) {
  std::string name = "package-" + std::to_string(i);
  // nlohmann reads a list of string-keyed pairs as an object, so the extra brace level is what
  // makes checksums and externalRefs arrays.
  nlohmann::json p = {
      {"SPDXID", "SPDXRef-Package-" + std::to_string(i)},
      {"name", name},
      {"versionInfo", version},
      {"downloadLocation", "NOASSERTION"},
      {"licenseConcluded", "Apache-2.0 AND MIT"},
      {"supplier", "Organization: Vorlen"},
      {"checksums", {{{"algorithm", "SHA256"}, {"checksumValue", std::string(64, 'a')}}}},
      {"externalRefs",
       {{{"referenceCategory", "PACKAGE-MANAGER"}, {"referenceType", "purl"},
         {"referenceLocator", "pkg:apk/vorlen/" + name + "@" + version + "?arch=x86_64&distro=vorlen-20240101"}},
        {{"referenceCategory", "SECURITY"}, {"referenceType", "cpe23Type"},
         {"referenceLocator", "cpe:2.3:a:vorlen:" + name + ":" + version + ":*:*:*:*:*:*:*"}}}}};
  return p.dump();
}

// Only each tenth package, from index 0, takes the given version; the rest stay at 1.0.0. With n =
// 25, documents made for 1.0.0 and 1.0.1 differ in packages 0, 10 and 20.
zolva::spdx::Document document(size_t n, const std::string& version) {
  zolva::spdx::Document d;
  for (size_t i = 0; i < n; ++i) {
    std::string name = "package-" + std::to_string(i);
    std::string v = i % 10 == 0 ? version : "1.0.0";
    d.packages.push_back({name, v, {{"PACKAGE-MANAGER", "purl", "pkg:apk/vorlen/" + name + "@" + v + "?arch=x86_64"}}});
  }
  return d;
}

}  // namespace

// A mode runs only with its exact number of arguments; anything else falls through to the usage
// text and status 2.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 4) {
    std::ofstream out(argv[2]);
    size_t n = std::stoul(argv[3]);
    out << R"({"spdxVersion":"SPDX-2.3","dataLicense":"CC0-1.0","SPDXID":"SPDXRef-DOCUMENT","name":"bench",)"
        << R"("creationInfo":{"created":"2024-01-01T00:00:00Z","creators":["Tool: bench"]},"packages":[)";
    // Packages are written one at a time, so memory does not grow with n. The comma goes before
    // all but the first, and versions cycle through seven values: package 9 gets 1.2.0-r0.
    for (size_t i = 0; i < n; ++i) out << (i ? "," : "") << package(i, "1." + std::to_string(i % 7) + ".0-r0");
    out << R"(],"relationships":[]})";
    return 0;
  }
  if (mode == "read" && argc == 3) {
    auto start = Clock::now();
    zolva::Result<zolva::spdx::Document> doc = zolva::spdx::ReadDocumentFile(argv[2]);
    if (!doc.ok()) {
      std::cerr << doc.error().Message() << "\n";
      return 1;
    }
    size_t purls = 0;
    // The comparison adds 1 or 0. This walk runs before report reads the clock, so it counts
    // towards the read time.
    for (const auto& p : doc->packages)
      for (const auto& r : p.externalRefs) purls += r.type == "purl";
    report("read", start, std::to_string(purls) + " purl references");
    return 0;
  }
  if (mode == "diff" && argc == 3) {
    size_t n = std::stoul(argv[2]);
    // Both documents are built before the clock starts, so the time is that of diffPackages alone,
    // while the peak size includes them.
    zolva::spdx::Document from = document(n, "1.0.0"), to = document(n, "1.0.1");
    auto start = Clock::now();
    auto diff = zolva::imagediff::diffPackages(from, to, {"apk"});
    report("diff", start, std::to_string(diff.changed_size()) + " changed");
    return 0;
  }
  std::cerr << "usage: sbom_bench generate FILE N | read FILE | diff N\n";
  return 2;
}

// buildconfig-probe: see CMakeLists.txt. Results go to standard output,
// errors to standard error with exit status 1.
#include <iostream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/sanitize.h"
#include "images/build/certs.h"
#include "images/build/configuration.h"
#include "images/build/document.h"
#include "images/build/inputs.h"
#include "images/build/plan.h"
#include "images/build/validate.h"
#include "images/build/vcs.h"

namespace {

using namespace zolva;

int fail(const Error& err) {
  std::cerr << style::SanitizeStripNewlines(err.Message()) << "\n";
  return 1;
}

Result<build::imageConfig> readDocument(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string text, files::ReadFile(path, files::Confinement::OwnTemporary()));
  return build::ParseBuildDocument(text);
}

int plan(const std::vector<std::string>& args) {
  if (args.size() < 2) return fail(NewError("usage: plan OLD NEW [--json]"));
  auto before = readDocument(args[0]);
  if (!before.ok()) return fail(before.error());
  auto after = readDocument(args[1]);
  if (!after.ok()) return fail(after.error());
  build::ImageConfigDiffResult result = build::diffBuildManifest(*before, *after);
  if (args.size() > 2 && args[2] == "--json") {
    nlohmann::ordered_json j = result;
    std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
  }
  (void)build::Format(result, std::cout, true);
  return 0;
}

int validate(std::vector<std::string> args) {
  bool stored = !args.empty() && args[0] == "--stored";
  if (stored) args.erase(args.begin());
  if (args.size() != 1) return fail(NewError("usage: validate [--stored] FILE"));
  auto doc = readDocument(args[0]);
  if (!doc.ok()) return fail(doc.error());
  platform::facade::CustomOverlay overlay = build::overlayFromImageConfig(*doc);
  Status st = stored ? build::checkStoredEnumsKnown(&overlay) : build::validateCustomOverlay(&overlay);
  if (!st.ok()) return fail(st.error());
  std::cout << "ok\n";
  return 0;
}

int render(const std::vector<std::string>& args) {
  if (args.size() != 1) return fail(NewError("usage: render FILE"));
  auto doc = readDocument(args[0]);
  if (!doc.ok()) return fail(doc.error());
  auto text = build::MarshalBuildDocument(*doc);
  if (!text.ok()) return fail(text.error());
  std::cout << *text;
  return 0;
}

int load(const std::vector<std::string>& args) {
  if (args.empty()) return fail(NewError("usage: load FILE [DIR...]"));
  build::ImageConfiguration config;
  Status st = build::Load(Context::Background(), &config, args[0], {args.begin() + 1, args.end()}, nullptr);
  if (!st.ok()) return fail(st.error());
  auto text = build::MarshalImageConfiguration(config);
  if (!text.ok()) return fail(text.error());
  std::cout << *text;
  return 0;
}

int certificates(const std::vector<std::string>& args) {
  auto entries = build::loadCertificatesFrom(args);
  if (!entries.ok()) return fail(entries.error());
  for (const build::AdditionalCertificateEntry& e : *entries) {
    auto parsed = certs::ParseAsCertificates(e.Content);
    if (!parsed.ok()) return fail(parsed.error());
    const certs::Certificate& c = parsed->front();
    std::cout << "Name: " << e.Name << "\n";
    for (const std::string& field : build::CertificateFieldNames())
      std::cout << field << ": " << style::SanitizeStripNewlines(build::CertificateField(c, field)) << "\n";
    std::cout << "\n";
  }
  return 0;
}

int vcs(const std::vector<std::string>& args) {
  if (args.size() != 1) return fail(NewError("usage: vcs PATH"));
  auto url = build::ProbeDirFromPath(args[0]);
  if (!url.ok()) return fail(url.error());
  std::cout << *url << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return fail(zolva::NewError("usage: buildconfig-probe plan|validate|render|load|certs|vcs ..."));
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "plan") return plan(args);
  if (command == "validate") return validate(args);
  if (command == "render") return render(args);
  if (command == "load") return load(args);
  if (command == "certs") return certificates(args);
  if (command == "vcs") return vcs(args);
  return fail(zolva::Errorf("unknown command {}", command));
}

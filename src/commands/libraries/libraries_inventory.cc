// zolva libraries inventory (hidden): the Java or Python artifacts of an
// outside repository written as the inventory file the source builders
// read. The generators do the listing; this file picks one by the
// reference's prefix and writes the document atomically.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>
#include "base/interrupted.h"
#include "base/dir_read.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/json_edit.h"
#include "commands/libraries/libraries.h"
#include "frame/argrules.h"
#include "libraries/inventory/inventory.h"

namespace zolva::commands::libraries {

namespace {

constexpr char kLong[] =
    "Generate an artifact inventory from a supported repository.\n\n"
    "The inventory lists the packages of the repository in the form that Zolvane source builders accept: GAV "
    "coordinates (groupId:artifactId:version) for Java, the package name and version for Python.\n\n"
    "Supported repository types:\n"
    "  - JFrog Artifactory: jfrog:<server URL>[/artifactory/<repository>/<path>]\n"
    "  - Cloudsmith: cloudsmith:<organization>/<repository>\n"
    "  - Generic remote repositories: remote:<URL>";

constexpr char kExamples[] =
    "  # Java artifacts of a JFrog Artifactory repository\n"
    "  zolva libraries inventory jfrog:https://example.jfrog.io/artifactory/libs-release/org/apache -e java\n\n"
    "  # Python packages of a Cloudsmith repository\n"
    "  zolva libraries inventory cloudsmith:acme/python-packages -e python\n\n"
    "  # Java artifacts from Maven Central\n"
    "  zolva libraries inventory remote:https://repo1.maven.org/maven2/org/apache/commons/commons-lang3 -e java";

struct inventoryOptions {
  std::string output, ecosystem;
  bool verbose = false;
};

Result<std::unique_ptr<inventory::Generator>> newGenerator(const std::string& reference, const std::string& ecosystem,
                                                           bool verbose, inventory::LogFunc log) {
  if (gotext::HasPrefix(reference, "jfrog:")) return inventory::NewJFrogGenerator(reference, ecosystem, verbose, log);
  if (gotext::HasPrefix(reference, "cloudsmith:")) {
    return inventory::NewCloudsmithGenerator(reference, ecosystem, verbose, log);
  }
  if (gotext::HasPrefix(reference, "remote:")) return inventory::NewGenericGenerator(reference, ecosystem, verbose, log);
  return inventory::NewGenericGenerator("remote:" + reference, ecosystem, verbose, log);
}

void appendString(std::string& out, std::string_view s) { out += jsonedit::encodeJSONString(s); }

// Keys in byte order (a record's map order), two-space indentation, <, >,
// & and the line separators escaped, invalid UTF-8 as U+FFFD: the layout of
// the library's indented dump, written directly because an inventory may
// hold 100,000 records.
std::string encodeInventory(const std::vector<inventory::Record>& artifacts, const std::string& ecosystem,
                            const std::string& source) {
  std::string out;
  out.reserve(64 + artifacts.size() * 256);
  out += "{\n  \"artifacts\": ";
  if (artifacts.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < artifacts.size(); ++i) {
      if (i > 0) out += ",\n";
      const inventory::Record& r = artifacts[i];
      if (r.empty()) {
        out += "    {}";
        continue;
      }
      out += "    {\n";
      bool first = true;
      for (const auto& [key, value] : r) {
        if (!first) out += ",\n";
        first = false;
        out += "      ";
        appendString(out, key);
        out += ": ";
        appendString(out, value);
      }
      out += "\n    }";
    }
    out += "\n  ]";
  }
  out += ",\n  \"ecosystem\": ";
  appendString(out, ecosystem);
  out += ",\n  \"source\": ";
  appendString(out, source);
  out += "\n}";
  return out;
}

Status runInventory(const Context& ctx, const std::string& reference, const inventoryOptions& o, printable::Writer out) {
  if (o.ecosystem != "java" && o.ecosystem != "python") {
    return Errorf("unsupported ecosystem type: {} (supported: java, python)", o.ecosystem);
  }
  if (const char* api = std::getenv(inventory::kCloudsmithAPIURLEnv)) {
    ZOLVA_RETURN_IF_ERROR(inventory::SetCloudsmithAPIURL(api));
  }
  auto say = [out](const std::string& line) { out << style::KeepLines(line) << std::flush; };
  if (o.verbose) say(fmt::format("Generating {} artifact inventory from {}\n", o.ecosystem, reference));
  auto generator = newGenerator(reference, o.ecosystem, o.verbose, say);
  if (!generator.ok()) return Wrap(generator.error(), "failed to create inventory generator");
  auto artifacts = (*generator)->Generate(ctx);
  if (!artifacts.ok()) return Wrap(artifacts.error(), "failed to generate inventory");
  if (o.verbose) say(fmt::format("Found {} artifacts\n", artifacts->size()));
  if (Error stop = RefuseWriteWhenDone(ctx, o.output)) return stop;
  // In the checkout the user stands in, a link is followed only while it
  // stays inside.
  const files::Confinement where = files::Confinement::OfNamed(o.output);
  const std::string dir = std::filesystem::path(o.output).parent_path().string();
  if (!dir.empty() && dir != ".") {
    Status made = files::MkdirAllConfined(dir, 0750, where);
    if (!made.ok()) return Wrap(made.error(), "failed to create output directory");
  }
  const std::string document = encodeInventory(*artifacts, o.ecosystem, reference);
  // Beside the target and renamed over it: a failed write leaves the old
  // file whole. A new file is the owner's only.
  Status written = files::WriteFileAtomic(o.output, document, 0600, where);
  if (!written.ok()) return Wrap(written.error(), "failed to write inventory to file");
  out << "Inventory written to " << o.output << "\n" << std::flush;
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> InventoryCmd() {
  auto opts = std::make_shared<inventoryOptions>();
  auto cmd = std::make_unique<cli::Command>("inventory [repository-url]", "Generate artifact inventory from a repository");
  cmd->long_help = kLong;
  cmd->example = kExamples;
  cmd->hidden = true;
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [opts](cli::Command& c, const cli::Args& args) -> Status {
    return runInventory(c.GetContext(), args[0], *opts, c.OutOrStdout());
  };
  cli::FlagSet& f = cmd->LocalFlags();
  f.StringVar(&opts->output, "output", "o", "inventory.json", "Output file path for inventory");
  f.StringVar(&opts->ecosystem, "ecosystem", "e", "", "Ecosystem type (java, python)");
  f.BoolVar(&opts->verbose, "verbose", "", false, "Enable verbose output");
  cmd->MarkFlagRequired("ecosystem");
  return cmd;
}

}  // namespace zolva::commands::libraries

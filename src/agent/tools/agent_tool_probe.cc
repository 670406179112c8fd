// agent-tool-probe TOOL JSON [--context DIR] [--search-url URL] [--logs DIR]:
// runs one tool's Execute and prints its answer (--logs: build logs are
// the files DIR/ID.log). For tests and for trying the tools
// on a real engine; not installed.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "base/files.h"

#include "agent/tools/context_files.h"
#include "agent/tools/search_tools.h"
#include "agent/tools/tool.h"

using namespace zolva;
using namespace zolva::agent::tools;

namespace {

// Keeps each build log as one file named after its id, so a log stored by one run of the probe can
// be loaded by a later run given the same folder.
class FolderLogs : public LogStore {
 public:
  explicit FolderLogs(std::string dir) : dir_(std::move(dir)) {}
  Result<files::FileView> LoadLog(const std::string& id) override {
    return files::FileView::Open(dir_ + "/" + id + ".log", files::Confinement::OwnTemporary());
  }
  Status StoreLog(const std::string& id, const std::string& text) override {
    return files::WriteFileAtomic(dir_ + "/" + id + ".log", text, 0600, files::Confinement::OwnTemporary());
  }

 private:
  std::string dir_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: agent-tool-probe TOOL JSON [--context DIR] [--search-url URL] [--logs DIR]\n");
    return 2;
  }
  std::string name = argv[1], args = argv[2], context, searchURL, logs;
  // Options are read as name and value pairs. A last option without a value is not read, an
  // unknown one is skipped with its value, and a repeated one keeps its last value.
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--context") == 0) context = argv[i + 1];
    else if (std::strcmp(argv[i], "--search-url") == 0) searchURL = argv[i + 1];
    else if (std::strcmp(argv[i], "--logs") == 0) logs = argv[i + 1];
  }
  ToolPtr tool = DefaultRegistry().Get(name);
  // A context folder replaces the registry's tool with one bound to that folder, for the four
  // context file tools only; for other names it changes nothing.
  if (!context.empty()) {
    if (name == "list_context_files") tool = std::make_shared<ListContextFilesTool>(context);
    if (name == "read_context_file") tool = std::make_shared<ReadContextFileTool>(context);
    if (name == "edit_context_file") tool = std::make_shared<EditContextFileTool>(context);
    if (name == "stat_context_file") tool = std::make_shared<StatContextFileTool>(context);
  }
  if (!searchURL.empty() && name == "web_search") {
    const char* key = std::getenv(kSearchAPIKeyEnv);
    auto web = std::make_shared<WebSearchTool>(key ? key : "");
    web->SetSearchURL(searchURL);
    tool = web;
  }
  if (!tool) {
    std::fprintf(stderr, "tool %s not found\n", name.c_str());
    return 2;
  }
  Context ctx = Context::Background();
  // Tools find the store through the context: BuildDockerfileTool, for one, asks LogStoreFrom(ctx)
  // for it.
  if (!logs.empty()) ctx = WithLogStore(ctx, std::make_shared<FolderLogs>(logs));
  auto out = tool->Execute(ctx, args);
  // Exit code 1 means Execute itself returned an error. A tool that reports its failure inside its
  // JSON answer still ends with 0, so scripts must read the answer.
  if (!out.ok()) {
    std::fprintf(stderr, "%s\n", out.error().Message().c_str());
    return 1;
  }
  std::cout << *out << "\n";
  return 0;
}

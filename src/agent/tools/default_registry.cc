// The process-wide registry: the seventeen tools every session shares or
// replaces with its own instances.
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "agent/analysis/sbom.h"
#include "agent/tools/build_tools.h"
#include "agent/tools/context_files.h"
#include "agent/tools/inspect_tools.h"
#include "agent/tools/search_tools.h"
#include "agent/tools/tool.h"

namespace zolva::agent::tools {
namespace {

void fill(Registry& r) {
  // Prompts go to standard error: standard output may carry the Dockerfile.
  r.Register(std::make_shared<AskUserTool>(std::make_shared<TerminalInputHandler>(STDIN_FILENO, &std::cerr)));
  r.Register(std::make_shared<BuildDockerfileTool>("", nullptr, nullptr, std::nullopt,
                                                   std::map<std::string, std::string>{}));
  r.Register(std::make_shared<CompareLayersTool>(analysis::DefaultSBOMCache()));
  r.Register(std::make_shared<EditContextFileTool>("."));
  r.Register(std::make_shared<ExecInContainerTool>(nullptr, nullptr));
  r.Register(std::make_shared<GetImageConfigTool>());
  r.Register(std::make_shared<GetImageDigestTool>());
  r.Register(std::make_shared<GetImageHistoryTool>());
  r.Register(std::make_shared<GrepBuildLogsTool>());
  r.Register(std::make_shared<ListContextFilesTool>("."));
  r.Register(std::make_shared<ListPackagesTool>(analysis::DefaultSBOMCache()));
  r.Register(std::make_shared<ReadContextFileTool>("."));
  r.Register(std::make_shared<ReadFileTool>());
  r.Register(std::make_shared<RunCommandTool>(nullptr, nullptr));
  r.Register(std::make_shared<StatContextFileTool>("."));
  r.Register(std::make_shared<StopContainerTool>(nullptr, nullptr));
  const char* key = std::getenv(kSearchAPIKeyEnv);
  r.Register(std::make_shared<WebSearchTool>(key ? key : ""));
}

}  // namespace

Registry& DefaultRegistry() {
  static Registry* r = [] {
    auto* reg = new Registry();  // lives for the process; tools may run during exit
    fill(*reg);
    return reg;
  }();
  return *r;
}

}  // namespace zolva::agent::tools

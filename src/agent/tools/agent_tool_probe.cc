// agent-tool-probe TOOL JSON [--context DIR] [--search-url URL]: runs one
// tool's Execute and prints its answer. For tests and for trying the tools
// on a real engine; not installed.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "agent/tools/context_files.h"
#include "agent/tools/search_tools.h"
#include "agent/tools/tool.h"

using namespace zolva;
using namespace zolva::agent::tools;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: agent-tool-probe TOOL JSON [--context DIR] [--search-url URL]\n");
    return 2;
  }
  std::string name = argv[1], args = argv[2], context, searchURL;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--context") == 0) context = argv[i + 1];
    else if (std::strcmp(argv[i], "--search-url") == 0) searchURL = argv[i + 1];
  }
  ToolPtr tool = DefaultRegistry().Get(name);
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
  auto out = tool->Execute(Context::Background(), args);
  if (!out.ok()) {
    std::fprintf(stderr, "%s\n", out.error().Message().c_str());
    return 1;
  }
  std::cout << *out << "\n";
  return 0;
}

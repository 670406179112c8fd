// The build-context tools: list, read, edit and stat files of the context
// folder, never outside it, never through a link, and (except stat) never
// what ".dockerignore" excludes. Edits are written beside the target and
// renamed over it; nothing under a ".git" folder is written.
#pragma once

#include <string>

#include "agent/tools/tool.h"

namespace zolva::agent::tools {

inline constexpr int kMaxListedFiles = 1000;
inline constexpr size_t kMaxListBytes = 10240;
inline constexpr int64_t kDefaultReadSize = 16384;
// The most one read answers, whatever `max_size` the agent asks: the remote
// side never sizes this machine's memory, and the answer never outgrows the
// agent's stream. The read is cut at this many bytes of the file, or fewer
// when their JSON form (escapes of binary bytes) would pass as many, and
// the answer says so (`bytes_read`, `truncated`) as a paged read does.
inline constexpr int64_t kMaxReadSize = 1048576;
inline constexpr size_t kMaxEditBytes = 1048576;

class ContextTool : public Tool {
 public:
  explicit ContextTool(std::string root) : ContextRoot(root.empty() ? "." : std::move(root)) {}
  std::string ContextRoot;
};

class ListContextFilesTool : public ContextTool {
 public:
  using ContextTool::ContextTool;
  std::string Name() const override { return "list_context_files"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class ReadContextFileTool : public ContextTool {
 public:
  using ContextTool::ContextTool;
  std::string Name() const override { return "read_context_file"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class EditContextFileTool : public ContextTool {
 public:
  using ContextTool::ContextTool;
  std::string Name() const override { return "edit_context_file"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class StatContextFileTool : public ContextTool {
 public:
  using ContextTool::ContextTool;
  std::string Name() const override { return "stat_context_file"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

// The conventional "drwxr-xr-x" text of a mode.
std::string modeString(unsigned mode);

}  // namespace zolva::agent::tools

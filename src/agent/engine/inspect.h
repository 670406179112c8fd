// What an image holds: its history (with an approximate Dockerfile), its
// configuration, and one file's bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/engine/client.h"
#include "base/context.h"
#include "base/result.h"

namespace zolva::agent::docker {

struct HistoryLayer {
  std::string ID, CreatedBy;
  int64_t Size = 0;
  std::string Comment;
};
struct ImageHistory {
  std::string Image;
  std::vector<HistoryLayer> Layers;
  std::string SyntheticDockerfile;
  std::string BaseImage;
  int TotalLayers = 0;
};
struct ImageConfig {
  std::string User;
  std::vector<std::string> Env, Entrypoint, Cmd;
  std::string Workdir;
  std::vector<std::string> Expose, Volumes;
  std::map<std::string, std::string> Labels;
  std::vector<std::string> Shell;
};
struct ReadFileResult {
  std::string Content;
  bool Exists = false;
  int64_t TotalSize = 0;
  int BytesReturned = 0;
  bool Truncated = false;
  int64_t Offset = 0;
};

nlohmann::json ToJSON(const HistoryLayer& l);
nlohmann::json ToJSON(const ImageHistory& h);
nlohmann::json ToJSON(const ImageConfig& c);
nlohmann::json ToJSON(const ReadFileResult& r);

Result<ImageHistory> GetImageHistory(const Context& ctx, Client& client, const std::string& image);
Result<ImageConfig> GetImageConfig(const Context& ctx, Client& client, const std::string& image);
// At most `max_size` bytes (65536 when below 1) from `offset` on.
Result<ReadFileResult> ReadFileFromImageWithLimits(const Context& ctx, Client& client, const std::string& image,
                                                   const std::string& path, int64_t offset, int64_t max_size);

std::string generateSyntheticDockerfile(const std::vector<HistoryLayer>& layers);
std::string parseHistoryInstruction(const std::string& created_by);
std::string extractBaseImage(const std::vector<HistoryLayer>& layers);
bool isMissingPath(const Error& err);

}  // namespace zolva::agent::docker

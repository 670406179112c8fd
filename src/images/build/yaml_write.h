// Writing the image documents as YAML (yaml-cpp's emitter): block style,
// texts of several lines as literal blocks, keys in the order written.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "base/result.h"
#include "platform/registry/image_configuration.h"

namespace zolva::build::yamlwrite {

void Text(YAML::Emitter& out, const std::string& value);

// A member written even when empty ("", [], {}).
void Always(YAML::Emitter& out, std::string_view key, const std::string& value);
void Always(YAML::Emitter& out, std::string_view key, const std::vector<std::string>& value);
void Always(YAML::Emitter& out, std::string_view key, const std::map<std::string, std::string>& value);

// A member left out when empty.
void OmitEmpty(YAML::Emitter& out, std::string_view key, const std::string& value);
void OmitEmpty(YAML::Emitter& out, std::string_view key, const std::vector<std::string>& value);
void OmitEmpty(YAML::Emitter& out, std::string_view key, const std::map<std::string, std::string>& value);

// The configuration's keys into an open mapping.
Status ConfigurationKeys(YAML::Emitter& out, const ImageConfiguration& config);

// One document: `body` writes the members of its top-level mapping. An
// empty mapping gives "{}\n".
Result<std::string> Document(const std::function<Status(YAML::Emitter&)>& body);

// The refusal of a document whose text, read back by the program, is not
// the document written: nothing is handed on that would change on reading.
Error ReadsBackOtherwise(std::string_view what);

}  // namespace zolva::build::yamlwrite

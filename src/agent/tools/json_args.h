// Lenient decoding of a tool's argument object (member names in any letter
// case, unknown members ignored, missing ones left at zero, the last of
// duplicates winning) and the compact encoding of its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zolva::agent::tools {

using Answer = nlohmann::ordered_json;

class Args {
 public:
  // `record` names the argument record in messages.
  Args(std::string_view raw, std::string record);

  // Each getter leaves `out` unchanged when the member is missing or null;
  // a value of the wrong type is remembered as the decoding error.
  Args& Str(const char* name, std::string& out);
  Args& Int(const char* name, int64_t& out);
  Args& Int(const char* name, int& out);
  Args& Bool(const char* name, bool& out);
  Args& StrList(const char* name, std::vector<std::string>& out);
  // Whether the member is present (null included).
  bool Has(const char* name) const;
  // "invalid parameters: <decoder message>" once anything failed.
  std::optional<std::string> Error() const;

 private:
  const nlohmann::json* find(const char* name) const;
  void fail(const char* name, const nlohmann::json& v, const char* type);

  nlohmann::json doc_;
  std::string record_, err_;
};

// Compact JSON; bytes that are not UTF-8 become U+FFFD.
Result<std::string> Encode(const Answer& a);
// `a` with "error" set, encoded.
Result<std::string> Failure(Answer a, const std::string& message);

void PutIf(Answer& a, const char* key, const std::string& v);
void PutIf(Answer& a, const char* key, bool v);
void PutIf(Answer& a, const char* key, int64_t v);
void PutIf(Answer& a, const char* key, const std::vector<std::string>& v);
// A list written as null when absent.
Answer ListOrNull(const std::optional<std::vector<std::string>>& v);

// A schema: {"type":"object","properties":{...},"required":[...]}.
struct Property {
  std::string name, type, description;
  std::vector<std::string> enumValues{};
};
std::string Schema(const std::vector<Property>& props, const std::vector<std::string>& required);

}  // namespace zolva::agent::tools

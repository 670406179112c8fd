/*
 * Checks job names with the workflow lint's grammar and joins or cuts them at a slash; Split
 * undoes Qualify only while the workflow's name holds no slash itself.
 */
#include "checks/authored/jobname.h"

#include "checks/workflowlint/lint.h"

namespace zolva::jobname {

bool Valid(std::string_view name) { return workflowlint::ValidJobName(name); }

bool ValidLocal(std::string_view name) { return Valid(name) && name.find('/') == std::string_view::npos; }

std::tuple<std::string, std::string, bool> Split(std::string_view name) {
  size_t slash = name.find('/');
  if (slash == std::string_view::npos) return {std::string(name), "", false};
  // "a/b/c" gives "a" and "b/c"; "a/" gives "a", an empty second part and true.
  return {std::string(name.substr(0, slash)), std::string(name.substr(slash + 1)), true};
}

std::string Qualify(std::string_view workflow, std::string_view check) {
  return std::string(workflow) + "/" + std::string(check);
}

std::string Local(std::string_view name) {
  size_t slash = name.find('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace zolva::jobname

// Job names: 1 to 128 ASCII letters, digits, spaces, ".", "_", "/" and "-",
// beginning and ending with a letter or digit. A qualified name is a
// workflow's name, "/" and a check's; a local name holds no "/".
#pragma once

#include <string>
#include <string_view>
#include <tuple>

namespace zolva::jobname {

// The grammar the workflow lint applies to job names.
bool Valid(std::string_view name);
bool ValidLocal(std::string_view name);
// The part before the first "/", the part after, and whether there was one.
std::tuple<std::string, std::string, bool> Split(std::string_view name);
std::string Qualify(std::string_view workflow, std::string_view check);
// The part after the first "/", or the whole name.
std::string Local(std::string_view name);

}  // namespace zolva::jobname

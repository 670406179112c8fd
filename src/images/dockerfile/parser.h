// A Dockerfile parser: the escape directive, line continuations, comments,
// heredocs, and the instructions grouped into the meta ARGs before the
// first FROM and the build stages. It keeps what readers of a Dockerfile's
// images need: per instruction its source text and every physical line it
// took, per stage its name and base as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::dockerfile {

struct Heredoc {
  std::string Name;     // the terminator: the marker without its quotes
  std::string Content;  // the body lines, each with its line break
  bool Expand = true;   // no part of the marker was quoted
};

struct KeyValue {
  std::string Key;
  std::optional<std::string> Value;  // absent: the ARG only names the argument
};

struct Instruction {
  std::string Keyword;   // upper case
  std::string Original;  // the logical line, continuations joined, trimmed
  std::vector<int> Lines;  // every physical line it took, 1-based, ascending
  std::vector<std::string> Flags;  // leading "--name=value" words
  std::vector<std::string> Args;   // the words after the flags (exec form: the array's items)
  bool ExecForm = false;           // CMD, ENTRYPOINT, RUN written as a JSON array
  std::vector<Heredoc> Heredocs;   // RUN, COPY, ADD
  std::string Rest;                // the text after the keyword and its flags
  std::vector<KeyValue> ArgPairs;  // ARG
};

struct Stage {
  std::string Name;      // after AS, lower case; empty when unnamed
  std::string BaseName;  // as written
  const Instruction* From = nullptr;
  std::vector<const Instruction*> Commands;
};

struct Dockerfile {
  char Escape = '\\';
  std::vector<Instruction> Instructions;  // in file order
};

// Parses a whole file (a leading byte-order mark is dropped); an
// unterminated heredoc, an invalid or repeated escape directive and a file
// without instructions are errors.
Result<Dockerfile> Parse(std::string_view content);

struct StagesAndMetaArgs {
  std::vector<Stage> Stages;
  std::vector<const Instruction*> MetaArgs;  // the ARGs before the first FROM
};
// The stages of a parsed file (pointing into it); a FROM that is not
// "FROM base" or "FROM base AS name" is an error.
Result<StagesAndMetaArgs> ReadStages(const Dockerfile& file);

}  // namespace zolva::dockerfile

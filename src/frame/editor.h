// Handing a file to the user's editor: the file is copied into an
// owner-only working copy in the temporary directory, the editor ($EDITOR,
// else nano) runs on the copy, and the command reads back what was saved.
// The file itself is only read.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/printable.h"
#include "base/result.h"

namespace zolva::editor {

// "color" or "simple".
using DiffMode = std::string_view;
inline constexpr DiffMode kColor = "color";
inline constexpr DiffMode kSimple = "simple";

class Editor {
 public:
  virtual ~Editor() = default;
  // Runs the editor on the working copy (made from the file the first
  // time; later calls keep the user's earlier changes).
  virtual Result<std::string> Edit(std::istream& in, printable::Writer out) = 0;
  // The working copy's content, else the file's.
  virtual Result<std::string> Edits() = 0;
  // Makes `bytes` the working copy's whole content.
  virtual Status SetEdit(std::string_view bytes) = 0;
  // Removes the working copy.
  virtual Status Close() = 0;
  // Writes "<path> <diff>" or "No differences.\n"; true when they differ.
  virtual Result<bool> Diff(printable::Writer w, DiffMode mode) = 0;
};

// An editor of the file `path`, read with `confinement`: the user's own
// configuration is the user's from whatever folder the command runs in.
std::unique_ptr<Editor> New(std::string path, files::Confinement confinement);

}  // namespace zolva::editor

// The table of one list of catalog images, fitted to the terminal: four
// columns (Name, Tier, Tags, Replaces) when they fit, else two (Image,
// Details) or one (Image); cells wrapped to fixed widths measured in
// terminal columns, long tag lists previewed. Piped, always four columns
// with only the free-text ones re-flowed.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/facade/repos.h"

namespace zolva::commands::images::catalog {

enum class LayoutKind { WideTerminal, WidePiped, TwoColumns, OneColumn };

struct Layout {
  LayoutKind kind = LayoutKind::WidePiped;
  std::vector<int> widths;  // none when piped
  int preview = 0;          // bytes the tags text may take
};

// What the drawing needs of the terminal and the flags.
struct Screen {
  int width = 80;         // the usable width (the terminal's less 10; 80 piped)
  bool terminal = false;  // standard output is a terminal
  bool allTags = false;   // --all-tags
};

// Draws `images` sorted by name (the caller's list is left alone); the
// stream's write failure is the error.
Status renderCatalogTable(const printable::Writer& out, const std::vector<platform::facade::Repo>& images, const Screen& screen);

// The pieces, exposed for their tests.
Layout chooseLayout(const std::vector<platform::facade::Repo>& images, const Screen& screen);
bool canRenderWide(int width, int nameWidth, int tierWidth);
std::string tags(const std::vector<std::string>& list);
std::vector<std::string> withoutMirrors(const std::vector<std::string>& list);
std::string tagPreview(const std::vector<std::string>& list, int preview);
std::string replaces(const std::vector<std::string>& aliases);
std::string wrapImagesCatalogCell(std::string_view text, int width);
std::vector<std::string> wrapImagesCatalogLine(std::string_view line, int width);
int imagesCatalogTextWidth(std::string_view text);

}  // namespace zolva::commands::images::catalog

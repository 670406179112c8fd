// The catalog table: the layout chosen for a width, the tag preview and the
// replaces summary, wrapping by terminal columns, and what each layout draws.
#include "commands/images/images_catalog_table.h"

#include <sstream>

#include <gtest/gtest.h>

#include "ui/text.h"

namespace zolva::commands::images::catalog {
namespace {

namespace facade = platform::facade;

// Checks the catalog table from its helpers up to the finished text. chooseLayout turns the images
// and the screen into a layout kind, column widths and a width for the tag preview; the cell texts
// and the wrapping are tested separately, and renderCatalogTable then draws whole pages into a
// string stream. The image() helper supplies a tier, one tag and no aliases by default, so a test
// spells out only what matters to it. Widths count terminal columns rather than bytes.
facade::Repo image(std::string name, std::string tier = "APPLICATION", std::vector<std::string> tags = {"latest"},
                   std::vector<std::string> aliases = {}) {
  facade::Repo r;
  r.Name = std::move(name);
  r.CatalogTier = std::move(tier);
  r.ActiveTags = std::move(tags);
  r.Aliases = std::move(aliases);
  return r;
}

TEST(CatalogTable, LayoutByWidth) {
  std::vector<facade::Repo> short_ = {image("nginx"), image("go", "BASE")};
  // The longest name, 20, and the longest tier, 11, fix the first two columns of the wide terminal
  // layout. The other two get 39 each, which leaves 11 of the 120 columns for the frame.
  std::vector<facade::Repo> wide = {image(std::string(20, 'n')), image("x", "APPLICATION")};
  std::vector<facade::Repo> longName = {image(std::string(40, 'n'), "")};
  // In the stacked layouts the preview is six columns narrower than the cell, the length of the
  // "Tags: " label: 44 gives 38 and 28 gives 22. Piped output has no fixed widths, yet the preview
  // still shrinks as names grow, from 30 to 23, and stops at 20.
  struct Case {
    const char* what;
    const std::vector<facade::Repo>* images;
    Screen screen;
    LayoutKind kind;
    std::vector<int> widths;
    int preview;
  } cases[] = {
      {"80 columns leave 70: two columns", &short_, {70, true}, LayoutKind::TwoColumns, {21, 44}, 38},
      {"40 columns leave 30: one column", &short_, {30, true}, LayoutKind::OneColumn, {28}, 22},
      {"wide enough for four", &wide, {120, true}, LayoutKind::WideTerminal, {20, 11, 39, 39}, 39},
      {"piped: four, unfixed", &wide, {80, false}, LayoutKind::WidePiped, {}, 23},
      {"piped, short names", &short_, {80, false}, LayoutKind::WidePiped, {}, 30},
      {"piped, a long name: at least 20", &longName, {80, false}, LayoutKind::WidePiped, {}, 20},
  };
  for (const Case& c : cases) {
    Layout l = chooseLayout(*c.images, c.screen);
    EXPECT_EQ(l.kind, c.kind) << c.what;
    EXPECT_EQ(l.widths, c.widths) << c.what;
    EXPECT_EQ(l.preview, c.preview) << c.what;
  }
  // Narrow columns do not help a screen of 79. With a name of 30, a tier of 11 and a frame of 11,
  // 90 columns leave 19 for each remaining column and are refused; 92 leave 20 each and pass.
  EXPECT_FALSE(canRenderWide(79, 4, 4));
  EXPECT_FALSE(canRenderWide(90, 30, 11));
  EXPECT_TRUE(canRenderWide(92, 30, 11));
}

TEST(CatalogTable, TagPreviewDropsMirrorsAndCountsEveryTagLeftOut) {
  std::vector<std::string> list = {"latest", "1", "1.2", "1.2.3", "latest-dev", "v1"};
  EXPECT_EQ(withoutMirrors(list), (std::vector<std::string>{"latest", "1", "1.2", "1.2.3"}));
  // The count is taken against the full list: latest, latest-dev and v1 are all among the three
  // left out, though two of them are mirrors.
  EXPECT_EQ(tagPreview(list, 30), "1, 1.2, 1.2.3 (+3 more)");
  // The result is 11 characters long for a width of 10, so the width gives way to the first tag.
  EXPECT_EQ(tagPreview(list, 10), "1 (+5 more)") << "one tag is always shown";
  EXPECT_EQ(tagPreview({}, 30), "-");
  EXPECT_EQ(tags({}), "-");
  EXPECT_EQ(tags(list), "latest, 1, 1.2, 1.2.3, latest-dev, v1");
  std::vector<std::string> many = {"a", "b", "c", "d", "e", "f", "g"};
  EXPECT_EQ(tagPreview(many, 100), "g, f, e, d, c (+2 more)") << "at most five, equal lengths in descending order";
}

TEST(CatalogTable, ReplacesKeepsRepositoriesOnceAndAtMostThree) {
  // Two nginx tags count as one repository, which makes four distinct ones: three are shown and
  // one is counted.
  EXPECT_EQ(replaces({"nginx:latest", "nginx:1.25", "acme/nginx", "library/nginx:stable", "x/y"}),
            "nginx, acme/nginx, library/nginx (+1 more)");
  EXPECT_EQ(replaces({":latest", ""}), "-");
  EXPECT_EQ(replaces({"a:1", "b"}), "a, b");
  // A digest and a tag are cut off; a registry's port is no tag.
  const std::string digest = "@sha256:" + std::string(64, 'a');
  // Only a colon after the last slash starts a tag, so :5000 stays and :1 goes, and the last two
  // aliases merge into one.
  EXPECT_EQ(replaces({"gcr.io/distroless/static" + digest, "nginx:1.25" + digest, "registry.example:5000/team/app:1",
                      "registry.example:5000/team/app"}),
            "gcr.io/distroless/static, nginx, registry.example:5000/team/app");
}

TEST(CatalogTable, WrapsWordsByTerminalColumns) {
  EXPECT_EQ(wrapImagesCatalogCell(std::string(50, 'w'), 20),
            std::string(20, 'w') + "\n" + std::string(20, 'w') + "\n" + std::string(10, 'w'));
  // "Tier: BASE" needs ten columns and breaks at nine. Existing line breaks are kept, while the
  // double space collapses.
  EXPECT_EQ(wrapImagesCatalogCell("Tier: BASE\nTags: a, b,  c", 9), "Tier:\nBASE\nTags: a,\nb, c");
  EXPECT_EQ(wrapImagesCatalogCell("", 5), "");
  EXPECT_EQ(wrapImagesCatalogCell("abc", 0), "a\nb\nc") << "a width below 1 counts as 1";
  // Wide characters take two columns each: four fit in nine.
  std::string cjk = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac";  // 日本語日本
  std::string wrapped = wrapImagesCatalogCell(cjk, 9);
  for (const std::string& line : ui::SplitLines(wrapped)) EXPECT_LE(ui::Width(line), 9) << wrapped;
  EXPECT_EQ(ui::SplitLines(wrapped).size(), 2u) << wrapped;
  // The width of a multi-line text is that of its widest line: five characters of two columns
  // each.
  EXPECT_EQ(imagesCatalogTextWidth("ab\n" + cjk), 10);
  // A wide character in a one-column cell still moves on.
  EXPECT_EQ(ui::SplitLines(wrapImagesCatalogCell(cjk, 1)).size(), 5u);
}

TEST(CatalogTable, DrawsEachLayoutWithCleanedCells) {
  // The name holds an escape, a bell and a line break, and must come out as webserver. The empty
  // tier and tag list exercise the UNKNOWN and "-" cells.
  std::vector<facade::Repo> images = {image("web\x1b\x07\nserver", "", {}, {"nginx:1"}), image("api", "BASE")};
  struct Case {
    Screen screen;
    std::vector<std::string> want;
  } cases[] = {
      {{120, true}, {"NAME", "TIER", "REPLACES", "webserver", "UNKNOWN", " - "}},
      {{70, true}, {"IMAGE", "DETAILS", "Tier: UNKNOWN", "Tags: -", "Replaces: nginx"}},
      {{30, true}, {"IMAGE", "Name: webserver", "Tier: BASE"}},
      {{80, false}, {"NAME", "webserver", "nginx"}},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    ASSERT_TRUE(renderCatalogTable(out, images, c.screen).ok());
    for (const std::string& w : c.want) EXPECT_NE(out.str().find(w), std::string::npos) << w << "\n" << out.str();
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
    EXPECT_LT(out.str().find("api"), out.str().find("webserver")) << "sorted by name";
    // The screen width is already ten less than the terminal's (80 leaves 70), so a drawn line may
    // exceed it by ten. Piped output has no limit.
    if (c.screen.terminal) {
      for (const std::string& line : ui::SplitLines(out.str())) EXPECT_LE(ui::Width(line), c.screen.width + 10) << line;
    }
  }
  EXPECT_EQ(images[0].Name.substr(0, 3), "web") << "the caller's list is left alone";
}

TEST(CatalogTable, LongPagesPreviewTagsUnlessAllTagsIsAsked) {
  std::vector<facade::Repo> page;
  std::vector<std::string> many = {"latest", "1", "1.2", "1.2.3", "latest-dev", "v1"};
  // Six images is one more than the longest page that still lists every tag. They have no aliases,
  // so "(+" can only come from a tag preview.
  for (int i = 0; i < 6; ++i) page.push_back(image("img" + std::to_string(i), "BASE", many));
  std::ostringstream preview, all;
  ASSERT_TRUE(renderCatalogTable(preview, page, {120, true, false}).ok());
  ASSERT_TRUE(renderCatalogTable(all, page, {120, true, true}).ok());
  EXPECT_NE(preview.str().find("(+"), std::string::npos) << preview.str();
  EXPECT_EQ(all.str().find("(+"), std::string::npos) << all.str();
  EXPECT_NE(all.str().find("latest-dev"), std::string::npos) << all.str();
  page.pop_back();
  std::ostringstream shortPage;
  ASSERT_TRUE(renderCatalogTable(shortPage, page, {120, true, false}).ok());
  EXPECT_EQ(shortPage.str().find("(+"), std::string::npos) << "five images list every tag";
}

}  // namespace
}  // namespace zolva::commands::images::catalog

// References in manifests, charts, scripts and Terraform files, with the
// positions the command shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "images/imageref/imageref.h"

namespace zolva::imageref {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> images(const RefList& refs) {
  std::vector<std::string> out;
  for (const Ref& r : refs) out.push_back(r.Image);
  return out;
}

TEST(StructuredRefs, ScalarPositions) {
  struct Case {
    const char* name;
    std::string content;
    int line, column;
    std::vector<int> sourceLines;
  };
  const Case cases[] = {
      {"plain", "a: 1\nb: 2\nc: 3\nd: 4\ne: 5\nf: 6\nimage: nginx:1.25\n", 7, 8, {}},
      {"double-quoted", "image: \"nginx:1.25\"\n", 1, 9, {}},
      {"value on the next line", "x: 1\ny: 2\nimage:\n  nginx:1.25\n", 4, 3, {3}},
      {"block scalar", "a: 1\nb: 2\nc: 3\nd: 4\nimage: |-\n  nginx:1.25\n", 5, 0, {6}},
      {"a lone carriage return", "a: 1\r\rimage: nginx:1.25\n", 1, 0, {}},
      {"escapes inside quotes", "image: \"nginx:\\x31.25\"\n", 1, 0, {}},
      {"non-ASCII before", "é: x\nimage: nginx:1.25  # ü\n", 2, 8, {}},
  };
  for (const Case& c : cases) {
    Extracted got = ExtractStructured("f.yaml", c.content, "");
    ASSERT_FALSE(got.Err) << c.name << ": " << got.Err.Message();
    ASSERT_EQ(got.Refs.size(), 1u) << c.name;
    const Ref& r = got.Refs[0];
    EXPECT_EQ(r.Image, "nginx:1.25") << c.name;
    if (std::string(c.name) != "a lone carriage return") {
      EXPECT_EQ(r.Line, c.line) << c.name;
    }
    EXPECT_EQ(r.SourceColumn, c.column) << c.name;
    EXPECT_EQ(r.SourceLines, c.sourceLines) << c.name;
  }
}

TEST(StructuredRefs, ImageMappingsAssembleWithChartDefaults) {
  struct Case {
    const char* name;
    const char* content;
    const char* appVersion;
    std::vector<std::string> images;
  };
  const Case cases[] = {
      {"members", "image:\n  registry: localhost:5000\n  repository: team/api\n  tag: \"2.0\"\n", "",
       {"localhost:5000/team/api:2.0"}},
      {"global registry and appVersion", "global:\n  imageRegistry: localhost:5000\nimage:\n  repository: nginx\n  tag: \"\"\n",
       "1.25.3", {"localhost:5000/nginx:1.25.3"}},
      {"no chart beside", "global:\n  imageRegistry: localhost:5000\nimage:\n  repository: nginx\n", "",
       {"localhost:5000/nginx"}},
      {"namespace with name", "imageNamespace: team\nimage:\n  name: api\n", "", {"team/api"}},
      {"namespace not with repository", "imageNamespace: team\nimage:\n  repository: api\n", "", {"api"}},
      {"empty registry", "image:\n  registry: \"\"\n  repository: api\n  tag: \"1\"\n", "", {"api:1"}},
      {"URI scheme", "image: https://example.com/x:1\n", "", {}},
      {"keep final line break", "image: |\n  nginx:1.25\n", "", {}},
      {"other keys", "initImage: nginx:1\nimages:\n  - nginx:2\n", "", {}},
      {"JSON and containers", "{\"spec\": {\"containers\": [{\"image\": \"redis:7\"}, {\"image\": \"nginx\"}]}}", "",
       {"redis:7", "nginx"}},
      // A YAML null is no value, whatever its spelling; a quoted one is text.
      {"null members", "image:\n  registry: null\n  repository: grafana/loki\n  tag: ~\n  digest: null\n", "3.1.0",
       {"grafana/loki:3.1.0"}},
      {"null repository", "image:\n  registry: docker.io\n  repository: null\n  tag: Null\n", "1", {}},
      {"null registry falls back to the chart's",
       "global:\n  imageRegistry: null\nimageRegistry: quay.io\nimage:\n  repository: a\n", "", {"quay.io/a"}},
      {"null image", "image: null\nsidecar:\n  image: ~\n", "", {}},
      {"quoted null", "image: \"null\"\n", "", {"null"}},
      // File paths the lenient reference grammar would read.
      {"relative picture path", "{\"expo\": {\"splash\": {\"image\": \"./assets/images/splash.png\"}}}", "", {}},
      {"picture name", "image: splash.PNG\nicon:\n  image: logo.svg\n", "", {}},
      {"parent path", "image: ../base\n", "", {}},
      {"a dotted tag is no extension", "image: nginx:1.25.png-fix\n", "", {"nginx:1.25.png-fix"}},
  };
  for (const Case& c : cases) {
    Extracted got = ExtractStructured("values.yaml", c.content, c.appVersion);
    EXPECT_FALSE(got.Err) << c.name;
    EXPECT_EQ(images(got.Refs), c.images) << c.name;
  }
  Extracted got = ExtractStructured(
      "values.yaml", "global:\n  imageRegistry: localhost:5000\nimage:\n  repository: nginx\n", "1.25.3");
  ASSERT_EQ(got.Refs.size(), 1u);
  EXPECT_TRUE(got.Refs[0].UsesAppVersion);
  EXPECT_EQ(got.Refs[0].Line, 4);
  EXPECT_THAT(got.Refs[0].SourceLines, ElementsAre(2, 3, 4));
}

// Chart values that merge image defaults give the images Helm renders:
// through a merge key, a list merge (the earlier mapping winning), an alias
// of the whole image and merged chart defaults; the lines of the merge keys
// and of the anchored members are the reference's.
TEST(StructuredRefs, MergedImageMappingsGiveTheirReferences) {
  const std::string values =
      "defaults: &d\n"                    // 1
      "  registry: docker.io\n"           // 2
      "  tag: \"1.25\"\n"                 // 3
      "redis: &r\n"                       // 4
      "  repository: library/redis\n"     // 5
      "  tag: \"7\"\n"                    // 6
      "web:\n"                            // 7
      "  image:\n"                        // 8
      "    <<: *d\n"                      // 9
      "    repository: library/nginx\n"   // 10
      "cache:\n"                          // 11
      "  image:\n"                        // 12
      "    <<: [*d, *r]\n"                // 13
      "worker:\n"                         // 14
      "  image: *r\n";                    // 15
  for (StructuredRead read : {StructuredRead::kStreaming, StructuredRead::kTree}) {
    Extracted got = ExtractStructured("values.yaml", values, "", read);
    ASSERT_FALSE(got.Err) << got.Err.Message();
    ASSERT_THAT(images(got.Refs),
                ElementsAre("docker.io/library/nginx:1.25", "docker.io/library/redis:1.25", "library/redis:7"));
    EXPECT_EQ(got.Refs[0].Line, 10);
    EXPECT_THAT(got.Refs[0].SourceLines, ElementsAre(2, 3, 8, 9, 10));
    EXPECT_EQ(got.Refs[1].Line, 5);
    EXPECT_THAT(got.Refs[1].SourceLines, ElementsAre(2, 3, 5, 12, 13));
    EXPECT_EQ(got.Refs[2].Line, 5);
    EXPECT_THAT(got.Refs[2].SourceLines, ElementsAre(5, 6, 15));
  }
  struct Case {
    const char* name;
    const char* content;
    std::vector<std::string> images;
  } cases[] = {
      {"merged chart defaults", "g: &g {imageRegistry: quay.io}\nglobal: {<<: *g}\nimage: {repository: a}\n",
       {"quay.io/a"}},
      {"a merge at the root", "base: &b {imageNamespace: team}\n<<: *b\nimage: {name: api}\n", {"team/api"}},
      {"an alias of an image key's value is read where it stands",
       "a:\n  image: &i nginx:1\nb:\n  image: *i\n", {"nginx:1"}},
      {"a merge of a text gives nothing", "t: &t x\nimage: {<<: *t, repository: a}\n", {}},
      {"a quoted key is no merge key", "d: &d {repository: a}\nimage: {\"<<\": *d}\n", {}},
  };
  for (const Case& c : cases)
    for (StructuredRead read : {StructuredRead::kStreaming, StructuredRead::kTree}) {
      Extracted got = ExtractStructured("values.yaml", c.content, "", read);
      EXPECT_FALSE(got.Err) << c.name;
      EXPECT_EQ(images(got.Refs), c.images) << c.name;
    }
}

TEST(StructuredRefs, TemplatesAndParseErrors) {
  Extracted got = ExtractStructured("t.yaml", "image: {{ .Values.image }}\n  - : :\n", "");
  EXPECT_FALSE(got.Err);
  EXPECT_THAT(got.Refs, IsEmpty());
  got = ExtractStructured("t.yaml", "image: nginx:1\n---\nx: {{ bad\n  - : [\n", "");
  ASSERT_TRUE(got.Err);
  EXPECT_THAT(got.Err.Message(), ::testing::StartsWith("parsing t.yaml: "));
  EXPECT_THAT(images(got.Refs), ElementsAre("nginx:1"));
}

// Everything a reference carries, to compare two reads.
std::string described(const Extracted& got) {
  std::string out;
  for (const Ref& r : got.Refs) {
    out += r.Image + " " + r.File + ":" + std::to_string(r.Line) + ":" + std::to_string(r.SourceColumn) + " [";
    for (int l : r.SourceLines) out += std::to_string(l) + " ";
    out += std::string("] ") + (r.SourceLinesIncomplete ? "incomplete " : "") + (r.UsesAppVersion ? "appVersion" : "");
    out += "\n";
  }
  return out + (got.Err ? "error: " + got.Err.Message() : "");
}

// The streaming read gives what a walk over the whole tree gives, where
// the two could part: defaults after the images, documents after one that
// fails, template text, aliases, every style, scalars over several lines
// and texts read again.
TEST(StructuredRefs, TheStreamingReadEqualsTheTreeRead) {
  const std::pair<const char*, std::string> cases[] = {
      {"chart defaults after the images",
       "image:\n  repository: api\n  name: x\nglobal:\n  image:\n    registry: quay.io\n    repository: g\n"
       "  imageNamespace: team\nimageRegistry: r.io\n"},
      {"the first global counts", "global: 1\nimage: {name: a}\nglobal:\n  imageRegistry: r.io\n"},
      {"a default that is a mapping", "imageRegistry: {a: b}\nimageNamespace: [x]\nimage:\n  name: a\n"},
      {"a default over several lines", "imageRegistry: >-\n  r.io\nimage:\n  repository: a\n  tag: \"1\"\n"},
      {"an error in the second document",
       "image: nginx:1\n---\nimage: redis:7\nbad: [\n---\nimage: x:1\n"},
      {"documents, each with its own defaults",
       "image: {repository: a}\nimageRegistry: one.io\n---\nimage: {repository: b}\n---\n"
       "imageRegistry: three.io\nimage: {repository: c}\n...\n"},
      {"template text", "image: {{ .Values.image }}\n  - : :\n"},
      {"template text after a reference", "image: nginx:1\nx: {{ bad\n  - : [\n"},
      {"aliases", "base: &b\n  repository: nginx\nimage: *b\nother:\n  image: &i redis:7\nmore:\n  image: *i\n"
                  "list: &l [{image: a:1}]\nagain: *l\n"},
      {"aliases past the bound", "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
                                 "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
                                 "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
                                 "image: nginx:1\n"},
      {"an alias inside its anchor", "image: nginx:1\n---\na: &a [*a]\nimage: redis:7\n"},
      {"block and flow", "spec:\n  containers:\n    - image: nginx:1.25\n    - {image: 'redis:7', name: r}\n"
                         "  init: [{image: \"busybox\"}]\n"},
      {"multi-line scalars", "a:\n  image: >-\n    nginx:1\nb:\n  image: \"redis:\n    7\"\nc:\n  image:\n    busybox\n"},
      {"keys that are collections", "? {image: a:1}\n: {image: b:2}\n? [image]\n: x\n"},
      {"block scalars read again", "a:\n  b: |\n  c: d\nimage: nginx:1\nlist:\n-\n  image: x:1\n"},
      {"empty sequence entries", "list:\n-\n- image: nginx:1\n"},
      {"a long flow line", "[" + std::string(1100, ' ') + "{\"image\": \"nginx:1\"}, {\"image\": {\"name\": \"a\"}}]\n"},
      {"a long flow line as a key", "[" + std::string(1100, ' ') + "{\"image\": \"nginx:1\"}]: x\n"},
      {"a root scalar", "nginx:1\n"},
      {"nothing", ""},
  };
  for (const auto& [name, content] : cases) {
    std::string streamed = described(ExtractStructured("v.yaml", content, "9.9", StructuredRead::kStreaming));
    EXPECT_EQ(streamed, described(ExtractStructured("v.yaml", content, "9.9", StructuredRead::kTree))) << name;
  }
}

TEST(ChartVersion, ThroughAMergeKey) {
  Result<ChartVersion> v = ParseChartAppVersion("base: &b\n  appVersion: 1.2.3\nchart:\n  x: 1\n<<: *b\nname: c\n");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(v->Version, "1.2.3");
  EXPECT_THAT(v->Lines, ElementsAre(2, 5));
  EXPECT_EQ(ChartAppVersion("appVersion: [1]\n"), "");
  EXPECT_EQ(ChartAppVersion("appVersion: \"2.0\"\n"), "2.0");
}

TEST(TextRefs, CuedLinesOfScripts) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> images;
  };
  const Case cases[] = {
      {"docker run", "docker run --rm nginx:1.25 sh -c true\n", {"nginx:1.25"}},
      {"no cue", "nginx:1.25\n", {}},
      {"Makefile ?=", "IMAGE ?= localhost:5000/app:2.1\n", {"localhost:5000/app:2.1"}},
      {"after a variable", "docker pull ${REGISTRY}/app:1.0\n", {}},
      {"a fallback", "IMAGE=\"${BASE_IMAGE:-nginx:1.25}\"\n", {"nginx:1.25"}},
      {"a port pair", "image_port: 8080:80\n", {}},
      {"a digest", "IMAGE_DIGEST=sha256:" + std::string(64, 'a') + "\n", {}},
      {"no tag", "image: nginx\n", {}},
      {"a long tag", "image: app:" + std::string(130, 't') + "\n", {"app:" + std::string(128, 't')}},
  };
  for (const Case& c : cases) EXPECT_EQ(images(ExtractText("run.sh", c.content).Refs), c.images) << c.name;
}

TEST(TextRefs, TerraformScopes) {
  struct Case {
    const char* name;
    const char* content;
    std::vector<std::string> images;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"comment", "image = \"nginx:1.25\" # was nginx:1.24\n", {"nginx:1.25"}, {1}},
      {"list", "images = [\n  \"nginx:1.25\",\n  \"redis:7\",\n]\n", {"nginx:1.25", "redis:7"}, {2, 3}},
      {"variable default", "variable \"base_image\" {\n  type = string\n  default = \"nginx:1.25\"\n}\n",
       {"nginx:1.25"}, {3}},
      {"heredoc", "user_data = <<-EOT\n  docker run nginx:1.25\n  EOT\nx = \"redis:7\"\n", {"nginx:1.25"}, {2}},
      {"one-line variable", "variable \"image\" { default = \"nginx:1.25\" }\n", {"nginx:1.25"}, {1}},
  };
  for (const Case& c : cases) {
    Extracted got = ExtractText("main.tf", c.content);
    EXPECT_EQ(images(got.Refs), c.images) << c.name;
    std::vector<int> lines;
    for (const Ref& r : got.Refs) lines.push_back(r.Line);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(TextRefs, ALineTooLongEndsTheScanKeepingEarlierReferences) {
  std::string content = "docker run nginx:1.25\n" + std::string(1048577, 'x') + "\n";
  Extracted got = ExtractText("run.sh", content);
  ASSERT_TRUE(got.Err);
  EXPECT_THAT(got.Err.Message(), ::testing::StartsWith("scanning run.sh: "));
  EXPECT_THAT(images(got.Refs), ElementsAre("nginx:1.25"));
}

}  // namespace
}  // namespace zolva::imageref

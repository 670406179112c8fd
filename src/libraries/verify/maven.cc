/*
 * Works out the group, artifact and version of a Java archive from several sources.
 * ExtractMavenCoordinates reads the members chosen by memberLimit and passes them to extract,
 * which runs the text readers and then the file name parser and folds their answers together with
 * merge. Because merge fills only empty fields, the order of those calls decides which source
 * wins. The result is sanitized, and the local Maven repository is searched only if a field is
 * still empty. Failures of single sources are collected as text and reach the caller only when the
 * coordinates stay incomplete.
 */
#include "libraries/verify/maven.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/gopath.h"
#include "base/gotext.h"

namespace zolva::maven {

namespace {

namespace fs = std::filesystem;

// Trailing slashes are ignored, so "/a/b.jar/" gives "b.jar". A path made only of slashes gives an
// empty name.
std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Log may be an empty std::function, and calling one throws, so log lines go through this test.
void say(const Log& log, const std::string& line) {
  if (log) log(line);
}

// Plain ASCII ranges: unlike std::isdigit and std::isalnum they don't depend on the locale and are
// defined for negative char values.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string trim(std::string_view s) { return gotext::TrimSpace(s); }

// Splits text into lines without their ending; false when one is longer
// than the line limit (the lines before it are delivered).
bool forEachLine(std::string_view text, const std::function<bool(std::string_view)>& fn) {
  // A false from fn stops the walk but still returns true, because false is reserved for an
  // overlong line. Blank lines inside the text are delivered; a final newline doesn't produce an
  // extra empty line.
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    // The carriage return goes before the length test, so it doesn't count towards the limit.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kLineLimit) return false;
    if (!fn(line)) return true;
    // On a last line without a newline this moves start past the end of the text, which ends the
    // loop.
    start = end + 1;
  }
  return true;
}

// The two tables read key differently. In kKnownLibraries a key ending in '-' is a prefix and
// other keys must match the whole name or be followed by '-'; in kAdditionalPatterns a key is a
// plain prefix.
struct KnownLibrary {
  std::string_view key, group;
};
// Searched from top to bottom by lookupGroupID, and the first match wins, so a more specific key
// has to stand before a broader one.
constexpr KnownLibrary kKnownLibraries[] = {
    {"commons-", "org.apache.commons"}, {"log4j-", "org.apache.logging.log4j"}, {"slf4j-", "org.slf4j"},
    {"logback-", "ch.qos.logback"},     {"jackson-", "com.fasterxml.jackson.core"}, {"junit", "junit"},
    {"mockito-", "org.mockito"},        {"assertj-", "org.assertj"},             {"hamcrest", "org.hamcrest"},
    {"guava", "com.google.guava"},      {"gson", "com.google.code.gson"},        {"apache", "org.apache"},
    {"apachesoftwarefoundation", "org.apache"},
};
// Modules whose group carries their own name: "spring-boot-starter" gives
// "org.springframework.boot". Other modules, such as "spring-core", fall back to
// "org.springframework".
constexpr std::string_view kSpringModules[] = {"boot", "data", "security", "cloud", "batch", "integration",
                                               "kafka", "amqp", "session", "retry", "hateoas", "statemachine",
                                               "webflow", "ws", "ldap", "vault", "shell"};
// Consulted by inferGroupID only after lookupGroupID found nothing, and compared with the artifact
// as written, without lowering its case. "httpcore-nio" gets its group here.
constexpr KnownLibrary kAdditionalPatterns[] = {
    {"testng", "org.testng"}, {"mockito-", "org.mockito"}, {"hamcrest-", "org.hamcrest"},
    {"guava", "com.google.guava"}, {"gson", "com.google.code.gson"}, {"httpclient", "org.apache.httpcomponents"},
    {"httpcore", "org.apache.httpcomponents"},
};

// Expects a lower-case id, which lookupGroupID provides. An empty result means the id is not a
// Spring one and the next lookup may try.
std::string lookupSpringGroupID(std::string_view id) {
  if (!gotext::HasPrefix(id, "spring-")) return "";
  std::string_view module = id.substr(7);
  // Without a further '-' find returns npos and the whole rest is the module.
  module = module.substr(0, module.find('-'));
  // The artifact "spring-rabbit" belongs to the amqp group, so its module name is replaced before
  // the table is searched.
  if (module == "rabbit") module = "amqp";
  for (std::string_view m : kSpringModules) {
    if (m == module) return "org.springframework." + std::string(module);
  }
  return "org.springframework";
}

// The group is everything before the first hyphen: "jakarta.servlet-api" gives "jakarta.servlet".
std::string lookupJakartaGroupID(std::string_view id) {
  if (!gotext::HasPrefix(id, "jakarta.")) return "";
  std::string_view rest = id.substr(8);
  return "jakarta." + std::string(rest.substr(0, rest.find('-')));
}

// Drops characters silently instead of replacing them, including each byte of a non-ASCII
// character. The result can be empty although the input was not.
std::string keep(std::string_view s, std::string_view extra) {
  std::string out;
  for (char c : s) {
    if (isAlnum(c) || extra.find(c) != std::string_view::npos) out += c;
  }
  return out;
}

// Fills gaps and records who filled them. If pom.properties supplied artifact and version, a later
// pom.xml can add only the group, and sources then names a different origin for that one field. A
// value and its source are set together, so a non-empty field has a source.
void merge(MavenCoordinates& into, const MavenCoordinates& found, const std::string& source, CoordinateSource& sources,
           const Log& log) {
  if (!found.GroupID.empty() && into.GroupID.empty()) {
    into.GroupID = found.GroupID;
    sources.GroupID = source;
    say(log, fmt::format("Found groupID {} from {}\n", gotext::Quote(found.GroupID), source));
  }
  if (!found.ArtifactID.empty() && into.ArtifactID.empty()) {
    into.ArtifactID = found.ArtifactID;
    sources.ArtifactID = source;
    say(log, fmt::format("Found artifactID {} from {}\n", gotext::Quote(found.ArtifactID), source));
  }
  if (!found.Version.empty() && into.Version.empty()) {
    into.Version = found.Version;
    sources.Version = source;
    say(log, fmt::format("Found version {} from {}\n", gotext::Quote(found.Version), source));
  }
}

// One known field is enough here, unlike MavenCoordinates::Complete, which needs all three.
bool any(const MavenCoordinates& c) { return !c.GroupID.empty() || !c.ArtifactID.empty() || !c.Version.empty(); }

bool isPomMember(std::string_view name, std::string_view file) {
  // The slash in front of the file name prevents a match on names like "mypom.xml". The
  // directories between prefix and file are not checked, so both "META-INF/maven/g/a/pom.xml" and
  // "META-INF/maven/pom.xml" match.
  return gotext::HasPrefix(name, "META-INF/maven/") && gotext::HasSuffix(name, std::string("/") + std::string(file));
}

// pugixml leaves a namespace prefix in the element name, so "m:project" has to be cut to "project"
// before it is compared.
std::string localName(const char* name) {
  std::string_view n = name;
  const size_t colon = n.rfind(':');
  return std::string(colon == std::string_view::npos ? n : n.substr(colon + 1));
}

// Looks at direct children only. A groupId nested in a dependency or in the parent element is
// therefore not taken for the project's own. The first element of that name decides, even when it
// is empty.
std::string childText(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_element && localName(c.name()) == name) return c.child_value();
  }
  return "";
}

// With no such child the returned node is null and tests as false, which readPomXML relies on for
// parent.
pugi::xml_node childElement(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_element && localName(c.name()) == name) return c;
  }
  return {};
}

}  // namespace

// Judges by the name alone whether it still ends in something like a version.
// ExtractMavenCoordinates uses the answer only for its log lines, not to choose sources.
bool looksLikeMavenArtifact(std::string_view name) {
  if (!gotext::HasSuffix(name, ".jar") && !gotext::HasSuffix(name, ".war") && !gotext::HasSuffix(name, ".ear")) {
    return false;
  }
  // The three accepted endings are each four characters long.
  std::string_view stem = name.substr(0, name.size() - 4);
  if (stem.find('-') == std::string_view::npos) return false;
  std::vector<std::string> parts = gotext::Split(stem, "-");
  auto versionish = [](const std::string& p) {
    // "1" and "2.0" pass by their first digit and "v1.2" by having both a dot and a digit;
    // "SNAPSHOT" passes neither test.
    if (!p.empty() && isDigit(p[0])) return true;
    return p.find('.') != std::string::npos && std::any_of(p.begin(), p.end(), isDigit);
  };
  // The last two pieces are tried so that a qualifier may follow the version: in
  // "foo-1.2-SNAPSHOT" the second from the end matches. The bound on back keeps the first piece,
  // the artifact's own name, out of the test.
  for (size_t back = 1; back <= 2 && back < parts.size(); ++back) {
    if (versionish(parts[parts.size() - back])) return true;
  }
  return false;
}

// Reads key=value lines, splitting at the first '=' and skipping lines without one. A repeated key
// overwrites the earlier value, even with an empty one. An overlong line turns the whole result
// into an error, and fields already read are dropped.
Result<MavenCoordinates> readPomProperties(std::string_view text) {
  MavenCoordinates c;
  const bool fits = forEachLine(text, [&](std::string_view line) {
    if (line.empty() || line[0] == '#') return true;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key == "groupID" || key == "groupId") c.GroupID = value;
    if (key == "artifactID" || key == "artifactId") c.ArtifactID = value;
    if (key == "version") c.Version = value;
    return true;
  });
  if (!fits) return NewError("error reading pom.properties: token too long");
  return c;
}

// Returns whatever the project element declares, possibly with empty fields; extract decides
// whether that is enough. It is an error only when the text is not well-formed XML or the root is
// not a project.
Result<MavenCoordinates> readPomXML(std::string_view text) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) return Errorf("error parsing pom.xml: {}", parsed.description());
  pugi::xml_node root = doc.document_element();
  if (!root || localName(root.name()) != "project") {
    return Errorf("error parsing pom.xml: expected element <project>, found <{}>", root ? localName(root.name()) : "");
  }
  MavenCoordinates c{trim(childText(root, "groupId")), trim(childText(root, "artifactId")),
                     trim(childText(root, "version"))};
  // Maven lets a module inherit group and version from its parent, so these two are filled from
  // there when the module omits them. The artifact is not inherited and stays empty if missing.
  pugi::xml_node parent = childElement(root, "parent");
  if (c.GroupID.empty() && parent) c.GroupID = trim(childText(parent, "groupId"));
  if (c.Version.empty() && parent) c.Version = trim(childText(parent, "version"));
  return c;
}

// Reads the form "group#artifact;version": "org.example#lib;1.2" gives org.example, lib and 1.2.
// The version is optional, and without a '#' all fields stay empty, which parseManifest takes as
// the sign to treat the title as plain text.
MavenCoordinates parseImplementationTitle(std::string_view value) {
  const size_t hash = value.find('#');
  if (hash == std::string_view::npos) return {};
  MavenCoordinates c;
  c.GroupID = trim(value.substr(0, hash));
  std::string_view rest = value.substr(hash + 1);
  const size_t semi = rest.find(';');
  c.ArtifactID = trim(rest.substr(0, semi));
  if (semi != std::string_view::npos) c.Version = trim(rest.substr(semi + 1));
  return c;
}

// Within the manifest the first line that supplies a field wins, so the result depends on the
// order of the headers. A Bundle-Version that stands before Implementation-Version is the one
// kept.
MavenCoordinates parseManifest(std::string_view text) {
  MavenCoordinates c;
  auto value = [](std::string_view line, std::string_view prefix) { return trim(line.substr(prefix.size())); };
  // The return value is dropped on purpose of the flow here: an overlong line ends the reading,
  // and the fields found before it are still returned.
  forEachLine(text, [&](std::string_view line) {
    if (gotext::HasPrefix(line, "Implementation-Title: ")) {
      const std::string v = value(line, "Implementation-Title: ");
      MavenCoordinates t = parseImplementationTitle(v);
      if (!t.ArtifactID.empty()) {
        if (c.GroupID.empty() && !t.GroupID.empty()) c.GroupID = sanitizeGroupID(t.GroupID);
        if (c.ArtifactID.empty()) c.ArtifactID = sanitizeArtifactID(t.ArtifactID);
        if (c.Version.empty() && !t.Version.empty()) c.Version = sanitizeVersion(t.Version);
      } else if (c.ArtifactID.empty() && v.find(' ') == std::string::npos) {
        // A title without '#' counts as an artifact only when it has no space: "guava" is taken, a
        // descriptive title such as "My Library Core" is not.
        c.ArtifactID = sanitizeArtifactID(v);
      }
    } else if (gotext::HasPrefix(line, "Implementation-Version: ")) {
      if (c.Version.empty()) c.Version = value(line, "Implementation-Version: ");
    } else if (gotext::HasPrefix(line, "Implementation-Vendor-Id: ")) {
      if (c.GroupID.empty()) c.GroupID = value(line, "Implementation-Vendor-Id: ");
    } else if (gotext::HasPrefix(line, "Bundle-SymbolicName: ")) {
      std::string v = value(line, "Bundle-SymbolicName: ");
      // Cuts off OSGi directives: "org.example.lib;singleton:=true" becomes "org.example.lib".
      if (size_t semi = v.find(';'); semi != std::string::npos && semi > 0) v = v.substr(0, semi);
      std::vector<std::string> pieces = gotext::Split(v, ".");
      // "org.example.lib" splits into group "org.example" and artifact "lib". Names with fewer
      // than three pieces are ignored. The artifact is taken only together with the group, so a
      // group known from an earlier header leaves both untouched.
      if (pieces.size() >= 3 && c.GroupID.empty()) {
        std::string group;
        for (size_t i = 0; i + 1 < pieces.size(); ++i) group += (i ? "." : "") + pieces[i];
        c.GroupID = group;
        if (c.ArtifactID.empty()) c.ArtifactID = pieces.back();
      }
    } else if (gotext::HasPrefix(line, "Bundle-Version: ")) {
      if (c.Version.empty()) c.Version = value(line, "Bundle-Version: ");
    }
    return true;
  });
  return c;
}

// Spring and Jakarta names are tried first because their groups are computed from the id; the
// table comes last. An empty result means no known pattern.
std::string lookupGroupID(std::string_view artifact_id) {
  const std::string id = gotext::ToLower(artifact_id);
  if (std::string g = lookupSpringGroupID(id); !g.empty()) return g;
  if (std::string g = lookupJakartaGroupID(id); !g.empty()) return g;
  for (const KnownLibrary& k : kKnownLibraries) {
    const std::string key = gotext::ToLower(k.key);
    // "junit" matches "junit" and "junit-jupiter" but not "junitx", whereas "commons-" matches
    // whatever begins with it.
    const bool match = key.back() == '-' ? gotext::HasPrefix(id, key) : (id == key || gotext::HasPrefix(id, key + "-"));
    if (match) return std::string(k.group);
  }
  return "";
}

// Goes from known patterns to guesses and does not return an empty group. Callers therefore can't
// tell a guess from a known group by the value alone; only the log line says which step supplied
// it.
std::string inferGroupID(std::string_view artifact_id, const Log& log) {
  if (std::string g = lookupGroupID(artifact_id); !g.empty()) {
    say(log, fmt::format("Inferred groupID {} from well-known pattern\n", gotext::Quote(g)));
    return g;
  }
  for (const KnownLibrary& k : kAdditionalPatterns) {
    if (gotext::HasPrefix(artifact_id, k.key)) {
      say(log, fmt::format("Inferred groupID {} from additional pattern\n", gotext::Quote(k.group)));
      return std::string(k.group);
    }
  }
  // "foo-bar" becomes "org.foo", a guess from the first piece of the name.
  if (size_t dash = artifact_id.find('-'); dash != std::string_view::npos) {
    std::string g = "org." + std::string(artifact_id.substr(0, dash));
    say(log, fmt::format("Inferred groupID {} from artifactID (compound name)\n", gotext::Quote(g)));
    return g;
  }
  say(log, fmt::format("Using default groupID {}\n", gotext::Quote("unknown")));
  return "unknown";
}

// Blanks and underscores become dots before the remaining foreign characters are dropped, so they
// still separate the parts. "org.spring_framework" first turns into "org.spring.framework" and
// then into "org.springframework".
std::string sanitizeGroupID(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return "";
  if (t == "ApacheSoftwareFoundation" || t == "TheApacheSoftwareFoundation") return "org.apache";
  std::replace(t.begin(), t.end(), ' ', '.');
  std::replace(t.begin(), t.end(), '_', '.');
  std::string out = keep(t, ".-");
  return out == "org.spring.framework" ? "org.springframework" : out;
}

// Inner blanks become hyphens, so "my lib" gives "my-lib"; underscores are kept, unlike in a
// group.
std::string sanitizeArtifactID(std::string_view s) {
  std::string t = trim(s);
  std::replace(t.begin(), t.end(), ' ', '-');
  return keep(t, ".-_");
}

// Nothing is substituted here, so an inner blank just disappears: "1.0 beta" gives "1.0beta".
std::string sanitizeVersion(std::string_view s) { return keep(trim(s), ".-_"); }

MavenCoordinates sanitizeCoordinates(const MavenCoordinates& c) {
  return {sanitizeGroupID(c.GroupID), sanitizeArtifactID(c.ArtifactID), sanitizeVersion(c.Version)};
}

// Splits the name at the hyphen where the version starts. In "commons-lang3-3.12.0.jar" the first
// hyphen is followed by a letter and is passed over; the second is followed by digits up to the
// end, giving "commons-lang3" and "3.12.0".
std::optional<MavenCoordinates> extractFromFilename(const std::string& path, const Log& log) {
  std::string name = baseName(path);
  if (gotext::HasSuffix(name, ".jar")) name.resize(name.size() - 4);
  // The leftmost "-" that starts "<digits>(.<digits>)*(-[A-Za-z0-9.-]+)?" up to the end.
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '-') continue;
    size_t j = i + 1;
    // Moves j past a run of digits and tells whether there was at least one.
    auto digits = [&] {
      const size_t from = j;
      while (j < name.size() && isDigit(name[j])) ++j;
      return j > from;
    };
    if (!digits()) continue;
    // The dot is consumed only when a digit follows, so the call inside the loop is sure to
    // advance.
    while (j + 1 < name.size() && name[j] == '.' && isDigit(name[j + 1])) {
      ++j;
      digits();
    }
    bool ok = j == name.size();
    // After the numbers only a hyphen with at least one more character may follow.
    // "guava-31.1-jre" passes with version "31.1-jre", while "lib-1.0_2" fails at the underscore.
    if (!ok && name[j] == '-' && j + 1 < name.size()) {
      ok = std::all_of(name.begin() + static_cast<long>(j) + 1, name.end(),
                       [](char c) { return isAlnum(c) || c == '.' || c == '-'; });
    }
    if (!ok) continue;
    MavenCoordinates c;
    c.ArtifactID = name.substr(0, i);
    c.Version = name.substr(i + 1);
    say(log, fmt::format("Found artifactID {} from filename\n", gotext::Quote(c.ArtifactID)));
    say(log, fmt::format("Found version {} from filename\n", gotext::Quote(c.Version)));
    // The file name holds no group, so this one is inferred. It can't displace a group found
    // inside the archive, since merge takes the file name last.
    c.GroupID = inferGroupID(c.ArtifactID, log);
    return c;
  }
  return std::nullopt;
}

// Reads the repository layout backwards from the file. Below the root,
// "org/slf4j/slf4j-api/2.0.9/slf4j-api-2.0.9.jar" gives version 2.0.9, artifact slf4j-api and
// group org.slf4j.
std::optional<MavenCoordinates> extractCoordinatesFromMavenPath(const std::string& file, const std::string& root) {
  const std::string f = gopath::Clean(file), r = gopath::Clean(root);
  // The added slash makes the prefix end at a directory border, so "/repo2/x" is not taken to lie
  // under "/repo".
  if (!gotext::HasPrefix(f, r + "/")) return std::nullopt;
  std::vector<std::string> pieces = gotext::Split(f.substr(r.size() + 1), "/");
  // File, version, artifact and at least one group directory are needed; the indexing below
  // depends on it.
  if (pieces.size() < 4) return std::nullopt;
  MavenCoordinates c;
  const std::string& fileName = pieces.back();
  c.Version = pieces[pieces.size() - 2];
  c.ArtifactID = pieces[pieces.size() - 3];
  for (size_t i = 0; i + 3 < pieces.size(); ++i) c.GroupID += (i ? "." : "") + pieces[i];
  // Confirms that the directories really are artifact and version. It is a prefix test, so a
  // classifier such as "-sources" may follow.
  if (!gotext::HasPrefix(fileName, c.ArtifactID + "-" + c.Version)) return std::nullopt;
  return c;
}

// Passed to zipmembers::Read as the selector. It has to cover the members that extract looks for,
// so a new source inside the archive needs its name here too.
int64_t memberLimit(std::string_view name) {
  if (isPomMember(name, "pom.xml")) return kPomXMLLimit;
  if (isPomMember(name, "pom.properties") || name == "META-INF/MANIFEST.MF") return kPomXMLLimit;
  return 0;
}

// Has no failure of its own: a source that yields nothing adds a line to errors and the next one
// is tried. Running order is priority, because merge keeps the first value of a field.
Extracted extract(const std::vector<zipmembers::Member>& members, const std::string& path, const Log& log) {
  Extracted x;
  auto fail = [&](const std::string& label, const std::string& shown, const std::string& text) {
    x.errors.push_back(label + " error: " + text);
    say(log, fmt::format("Could not extract from {}: {}\n", shown, text));
  };

  say(log, "Trying to extract Maven coordinates from pom.properties\n");
  std::optional<MavenCoordinates> props;
  for (const auto& m : members) {
    // An archive can bundle several of these files. The first that supplies at least one field is
    // used and the rest are not read.
    if (!isPomMember(m.name, "pom.properties") || m.error) continue;
    // A member past the limit becomes an error instead of being parsed from cut-off text.
    auto got = m.over ? Result<MavenCoordinates>(NewError("error reading pom.properties: token too long"))
                      : readPomProperties(m.data);
    if (got.ok() && any(*got)) {
      props = *got;
      break;
    }
  }
  if (props) {
    merge(x.coords, *props, "pom.properties", x.sources, log);
  } else {
    fail("pom.properties", "pom.properties", "could not extract Maven coordinates from pom.properties");
  }

  say(log, "Trying to extract Maven coordinates from pom.xml\n");
  std::optional<MavenCoordinates> pom;
  for (const auto& m : members) {
    if (!isPomMember(m.name, "pom.xml")) continue;
    say(log, fmt::format("Found pom.xml at {}\n", m.name));
    if (m.error) {
      say(log, fmt::format("Error opening pom.xml: {}\n", m.error.Message()));
      continue;
    }
    auto got = m.over ? Result<MavenCoordinates>(Errorf("error parsing pom.xml: more than {} bytes", kPomXMLLimit))
                      : readPomXML(m.data);
    if (!got.ok()) {
      say(log, fmt::format("Error reading pom.xml: {}\n", got.error().Message()));
      continue;
    }
    // Stricter than for pom.properties: a pom.xml with a field missing is passed over whole, its
    // known fields are not merged, and the next one is tried.
    if (got->Complete()) {
      pom = *got;
      break;
    }
  }
  if (pom) {
    merge(x.coords, *pom, "pom.xml", x.sources, log);
  } else {
    fail("pom.xml", "pom.xml", "could not extract Maven coordinates from pom.xml");
  }

  say(log, "Trying to extract Maven coordinates from MANIFEST.MF\n");
  auto manifest = std::find_if(members.begin(), members.end(),
                               [](const zipmembers::Member& m) { return m.name == "META-INF/MANIFEST.MF"; });
  if (manifest == members.end()) {
    fail("manifest", "MANIFEST.MF", "MANIFEST.MF not found in JAR");
  } else if (manifest->error) {
    fail("manifest", "MANIFEST.MF", "failed to open MANIFEST.MF: " + manifest->error.Message());
  } else if (MavenCoordinates m = parseManifest(manifest->data); any(m)) {
    merge(x.coords, m, "MANIFEST.MF", x.sources, log);
  } else {
    fail("manifest", "MANIFEST.MF", "no Maven coordinates found in MANIFEST.MF");
  }

  say(log, "Trying to extract Maven coordinates from filename\n");
  // A file name that doesn't parse adds nothing to errors, unlike the three sources above.
  if (auto f = extractFromFilename(path, log)) merge(x.coords, *f, "filename", x.sources, log);
  return x;
}

// Finds files in the local repository that bear the same name and reads the coordinates from their
// path. The contents are not compared.
Result<MavenCoordinates> searchLocalMavenRepository(const std::string& path, const Log& log) {
  const std::string wanted = baseName(path);
  std::string root;
  // An empty variable counts as unset and leads to the default below the home directory.
  if (const char* r = std::getenv("MAVEN_REPO_LOCAL"); r && *r) {
    root = r;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return NewError("failed to get home directory: $HOME is not defined");
    root = std::string(home) + "/.m2/repository";
  }
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 && errno == ENOENT) return Errorf("local Maven repository not found at {}", root);
  say(log, fmt::format("Searching local Maven repository for: {}\n", wanted));
  std::vector<std::string> matches;
  std::error_code ec;
  // The error_code forms are used so that a directory that can't be read doesn't throw. An error
  // while advancing ends the walk, and the matches found so far are still used.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == wanted && it->is_regular_file(ec)) matches.push_back(it->path().string());
  }
  // Directory order is unspecified, so sorting makes the choice among several matches repeatable.
  std::sort(matches.begin(), matches.end());
  if (matches.empty()) return NewError("no matches found in local Maven repository");
  if (matches.size() > 1) say(log, fmt::format("Found {} matches for {} in local Maven repository\n", matches.size(), wanted));
  for (const std::string& m : matches) {
    if (auto c = extractCoordinatesFromMavenPath(m, root)) {
      say(log, fmt::format("Found Maven coordinates from local repository: {}:{}:{}\n", c->GroupID, c->ArtifactID,
                           c->Version));
      return *c;
    }
  }
  return NewError("could not extract coordinates from Maven repository paths");
}

// The caller gets one of three outcomes: complete coordinates without an error, partial
// coordinates beside an error, or no coordinates when the archive can't be accessed or opened.
Found ExtractMavenCoordinates(const std::string& path, const Log& log) {
  const std::string base = baseName(path);
  const bool conventional = looksLikeMavenArtifact(base);
  if (!conventional) {
    say(log, fmt::format("JAR filename {} doesn't follow Maven naming convention, likely renamed\n", gotext::Quote(base)));
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {std::nullopt, Errorf("failed to access JAR file: stat {}: {}", path, std::strerror(errno))};
  auto members = zipmembers::Read(path, memberLimit);
  if (!members.ok()) return {std::nullopt, Wrap(members.error(), "failed to open JAR file")};
  Extracted x = extract(*members, path, log);
  // Sanitizing must come before the completeness test, because it can empty a field that held only
  // dropped characters.
  MavenCoordinates c = sanitizeCoordinates(x.coords);
  say(log, fmt::format("Sanitized coordinates: {}\n", c.String()));
  if (c.Complete()) {
    say(log, fmt::format("Maven coordinates complete: {}\n", c.String()));
    say(log, fmt::format("Sources: groupID from {}, artifactID from {}, version from {}\n", x.sources.GroupID,
                         x.sources.ArtifactID, x.sources.Version));
    if (!conventional) say(log, "Successfully extracted metadata from renamed JAR using internal files\n");
    return {c, {}};
  }
  say(log, "Attempting to find coordinates in local Maven repository...\n");
  auto local = searchLocalMavenRepository(path, log);
  if (local.ok()) {
    // The repository fills only the gaps. If the archive supplied just a version, group and
    // artifact come from the path and that version stays, even if the path shows another.
    if (c.GroupID.empty()) c.GroupID = local->GroupID;
    if (c.ArtifactID.empty()) c.ArtifactID = local->ArtifactID;
    if (c.Version.empty()) c.Version = local->Version;
    if (c.Complete()) return {c, {}};
  } else {
    say(log, fmt::format("Local Maven repository search failed: {}\n", local.error().Message()));
  }
  std::string text = "could not extract complete Maven coordinates from JAR";
  std::string joined;
  // Joins the collected failures in source order, such as "pom.properties error: ...; pom.xml
  // error: ...".
  for (size_t i = 0; i < x.errors.size(); ++i) joined += (i ? "; " : "") + x.errors[i];
  if (!joined.empty()) text += ": " + joined;
  say(log, "Failed to extract complete Maven coordinates\n");
  say(log, fmt::format("Partial coordinates: groupID={}, artifactID={}, version={}\n", c.GroupID, c.ArtifactID, c.Version));
  if (!joined.empty()) say(log, fmt::format("Extraction errors: {}\n", joined));
  // Here coords is set even when its three fields are all empty, so callers must look at err and
  // not only at whether coords holds a value.
  return {c, NewError(text)};
}

}  // namespace zolva::maven

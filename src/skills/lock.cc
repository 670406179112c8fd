/*
 * Keeps the record of installed skills in a JSON lock file and computes the content hash stored in
 * it. LockedSource, RecordInstall and RemoveFromLock start with readScope, which picks path,
 * lowest version and link confinement by scope; the last two change the lockFile in memory and
 * write the whole file back. FolderHash takes a folder from disk and FilesHash the same content
 * from memory. Both end in hashEntries, so their digests agree only while both skip the same
 * paths.
 */
#include "skills/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unicode/coll.h>
#include <unicode/unistr.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "base/json_bounded.h"
#include "skills/lock_file.h"

namespace zolva::skills {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// The lowest version that is read, and the version a new lock starts with. A file with a higher
// version keeps its number when written back.
int64_t minVersion(Scope scope) { return scope == Scope::kGlobal ? 3 : 1; }

// Go's encoder escapes these; other tools comparing the files expect it.
std::string escapeHTML(const std::string& text) {
  // Runs over the finished JSON text. That works because these three characters can stand only
  // inside strings there, where the escape reads back as the same character.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

std::string nowUTC() {
  auto now = std::chrono::system_clock::now();
  // Milliseconds are split off by hand because strftime has no field for them: 61005 ms gives 61 s
  // and 5 ms, printed with an ending of "00:01:01.005Z".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03d}Z", buf, static_cast<int>(ms % 1000));
}

// The project's lock file is the checkout's: a link there may not lead out
// of the working folder (a cloned skills-lock.json -> ~/.docker/config.json).
files::Confinement confinementOf(Scope scope) {
  return scope == Scope::kGlobal ? files::Confinement::UserOwn() : files::Confinement::WorkingFolder();
}

// `path` is filled before the read, so callers can name the file in their own messages.
Result<lockFile> readScope(Scope scope, std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(path, LockPath(scope));
  return readLock(path, minVersion(scope), confinementOf(scope));
}

}  // namespace

Result<std::string> LockPath(Scope scope) {
  if (scope != Scope::kGlobal) return std::string("skills-lock.json");
  // A variable that is set but empty counts as unset and falls through to the home directory.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return (fs::path(state) / "skills" / ".skill-lock.json").string();
  }
  std::string home = HomeDir();
  if (home.empty()) return Wrap(NewError("$HOME is not defined"), "finding home directory");
  return (fs::path(home) / ".agents" / ".skill-lock.json").string();
}

Result<lockFile> readLock(const std::string& path, int64_t minVersion, const files::Confinement& confinement) {
  lockFile empty;
  empty.version = minVersion;
  struct stat st;
  // lstat looks at the link itself, so a dangling link is not taken for a missing file but goes on
  // to the confined read. Failures other than ENOENT go there too: only a path that does not exist
  // counts as an empty lock here.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return empty;
  // Refused here already, before an install writes anything it could not
  // record.
  Result<std::string> text = files::ReadBounded(path, files::kMaxSettingsFileBytes, confinement);
  if (!text.ok()) return Wrapf(text.error(), "reading {}", path);
  return parseLock(*text, path, minVersion);
}

// Bad JSON, or a top value that is neither object nor null, is an error. An object without a
// usable version or "skills" gives the empty lock instead, and a RecordInstall that starts from it
// carries nothing over from the file.
Result<lockFile> parseLock(std::string_view text, const std::string& path, int64_t minVersion) {
  lockFile empty;
  empty.version = minVersion;
  Result<ojson> parsed = boundedjson::ParseOrdered(text);
  if (!parsed.ok()) return Wrapf(parsed.error(), "parsing {}", path);
  ojson doc = std::move(*parsed);
  if (!(doc.is_object() || doc.is_null())) return Wrapf(NewError("not a JSON object"), "parsing {}", path);
  if (doc.is_null()) return empty;
  auto version = doc.find("version");
  // With a minimum of 3, a version of 2, 3.5 or "3" gives the empty lock, while 4 is read and
  // kept.
  if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() < minVersion) return empty;
  auto skills = doc.find("skills");
  if (skills == doc.end() || !skills->is_object()) return empty;
  lockFile out;
  out.version = version->get<int64_t>();
  // Entries are taken whatever their shape, so one malformed entry does not block work on the
  // other skills; LockedSource checks the one it reads.
  for (auto it = skills->begin(); it != skills->end(); ++it) out.skills[it.key()] = it.value();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() != "version" && it.key() != "skills") out.other[it.key()] = it.value();
  }
  return out;
}

std::string lockFile::encode() const {
  // The names are a map's keys, and `other` holds neither "version" nor
  // "skills", so each is new where it goes.
  ojson doc = ojson::object();
  // ordered_json keeps the order of insertion and the maps iterate sorted, so the file always runs
  // version, skills, then the other members by name, and the same lock gives the same bytes.
  doc["version"] = version;
  ojson entries = ojson::object();
  for (const auto& [name, entry] : skills) boundedjson::AppendNewMember(entries, name, entry);
  doc["skills"] = std::move(entries);
  for (const auto& [name, value] : other) boundedjson::AppendNewMember(doc, name, value);
  return escapeHTML(doc.dump(2, ' ', false, ojson::error_handler_t::replace)) + "\n";
}

namespace {

// The first text of the document that is not UTF-8, by where it stands:
// JSON holds none, and the dump would write U+FFFD in its place.
std::optional<std::string> notText(const ojson& v, const std::string& at) {
  // The place is a path such as `name.list[1]`. A bad key is reported before its value is looked
  // at.
  if (v.is_string()) {
    if (!gorune::ValidString(v.get_ref<const std::string&>())) return at;
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string key = at.empty() ? it.key() : at + "." + it.key();
      if (!gorune::ValidString(it.key())) return key;
      if (auto bad = notText(it.value(), key)) return bad;
    }
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i)
      if (auto bad = notText(v[i], fmt::format("{}[{}]", at, i))) return bad;
  }
  return std::nullopt;
}

}  // namespace

Status lockFile::write(const std::string& path, const files::Confinement& confinement) const {
  // A value is recorded as it was given or not at all.
  for (const auto* members : {&skills, &other}) {
    for (const auto& [name, value] : *members) {
      // Wrapping the pair in a one-member object makes notText check the name as well as the
      // value, and puts the name at the head of the reported path.
      if (auto bad = notText(ojson::object({{name, value}}), ""))
        return Errorf("{} is not UTF-8 text, which JSON holds", gotext::Quote(*bad));
    }
  }
  // The project's bare file name has no parent, so no folder is made for it; the folders of the
  // global path may not exist yet.
  fs::path dir = fs::path(path).parent_path();
  if (!dir.empty() && dir != ".") ZOLVA_RETURN_IF_ERROR(files::MkdirAllConfined(dir.string(), 0755, confinement));
  // Atomic: a crash mid-write must not leave a file every install then refuses.
  return files::WriteFileAtomic(path, encode(), 0644, confinement);
}

// An empty string means that no source is known: no such skill, or an entry without a string under
// "source". An entry that is not an object is an error.
Result<std::string> LockedSource(Scope scope, const std::string& name) {
  std::string path;
  ZOLVA_ASSIGN_OR_RETURN(lockFile lock, readScope(scope, path));
  auto it = lock.skills.find(name);
  if (it == lock.skills.end()) return std::string();
  if (!it->second.is_object()) {
    return Wrapf(NewError("entry is not a JSON object"), "parsing {} entry {}", path, "\"" + name + "\"");
  }
  auto source = it->second.find("source");
  if (source == it->second.end() || !source->is_string()) return std::string();
  return source->get<std::string>();
}

// Other skills and unused members survive the rewrite, but the entry for `name` is built anew: of
// the old one, only installedAt in the global lock is carried over. Returns the path written.
Result<std::string> RecordInstall(Scope scope, const std::string& name, const std::string& source,
                                  const std::string& sourceType, const std::string& sourceURL, const std::string& ref,
                                  const std::string& folderHash) {
  std::string path;
  ZOLVA_ASSIGN_OR_RETURN(lockFile lock, readScope(scope, path));
  ojson entry = ojson::object();
  entry["source"] = source;
  if (scope == Scope::kGlobal) {
    std::string now = nowUTC(), installedAt = now;
    // A reinstall keeps the first install time, if the old entry has a non-empty one, and moves
    // only updatedAt. A first install gets the same value for both.
    if (auto old = lock.skills.find(name); old != lock.skills.end() && old->second.is_object()) {
      auto at = old->second.find("installedAt");
      if (at != old->second.end() && at->is_string() && !at->get<std::string>().empty()) installedAt = *at;
    }
    entry["sourceType"] = sourceType;
    entry["sourceUrl"] = sourceURL;
    if (!ref.empty()) entry["ref"] = ref;
    entry["skillFolderHash"] = folderHash;
    entry["installedAt"] = installedAt;
    entry["updatedAt"] = now;
  } else {
    // Project entries carry no times, so recording the same install twice yields the same entry.
    if (!sourceURL.empty()) entry["sourceUrl"] = sourceURL;
    if (!ref.empty()) entry["ref"] = ref;
    entry["sourceType"] = sourceType;
    entry["computedHash"] = folderHash;
  }
  lock.skills[name] = std::move(entry);
  Status written = lock.write(path, confinementOf(scope));
  if (!written.ok()) return Wrapf(written.error(), "writing {}", path);
  return path;
}

// Resolves the path under the confinement the later write uses, without parsing the lock.
// RecordInstall can therefore still refuse the file for its content.
Status CheckLockWritable(Scope scope) {
  ZOLVA_ASSIGN_OR_RETURN(std::string path, LockPath(scope));
  Result<std::string> resolved = files::ResolveConfined(path, confinementOf(scope), "write");
  if (!resolved.ok()) return Wrapf(resolved.error(), "writing {}", path);
  return OkStatus();
}

Status RemoveFromLock(Scope scope, const std::string& name) {
  std::string path;
  ZOLVA_ASSIGN_OR_RETURN(lockFile lock, readScope(scope, path));
  // Removing a skill that is not recorded writes nothing, so it neither creates a lock file nor
  // touches the one there.
  if (lock.skills.erase(name) == 0) return OkStatus();
  Status written = lock.write(path, confinementOf(scope));
  if (!written.ok()) return Wrapf(written.error(), "writing {}", path);
  return OkStatus();
}

namespace {

// The root collator at its defaults (tertiary strength, variables not
// ignored, no numeric order), built once.
const icu::Collator* rootCollator() {
  // A failure is kept as well: null is then returned for the rest of the process, and
  // sortByCollation turns it into an error each time.
  static const icu::Collator* collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::Collator* c = icu::Collator::createInstance(icu::Locale::getRoot(), status);
    return U_SUCCESS(status) ? c : nullptr;
  }();
  return collator;
}

// One file to hash; `sortKey` stays empty until sortByCollation fills it.
struct Entry {
  std::string rel;
  std::string sortKey;
};

// Lists the regular files below `root` by relative path, in no set order. An error ends the walk,
// since a partial list would give a plausible hash of the wrong content.
Status collectFiles(const fs::path& root, std::vector<Entry>& out) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // The kind the listing gave, where it gave one: no look per entry.
    if (it->is_symlink(ec) || ec) {
      if (ec) break;
      continue;
    }
    // Links have been passed over by now. is_directory follows links, so asking it first would
    // take a link to a folder for a folder.
    if (it->is_directory(ec)) {
      std::string base = it->path().filename().string();
      // Only folders are pruned by name; a regular file called ".git" is still listed. FilesHash
      // has to follow the same rule.
      if (base == ".git" || base == "node_modules") it.disable_recursion_pending();
      continue;
    }
    if (ec) break;
    if (!it->is_regular_file(ec)) {
      if (ec) break;
      continue;
    }
    out.push_back({it->path().lexically_relative(root).generic_string(), ""});
  }
  if (ec) return NewError(ec.message());
  return OkStatus();
}

Status sortByCollation(std::vector<Entry>& entries) {
  const icu::Collator* c = rootCollator();
  if (!c) return NewError("opening the root collator");
  for (Entry& e : entries) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(e.rel);
    // With no buffer the call only returns the length needed; the second call fills the key.
    int32_t n = c->getSortKey(u, nullptr, 0);
    e.sortKey.resize(static_cast<size_t>(n));
    c->getSortKey(u, reinterpret_cast<uint8_t*>(e.sortKey.data()), n);
  }
  // Equal keys (identical texts after normalisation) keep byte order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // std::string compares bytes as unsigned, as sort keys need. By key "a.md" comes before
    // "B.md", while plain byte order would put "B" (0x42) before "a" (0x61).
    if (a.sortKey != b.sortKey) return a.sortKey < b.sortKey;
    return a.rel < b.rel;
  });
  return OkStatus();
}

Status hashFile(EVP_MD_CTX* ctx, files::Tree& tree, const std::string& rel) {
  const std::string path = tree.PathOf(rel);
  Result<files::UniqueFd> opened = tree.OpenRegular(rel);
  if (!opened.ok()) return opened.error();
  // From here this function owns the descriptor, so each way out below has to close it.
  int fd = opened->release();
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      int e = errno;
      ::close(fd);
      return NewError(fmt::format("read {}: {}", path, std::strerror(e)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return OkStatus();
}

// The hash over `entries` (sorted here), each file's bytes added by
// `content`.
Result<std::string> hashEntries(std::vector<Entry>& entries,
                                const std::function<Status(EVP_MD_CTX* ctx, const std::string& rel)>& content) {
  ZOLVA_RETURN_IF_ERROR(sortByCollation(entries));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return NewError("initialising SHA-256");
  for (const Entry& e : entries) {
    // The path counts as well as the content, so renaming a file changes the hash. Feeding
    // anything else here, or in another order, would make the hashes already stored in lock files
    // stop matching.
    EVP_DigestUpdate(ctx.get(), e.rel.data(), e.rel.size());
    ZOLVA_RETURN_IF_ERROR(content(ctx.get(), e.rel));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return encoding::HexEncode(std::string(reinterpret_cast<char*>(md), len));
}

}  // namespace

// The walk finishes before the first file is opened. A file that vanishes in between is an error
// and not silently left out.
Result<std::string> FolderHash(const std::string& folder) {
  std::vector<Entry> entries;
  Status walked = collectFiles(folder, entries);
  if (!walked.ok()) return Wrapf(walked.error(), "hashing {}", folder);
  // The folders stay open from one file to the next.
  Result<files::Tree> tree = files::Tree::Open(folder, files::Confinement::Within(folder).NoFinalLink());
  if (!tree.ok()) return Wrapf(tree.error(), "hashing {}", folder);
  Result<std::string> hash = hashEntries(entries, [&](EVP_MD_CTX* ctx, const std::string& rel) {
    return hashFile(ctx, *tree, rel);
  });
  if (!hash.ok()) return Wrapf(hash.error(), "hashing {}", folder);
  return hash;
}

Result<std::string> FilesHash(const std::map<std::string, std::string>& files) {
  std::vector<Entry> entries;
  for (const auto& [rel, bytes] : files) {
    // What the walk skips: a file below a folder named .git or
    // node_modules (the last component is the file itself).
    bool skipped = false;
    // Tests each component that has a slash after it: "a/.git/config" tests "a" and ".git" and is
    // skipped, while "a/.git" tests only "a" and is kept, as the walk keeps a file of that name.
    for (size_t start = 0, slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
      std::string_view part(rel.data() + start, slash - start);
      if (part == ".git" || part == "node_modules") skipped = true;
    }
    if (!skipped) entries.push_back({rel, ""});
  }
  return hashEntries(entries, [&](EVP_MD_CTX* ctx, const std::string& rel) {
    const std::string& bytes = files.at(rel);
    EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
    return OkStatus();
  });
}

}  // namespace zolva::skills

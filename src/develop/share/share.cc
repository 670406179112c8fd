/*
 * Turns a set of files into a checked item with a canonical tar and its digest. Build drives the
 * work: it checks the key, sorts the files, checks each path, refuses clashes and oversized items,
 * and only then packs and hashes. writeFiles and canonicalTar rely on that order and do not sort
 * or check paths themselves. What refuse builds wraps one of two sentinel errors, which keeps an
 * invalid item apart from one that is too large.
 */
#include "develop/share/share.h"

#include <algorithm>
#include <set>

#include "base/gopath.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "base/sha256.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "skills/artifact/ustar.h"

namespace zolva::share {

namespace ustar = skills::ustar;

const Error& ErrInvalidItem() {
  static const Error e = NewError("share: invalid item");
  return e;
}

const Error& ErrItemTooLarge() {
  static const Error e = NewError("share: item too large");
  return e;
}

namespace {

template <class... Args>
Error refuse(const Error& sentinel, fmt::format_string<Args...> f, Args&&... args) {
  return WrapText(sentinel, sentinel.Message() + ": " + fmt::format(f, std::forward<Args>(args)...));
}

// Spells out kSkillNamePattern by hand. CheckKey quotes that pattern in its refusal, so the two
// must change together.
bool skillNameOK(std::string_view n) {
  auto lowerDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (n.empty() || n.size() > 64 || !lowerDigit(n[0])) return false;
  return std::all_of(n.begin() + 1, n.end(), [&](char c) { return lowerDigit(c) || c == '.' || c == '_' || c == '-'; });
}

// The ustar name fields hold the path: ASCII, at most 100 bytes, or a
// prefix of at most 155 and a rest of 1 to 100 split at a "/".
bool fitsUstar(std::string_view p) {
  if (!std::all_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return false;
  if (p.size() <= 100) return true;
  // The first slash may leave too long a rest, so later ones are tried too: in 120 bytes with
  // slashes at 10 and 40 the rests are 109 and 79, and the second split fits.
  for (size_t i = p.find('/'); i != std::string_view::npos; i = p.find('/', i + 1)) {
    size_t rest = p.size() - i - 1;
    if (i <= 155 && rest >= 1 && rest <= 100) return true;
  }
  return false;
}

Status writeFiles(ustar::Writer& w, const std::string& prefix, const std::vector<File>& files) {
  std::set<std::string> written;
  for (const File& f : files) {
    // Climbs from the file's folder to the nearest directory already written, then writes the
    // collected ones in reverse, so a parent precedes its child. After "a/x", the file "a/b/c/y"
    // collects a/b/c and a/b, stops at a, and writes a/b before a/b/c.
    std::vector<std::string> missing;
    for (std::string d = gopath::Dir(f.Path); d != "." && d != "/" && !written.count(d); d = gopath::Dir(d)) {
      missing.push_back(d);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      Status st = w.WriteHeader({prefix + *it + "/", ustar::kTypeDirectory, 0755, 0});
      if (!st.ok()) return WrapText(st.error(), fmt::format("{}: {}: {}", ErrInvalidItem().Message(), gotext::Quote(*it),
                                                            st.error().Message()));
      written.insert(*it);
      w.EndEntry();
    }
    Status st = w.WriteHeader({prefix + f.Path, ustar::kTypeRegular, f.Exec ? 0755 : 0644,
                               static_cast<int64_t>(f.Content.size())});
    if (!st.ok()) return WrapText(st.error(), fmt::format("{}: {}: {}", ErrInvalidItem().Message(),
                                                          gotext::Quote(f.Path), st.error().Message()));
    w.Write(f.Content);
    w.EndEntry();
  }
  return OkStatus();
}

}  // namespace

Status CheckKey(const sv1::SharedItem::Key& key) {
  switch (key.kind()) {
    case sv1::SharedItem::SKILL:
      if (!skillNameOK(key.name())) {
        return refuse(ErrInvalidItem(), "skill name {} does not match {}", gotext::Quote(key.name()), kSkillNamePattern);
      }
      return OkStatus();
    case sv1::SharedItem::INSTRUCTIONS:
      if (key.name() != "claude") {
        return refuse(ErrInvalidItem(), "the instructions item is named {}, not {}", gotext::Quote("claude"),
                      gotext::Quote(key.name()));
      }
      return OkStatus();
    default: {
      const std::string& name = sv1::SharedItem::Kind_Name(key.kind());
      return refuse(ErrInvalidItem(), "kind {}", name.empty() ? std::to_string(key.kind()) : name);
    }
  }
}

Status checkPath(const std::string& path) {
  std::string q = gotext::Quote(path);
  // Clean must leave the path as it is, which refuses "a//b", "a/" and "a/../b". A leading ".."
  // counts as clean and is caught by the loop over the components below.
  if (path.empty() || path == "." || path[0] == '/' || gopath::Clean(path) != path) {
    return refuse(ErrInvalidItem(), "{} is not a clean relative path", q);
  }
  if (path.size() > 252) return refuse(ErrInvalidItem(), "{} is over {} bytes", q, 252);
  // The cast keeps bytes from 0x80 up from comparing as negative and passing for control
  // characters. Non-ASCII names get through here but are refused by fitsUstar.
  if (!gorune::ValidString(path) ||
      std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return refuse(ErrInvalidItem(), "{} holds a control character or is not UTF-8", q);
  }
  for (const std::string& part : gotext::Split(path, "/")) {
    if (part == "..") return refuse(ErrInvalidItem(), "{} climbs out", q);
    if (gotext::HasPrefix(part, "-") || gotext::HasPrefix(part, ".zv-share-")) {
      return refuse(ErrInvalidItem(), "{} has a component starting with {}", q, gotext::Quote(part.substr(0, 1)));
    }
  }
  // Tested with three bytes in front, which also offer a split point: a lone 100-byte name splits
  // after "49" and fits, one of 101 bytes does not.
  if (!fitsUstar("49/" + path)) return refuse(ErrInvalidItem(), "{} does not fit a ustar header", q);
  return OkStatus();
}

Status CheckInstructionPath(const std::string& path) {
  if (!gotext::HasSuffix(path, ".md")) return refuse(ErrInvalidItem(), "{} is not a .md file", gotext::Quote(path));
  // Without a slash the whole name is taken, so "skills.md" passes while "skills/a.md" is refused.
  // Deeper components do not count: "docs/skills/a.md" passes.
  std::string first = path.substr(0, path.find('/'));
  for (const char* banned : {"skills", "agents", "commands", "output-styles", "plugins", "projects"}) {
    if (first == banned) return refuse(ErrInvalidItem(), "{} is under ~/.claude/{}", gotext::Quote(path), first);
  }
  return OkStatus();
}

Result<std::string> canonicalTar(const std::vector<File>& files) {
  std::string out;
  ustar::Writer w(out);
  ZOLVA_RETURN_IF_ERROR(writeFiles(w, "", files));
  w.Close();
  return out;
}

Result<Item> Build(const sv1::SharedItem::Key& key, std::vector<File> files) {
  ZOLVA_RETURN_IF_ERROR(CheckKey(key));
  if (files.empty()) return refuse(ErrInvalidItem(), "no files");
  bool instructions = key.kind() == sv1::SharedItem::INSTRUCTIONS;
  if (instructions && files.size() > kMaxInstructionFiles) {
    return refuse(ErrItemTooLarge(), "{} instructions files, over {}", files.size(), kMaxInstructionFiles);
  }
  // Makes the tar independent of the order given and puts equal paths side by side for the
  // duplicate test below.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.Path < b.Path; });
  int64_t size = 0;
  std::set<std::string> paths;
  for (size_t i = 0; i < files.size(); ++i) {
    ZOLVA_RETURN_IF_ERROR(checkPath(files[i].Path));
    if (instructions) ZOLVA_RETURN_IF_ERROR(CheckInstructionPath(files[i].Path));
    if (i > 0 && files[i].Path == files[i - 1].Path) {
      return refuse(ErrInvalidItem(), "{} twice", gotext::Quote(files[i].Path));
    }
    paths.insert(files[i].Path);
    size += static_cast<int64_t>(files[i].Content.size());
  }
  // Clashing paths need not be neighbours: "a", "a.txt" and "a/b" sort in that order, so each
  // parent is looked up in the full set. checkPath has refused absolute paths, so the climb ends
  // at ".".
  for (const File& f : files) {
    for (std::string d = gopath::Dir(f.Path); d != "."; d = gopath::Dir(d)) {
      if (paths.count(d)) return refuse(ErrInvalidItem(), "{} is a file and a directory", gotext::Quote(d));
    }
  }
  // Counts contents only, not tar headers, and exactly kMaxSkillBytes still passes. Instructions
  // are bounded by their number of files instead.
  if (key.kind() == sv1::SharedItem::SKILL && size > kMaxSkillBytes) {
    return refuse(ErrItemTooLarge(), "{} bytes, over {}", size, kMaxSkillBytes);
  }
  Item item;
  item.Key = key;
  ZOLVA_ASSIGN_OR_RETURN(item.Tar, canonicalTar(files));
  item.Digest = "sha256:" + Sha256Hex(item.Tar);
  item.Size = size;
  item.Files = std::move(files);
  return item;
}

std::vector<std::string> SkillRoots(const std::string& name) {
  return {".agents/skills/" + name, ".claude/skills/" + name};
}

// A skill answers with its two folders, the instructions with one path per file, so .claude as a
// whole is not named as a root.
std::vector<std::string> Roots(const Item& item) {
  if (item.Key.kind() == sv1::SharedItem::SKILL) return SkillRoots(item.Key.name());
  std::vector<std::string> out;
  for (const File& f : item.Files) out.push_back(".claude/" + f.Path);
  return out;
}

}  // namespace zolva::share

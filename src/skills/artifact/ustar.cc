/*
 * Builds 512-byte tar header blocks and walks such a stream back into entries. On the writing side
 * AppendHeader chooses between the split name fields and a preceding PAX header, and appendHeader
 * lays out the block; the data and EndEntry's padding follow. On the reading side Reader::Next
 * verifies a block's checksum before parsing its other fields, and carries what extension headers
 * say over to the entry after them. Entry data are views into the stream, which must outlive them.
 */
#include "skills/artifact/ustar.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "base/decimal.h"

namespace zolva::skills::ustar {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kNameSize = 100, kPrefixSize = 155;
// Largest size the 11 octal digits of the size field hold.
constexpr int64_t kMaxOctalSize = 077777777777;

struct Field {
  size_t off, len;
};
constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12}, kMtime{136, 12},
    kChksum{148, 8}, kType{156, 1}, kMagic{257, 6}, kVersion{263, 2}, kDevMajor{329, 8}, kDevMinor{337, 8},
    kPrefix{345, 155};

// Adds no NUL: a 100-byte name fills its field completely, and cString reads such a field to its
// end. The empty check keeps a possibly null data pointer away from memcpy.
void putString(char* blk, Field f, std::string_view s) {
  if (!s.empty()) std::memcpy(blk + f.off, s.data(), std::min(s.size(), f.len));
}

// Zero-padded octal in all but the last byte, then NUL.
void putOctal(char* blk, Field f, int64_t v) {
  // An 8-byte field takes 7 digits, so mode 0644 becomes "0000644" and a NUL.
  std::string digits = fmt::format("{:0{}o}", v, f.len - 1);
  putString(blk, f, digits);
  blk[f.off + f.len - 1] = '\0';
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The name as prefix and name fields, when they can hold it.
bool splitName(std::string_view name, std::string_view* prefix, std::string_view* rest) {
  size_t length = name.size();
  if (length <= kNameSize) {
    *prefix = {};
    *rest = name;
    return true;
  }
  // A slash at index 155 is the last that leaves a prefix of at most 155 bytes. In a shorter name
  // a trailing slash is passed over, since splitting there would leave the name field empty.
  if (length > kPrefixSize + 1) length = kPrefixSize + 1;
  else if (name[length - 1] == '/') --length;
  // The last usable slash leaves the shortest rest, so if that rest is too long no earlier slash
  // helps. A 150-byte name with it at index 60 splits into 60 and 89 bytes; at index 40 the rest
  // is 109 and the split fails.
  size_t i = name.substr(0, length).rfind('/');
  if (i == std::string_view::npos || i == 0) return false;
  size_t nlen = name.size() - i - 1;
  if (nlen > kNameSize || nlen == 0 || i > kPrefixSize) return false;
  *prefix = name.substr(0, i);
  *rest = name.substr(i + 1);
  return true;
}

// Must run after all other fields are set. The sum counts the checksum field itself as blanks; at
// most 512 * 255 = 130560, it fits six octal digits.
void checksum(char* blk) {
  std::memset(blk + kChksum.off, ' ', kChksum.len);
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(blk[i]);
  std::string digits = fmt::format("{:06o}", sum);
  putString(blk, {kChksum.off, 6}, digits);
  blk[kChksum.off + 6] = '\0';
  blk[kChksum.off + 7] = ' ';
}

// Measures the whole output, so `out` has to begin on a block boundary. A length of 700 gets 324
// zeros; the outer modulo makes an aligned length get none.
void pad(std::string& out) { out.append((kBlock - out.size() % kBlock) % kBlock, '\0'); }

constexpr Field kLinkname{157, 100};

void appendHeader(std::string& out, std::string_view prefix, std::string_view name, char type, int64_t mode,
                  int64_t size, int64_t mtime = 0, std::string_view linkname = {}) {
  char blk[kBlock] = {};
  putString(blk, kName, name);
  putString(blk, kLinkname, linkname);
  putOctal(blk, kMode, mode);
  putOctal(blk, kUid, 0);
  putOctal(blk, kGid, 0);
  putOctal(blk, kSize, size);
  putOctal(blk, kMtime, mtime);
  blk[kType.off] = type;
  putString(blk, kMagic, std::string_view("ustar\0", 6));
  putString(blk, kVersion, "00");
  putOctal(blk, kDevMajor, 0);
  putOctal(blk, kDevMinor, 0);
  putString(blk, kPrefix, prefix);
  checksum(blk);
  out.append(blk, kBlock);
}

// One PAX record: "<len> key=value\n", the length counting itself.
std::string paxRecord(std::string_view key, std::string_view value) {
  size_t body = 1 + key.size() + 1 + value.size() + 1;
  size_t n = body + std::to_string(body).size();
  // Adding the length's own digits can make it one digit longer: a body of 98 gives 100, which
  // needs three digits, so the record is 101 bytes long.
  if (std::to_string(n).size() != std::to_string(body).size()) ++n;
  return fmt::format("{} {}={}\n", n, key, value);
}

bool allZero(std::string_view blk) {
  return std::all_of(blk.begin(), blk.end(), [](char c) { return c == '\0'; });
}

std::string_view cString(std::string_view blk, Field f) {
  std::string_view s = blk.substr(f.off, f.len);
  size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// Octal with leading blanks and trailing NUL or blank; or base-256.
Result<int64_t> parseNumeric(std::string_view blk, Field f) {
  std::string_view s = blk.substr(f.off, f.len);
  // The top bit of the first byte marks base-256: the remaining bits and bytes form one big-endian
  // number, so 0x80, zeros, 0x01, 0x00 is 256.
  if (!s.empty() && (static_cast<unsigned char>(s[0]) & 0x80)) {
    if (static_cast<unsigned char>(s[0]) & 0x40) return ErrHeader();  // negative
    int64_t v = static_cast<unsigned char>(s[0]) & 0x7f;
    for (size_t i = 1; i < s.size(); ++i) {
      if (v > (INT64_MAX >> 8)) return ErrHeader();
      v = (v << 8) | static_cast<unsigned char>(s[i]);
    }
    return v;
  }
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
  int64_t v = 0;
  for (size_t i = b; i < e; ++i) {
    // Checked before multiplying, so v * 8 + 7 still fits. A field of only blanks and NULs skips
    // the loop and reads as 0.
    if (s[i] < '0' || s[i] > '7' || v > (INT64_MAX >> 3)) return ErrHeader();
    v = v * 8 + (s[i] - '0');
  }
  return v;
}

bool checksumOK(std::string_view blk) {
  Result<int64_t> want = parseNumeric(blk, kChksum);
  if (!want.ok()) return false;
  // Some old tar writers summed signed chars, so either total is accepted; they differ only when
  // the block has bytes from 0x80 up.
  int64_t unsignedSum = 0, signedSum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    bool inField = i >= kChksum.off && i < kChksum.off + kChksum.len;
    unsigned char c = inField ? ' ' : static_cast<unsigned char>(blk[i]);
    unsignedSum += c;
    signedSum += static_cast<signed char>(c);
  }
  return *want == unsignedSum || *want == signedSum;
}

// The path, linkpath and size records of a PAX header. A name holding a NUL
// is refused, as Go's reader refuses it: the header written for it would
// cut the name there.
Status parsePax(std::string_view data, std::string* path, std::string* linkpath, int64_t* size) {
  while (!data.empty()) {
    // A record's length counts itself and never passes what is left.
    size_t sp = data.find(' ');
    if (sp == std::string_view::npos) return ErrHeader();
    // The lower bound sp + 2 leaves at least one byte after the blank, which keeps the subtraction
    // below from wrapping. In "12 path=foo\n" sp is 2 and the record is the 9 bytes from index 3.
    std::optional<size_t> n = decimal::Parse(data.substr(0, sp), sp + 2, data.size(), decimal::Sign::kNone);
    if (!n) return ErrHeader();
    std::string_view rec = data.substr(sp + 1, *n - sp - 1);
    data = data.substr(*n);
    if (rec.empty() || rec.back() != '\n') return ErrHeader();
    rec.remove_suffix(1);
    size_t eq = rec.find('=');
    if (eq == std::string_view::npos) return ErrHeader();
    std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
    // Keys other than these three are skipped, and a repeated key overwrites the earlier value.
    if (key == "path" || key == "linkpath") {
      if (value.find('\0') != std::string_view::npos) return ErrHeader();
      *(key == "path" ? path : linkpath) = std::string(value);
    } else if (key == "size") {
      std::optional<int64_t> v = decimal::Parse(value, int64_t{0}, INT64_MAX, decimal::Sign::kNone);
      if (!v) return ErrHeader();
      *size = *v;
    }
  }
  return OkStatus();
}

}  // namespace

const Error& ErrHeader() {
  // Allocated once and never freed, so the reference stays valid even while other statics are
  // destroyed at exit.
  static const Error& e = *new Error(NewError("archive/tar: invalid tar header"));
  return e;
}

Status AppendHeader(std::string& out, const Header& h) {
  if (h.size < 0 || h.size > kMaxOctalSize) return Errorf("archive/tar: file too large for the header: {}", h.name);
  if (h.mtime < 0 || h.mtime > kMaxOctalSize) return Errorf("archive/tar: time out of range for the header: {}", h.name);
  std::string_view prefix, rest;
  // A non-ASCII name takes the PAX route even when it is short.
  bool nameFits = isASCII(h.name) && splitName(h.name, &prefix, &rest);
  bool linkFits = isASCII(h.linkname) && h.linkname.size() <= kLinkname.len;
  if (!nameFits || !linkFits) {
    std::string records = nameFits ? "" : paxRecord("path", h.name);
    if (!linkFits) records += paxRecord("linkpath", h.linkname);
    // The real header still needs a name for readers that ignore PAX. Each non-ASCII byte becomes
    // one '_', so a two-byte character gives two and the length stays the same.
    std::string stand = h.name.substr(0, kNameSize);
    for (char& c : stand) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
    }
    std::string link = linkFits ? h.linkname : "";
    // "PaxHeaders.0/" is 13 bytes, so 87 bytes of the name fill the field exactly. The records are
    // this header's data and are padded before the entry's own header.
    appendHeader(out, "", "PaxHeaders.0/" + stand.substr(0, kNameSize - 13), 'x', 0, records.size());
    out += records;
    pad(out);
    if (nameFits) appendHeader(out, prefix, rest, h.type, h.mode, h.size, h.mtime, link);
    else appendHeader(out, "", stand, h.type, h.mode, h.size, h.mtime, link);
  } else {
    appendHeader(out, prefix, rest, h.type, h.mode, h.size, h.mtime, h.linkname);
  }
  return OkStatus();
}

Status Writer::WriteHeader(const Header& h) { return AppendHeader(out_, h); }

void Writer::EndEntry() { pad(out_); }

void Writer::Close() { out_.append(2 * kBlock, '\0'); }

Result<bool> Reader::Next(Entry* out) {
  // Local to the call, so what an extension header sets applies to one entry and never leaks into
  // the next.
  std::string longName, paxLink;
  bool haveLong = false;
  int64_t paxSize = -1;
  if (cutShort_) return NewError("unexpected EOF");
  for (;;) {
    // A stream that stops at a block boundary ends the archive normally, even without closing zero
    // blocks. A single zero block at the very end is accepted too, but one followed by a non-zero
    // block is a format error.
    if (pos_ >= s_.size()) return false;
    if (s_.size() - pos_ < kBlock) return NewError("unexpected EOF");
    std::string_view blk = s_.substr(pos_, kBlock);
    pos_ += kBlock;
    if (allZero(blk)) {
      if (pos_ >= s_.size()) return false;
      if (s_.size() - pos_ < kBlock) return NewError("unexpected EOF");
      if (allZero(s_.substr(pos_, kBlock))) return false;
      return ErrHeader();
    }
    if (!checksumOK(blk)) return ErrHeader();
    Header h;
    char type = blk[kType.off];
    h.type = type == '\0' ? kTypeRegular : type;
    ZOLVA_ASSIGN_OR_RETURN(h.mode, parseNumeric(blk, kMode));
    ZOLVA_ASSIGN_OR_RETURN(h.size, parseNumeric(blk, kSize));
    bool meta = h.type == 'x' || h.type == 'L' || h.type == 'g';
    // A PAX size replaces the header's own before the data is measured, but not for an extension
    // header, whose size describes its own records.
    if (!meta && paxSize >= 0) h.size = paxSize;
    std::string_view magic = blk.substr(kMagic.off, kMagic.len);
    std::string name(cString(blk, kName));
    h.linkname = std::string(cString(blk, kLinkname));
    // The prefix is joined only under the POSIX magic; GNU headers have a different magic and use
    // those bytes for other things.
    if (magic == std::string_view("ustar\0", 6)) {
      std::string_view prefix = cString(blk, kPrefix);
      if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    if (h.size < 0) return ErrHeader();
    // A size of 700 occupies 1024 bytes. The position is clamped to the stream's end, so missing
    // padding after the last entry is tolerated, while missing data marks the entry truncated.
    size_t padded = static_cast<size_t>((h.size + kBlock - 1) / kBlock * kBlock);
    bool truncated = static_cast<uint64_t>(h.size) > s_.size() - pos_;
    std::string_view data = s_.substr(pos_, std::min(static_cast<size_t>(h.size), s_.size() - pos_));
    pos_ = truncated ? s_.size() : pos_ + std::min(padded, s_.size() - pos_);
    // Records cut short can't be parsed, so this fails at once instead of handing out a truncated
    // entry.
    if (truncated && (h.type == 'x' || h.type == 'L' || h.type == 'g')) return NewError("unexpected EOF");
    if (h.type == 'x' || h.type == 'L') {
      if (h.type == 'x') {
        std::string path;
        ZOLVA_RETURN_IF_ERROR(parsePax(data, &path, &paxLink, &paxSize));
        if (!path.empty()) {
          longName = std::move(path);
          haveLong = true;
        }
      } else {
        longName = std::string(data.substr(0, data.find('\0')));
        haveLong = true;
      }
      continue;
    }
    if (h.type == 'g') continue;  // global records carry nothing an entry needs here
    // A long name replaces the joined prefix and name entirely.
    h.name = haveLong ? longName : name;
    if (!paxLink.empty()) h.linkname = std::move(paxLink);
    out->header = std::move(h);
    out->data = data;
    out->truncated = truncated;
    cutShort_ = truncated;
    return true;
  }
}

}  // namespace zolva::skills::ustar

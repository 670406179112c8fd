// A SQLite database read into memory under its caller's confinement and
// handed to SQLite read-only (file_sqlite.h).
#include "base/file_sqlite.h"

#include <sqlite3.h>

#include <climits>
#include <cstring>

#include <fmt/format.h>

namespace zolva::files {

namespace {

constexpr char kHeader[] = "SQLite format 3";  // and its NUL: the first 16 bytes
constexpr size_t kHeaderSize = 100;
// Bytes 18 and 19 of the header: the file format's write and read
// versions, 2 for a database in WAL mode, 1 for the rollback journal.
constexpr size_t kWriteVersion = 18, kReadVersion = 19;

Error sqliteError(sqlite3* db, const std::string& shown) {
  return NewError(fmt::format("opening {}: {}", shown, db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Result<SQLiteImage> SQLiteImage::Open(const std::string& path, size_t cap, const Confinement& confinement) {
  ZOLVA_ASSIGN_OR_RETURN(std::string bytes, ReadBounded(path, cap, confinement));
  return FromBytes(std::move(bytes), path);
}

Result<SQLiteImage> SQLiteImage::FromBytes(std::string bytes, const std::string& shown) {
  if (bytes.size() > static_cast<size_t>(LLONG_MAX)) return NewError(fmt::format("opening {}: too large", shown));
  // A database left in WAL mode is read as the file it is: the memory
  // database has no WAL to look for.
  if (bytes.size() >= kHeaderSize && std::memcmp(bytes.data(), kHeader, sizeof kHeader) == 0) {
    if (bytes[kWriteVersion] == 2) bytes[kWriteVersion] = 1;
    if (bytes[kReadVersion] == 2) bytes[kReadVersion] = 1;
  }
  auto held = std::make_unique<std::string>(std::move(bytes));
  sqlite3* db = nullptr;
  // The one name SQLite is given opens no file.
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
    Error err = sqliteError(db, shown);
    sqlite3_close(db);
    return err;
  }
  SQLiteImage image(std::move(held), db);
  // Nothing the database or a statement holds reaches outside it.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // A sort or index a hostile database makes large would otherwise spill
  // to a file SQLite opens itself, in the system's temporary folder.
  if (sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK) return sqliteError(db, shown);
  auto* data = reinterpret_cast<unsigned char*>(image.bytes_->data());
  const auto size = static_cast<sqlite3_int64>(image.bytes_->size());
  if (sqlite3_deserialize(db, "main", data, size, size, SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
    return sqliteError(db, shown);
  return image;
}

SQLiteImage::SQLiteImage(SQLiteImage&& other) noexcept
    : bytes_(std::move(other.bytes_)), db_(other.db_) {
  other.db_ = nullptr;
}

SQLiteImage& SQLiteImage::operator=(SQLiteImage&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    bytes_ = std::move(other.bytes_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

SQLiteImage::~SQLiteImage() { sqlite3_close(db_); }

}  // namespace zolva::files

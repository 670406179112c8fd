// A SQLite database that a repository, an image or a package store holds,
// read the way every such file is read: opened under its caller's
// confinement (a link that leaves a project refused by name), a regular
// file only, read whole up to a cap, and handed to SQLite as bytes in
// memory, read-only. SQLite never opens a path: it can neither follow a
// link nor touch a journal, a WAL or a lock beside the file, attach another
// database or load an extension. What a WAL file beside the database holds
// that was never checkpointed into it is not seen.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/files.h"
#include "base/result.h"

struct sqlite3;

namespace zolva::files {

class SQLiteImage {
 public:
  // The database file at `path`, read as ReadBounded reads it.
  static Result<SQLiteImage> Open(const std::string& path, size_t cap, const Confinement& confinement);
  // A database's bytes already in memory (named `shown` in messages).
  static Result<SQLiteImage> FromBytes(std::string bytes, const std::string& shown);

  SQLiteImage(SQLiteImage&&) noexcept;
  SQLiteImage& operator=(SQLiteImage&&) noexcept;
  SQLiteImage(const SQLiteImage&) = delete;
  SQLiteImage& operator=(const SQLiteImage&) = delete;
  ~SQLiteImage();

  // The connection, for the caller's statements; it lives as long as this.
  sqlite3* db() const { return db_; }

 private:
  SQLiteImage(std::unique_ptr<std::string> bytes, sqlite3* db) : bytes_(std::move(bytes)), db_(db) {}
  std::unique_ptr<std::string> bytes_;  // what SQLite reads, at a fixed address
  sqlite3* db_ = nullptr;
};

}  // namespace zolva::files

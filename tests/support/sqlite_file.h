// A database file made by SQLite itself, for tests of what reads one.
#pragma once

#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

namespace zolva::testing {

// Runs `sql` on the database at `path`, made if missing, and closes it,
// which checkpoints a WAL into the file and removes it.
inline void SqliteExec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

}  // namespace zolva::testing

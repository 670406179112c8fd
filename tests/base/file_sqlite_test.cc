#include "base/file_sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sqlite_file.h"

namespace zolva::files {
namespace {

namespace fs = std::filesystem;

using zolva::testing::SqliteExec;

// The one value `sql` selects, or the error's words.
std::string query(const SQLiteImage& image, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(image.db(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(image.db());
  std::string out;
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  else if (rc != SQLITE_DONE) out = sqlite3_errmsg(image.db());
  sqlite3_finalize(st);
  return out;
}

// A database is read as any file a project holds, then by SQLite from
// memory only: a file left in WAL mode reads, nothing is written beside it
// and nothing can be written, attached or loaded; a link out of the
// project, a pipe and a file over the cap are refused by name.
TEST(SQLiteImage, ReadsADatabaseAsBytesUnderItsConfinement) {
  const fs::path dir = fs::temp_directory_path() / ("zolva-sqlite-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "project");
  fs::create_directories(dir / "outside");
  const std::string project = (dir / "project").string();
  const Confinement inside = Confinement::Within(project);
  for (const char* mode : {"DELETE", "WAL"}) {
    const std::string path = project + "/index-" + mode + ".db";
    SqliteExec(path, std::string("PRAGMA journal_mode=") + mode +
                         "; CREATE TABLE t (k TEXT); INSERT INTO t VALUES ('" + mode + "');");
    Result<SQLiteImage> image = SQLiteImage::Open(path, 1 << 20, inside);
    ASSERT_TRUE(image.ok()) << mode << ": " << image.error().Message();
    EXPECT_EQ(query(*image, "SELECT k FROM t"), mode);
    EXPECT_NE(query(*image, "INSERT INTO t VALUES ('x')"), "") << mode << ": read-only";
    EXPECT_NE(query(*image, "ATTACH '" + project + "/other.db' AS other"), "") << mode;
    EXPECT_NE(query(*image, "SELECT load_extension('/nonexistent')"), "") << mode;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(project)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"index-DELETE.db", "index-WAL.db"})) << "no journal, WAL or lock beside";

  SqliteExec((dir / "outside/secret.db").string(), "CREATE TABLE t (k TEXT);");
  fs::create_symlink("../outside/secret.db", project + "/link.db");
  Result<SQLiteImage> out = SQLiteImage::Open(project + "/link.db", 1 << 20, inside);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "refusing to read " + project + "/link.db: it is a link that leaves the project");
  ASSERT_EQ(::mkfifo((project + "/pipe.db").c_str(), 0600), 0);
  Result<SQLiteImage> pipe = SQLiteImage::Open(project + "/pipe.db", 1 << 20, inside);
  ASSERT_FALSE(pipe.ok());
  EXPECT_NE(pipe.error().Message().find("it is a named pipe, not a regular file"), std::string::npos);
  Result<SQLiteImage> big = SQLiteImage::Open(project + "/index-WAL.db", 100, inside);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().Message().find("larger than 100 bytes"), std::string::npos);

  // Bytes that are no database open, and say so at the first statement.
  Result<SQLiteImage> junk = SQLiteImage::FromBytes(std::string(4096, 'x'), "junk");
  ASSERT_TRUE(junk.ok());
  EXPECT_EQ(query(*junk, "SELECT 1 FROM t"), "file is not a database");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zolva::files

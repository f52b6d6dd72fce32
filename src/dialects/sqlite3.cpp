#include "dialects/sqlite3.h"

#include <sqlite3.h>

namespace kelvoran {
namespace {

class SQLite3Connection final : public Connection {
 public:
  explicit SQLite3Connection(sqlite3* db) : db_(db) {}
  ~SQLite3Connection() override { sqlite3_close_v2(db_); }

  DbResult exec(const std::string& sql) override { return execScript(sql); }

  DbResult execScript(const std::string& sql) override {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string error = message != nullptr ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      return DbResult::failure(error);
    }
    return {};
  }

  DbResult query(const std::string& sql, const std::vector<std::string>& params) override {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK) {
      return DbResult::failure(sqlite3_errmsg(db_));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].data(),
                        static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    }
    DbResult result;
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
      Row row;
      int columns = sqlite3_column_count(statement);
      for (int c = 0; c < columns; ++c) {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        row.emplace_back(
            text != nullptr
                ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)))
                : std::string());
      }
      result.rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    if (status != SQLITE_DONE) return DbResult::failure(sqlite3_errmsg(db_));
    return result;
  }

 private:
  sqlite3* db_;
};

}  // namespace

OpenedConnection SQLite3Struct::open(const Config& c) {
  if (c.DbName.empty()) return {nullptr, "no SQLite database file given (-d)"};
  sqlite3* db = nullptr;
  int status =
      sqlite3_open_v2(c.DbName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (status != SQLITE_OK) {
    std::string error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(status);
    sqlite3_close_v2(db);
    return {nullptr, "unable to open database file \"" + c.DbName + "\": " + error};
  }
  // Another process writing the same file makes us wait briefly instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  return {std::make_unique<SQLite3Connection>(db), {}};
}

}  // namespace kelvoran

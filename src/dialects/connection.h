// One open connection to one database: the part of a backend that differs per client library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/config.h"

namespace kelvoran {

using Row = std::vector<std::string>;  // column values as text, NULL as ""

// The outcome of one call: ok, or the driver's error text. Rows only for queries.
struct DbResult {
  bool ok = true;
  std::string error;
  std::vector<Row> rows;

  static DbResult failure(std::string message) {
    return {false, message.empty() ? "unknown database error" : std::move(message), {}};
  }
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Exactly one statement, as one call.
  virtual DbResult exec(const std::string& sql) = 0;
  // A text that may hold several statements, sent as one call; fails at the first that fails.
  virtual DbResult execScript(const std::string& sql) = 0;
  // One statement with its parameters bound (never spliced into the text), rows as text.
  virtual DbResult query(const std::string& sql, const std::vector<std::string>& params = {}) = 0;

  virtual DbResult begin() { return exec("BEGIN"); }
  virtual DbResult commit() { return exec("COMMIT"); }
  virtual DbResult rollback() { return exec("ROLLBACK"); }
};

// Opening gives a connection, or nullptr with the driver's error in `error`.
struct OpenedConnection {
  std::unique_ptr<Connection> connection;
  std::string error;
};

}  // namespace kelvoran

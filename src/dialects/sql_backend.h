// The one implementation of MigInterface: history statements, the execution of one migration and
// the statement builder, written against a Dialect and a Connection. A database contributes only
// its dialect table and how to open its connection.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dialects/connection.h"
#include "dialects/dialect.h"
#include "dialects/mig_interface.h"

namespace kelvoran {

// Letters, digits and "_", with at most one "." between a schema and a table name.
bool isValidTableName(std::string_view name);

class SqlBackend : public MigInterface {
 public:
  ~SqlBackend() override;

  void CreateMigrationTable() final;
  std::string GetLastMigrationNo() final;
  void Init(const Config& c) final;
  void ProcessNow(const Migration& lm, const UpDown& mig, const std::string& updown) final;
  const std::set<std::string>& RecordedVersions() final;

  const Dialect& dialect() const { return dialect_; }
  // The open connection; only valid after Init.
  Connection& connection() { return *connection_; }
  const std::string& migrationTableName() const { return migrationTableName_; }

 protected:
  explicit SqlBackend(const Dialect& dialect) : dialect_(dialect) {}
  virtual OpenedConnection open(const Config& c) = 0;

 private:
  void execQuery(const std::string& statement);
  void directSQL(const std::string& sql);
  void updateMigrationTable(const std::string& version, const std::string& updown);

  const Dialect& dialect_;
  Config config_;
  std::string migrationTableName_;
  std::unique_ptr<Connection> connection_;
  std::optional<std::set<std::string>> recorded_;  // read on first need
};

}  // namespace kelvoran

#include "support/fake_connection.h"

#include "dialects/sql_script.h"

namespace kelvoran::test {

FakeConnection& FakeConnection::answer(std::string prefix, DbResult result, int times) {
  rules_.push_back({std::move(prefix), std::move(result), times});
  return *this;
}

FakeConnection& FakeConnection::lockHeldFor(int attempts) {
  lockHeldFor_ = attempts;
  return *this;
}

DbResult FakeConnection::rows(std::vector<Row> rows) {
  DbResult result;
  result.rows = std::move(rows);
  return result;
}

DbResult FakeConnection::affected(std::uint64_t rows) {
  DbResult result;
  result.affectedRows = rows;
  return result;
}

DbResult FakeConnection::failure(FailureCause cause, std::string message) {
  return DbResult::failure(std::move(message), cause);
}

std::vector<std::string> FakeConnection::sentStarting(std::string_view prefix) const {
  std::vector<std::string> found;
  for (const std::string& statement : sent_) {
    if (statement.starts_with(prefix)) found.push_back(statement);
  }
  return found;
}

DbResult FakeConnection::call(const std::string& sql, const std::vector<std::string>& params) {
  std::string record = sql;
  if (!params.empty()) {
    record += " [";
    for (std::size_t i = 0; i < params.size(); ++i) record += (i > 0 ? ", " : "") + params[i];
    record += "]";
  }
  sent_.push_back(std::move(record));
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->left < 0 || !sql.starts_with(rule->prefix)) continue;
    DbResult result = rule->result;
    if (rule->left > 0 && --rule->left == 0) rule->left = -1;
    // A lost connection, as on a real one, has ended the transaction.
    if (result.connectionLost()) inTransaction_ = false;
    if (result.ok) follow(sql);
    return result;
  }
  follow(sql);
  return {};
}

void FakeConnection::follow(const std::string& sql) {
  for (const SqlStatement& statement : splitStatements(sql, SqlSyntax::Postgres)) {
    if (statement.words.empty()) continue;
    const std::string& first = statement.words[0];
    if (first == "BEGIN" || first == "START") inTransaction_ = true;
    if (first == "COMMIT" || first == "END" || first == "ROLLBACK") inTransaction_ = false;
  }
}

Result<bool> FakeConnection::lockRun(const std::string& name, int) {
  sent_.push_back("lockRun " + name);
  if (lockHeldFor_ > 0) {
    --lockHeldFor_;
    return false;
  }
  return true;
}

void FakeConnection::unlockRun(const std::string& name) { sent_.push_back("unlockRun " + name); }

}  // namespace kelvoran::test

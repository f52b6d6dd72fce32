// A Connection without a server: it records every statement sent and answers from a script,
// so what the backend and the runner send, and what they make of an answer, is tested in
// milliseconds. A statement nothing is scripted for succeeds with no rows. It keeps the
// transaction state a server would: BEGIN (or START TRANSACTION) opens one, COMMIT, END and
// ROLLBACK end it, a lost connection too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialects/connection.h"

namespace kelvoran::test {

class FakeConnection final : public Connection {
 public:
  // Statements whose text starts with `prefix` get `result`: the last rule given that matches
  // answers, `times` times (0: every time), after which it is spent.
  FakeConnection& answer(std::string prefix, DbResult result, int times = 0);
  // lockRun finds the run lock held by another run for its first `attempts` attempts.
  FakeConnection& lockHeldFor(int attempts);

  static DbResult rows(std::vector<Row> rows);
  static DbResult affected(std::uint64_t rows);
  static DbResult failure(FailureCause cause, std::string message = "refused by the script");

  // Every statement sent, in order: its text, then its parameters as " [a, b]" when it has
  // some. BEGIN, COMMIT and ROLLBACK are statements too; lockRun is "lockRun NAME".
  const std::vector<std::string>& sent() const { return sent_; }
  // Those whose text starts with `prefix`.
  std::vector<std::string> sentStarting(std::string_view prefix) const;
  void forget() { sent_.clear(); }

  DbResult exec(const std::string& sql) override { return call(sql, {}); }
  DbResult execScript(const SqlScript& sql) override { return call(std::string(sql.text()), {}); }
  DbResult query(const std::string& sql, const std::vector<std::string>& params) override {
    return call(sql, params);
  }
  bool inTransaction() override { return inTransaction_; }
  Result<bool> lockRun(const std::string& name, int waitSeconds) override;
  void unlockRun(const std::string& name) override;

 private:
  struct Rule {
    std::string prefix;
    DbResult result;
    int left;  // answers still to give; 0: no limit
  };
  DbResult call(const std::string& sql, const std::vector<std::string>& params);
  void follow(const std::string& sql);

  std::vector<Rule> rules_;
  std::vector<std::string> sent_;
  bool inTransaction_ = false;
  int lockHeldFor_ = 0;
};

}  // namespace kelvoran::test

// What one migration sends, what it echoes, and what a refusal makes of it, over a connection
// without a server; the same migrations against the real databases are in backend_test and
// atomicity_test.
#include "dialects/migration_sender.h"

#include <gtest/gtest.h>

#include "support/captured.h"
#include "support/fake_connection.h"

namespace kelvoran::test {
namespace {

using Kind = PlannedStatement::Kind;
using Sent = std::vector<std::string>;

// The values travel apart from the text, and the fake logs them in brackets after it. The
// parenthesis right after schema_migrations keeps this text from also matching the start of the
// checksum insert.
constexpr const char* kVersionRow = "INSERT INTO schema_migrations(version) VALUES (?)";
constexpr const char* kChecksumRow =
    "INSERT INTO schema_migrations_checksums (version, checksum) VALUES (?, ?)";

// A migration of one generated statement, raw SQL of two, and its two history rows.
MigrationStatements planned(TransactionUse transaction) {
  MigrationStatements m;
  m.transaction = transaction;
  // The script entry has no text of its own; the SQL is handed to the sender separately and takes
  // its place in the order. The version row comes before the checksum row, which the refusal cases
  // below rely on.
  m.statements = {{Kind::Generated, "CREATE TABLE a (x INT)", {}},
                  {Kind::Script, "", {}},
                  {Kind::History, kVersionRow, {"7"}},
                  {Kind::History, kChecksumRow, {"7", "c7"}}};
  return m;
}
// Two statements in one text, to show that the script is sent, echoed and named in failures as a
// whole.
const SqlScript kSql("INSERT INTO a VALUES (1); INSERT INTO a VALUES (2)");

// An empty failure means that the whole migration went through.
struct Sending {
  std::optional<StatementFailure> failure;
  Captured lines;
};

Sending send(const Dialect& dialect, FakeConnection& fake, const MigrationStatements& m,
             const SqlScript& sql = kSql) {
  // A new sender for each call, so no state carries over from one case to the next.
  MigrationSender sender(dialect, fake, "schema_migrations_checksums", false);
  Sending sending;
  // captured returns what was printed, so the result of send is passed out through the reference.
  sending.lines = captured([&] { sending.failure = sender.send(m, sql); });
  return sending;
}

TEST(MigrationSender, SendsEveryStatementInOrderAndEchoesAllButTheHistory) {
  const Sent statements = {"CREATE TABLE a (x INT)", std::string(kSql.text()),
                           std::string(kVersionRow) + " [7]",
                           std::string(kChecksumRow) + " [7, c7]"};
  struct Case {
    const char* name;
    const Dialect& dialect;
    TransactionUse transaction;
    Sent sent;
  };
  // Only a migration with its own transaction adds BEGIN and COMMIT. In the run's transaction the
  // sender sends neither, so its list equals that of a migration with no transaction at all.
  Sent own = statements;
  own.insert(own.begin(), "BEGIN");
  own.push_back("COMMIT");
  const Case cases[] = {
      {"each committing on its own", mysqlDialect(), TransactionUse::None, statements},
      {"in its own transaction", postgresDialect(), TransactionUse::Own, own},
      {"in the run's transaction", sqlite3Dialect(), TransactionUse::Run, statements},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnection fake;
    Sending sending = send(c.dialect, fake, planned(c.transaction));
    EXPECT_FALSE(sending.failure) << sending.failure->error;
    EXPECT_EQ(fake.sent(), c.sent);
    const std::string tag(c.dialect.echoTag);
    // An exact comparison, so it also proves that the history rows, BEGIN and COMMIT are not
    // echoed.
    EXPECT_EQ(sending.lines.out,
              tag + "CREATE TABLE a (x INT)\n" + tag + std::string(kSql.text()) + "\n");
  }
}

TEST(MigrationSender, ARefusedStatementSaysWhatBecameOfTheMigration) {
  struct Case {
    const char* name;
    const Dialect& dialect;
    TransactionUse transaction;
    // Matched as a prefix, so "INSERT INTO a" catches the whole script but neither history row,
    // whose table names begin differently.
    std::string refused;  // the start of the statement the database refuses
    FailureCause cause;
    std::string statement;  // as the failure names it
    FailureEffect effect;
    bool generated;
    // True only when the version row was accepted, outside a transaction, before a later statement
    // was refused.
    bool versionRowChanged;
    std::string logged;  // on standard error
  };
  const std::string sql(kSql.text());
  // The effect follows from the transaction and the cause. Without a transaction a refusal counts
  // as PartlyApplied, even for the first statement, and a lost connection as Interrupted. Within
  // one, a refused statement means RolledBack. A COMMIT whose answer never arrived, through a lost
  // connection or a time limit, is Unknown because the database may have committed; a COMMIT
  // plainly refused is RolledBack.
  const Case cases[] = {
      {"generated, committing on its own", mysqlDialect(), TransactionUse::None, "CREATE",
       FailureCause::Other, "CREATE TABLE a (x INT)", FailureEffect::PartlyApplied, true, false,
       ""},
      {"its raw SQL", mysqlDialect(), TransactionUse::None, "INSERT INTO a", FailureCause::Other,
       sql, FailureEffect::PartlyApplied, false, false, ""},
      {"its raw SQL, the connection lost", mysqlDialect(), TransactionUse::None, "INSERT INTO a",
       FailureCause::ConnectionLost, sql, FailureEffect::Interrupted, false, false, ""},
      {"its version row", mysqlDialect(), TransactionUse::None, kVersionRow, FailureCause::Other,
       kVersionRow, FailureEffect::PartlyApplied, false, false,
       "not able to add version to the existing migration table\n"},
      {"its checksum row after the version row", mysqlDialect(), TransactionUse::None, kChecksumRow,
       FailureCause::Other, kChecksumRow, FailureEffect::PartlyApplied, false, true,
       "not able to record the checksum in schema_migrations_checksums\n"},
      {"in its own transaction", postgresDialect(), TransactionUse::Own, "INSERT INTO a",
       FailureCause::Other, sql, FailureEffect::RolledBack, false, false, ""},
      {"its commit, the connection lost", postgresDialect(), TransactionUse::Own, "COMMIT",
       FailureCause::ConnectionLost, "COMMIT", FailureEffect::Unknown, false, false, ""},
      {"its commit, by the time limit", postgresDialect(), TransactionUse::Own, "COMMIT",
       FailureCause::StatementTimeout, "COMMIT", FailureEffect::Unknown, false, false, ""},
      {"its commit, refused", postgresDialect(), TransactionUse::Own, "COMMIT", FailureCause::Other,
       "COMMIT", FailureEffect::RolledBack, false, false, ""},
      {"in the run's transaction", sqlite3Dialect(), TransactionUse::Run, "CREATE",
       FailureCause::Other, "CREATE TABLE a (x INT)", FailureEffect::RolledBack, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnection fake;
    fake.answer(c.refused, FakeConnection::failure(c.cause, "refused"));
    Sending sending = send(c.dialect, fake, planned(c.transaction));
    // Must hold before the dereference below, since an empty optional has no failure to inspect.
    ASSERT_TRUE(sending.failure);
    const StatementFailure& failure = *sending.failure;
    EXPECT_EQ(failure.statement, c.statement);
    EXPECT_EQ(failure.error, "refused");
    EXPECT_EQ(failure.cause, c.cause);
    EXPECT_EQ(failure.effect, c.effect);
    EXPECT_EQ(failure.generated, c.generated);
    EXPECT_EQ(failure.versionRowChanged, c.versionRowChanged);
    // An empty text needs its own branch: searching for it would succeed in any output, while here
    // nothing may be printed at all.
    if (c.logged.empty()) {
      EXPECT_EQ(sending.lines.err, "");
    } else {
      EXPECT_NE(sending.lines.err.find(c.logged), std::string::npos) << sending.lines.err;
    }
    // Nothing after the refused statement is sent, and no transaction is left open.
    EXPECT_TRUE(fake.sent().back().starts_with(c.refused) || fake.sent().back() == "ROLLBACK")
        << fake.sent().back();
    // Holds for each case, including those where the COMMIT itself failed.
    EXPECT_FALSE(fake.inTransaction());
  }
}

TEST(MigrationSender, RawSqlThatLeavesATransactionOpenIsRolledBack) {
  // The BEGIN is inside the migration's own SQL and nothing closes it. No statement is refused
  // here, yet send must still report a failure.
  const SqlScript open("BEGIN; INSERT INTO a VALUES (1)");
  for (const Dialect* dialect : {&mysqlDialect(), &postgresDialect()}) {
    SCOPED_TRACE(dialect->name);
    FakeConnection fake;
    // The migration is planned without a transaction, so the one left open can only come from the
    // script.
    MigrationStatements m = planned(TransactionUse::None);
    Sending sending = send(*dialect, fake, m, open);
    ASSERT_TRUE(sending.failure);
    EXPECT_EQ(sending.failure->effect, FailureEffect::LeftTransactionOpen);
    // The failure names the whole script, not the BEGIN within it.
    EXPECT_EQ(sending.failure->statement, std::string(open.text()));
    // The rollback is the last thing sent, so nothing later can run inside the transaction the
    // script opened.
    EXPECT_EQ(fake.sent().back(), "ROLLBACK");
    EXPECT_FALSE(fake.inTransaction());
  }
}

}  // namespace
}  // namespace kelvoran::test

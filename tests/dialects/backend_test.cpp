// One suite for every backend: the same cases against a SQLite file and the PostgreSQL and
// MariaDB test servers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/config.h"
#include "base/console.h"
#include "dialects/mig_interface.h"
#include "dialects/sql_backend.h"
#include "dialects/statement_builder.h"
#include "support/captured.h"
#include "support/expected_output.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// Each server words a refused login its own way: the first text is PostgreSQL's, the second
// MySQL's and MariaDB's.
bool reportsBadLogin(const std::string& text) {
  return contains(text, "password authentication failed") || contains(text, "Access denied");
}

// The settings the kelvoran options of `db` would give.
Config configFor(const TestDatabase& db) {
  Config config = builtInDefaults();
  for (const std::string& option : db.options()) {
    auto eq = option.find('=');
    // An option without a value, such as a bare switch, has nothing to copy into the settings.
    if (eq == std::string::npos) continue;
    // Cuts off the leading dash: in "-port=5432" the equals sign is at 5, so the name is the 4
    // characters "port" and the value "5432".
    std::string name = option.substr(1, eq - 1), value = option.substr(eq + 1);
    if (name == "dbType") config.DbType = value;
    if (name == "h") config.DbHostname = value;
    if (name == "port") config.DbPort = value;
    if (name == "u") config.DbUsername = value;
    if (name == "d") config.DbName = value;
  }
  std::string password = db.passwordInput();
  // The password input is what would be typed at the prompt, line end included, so its last
  // character is dropped. Calling pop_back on an empty string is undefined, hence the check.
  if (!password.empty()) password.pop_back();
  config.DbPassword = password;
  // A SQLite file has no host, port or user, so whatever the built-in defaults put there is
  // emptied.
  if (config.DbType == "sqlite3") config.DbHostname = config.DbPort = config.DbUsername = "";
  return config;
}

// Goes through the same checking of settings as the other callers of setDB here. An error is
// recorded as a test failure, which does not end the test, and the result is then null.
std::unique_ptr<MigInterface> openBackend(const Config& config) {
  Result<std::unique_ptr<MigInterface>> opened = setDB(checkedSettings(config).database);
  if (!opened) {
    ADD_FAILURE() << opened.error().message;
    return nullptr;
  }
  return std::move(*opened);
}

// ProcessNow with its error as the call's status and the statement refused in `failure`.
Status process(MigInterface& backend, const Migration& m, const UpDown& half, Direction direction,
               std::optional<StatementFailure>* failure = nullptr) {
  ProcessResult processed = backend.ProcessNow(m, half, direction);
  // An error here means the migration could not be processed at all. A statement the database
  // refused is not an error: the status is still 0 and the details come back through `failure`.
  if (!processed) return std::move(processed).error();
  // Also empties `failure` when nothing was refused, so a test can reuse one variable over several
  // calls. After an error it keeps its former value.
  if (failure != nullptr) *failure = *processed;
  return {};
}

// Copies the versions into a std::set so that tests can compare them with a plain list of strings.
// An error also gives an empty set, but the recorded failure keeps a test that expects emptiness
// from passing.
std::set<std::string> recorded(MigInterface& backend) {
  Result<const VersionSet*> versions = backend.RecordedVersions();
  if (!versions) {
    ADD_FAILURE() << versions.error().message;
    return {};
  }
  return {(*versions)->begin(), (*versions)->end()};
}

// An empty string means that no version is recorded. An error returns the same, told apart by the
// test failure it adds.
std::string lastVersion(MigInterface& backend) {
  Result<std::string> last = backend.GetLastMigrationNo();
  if (!last) {
    ADD_FAILURE() << last.error().message;
    return {};
  }
  return *last;
}

// A test that runs one half can leave out `down`, which then is an empty half.
Migration migration(std::string id, UpDown up, UpDown down = {}) {
  Migration m;
  m.ID = std::move(id);
  m.Up = std::move(up);
  m.Down = std::move(down);
  return m;
}

// Two tables, so that this half yields two statements and the tests can see both echoed in order.
UpDown createUsers() {
  UpDown half;
  half.CreateTable.push_back({"users", {{"id", "int"}, {"name", "text"}}});
  half.CreateTable.push_back({"users_archive", {{"id", "int"}}});
  return half;
}

UpDown dropUsers() {
  UpDown half;
  half.DropTable.push_back({"users"});
  half.DropTable.push_back({"users_archive"});
  return half;
}

// A half holding just a script, with none of the structured changes that statements are generated
// from.
UpDown sqlOnly(std::string sql) {
  UpDown half;
  half.Sql = std::move(sql);
  return half;
}

// The line printed for a statement that is run: the dialect's tag, the statement and a line end.
// The cast to a reference throws std::bad_cast for a backend that is not an SqlBackend.
std::string echo(const MigInterface& backend, const std::string& statement) {
  return std::string(dynamic_cast<const SqlBackend&>(backend).dialect().echoTag) + statement + "\n";
}

// GoogleTest builds a new fixture for each test, so every test gets its own directory. As a member
// it outlives the databases and backends local to a test body, which are closed before the
// directory goes.
class Backend : public testing::TestWithParam<DbKind> {
 protected:
  TempDir dir;
};

TEST_P(Backend, CreatesTheHistoryTableOnce) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  Config config = configFor(*db);

  Captured first = captured([&] { return createMigration(checkedSettings(config).database); });
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_TRUE(contains(first.err, " Table Created Successfully.\n")) << first.err;
  // The count of 0 proves both that the table exists and that creating it records no version.
  EXPECT_EQ(db->query("SELECT count(*) FROM schema_migrations"), (std::vector<Row>{{"0"}}));

  // Creating is not repeatable: an existing history table is an error with status 1, and the
  // success message must not appear.
  Captured second = captured([&] { return createMigration(checkedSettings(config).database); });
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(contains(second.err, "already exists")) << second.err;
  EXPECT_FALSE(contains(second.err, "Table Created Successfully.")) << second.err;
}

TEST_P(Backend, UpRecordsAndDownRemovesTheVersion) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  Config config = configFor(*db);
  const Migration m = migration("20240101000000", createUsers(), dropUsers());
  {
    // The braces destroy this backend before the next one is opened, so nothing it held in memory
    // can answer in the second half of the test.
    auto backend = openBackend(config);
    captured([&] { return backend->CreateMigrationTable(); });
    EXPECT_EQ(lastVersion(*backend), "");

    Captured up = captured([&] { return process(*backend, m, m.Up, Direction::Up); });
    ASSERT_EQ(up.status, 0) << up.err;
    const Dialect& dialect = dynamic_cast<SqlBackend&>(*backend).dialect();
    // The expected statements are built with the dialect's own generator, since the SQL text
    // differs between databases. The test thus checks what is echoed and in which order, not the
    // SQL itself.
    auto built = ReturnQueries(dialect, m.Up, IndexAffixes{});
    ASSERT_TRUE(built.ok());
    const std::vector<std::string>& statements = *built;
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(up.out, "Executing ID :  20240101000000\n" + echo(*backend, statements[0]) +
                          echo(*backend, statements[1]));
    EXPECT_EQ(db->versions(), (std::vector<std::string>{"20240101000000"}));
    EXPECT_EQ(db->query("SELECT count(*) FROM users"), (std::vector<Row>{{"0"}}));
    // The backend's own view of the history must follow the migration on the same connection, just
    // as the table does.
    EXPECT_EQ(recorded(*backend), (std::set<std::string>{"20240101000000"}));
    EXPECT_EQ(lastVersion(*backend), "20240101000000");
  }
  // A new run reads the history from the database.
  auto backend = openBackend(config);
  EXPECT_EQ(lastVersion(*backend), "20240101000000");
  Captured down = captured([&] { return process(*backend, m, m.Down, Direction::Down); });
  ASSERT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(db->versions(), std::vector<std::string>{});
  EXPECT_TRUE(recorded(*backend).empty());
  EXPECT_EQ(lastVersion(*backend), "");
  // The query throws because the down half has dropped the table, which shows that the statements
  // ran and not just that the version was removed.
  EXPECT_ANY_THROW(db->query("SELECT count(*) FROM users"));
}

TEST_P(Backend, GreatestVersionIsTheLastOne) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  auto backend = openBackend(configFor(*db));
  captured([&] { return backend->CreateMigrationTable(); });
  // The greatest version is applied second and a smaller one last, so an answer based on the order
  // of applying would give 20240201000000. The halves are empty: a migration without statements is
  // recorded too.
  for (const char* id : {"20240102000000", "20240301000000", "20240201000000"}) {
    ASSERT_EQ(
        captured([&] { return process(*backend, migration(id, {}), {}, Direction::Up); }).status,
        0);
  }
  EXPECT_EQ(lastVersion(*backend), "20240301000000");
  EXPECT_EQ(db->versions(),
            (std::vector<std::string>{"20240102000000", "20240201000000", "20240301000000"}));
}

TEST_P(Backend, RawSqlWithSeveralStatementsRunsAsOneText) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  auto backend = openBackend(configFor(*db));
  captured([&] { return backend->CreateMigrationTable(); });
  // The semicolon inside 'a;b' must not end a statement, and the rows returned by the SELECT must
  // not keep the INSERT after it from running.
  const std::string sql =
      "CREATE TABLE notes (id INT, body TEXT);\nINSERT INTO notes VALUES (1, 'a;b');\n"
      "SELECT id FROM notes;\nINSERT INTO notes VALUES (2, 'c');";
  UpDown half = sqlOnly(sql);
  Captured run =
      captured([&] { return process(*backend, migration("7", half), half, Direction::Up); });
  ASSERT_EQ(run.status, 0) << run.err;
  // The script is echoed once as a whole, not statement by statement.
  EXPECT_EQ(run.out, "Executing ID :  7\n" + echo(*backend, sql));
  EXPECT_EQ(db->query("SELECT id, body FROM notes ORDER BY id"),
            (std::vector<Row>{{"1", "a;b"}, {"2", "c"}}));
  EXPECT_EQ(db->versions(), std::vector<std::string>{"7"});

  // Single generated statements still work after a script on the same connection.
  UpDown next;
  next.DropTable.push_back({"notes"});
  ASSERT_EQ(
      captured([&] { return process(*backend, migration("8", next), next, Direction::Up); }).status,
      0);
  EXPECT_EQ(db->versions(), (std::vector<std::string>{"7", "8"}));
}

TEST_P(Backend, FailingStatementIsReturnedAndLeavesTheHistory) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  auto backend = openBackend(configFor(*db));
  captured([&] { return backend->CreateMigrationTable(); });
  // Version 1 is recorded first so that the down case below has something to take away and must
  // leave it in place.
  ASSERT_EQ(
      captured([&] { return process(*backend, migration("1", {}), {}, Direction::Up); }).status, 0);
  // MySQL/MariaDB commits each schema change at once; the others undo the whole migration.
  const bool atomic = GetParam() != DbKind::MariaDB;
  EXPECT_EQ(backend->TransactionalDDL(), atomic);

  struct Failure {
    const char* name;
    UpDown half;
    Direction direction;
    std::string failing;     // the statement named
    std::string madeBefore;  // the table its earlier statement created
  };
  UpDown generated;
  // The table is created before the drop that fails, so t0 shows whether earlier work of the same
  // migration was undone.
  generated.CreateTable.push_back({"t0", {{"x", "int"}}});
  generated.DropTable.push_back({"no_such_table"});
  UpDown generatedDown;
  generatedDown.DropTable.push_back({"no_such_table"});
  const std::vector<Failure> failures = {
      {"second generated statement, up", generated, Direction::Up, "DROP TABLE no_such_table",
       "t0"},
      {"second statement of a script, up",
       sqlOnly("CREATE TABLE t1 (x INT);\nINSERT INTO no_such VALUES (1);"), Direction::Up,
       "INSERT INTO no_such VALUES (1)", "t1"},
      {"generated statement, down", generatedDown, Direction::Down, "DROP TABLE no_such_table", ""},
  };
  for (const Failure& f : failures) {
    // An up case runs as the new version 2, a down case as the recorded version 1. In both, a
    // correct history afterwards is exactly version 1.
    const std::string id = f.direction == Direction::Up ? "2" : "1";
    std::optional<StatementFailure> failure;
    Captured run = captured(
        [&] { return process(*backend, migration(id, f.half), f.half, f.direction, &failure); });
    EXPECT_EQ(run.status, 0) << f.name;
    ASSERT_TRUE(failure) << f.name;
    EXPECT_EQ(failure->statement, f.failing) << f.name;
    EXPECT_TRUE(contains(failure->error, "no_such")) << failure->error << f.name;
    // The effect depends on the database and not on how much ran: on MariaDB even the down case,
    // whose single statement fails, is reported as PartlyApplied.
    EXPECT_EQ(failure->effect, atomic ? FailureEffect::RolledBack : FailureEffect::PartlyApplied)
        << f.name;
    if (!f.madeBefore.empty()) {
      // On MariaDB the table made before the failure stays, while on the others the rollback
      // removes it.
      EXPECT_EQ(db->hasTable(f.madeBefore), !atomic) << f.name;
    }
    EXPECT_EQ(db->versions(), std::vector<std::string>{"1"}) << f.name;
    EXPECT_EQ(recorded(*backend), std::set<std::string>{"1"}) << f.name;
  }
}

TEST_P(Backend, RunLockIsHeldByOneConnectionAtATime) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  const Config config = configFor(*db);
  auto first = openBackend(config);
  auto second = openBackend(config);
  // A timeout of 0 asks for the lock without waiting, which must succeed here because nobody else
  // holds it.
  auto held = first->LockRun(0);
  ASSERT_TRUE(held) << held.error().message;

  // Starts out as an error so that the variable exists before the lambda assigns the real result
  // to it.
  Result<std::unique_ptr<RunLock>> refused = Error::reported(0);
  const auto start = std::chrono::steady_clock::now();
  Captured waited = captured([&] { refused = second->LockRun(1); });
  const auto waitedFor = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "another run holds the migration lock on schema_migrations; gave up after 1 s "
            "(-lockTimeout sets how long to wait)");
  // Proves that the call really waited and did not give up at once. The bound is 100 ms under the
  // full second, leaving room for coarse timers.
  EXPECT_GE(waitedFor, std::chrono::milliseconds(900));
  EXPECT_TRUE(contains(waited.out,
                       "Waiting up to 1 s for another run to release the migration "
                       "lock on schema_migrations..."))
      << waited.out;

  if (GetParam() != DbKind::SQLite) {  // SQLite's lock is the whole file's
    // Long enough that MySQL's lock name (64 characters at most) is a hash.
    Config otherTable = config;
    // The lock belongs to one history table, so a run on another table gets its own at once
    // although the first is still held.
    otherTable.MigrationTableName = "history_table_with_a_name_long_enough_to_be_hashed";
    auto third = openBackend(otherTable);
    auto other = third->LockRun(0);
    EXPECT_TRUE(other) << other.error().message;
  }
  // Released with the guard, and at the latest with the connection.
  held->reset();
  first.reset();
  auto after = second->LockRun(0);
  EXPECT_TRUE(after) << after.error().message;
}

TEST_P(Backend, RunTransactionCommitsOrRollsBackEverything) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  if (GetParam() == DbKind::MariaDB) GTEST_SKIP() << "no transactional schema changes";
  auto backend = openBackend(configFor(*db));
  captured([&] { return backend->CreateMigrationTable(); });
  const Migration first = migration("1", sqlOnly("CREATE TABLE t1 (x INT)"));
  const Migration second = migration("2", createUsers());
  // Applies a script and then a generated migration, so that both kinds are shown to take part in
  // the surrounding transaction.
  auto applyBoth = [&] {
    for (const Migration* m : {&first, &second}) {
      std::optional<StatementFailure> failure;
      captured([&] { return process(*backend, *m, m->Up, Direction::Up, &failure); });
      EXPECT_FALSE(failure) << failure->error;
    }
  };
  {
    // Leaving this block destroys the transaction without a commit, which must undo both
    // migrations. Until then the backend already counts them as recorded.
    auto transaction = backend->BeginRunTransaction();
    ASSERT_TRUE(transaction);
    applyBoth();
    EXPECT_EQ(recorded(*backend), (std::set<std::string>{"1", "2"}));
  }
  EXPECT_EQ(db->versions(), std::vector<std::string>{});
  EXPECT_FALSE(db->hasTable("t1"));
  EXPECT_FALSE(db->hasTable("users"));
  // The backend must forget the rolled back versions as well, or a later run on this connection
  // would take them for applied.
  EXPECT_TRUE(recorded(*backend).empty());

  auto transaction = backend->BeginRunTransaction();
  ASSERT_TRUE(transaction);
  // The same tables can be created a second time only because the first attempt left nothing
  // behind.
  applyBoth();
  // Commit gives back something that tests false when it succeeded. Destroying the transaction
  // afterwards must not undo the committed work.
  EXPECT_FALSE((*transaction)->Commit());
  transaction->reset();
  EXPECT_EQ(db->versions(), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(db->hasTable("users"));
}

TEST_P(Backend, StatementsThatRefuseATransactionRunOutsideOne) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  if (GetParam() == DbKind::MariaDB) GTEST_SKIP() << "never runs a migration in a transaction";
  auto backend = openBackend(configFor(*db));
  captured([&] { return backend->CreateMigrationTable(); });
  const bool postgres = GetParam() == DbKind::Postgres;
  // Each script pairs an ordinary statement with one that the database will not run inside a
  // transaction, so the whole migration has to run without one.
  const UpDown refused =
      sqlOnly(postgres ? "CREATE TABLE a (x INT);\nCREATE INDEX CONCURRENTLY a_x ON a (x)"
                       : "CREATE TABLE a (x INT);\nVACUUM");
  Migration m = migration("1", refused);
  EXPECT_EQ(backend->OutsideTransactionReason(m, m.Up),
            postgres ? "PostgreSQL refuses CREATE INDEX CONCURRENTLY inside a transaction"
                     : "SQLite refuses VACUUM inside a transaction");
  std::optional<StatementFailure> failure;
  Captured run = captured([&] { return process(*backend, m, m.Up, Direction::Up, &failure); });
  ASSERT_FALSE(failure) << failure->error;
  // The reason is also shown to the user, between the line with the ID and the first statement.
  const std::string info = statusLine(
      Tag::Info,
      "Running outside a transaction: " + backend->OutsideTransactionReason(m, m.Up) + ".");
  EXPECT_TRUE(contains(run.out, "Executing ID :  1\n" + info + "\n")) << run.out;
  // PostgreSQL takes them one at a time: a text of several is an implicit transaction there.
  if (postgres) {
    EXPECT_TRUE(contains(run.out, echo(*backend, "CREATE TABLE a (x INT)") +
                                      echo(*backend, "CREATE INDEX CONCURRENTLY a_x ON a (x)")))
        << run.out;
    EXPECT_EQ(db->query("SELECT indexname FROM pg_indexes WHERE tablename = 'a'"),
              (std::vector<Row>{{"a_x"}}));
  }
  // The version must be recorded even though no transaction ties it to the statements.
  EXPECT_EQ(db->versions(), std::vector<std::string>{"1"});

  // Asked for by the file: a failure then leaves what ran before it.
  Migration asked =
      migration("2", sqlOnly("CREATE TABLE b (x INT);\nINSERT INTO no_such VALUES (1)"));
  asked.NoTransaction = "true";
  EXPECT_EQ(backend->OutsideTransactionReason(asked, asked.Up),
            "the migration file sets \"noTransaction\": \"true\"");
  captured([&] { return process(*backend, asked, asked.Up, Direction::Up, &failure); });
  ASSERT_TRUE(failure);
  // Without a transaction these databases behave as MariaDB does above: table b stays, yet version
  // 2 is not recorded.
  EXPECT_EQ(failure->effect, FailureEffect::PartlyApplied);
  EXPECT_TRUE(db->hasTable("b"));
  EXPECT_EQ(db->versions(), std::vector<std::string>{"1"});

  // With "false" the reason is empty, meaning that these ordinary statements run inside a
  // transaction.
  asked.NoTransaction = "false";
  EXPECT_EQ(backend->OutsideTransactionReason(asked, asked.Up), "");
}

TEST_P(Backend, InvalidVersionsAndUnknownTypesSendNothing) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  auto backend = openBackend(configFor(*db));
  captured([&] { return backend->CreateMigrationTable(); });
  const UpDown half = sqlOnly("CREATE TABLE never (x INT)");
  // Refused are an empty version, zero in any length, letters, a leading space and 16 digits; the
  // 14 digits of a timestamp are accepted elsewhere in this suite.
  for (const char* id : {"", "0", "000", "12a", " 1", "1234567890123456"}) {
    Captured run =
        captured([&] { return process(*backend, migration(id, half), half, Direction::Up); });
    EXPECT_EQ(run.status, 1) << id;
    // Not even the "Executing ID" line appears, so the version is checked before anything else is
    // printed.
    EXPECT_EQ(run.out, "") << id;
    EXPECT_TRUE(contains(run.err, "\"" + std::string(id) + "\"")) << run.err << id;
  }
  UpDown unknown = sqlOnly("CREATE TABLE never (x INT)");
  // The script beside this column is valid on its own. One unknown type must stop the whole
  // migration, so the table named in the script may not appear either.
  unknown.AddColumn.push_back({"t", {{"c", "no_such_type"}}});
  // Calls ProcessNow directly because the test needs the error's own fields, which `captured`
  // would reduce to a status and text.
  testing::internal::CaptureStdout();
  ProcessResult refused = backend->ProcessNow(migration("5", unknown), unknown, Direction::Up);
  // Pushes out what the console code still buffers; otherwise the line could be absent from the
  // captured text.
  flushOut();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Executing ID :  5\n");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().outputLine, "UnSupported DataType");
  EXPECT_EQ(refused.error().status, 1);
  EXPECT_TRUE(contains(refused.error().message, "\"no_such_type\" in table \"t\", column \"c\""))
      << refused.error().message;
  EXPECT_ANY_THROW(db->query("SELECT count(*) FROM never"));
  EXPECT_EQ(db->versions(), std::vector<std::string>{});
}

TEST_P(Backend, MissingHistoryTableIsNamed) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  Config config = configFor(*db);
  config.MigrationTableName = "other_history";
  auto backend = openBackend(config);
  // The table was never created under this name, so reading the last version must fail and not
  // report an empty history.
  Captured run = captured([&] { return backend->GetLastMigrationNo(); });
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, " other_history table doesn't exists\n")) << run.err;
}

TEST_P(Backend, HistoryTableNameComesFromTheSettings) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  Config config = configFor(*db);
  config.MigrationTableName = "kelvoran_history";
  auto backend = openBackend(config);
  captured([&] { return backend->CreateMigrationTable(); });
  ASSERT_EQ(
      captured([&] { return process(*backend, migration("42", {}), {}, Direction::Up); }).status,
      0);
  EXPECT_EQ(db->versions("kelvoran_history"), std::vector<std::string>{"42"});
  // Nothing may reach the default history table when another name is set.
  EXPECT_EQ(db->versions(), std::vector<std::string>{});

  // Refused with the settings, before anything connects.
  config.MigrationTableName = "history; DROP TABLE kelvoran_history";
  // Status 2 marks wrong settings, as for usage errors on the command line, whereas a failure at
  // the database gives 1.
  Captured bad = captured([&] { return checkSettings(config); });
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(contains(bad.err, "is not a table name")) << bad.err;
  EXPECT_EQ(db->versions("kelvoran_history"), std::vector<std::string>{"42"});
}

// A name whose checksum table would pass the server's limit is refused with the settings, before
// anything connects or is made
// (PostgreSQL cut both names to one, MariaDB refused the second table after making the first);
// the longest name that fits works.
TEST_P(Backend, HistoryTableNamesMustLeaveRoomForTheirSideTables) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // The history table's name must stay 10 bytes under the server's limit: at most 53 on PostgreSQL
  // and 54 on MariaDB.
  const std::size_t limit = GetParam() == DbKind::Postgres ? 63 : 64;
  if (GetParam() == DbKind::SQLite) GTEST_SKIP() << "no limit on names";
  Config config = configFor(*db);
  // The "h" makes this one byte too long: on PostgreSQL 1 + 53 = 54 bytes, where 53 are allowed.
  config.MigrationTableName = "h" + std::string(limit - 10, 'x');
  Captured tooLong = captured([&] { return checkSettings(config); });
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_TRUE(contains(tooLong.err, "bytes for a name (use at most " + std::to_string(limit - 10) +
                                        " bytes for the table name, -migTableName)"))
      << tooLong.err;
  // The pattern would match the history table and its side table, even if the server had shortened
  // their names.
  EXPECT_TRUE(db->query("SELECT table_name FROM information_schema.tables WHERE table_name LIKE "
                        "'hxxx%'")
                  .empty());

  // One character less gives exactly the longest name allowed, which must work from creating the
  // table to recording a version.
  config.MigrationTableName.pop_back();
  auto backend = openBackend(config);
  EXPECT_EQ(captured([&] { return backend->CreateMigrationTable(); }).status, 0);
  ASSERT_EQ(
      captured([&] { return process(*backend, migration("42", {}), {}, Direction::Up); }).status,
      0);
  EXPECT_EQ(db->versions(config.MigrationTableName), std::vector<std::string>{"42"});
}

TEST_P(Backend, PasswordWithSpecialCharactersConnectsAndAWrongOneFails) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  if (GetParam() == DbKind::SQLite) GTEST_SKIP() << "no login";
  Config config = configFor(*db);
  // These characters separate the parts of a connection URL. A test password without them would
  // let this test pass without proving anything.
  for (char special : {'@', ':', '/'}) {
    EXPECT_NE(config.DbPassword.find(special), std::string::npos)
        << "test password lacks " << special;
  }
  EXPECT_EQ(captured([&] { return setDB(checkedSettings(config).database); }).status, 0);

  config.DbPassword += "wrong";
  Captured run = captured([&] { return setDB(checkedSettings(config).database); });
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(reportsBadLogin(run.err)) << run.err;
  // The message about the failed login must not repeat the password that was tried.
  EXPECT_FALSE(contains(run.err, config.DbPassword)) << run.err;
}

KELVORAN_ON_EVERY_DATABASE(Backend);

// The create command through the binary, with the password given at the prompt.
class CreateCommand : public Backend {};

TEST_P(CreateCommand, CreatesTheHistoryTableAndFailsTheSecondTime) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  std::vector<std::string> args = db->options();
  args.push_back("create");
  // The password goes in through standard input. Each run is a new process, so the second one
  // needs it again.
  RunResult first = runKelvoran(args, {.cwd = dir.str(), .input = db->passwordInput()});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(contains(first.err, " Table Created Successfully.\n")) << first.err;
  EXPECT_TRUE(contains(first.out, "Completed.")) << first.out;
  EXPECT_EQ(db->query("SELECT count(*) FROM schema_migrations"), (std::vector<Row>{{"0"}}));

  RunResult second = runKelvoran(args, {.cwd = dir.str(), .input = db->passwordInput()});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_TRUE(contains(second.err, "already exists")) << second.err;
  EXPECT_FALSE(contains(second.out, "Completed.")) << second.out;
  const std::string password = db->passwordInput();
  // SQLite has no password, and an empty string is contained in every text, so the search below
  // would fail for no reason.
  if (!password.empty()) {
    const std::string typed = password.substr(0, password.size() - 1);
    EXPECT_FALSE(contains(first.out + first.err + second.out + second.err, typed))
        << first.out + first.err + second.out + second.err;
  }
}

TEST_P(CreateCommand, WrongPasswordEndsTheRun) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  if (GetParam() == DbKind::SQLite) GTEST_SKIP() << "no login";
  std::vector<std::string> args = db->options();
  args.push_back("create");
  RunResult run = runKelvoran(args, {.cwd = dir.str(), .input = "not-the-password\n"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(reportsBadLogin(run.err)) << run.err;
  EXPECT_FALSE(contains(run.out, "Completed.")) << run.out;
}

// GoogleTest does not hand a fixture's tests down to classes derived from it, so this suite holds
// just the two tests above and needs its own instantiation.
KELVORAN_ON_EVERY_DATABASE(CreateCommand);

TEST(SQLite3Backend, CreatesTheDatabaseFileWhenMissing) {
  TempDir dir;
  Config config = builtInDefaults();
  config.DbType = "sqlite3";
  config.DbName = (dir.path() / "fresh.sqlite3").string();
  Captured run = captured([&] { return createMigration(checkedSettings(config).database); });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(config.DbName));

  // A missing file is created, but a missing directory is not: SQLite then reports that it cannot
  // open the file.
  config.DbName = (dir.path() / "no_dir" / "x.sqlite3").string();
  Captured missingDir = captured([&] { return createMigration(checkedSettings(config).database); });
  EXPECT_EQ(missingDir.status, 1);
  EXPECT_TRUE(contains(missingDir.err, "unable to open database file")) << missingDir.err;
}

// One dot may separate a schema from the table, with neither side empty. Quotes, spaces, hyphens,
// semicolons and letters outside ASCII are refused.
TEST(BackendSettings, HistoryTableNames) {
  for (const char* name : {"schema_migrations", "History2", "app.schema_migrations", "_x"}) {
    EXPECT_TRUE(isValidTableName(name)) << name;
  }
  for (const char* name :
       {"", "a.b.c", ".x", "x.", "my-table", "t name", "t;", "t'", "t\"", "ta\xc3\xa9"}) {
    EXPECT_FALSE(isValidTableName(name)) << name;
  }
}

}  // namespace
}  // namespace kelvoran::test

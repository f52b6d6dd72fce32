// Connecting as a user meets it, through the real binary: TLS modes against servers that demand
// TLS and servers that have none, connect timeouts, waiting for a server that is starting, and
// errors that say where and why but never show the password.
#include "dialects/connect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "support/expected_output.h"
#include "support/process.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

using Clock = std::chrono::steady_clock;

// What a run of `dbType` that gives up at once takes here now, in seconds (start, a refused
// connection, exit): a loaded machine adds seconds to every run, which the bounds on waiting
// times add to what they allow. Taken before and after the run timed, the larger counting, as
// the load comes and goes.
double runCost(const TempDir& dir, const char* dbType) {
  const auto started = Clock::now();
  runKelvoran({"-dbType=" + std::string(dbType), "-h=127.0.0.1",
               "-port=" + std::to_string(unusedPort()), "-u=app", "-d=shop", "-wait=0", "create"},
              {.cwd = dir.str(), .env = {{"KELVORAN_DBPASSWORD", "secret"}}});
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// A server of scripts/test-servers, from its KELVORAN_<PREFIX>{HOST,PORT,USER,PASSWORD}.
struct Server {
  // All text, because each value goes as it is into a command-line option or an environment
  // variable.
  std::string dbType, host, port, user, password;
  std::string database;  // one that always exists there
};

std::optional<Server> serverFrom(const std::string& prefix, const std::string& dbType) {
  const std::string port = envOr((prefix + "PORT").c_str());
  if (port.empty()) return std::nullopt;
  return Server{dbType,
                envOr((prefix + "HOST").c_str(), "127.0.0.1"),
                port,
                envOr((prefix + "USER").c_str()),
                envOr((prefix + "PASSWORD").c_str()),
                dbType == "postgres" ? "postgres" : "mysql"};
}

// The password goes through the environment, so it is on no command line a test may print.
struct Attempt {
  // They follow the server's own options and precede the command word.
  std::vector<std::string> options;  // beside -dbType, -h, -port, -u and -d
  std::map<std::string, std::string> env;
  std::string host;  // instead of the server's
};

// Runs the real binary in dir, with "status" unless other words are given. The caller's libpq
// variables are unset so that a developer's shell cannot change the outcome. The tests that set
// PGSSLMODE or PGSSLROOTCERT through the attempt rely on env winning over unsetEnv.
RunResult runAgainst(const Server& server, const Attempt& attempt, const TempDir& dir,
                     const std::vector<std::string>& words = {"status"}) {
  std::vector<std::string> args{
      "-dbType=" + server.dbType, "-h=" + (attempt.host.empty() ? server.host : attempt.host),
      "-port=" + server.port, "-u=" + server.user, "-d=" + server.database};
  args.insert(args.end(), attempt.options.begin(), attempt.options.end());
  args.insert(args.end(), words.begin(), words.end());
  std::map<std::string, std::string> env{{"KELVORAN_DBPASSWORD", server.password}};
  // insert keeps a key that is already there, so an attempt cannot replace KELVORAN_DBPASSWORD. To
  // run with another password, change the Server passed in.
  env.insert(attempt.env.begin(), attempt.env.end());
  return runKelvoran(
      args, {.cwd = dir.str(),
             .env = env,
             .unsetEnv = {"PGSSLMODE", "PGSSLROOTCERT", "PGPASSWORD", "PGCONNECT_TIMEOUT"}});
}

// A run that reached the database reads the history table, which these servers lack.
bool connected(const RunResult& r) {
  // The exit code cannot tell the two outcomes apart: a refused connection and a missing history
  // table both end with 1. Only the error text does, so these strings must match the program's
  // messages to the letter, odd grammar included.
  return contains(r.err, "schema_migrations table doesn't exists") &&
         !contains(r.err, "cannot connect");
}

// Declares the optional in the calling scope, so two uses in one test need two names. FAIL and
// GTEST_SKIP return from the enclosing function, hence a macro and not a helper, whose return
// would leave the test running. The prefix must be a string literal, since it is joined with "PORT
// is not set" at compile time.
#define SERVER_OR_SKIP(server, prefix, dbType)                                            \
  const std::optional<Server> server = serverFrom(prefix, dbType);                        \
  if (!server) {                                                                          \
    if (envOr("KELVORAN_REQUIRE_SERVERS") == "1") FAIL() << prefix "PORT is not set";     \
    GTEST_SKIP() << prefix "PORT is not set (scripts/test-servers start DIR --with-tls)"; \
  }

struct TlsCase {
  const char* mode;
  // Passes the test CA through -sslRootCert. Without it verify-ca has nothing to trust the
  // certificate by and must fail.
  bool withCa;
  bool wrongHost;  // a loopback address the certificate does not name
  bool connects;
};

// A server that takes TLS connections only, with the test CA's certificate for 127.0.0.1.
const std::initializer_list<TlsCase> kTlsOnlyServerCases = {
    {"disable", false, false, false},   {"allow", false, false, true},
    {"prefer", false, false, true},     {"require", false, false, true},
    {"verify-ca", false, false, false}, {"verify-ca", true, false, true},
    {"verify-ca", true, true, true},    {"verify-full", true, false, true},
    {"verify-full", true, true, false},
};

// Runs one status per case and judges it by its error text. A failure is labelled with its case,
// as in "postgres:5433 verify-ca with CA wrong host".
void expectTlsCases(const Server& server, std::initializer_list<TlsCase> cases) {
  TempDir dir;
  const std::string ca = envOr("KELVORAN_TEST_CA");
  for (const TlsCase& c : cases) {
    Attempt attempt{{"-sslMode=" + std::string(c.mode)}};
    if (c.withCa) attempt.options.push_back("-sslRootCert=" + ca);
    // The address must reach the same server, so that only the name check can differ: verify-ca
    // looks at the issuer alone and still connects, while verify-full also compares the host and
    // refuses.
    if (c.wrongHost) attempt.host = envOr("KELVORAN_TEST_TLS_WRONG_HOST", "127.0.0.2");
    RunResult r = runAgainst(server, attempt, dir);
    const std::string name = server.dbType + ":" + server.port + " " + c.mode +
                             (c.withCa ? " with CA" : "") + (c.wrongHost ? " wrong host" : "");
    // 1 in either case: a run that does connect then fails on the missing history table.
    EXPECT_EQ(r.exitCode, 1) << name;
    if (c.connects) {
      EXPECT_TRUE(connected(r)) << name << "\n" << r.err;
    } else {
      EXPECT_TRUE(contains(r.err, "cannot connect to ")) << name << "\n" << r.err;
      // The port sits between the host and the reason, as in ":5433: ", so this fails if the
      // message leaves out where it tried to connect.
      EXPECT_TRUE(contains(r.err, ":" + server.port + ": ")) << name << "\n" << r.err;
    }
    EXPECT_FALSE(contains(r.out + r.err, server.password)) << name << ": the password is shown";
  }
}

// Both TLS-only servers are held to the same table, so a mode has to mean the same for either
// driver.
TEST(Tls, ModesAgainstAPostgreSQLThatAcceptsOnlyTls) {
  SERVER_OR_SKIP(server, "KELVORAN_PG_TLS_", "postgres");
  expectTlsCases(*server, kTlsOnlyServerCases);
}

TEST(Tls, ModesAgainstAMariaDBThatRequiresSecureTransport) {
  SERVER_OR_SKIP(server, "KELVORAN_MYSQL_TLS_", "mysql");
  expectTlsCases(*server, kTlsOnlyServerCases);
}

// Where the server has no TLS, the modes that require it refuse before any password is sent.
TEST(Tls, ModesAgainstServersWithoutTls) {
  // Both servers are needed: if one is missing, the whole test is skipped, not just its half.
  SERVER_OR_SKIP(postgres, "KELVORAN_PG_", "postgres");
  SERVER_OR_SKIP(mariadb, "KELVORAN_MYSQL_", "mysql");
  for (const Server* server : {&*postgres, &*mariadb}) {
    // The verify modes get the CA here, so their refusal comes from the server's lack of TLS and
    // not from a missing root certificate.
    expectTlsCases(*server, {
                                {"disable", false, false, true},
                                {"allow", false, false, true},
                                {"prefer", false, false, true},
                                {"require", false, false, false},
                                {"verify-ca", true, false, false},
                                {"verify-full", true, false, false},
                            });
  }
}

// Without -sslMode (or SslMode anywhere), libpq's own PGSSLMODE applies; a setting overrides it.
TEST(Tls, PostgreSQLsOwnEnvironmentAppliesWhenNoModeIsGiven) {
  SERVER_OR_SKIP(server, "KELVORAN_PG_TLS_", "postgres");
  TempDir dir;
  // The server refuses plain connections, so this failure shows that PGSSLMODE reached libpq. The
  // next two runs keep the same variable and connect only because -sslMode or KELVORAN_SSLMODE
  // overrides it.
  EXPECT_FALSE(connected(runAgainst(*server, {{}, {{"PGSSLMODE", "disable"}}}, dir)));
  EXPECT_TRUE(
      connected(runAgainst(*server, {{"-sslMode=require"}, {{"PGSSLMODE", "disable"}}}, dir)));
  EXPECT_TRUE(connected(
      runAgainst(*server, {{}, {{"PGSSLMODE", "disable"}, {"KELVORAN_SSLMODE", "require"}}}, dir)));
  // The mode is given but no -sslRootCert, so the CA can come only from PGSSLROOTCERT. verify-full
  // would fail without one.
  RunResult verified = runAgainst(
      *server, {{"-sslMode=verify-full"}, {{"PGSSLROOTCERT", envOr("KELVORAN_TEST_CA")}}}, dir);
  EXPECT_TRUE(connected(verified)) << verified.err;
}

// libpq waits at least 2 s; both answer within a second of the limit.
TEST(ConnectTimeout, StopsASilentServerWithinItsLimit) {
  SilentListener silent;
  TempDir dir;
  for (const char* dbType : {"postgres", "mysql"}) {
    const double cost = runCost(dir, dbType);
    const auto started = Clock::now();
    RunResult r = runKelvoran(
        {"-dbType=" + std::string(dbType), "-h=127.0.0.1", "-port=" + std::to_string(silent.port()),
         "-u=app", "-d=shop", "-connectTimeout=2", "status"},
        {.cwd = dir.str(), .env = {{"KELVORAN_DBPASSWORD", "secret"}}});
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(r.exitCode, 1) << dbType;
    EXPECT_GE(seconds, 1.9) << dbType;
    const double slack = std::max(cost, runCost(dir, dbType));
    EXPECT_LT(seconds, 3.5 + slack) << dbType << ", a run costing " << slack << " s";
    EXPECT_TRUE(contains(r.err, "cannot connect to ")) << r.err;
    EXPECT_TRUE(contains(r.err, " at 127.0.0.1:" + std::to_string(silent.port()) + ": ")) << r.err;
  }
}

// Begins inside the coloured log prefix, after the colour code that precedes INFO, and stops
// before the number of seconds, so it fits both -wait=30 and -wait=2.
const std::string kWaitingLine = "INFO\x1b[97m] Waiting up to ";

// The server comes up three seconds after the run started waiting for it.
TEST(Wait, ConnectsOnceTheServerComesUp) {
  for (DbKind kind : serverDatabases()) {
    TempDir dir;
    KELVORAN_DATABASE_OR_SKIP(db, kind, dir.str());
    const DatabaseAddress address = db->address();
    const int port = unusedPort();
    auto program =
        startKelvoran({"-dbType=" + std::string(dbKindName(kind)), "-h=127.0.0.1",
                       "-port=" + std::to_string(port), "-u=" + address.user, "-d=" + address.name,
                       "-wait=30", "create"},
                      {.cwd = dir.str(), .env = {{"KELVORAN_DBPASSWORD", address.password}}});
    ASSERT_TRUE(program->waitForOutput(kWaitingLine, 15)) << program->out();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    TcpRelay server(port, std::stoi(address.port));
    ASSERT_TRUE(server.listening());
    const auto cameUp = Clock::now();
    RunResult r = program->wait();
    EXPECT_EQ(r.exitCode, 0) << dbKindName(kind) << "\n" << r.err;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - cameUp).count(), 5.0);
    EXPECT_TRUE(contains(r.out, "Completed.")) << r.out;
    EXPECT_EQ(r.out.find(kWaitingLine), r.out.rfind(kWaitingLine)) << "one INFO line: " << r.out;
  }
}

TEST(Wait, GivesUpAfterItsLimit) {
  TempDir dir;
  const int port = unusedPort();
  for (const char* dbType : {"postgres", "mysql"}) {
    const double cost = runCost(dir, dbType);
    const auto started = Clock::now();
    RunResult r =
        runKelvoran({"-dbType=" + std::string(dbType), "-h=127.0.0.1",
                     "-port=" + std::to_string(port), "-u=app", "-d=shop", "-wait=2", "create"},
                    {.cwd = dir.str(), .env = {{"KELVORAN_DBPASSWORD", "secret"}}});
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(r.exitCode, 1) << dbType;
    EXPECT_GE(seconds, 1.9) << dbType;
    const double slack = std::max(cost, runCost(dir, dbType));
    EXPECT_LT(seconds, 4.5 + slack) << dbType << ", a run costing " << slack << " s";
    EXPECT_TRUE(contains(r.out, kWaitingLine + "2 s for ")) << r.out;
    EXPECT_EQ(r.out.find(kWaitingLine), r.out.rfind(kWaitingLine)) << r.out;
    EXPECT_TRUE(contains(r.err, "[\x1b[31mERROR\x1b[97m] ")) << r.err;
    EXPECT_TRUE(contains(r.err, " at 127.0.0.1:" + std::to_string(port) +
                                    " did not accept connections within 2 s: "))
        << r.err;
    EXPECT_FALSE(contains(r.out, "Completed."));
  }
}

// A server that answers nothing: attempts of a whole connect timeout each must still end with
// the waiting time, not the attempt begun just before it (which took 10 s for -wait=8).
TEST(Wait, EndsOnTimeWhenEachAttemptTakesTheConnectTimeout) {
  SilentListener silent;
  TempDir dir;
  for (const char* dbType : {"postgres", "mysql"}) {
    const auto started = Clock::now();
    auto program = startKelvoran(
        {"-dbType=" + std::string(dbType), "-h=127.0.0.1", "-port=" + std::to_string(silent.port()),
         "-u=app", "-d=shop", "-wait=8", "-connectTimeout=3", "create"},
        {.cwd = dir.str(), .env = {{"KELVORAN_DBPASSWORD", "secret"}}});
    // Timed from the waiting line, said once the first attempt has taken its whole connect
    // timeout (3 s of the 8): the start of a run, which a loaded machine makes seconds long, is
    // left out.
    ASSERT_TRUE(program->waitForOutput(kWaitingLine, 60)) << program->out();
    const auto waiting = Clock::now();
    RunResult r = program->wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double afterLine = std::chrono::duration<double>(Clock::now() - waiting).count();
    EXPECT_EQ(r.exitCode, 1) << dbType;
    EXPECT_GE(seconds, 7.0) << dbType;
    // The 5 s left and the end of the run; the fault (10 s in all) took 7.
    EXPECT_LT(afterLine, 5.8) << dbType;
    EXPECT_TRUE(contains(r.err, " did not accept connections within 8 s: ")) << r.err;
  }
}

// Every stream of every kind of failed connection, for the password in any spelling.
TEST(ConnectionErrors, NeverShowThePassword) {
  SERVER_OR_SKIP(postgres, "KELVORAN_PG_", "postgres");
  SERVER_OR_SKIP(mariadb, "KELVORAN_MYSQL_", "mysql");
  // Holds @, : and /, which separate the parts of a URL. The encoded form below replaces them with
  // %40, %3A and %2F, so the URL case parses and gets as far as the server.
  const std::string secret = "Wr0ng@pass:w/rd";
  const std::string encoded = "Wr0ng%40pass%3Aw%2Frd";
  TempDir dir;
  const std::string unused = std::to_string(unusedPort());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  std::vector<Case> cases;
  for (const Server* server : {&*postgres, &*mariadb}) {
    const std::vector<std::string> at{"-dbType=" + server->dbType, "-h=" + server->host,
                                      "-port=" + server->port, "-u=" + server->user,
                                      "-d=" + server->database};
    std::vector<std::string> args = at;
    args.push_back("create");
    cases.push_back(
        {"wrong password from the environment", args, {{"KELVORAN_DBPASSWORD", secret}}});
    // No password in the environment here: -p takes it from standard input, where every run below
    // finds the secret as its first line.
    cases.push_back(
        {"wrong password typed", {at[0], at[1], at[2], at[3], at[4], "-p", "create"}, {}});
    cases.push_back({"wrong password in a URL",
                     {"-url=" + server->dbType + "://" + server->user + ":" + encoded + "@" +
                          server->host + ":" + server->port + "/" + server->database,
                      "status"},
                     {}});
    // Takes the waiting path, whose error is worded separately from that of a plain failed
    // connect.
    cases.push_back({"nothing listens",
                     {"-dbType=" + server->dbType, "-h=127.0.0.1", "-port=" + unused, "-u=app",
                      "-d=shop", "-wait=1", "create"},
                     {{"KELVORAN_DBPASSWORD", secret}}});
    cases.push_back({"TLS required, none offered",
                     {at[0], at[1], at[2], at[3], at[4], "-sslMode=require", "create"},
                     {{"KELVORAN_DBPASSWORD", secret}}});
  }
  // The secret goes in unencoded, so its own @, : and / clash with the separators of the URL. An
  // error that quotes the URL or a piece of it would give the password away.
  cases.push_back({"malformed URL", {"-url=postgres://app:" + secret + "@db1/shop", "create"}, {}});
  cases.push_back({"malformed URL from the environment",
                   {"create"},
                   {{"KELVORAN_URL", "mysql://app:" + secret + "#x@db1/shop"}}});
  for (const Case& c : cases) {
    RunResult r = runKelvoran(
        c.args,
        {.cwd = dir.str(), .input = secret + "\n", .env = c.env, .unsetEnv = {"PGPASSWORD"}});
    EXPECT_NE(r.exitCode, 0) << c.name;
    const std::string streams = r.out + r.err;
    // "Wr0ng" is the part before the first special character, the same in both spellings. It
    // catches a password cut short, for example by splitting the URL at its first @.
    for (const std::string& spelling : {secret, encoded, std::string("Wr0ng")}) {
      EXPECT_FALSE(contains(streams, spelling)) << c.name << ": the password is shown";
    }
  }
}

TEST(ConnectionErrors, NameTheDatabaseAndHintAtTheFix) {
  SERVER_OR_SKIP(postgres, "KELVORAN_PG_", "postgres");
  SERVER_OR_SKIP(mariadb, "KELVORAN_MYSQL_", "mysql");
  TempDir dir;
  for (const Server* server : {&*postgres, &*mariadb}) {
    const std::string at = " at " + server->host + ":" + server->port + ": ";
    const std::string name = server->dbType == "postgres" ? "PostgreSQL" : "MySQL/MariaDB";
    // A changed copy, because runAgainst takes the password from the Server. The variable is then
    // set but empty, which has to count as no password given.
    Server withoutPassword = *server;
    withoutPassword.password = "";
    RunResult noPassword = runAgainst(withoutPassword, {}, dir);
    EXPECT_EQ(noPassword.exitCode, 1);
    EXPECT_TRUE(contains(noPassword.err, "[\x1b[31mERROR\x1b[97m] cannot connect to " + name + at))
        << noPassword.err;
    EXPECT_TRUE(contains(noPassword.err,
                         "(no password was given: use -p, KELVORAN_DBPASSWORD, "
                         "-url or DbPassword in the configuration file)"))
        << noPassword.err;

    // With the right password the run gets past connecting, and the hint is about the missing
    // history table instead.
    RunResult noHistory = runAgainst(*server, {}, dir);
    EXPECT_TRUE(contains(noHistory.err,
                         "run \"kelvoran create\" first: it creates the history "
                         "table schema_migrations\n"))
        << noHistory.err;
  }
  // Asked for only here, so the checks above have already run when the TLS server is missing and
  // the test ends as skipped.
  SERVER_OR_SKIP(tls, "KELVORAN_PG_TLS_", "postgres");
  RunResult plain = runAgainst(*tls, {{"-sslMode=disable"}}, dir);
  EXPECT_TRUE(contains(plain.err, "(the server may accept only TLS: use -sslMode=require"))
      << plain.err;
}

// status only reads: a mistyped SQLite file name is reported, and no empty database appears.
TEST(ReadOnly, SqliteStatusOnAMissingFileCreatesNothing) {
  TempDir dir;
  // Both spellings of the type must behave alike. The relative file name resolves against the
  // run's working directory, dir.
  for (const char* type : {"sqlite3", "sqlite"}) {
    RunResult r =
        runKelvoran({"-dbType=" + std::string(type), "-d=typo.db", "status"}, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "cannot open the SQLite database \"typo.db\": no such file"))
        << r.err;
    // SQLite by default creates a missing file when it opens one, so this fails if status opens
    // the database in the ordinary way.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "typo.db"));
  }
  // The counterpart: create may make the file, and status then succeeds on the same name. This has
  // to come after the loop, which needs the file to be missing.
  RunResult created = runKelvoran({"-url=sqlite3:typo.db", "create"}, {.cwd = dir.str()});
  EXPECT_EQ(created.exitCode, 0) << created.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "typo.db"));
  RunResult read = runKelvoran({"-dbType=sqlite3", "-d=typo.db", "status"}, {.cwd = dir.str()});
  EXPECT_EQ(read.exitCode, 0) << read.err;
}

TEST(ConnectionSettings, CarryTlsTimeoutAndAccess) {
  Config config = builtInDefaults();
  config.DbType = "postgres";
  config.SslMode = "verify-full";
  config.SslRootCert = "/etc/ca.pem";
  ConnectionSettings settings = connectionFor(checkedSettings(config).database, Access::ReadOnly);
  EXPECT_EQ(settings.port, "5432");
  EXPECT_EQ(settings.sslMode, "verify-full");
  EXPECT_EQ(settings.sslRootCert, "/etc/ca.pem");
  EXPECT_EQ(settings.connectTimeoutSeconds, 10);
  EXPECT_TRUE(settings.readOnly);
  config.ConnectTimeout = "3";
  EXPECT_EQ(connectionFor(checkedSettings(config).database).connectTimeoutSeconds, 3);
  EXPECT_FALSE(connectionFor(checkedSettings(config).database).readOnly);
  // SQLite has no server to speak TLS with.
  config.DbType = "sqlite3";
  EXPECT_EQ(connectionFor(checkedSettings(config).database).sslMode, "");
}

}  // namespace
}  // namespace kelvoran::test

// -format=json through the real binary on every database: each line of standard output is one
// JSON event, the last one the summary with the command's exit status, and the exit statuses
// are the ones the text output gives.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

using Json = nlohmann::json;

// kV1 sorts before kV2, and the tests rely on status and up reporting them in that order.
const std::string kV1 = "20240101000001";
const std::string kV2 = "20240101000002";

class JsonEvents : public ::testing::TestWithParam<DbKind> {
 protected:
  // The "~" in the raw string delimiters is needed: the documents contain )" themselves, as in
  // "varchar(40)", which would end a plain raw string early.
  void SetUp() override {
    dir.write(kV1 + ".json.klvrn", R"~({"id": ")~" + kV1 + R"~(",
        "up": {"createTable": [{"tableName": "users", "columns": [
               {"fieldname": "name", "datatype": "varchar(40)"}]}]},
        "down": {"dropTable": [{"tableName": "users"}]}})~");
    dir.write(kV2 + ".json.klvrn", R"~({"id": ")~" + kV2 + R"~(",
        "up": {"sql": "CREATE TABLE orders (id INT)"},
        "down": {"sql": "DROP TABLE orders"}})~");
  }

  struct Events {
    RunResult run;
    std::vector<Json> events;
    // The events of one kind, in order.
    std::vector<Json> of(const std::string& kind) const {
      std::vector<Json> found;
      for (const Json& event : events) {
        // The default "" makes an event without a kind match nothing.
        if (event.value("event", "") == kind) found.push_back(event);
      }
      return found;
    }
  };

  // Runs `words` with -format=json and checks what every command's output must be.
  Events run(const TestDatabase& db, std::vector<std::string> words) {
    // Taken before -format=json is put in front, since front() would then be the option and not
    // the command the summary must name.
    const std::string command = words.front();
    words.insert(words.begin(), "-format=json");
    Events result{runOnDatabase(db, dir.str(), words), {}};
    std::istringstream lines(result.run.out);
    for (std::string line; std::getline(lines, line);) {
      // With exceptions turned off, a line that is not JSON parses to a discarded value, which is
      // no object, so the check below fails and shows the line instead of throwing.
      Json event = Json::parse(line, nullptr, false);
      EXPECT_TRUE(event.is_object() && event.contains("event")) << command << ": " << line;
      result.events.push_back(std::move(event));
    }
    EXPECT_FALSE(result.events.empty()) << command << ": " << result.run.err;
    // EXPECT does not stop the function, and back() on an empty vector is undefined, so the checks
    // on the summary are left out here.
    if (result.events.empty()) return result;
    const Json& summary = result.events.back();
    EXPECT_EQ(summary.value("event", ""), "summary") << command << ": " << result.run.out;
    EXPECT_EQ(summary.value("command", ""), command);
    // The default -1 keeps a summary without "exit" from passing as a successful 0.
    EXPECT_EQ(summary.value("exit", -1), result.run.exitCode) << command;
    // This has to hold both ways: an error event needs a non-zero exit, and a non-zero exit needs
    // an error event.
    const bool failed = !result.of("error").empty();
    EXPECT_EQ(failed, result.run.exitCode != 0) << command << ": " << result.run.out;
    return result;
  }

  // gtest builds a new fixture for each test, so a migration added by one test goes into that
  // test's own directory.
  TempDir dir;
};

TEST_P(JsonEvents, EveryCommandSpeaksJsonLinesWithItsExitStatus) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // The steps share one database and build on each other, so their order matters: each count below
  // depends on what the earlier commands left behind.
  Events e = run(*db, {"create"});
  EXPECT_EQ(e.run.exitCode, 0) << e.run.err;
  EXPECT_EQ(e.of("created").size(), 1u);

  e = run(*db, {"status"});
  EXPECT_EQ(e.run.exitCode, 0);
  ASSERT_EQ(e.of("status").size(), 2u);
  EXPECT_EQ(e.of("status")[0]["state"], "pending");
  EXPECT_EQ(e.of("status")[0]["version"], kV1);

  // plan must not apply anything, as up further down still expects two migrations to run.
  e = run(*db, {"plan", "up"});
  EXPECT_EQ(e.run.exitCode, 0) << e.run.err;
  ASSERT_EQ(e.of("plan").size(), 2u);
  EXPECT_FALSE(e.of("plan")[0]["statements"].empty());

  e = run(*db, {"check"});
  EXPECT_EQ(e.run.exitCode, 0) << e.run.out;

  e = run(*db, {"up"});
  EXPECT_EQ(e.run.exitCode, 0) << e.run.err;
  const std::vector<Json> migrated = e.of("migration");
  ASSERT_EQ(migrated.size(), 2u);
  for (const Json& m : migrated) {
    EXPECT_EQ(m["direction"], "up");
    EXPECT_EQ(m["outcome"], "applied");
    EXPECT_TRUE(m["ms"].is_number());
  }
  EXPECT_EQ(migrated[1]["version"], kV2);
  // The summary counts by event kind and then by outcome, and must agree with the two events
  // above.
  EXPECT_EQ(e.events.back()["counts"]["migration"]["applied"], 2);

  e = run(*db, {"mark", "pending", kV2});
  EXPECT_EQ(e.run.exitCode, 0) << e.run.err;
  ASSERT_EQ(e.of("mark").size(), 1u);
  EXPECT_EQ(e.of("mark")[0]["action"], "pending");
  // Marked applied again, so the down that follows starts with both versions recorded.
  EXPECT_EQ(run(*db, {"mark", "applied", kV2}).run.exitCode, 0);

  e = run(*db, {"down"});
  EXPECT_EQ(e.run.exitCode, 0) << e.run.err;
  // Without a version, down reverts a single migration, although two are applied.
  ASSERT_EQ(e.of("migration").size(), 1u);
  EXPECT_EQ(e.of("migration")[0]["outcome"], "reverted");

  e = run(*db, {"redo"});
  EXPECT_EQ(e.run.exitCode, 0) << e.run.err;
  EXPECT_EQ(e.of("migration").size(), 2u);  // its down, then its up

  e = run(*db, {"verify", kV2});
  EXPECT_EQ(e.run.exitCode, 0) << e.run.out << e.run.err;
  ASSERT_FALSE(e.of("verdict").empty());
  EXPECT_EQ(e.of("verdict")[0]["verdict"], "ok");

  // Drift has to come out empty even after the down and redo above.
  e = run(*db, {"drift"});
  EXPECT_EQ(e.run.exitCode, 0) << e.run.out << e.run.err;
  EXPECT_TRUE(e.of("difference").empty());

  e = run(*db, {"list", "dt"});
  EXPECT_EQ(e.run.exitCode, 0);
  EXPECT_FALSE(e.of("datatype").empty());
}

TEST_P(JsonEvents, AFailureIsAMigrationEventAndAnErrorEvent) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // The first statement is valid and the second is not, so the migration fails midway and the
  // event has to name the second one.
  dir.write("20240101000003.json.klvrn", R"~({"id": "20240101000003",
      "up": {"sql": "CREATE TABLE broken (id INT); SELEC broken_statement"}, "down": {}})~");
  ASSERT_EQ(run(*db, {"create"}).run.exitCode, 0);
  const Events e = run(*db, {"up"});
  ASSERT_EQ(e.run.exitCode, 1) << e.run.out << e.run.err;
  const std::vector<Json> migrated = e.of("migration");
  // The two good migrations are reported before the failed one. ASSERT is needed because
  // migrated[2] is read next.
  ASSERT_EQ(migrated.size(), 3u) << e.run.out;
  EXPECT_EQ(migrated[2]["outcome"], "failed");
  // Only the presence of an effect is checked, not its wording, since this test runs on several
  // kinds of database.
  EXPECT_FALSE(migrated[2]["effect"].get<std::string>().empty());
  EXPECT_NE(migrated[2]["statement"].get<std::string>().find("SELEC broken_statement"),
            std::string::npos)
      << migrated[2];
  ASSERT_EQ(e.of("error").size(), 1u);
  EXPECT_EQ(e.of("error")[0]["exit"], 1);
  // The human lines are not on standard output: every line there was an event.
  EXPECT_EQ(e.run.out.find("[SUCCESS]"), std::string::npos);
}

KELVORAN_ON_EVERY_DATABASE(JsonEvents);

// A setting that cannot be used stops the run before any event: exit 2, standard output empty
// (no line a reader of events would take for one), the message on standard error.
TEST(JsonEventsUsage, ABadSettingIsExitTwoWithNothingOnStandardOutput) {
  TempDir dir;
  // In the second case the format itself is misspelled, so standard output must stay empty even
  // when JSON was never validly chosen.
  const struct {
    std::vector<std::string> args;
    std::string named;  // the option the message names
  } cases[] = {{{"-format=json", "-lockTimeout=soon", "up"}, "-lockTimeout"},
               {{"-format=jsno", "up"}, "-format"}};
  for (const auto& c : cases) {
    const RunResult r = runKelvoran(c.args, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 2) << c.named;
    EXPECT_EQ(r.out, "") << c.named;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kelvoran::test

/*
 * Checks migration generation at two levels. The first group calls generateMigration in process
 * with a fixed moment and compares the returned file name, document and error with halves built by
 * small helpers. The second group starts the real program in a fresh temporary directory and
 * compares exit status, both output streams, the directory listing and the written bytes. Both
 * levels go through shared wrappers, generate and runAdd, which flatten a run into plain strings.
 * Because the program's clock is real there, expected documents carry a placeholder that withId
 * fills with the version taken from the printed name.
 */
#include "migration/generator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/text.h"
#include "dialects/dialect.h"
#include "dialects/statement_builder.h"
#include "migration/sample_documents.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"

namespace kelvoran {
namespace {

using test::RunResult;
using test::TempDir;

// ---- In-process: the document of every sub-action ------------------------------------------

std::time_t localMoment(int year, int month, int day, int hour, int minute, int second) {
  // The calendar fields are local time, so the digits expected in file names are the same in
  // whatever time zone the tests run. tm counts years from 1900 and months from 0: 2015 and 3
  // become 115 and 2.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies on that date; a fixed 0
  // or 1 could shift the hour by one in some zones.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Appears in names and ids as 20150321143005. A case that finds this second taken in its directory
// expects a later one.
const std::time_t kMoment = localMoment(2015, 3, 21, 14, 30, 5);

// The defaults with only the directory replaced, so a test changes just the settings it is about.
// The slash is added here because the expected names are dir.str() + "/" followed directly by the
// file name.
Config configIn(const TempDir& dir) {
  Config config = builtInDefaults();
  config.MigrationDirectory = dir.str() + "/";
  return config;
}

// Direct SQL in MySQL's words, as the entry point passes it.
Result<std::string> mysqlStatements(const UpDown& operation, const IndexAffixes& affixes) {
  // The dialect is fixed to MySQL whatever the settings say, so the expected statements do not
  // depend on a database type.
  return ReturnQuery(mysqlDialect(), operation, affixes);
}

// The generator as a run calls it: with the settings parsed and checked.
Result<GeneratedMigration> generateWith(const std::vector<std::string>& words, const Config& config,
                                        std::istream& in) {
  // settings is a local that the call only borrows from; the result is returned by value, so a
  // caller may keep it after this function ends.
  const RunSettings settings = test::checkedSettings(config);
  return generateMigration(words, settings.files, settings.authoring, in, mysqlStatements, kMoment);
}

// What generateMigration gave, flattened so a case can compare name, document and error alike.
struct Generated {
  // At most one of fileName and error is filled by generate. An error leaves the document
  // default-constructed, so a test that compares a document against an unexpected error fails on
  // the comparison.
  std::string fileName;  // empty on error
  Migration document;
  std::string error;  // empty on success
};

// Runs one add in process. The input stands for what the user types and matters only to the sql
// sub-action; the default is an input that ends at once.
Generated generate(const std::vector<std::string>& words, const Config& config,
                   const std::string& input = {}) {
  std::istringstream in(input);
  // Prompts and warnings are captured and dropped to keep them out of the test log; the end-to-end
  // tests check their text.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Result<GeneratedMigration> generated = generateWith(words, config, in);
  // Flushed while the captures are still active, so that text held in a buffer does not surface
  // later in the log or in the next capture.
  flushOut();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (!generated) return {{}, {}, generated.error().message};
  return {generated->fileName, std::move(generated->document), {}};
}

// This and the helpers below each build a half with exactly one kind of record. Comparing whole
// UpDown values then also proves that no other kind of record was added.
UpDown addColumn(const std::string& table, std::vector<Column> columns) {
  UpDown half;
  half.AddColumn.push_back({table, std::move(columns)});
  return half;
}
UpDown dropColumn(const std::string& table, std::vector<Column> columns) {
  UpDown half;
  half.DropColumn.push_back({table, std::move(columns)});
  return half;
}
UpDown addIndex(const std::string& table, std::vector<Column> columns) {
  UpDown half;
  // The middle member stays empty in the expected record: the add words give a table and columns
  // and nothing else.
  half.AddIndex.push_back({table, "", std::move(columns)});
  return half;
}
UpDown dropIndex(const std::string& table, std::vector<Column> columns) {
  UpDown half;
  half.DropIndex.push_back({table, "", std::move(columns)});
  return half;
}
UpDown createTable(const std::string& table, std::vector<Column> columns) {
  UpDown half;
  half.CreateTable.push_back({table, std::move(columns)});
  return half;
}
UpDown dropTable(const std::string& table) {
  UpDown half;
  half.DropTable.push_back({table});
  return half;
}
UpDown renameTable(const std::string& from, const std::string& to) {
  UpDown half;
  half.RenameTable.push_back({from, to});
  return half;
}
// With an empty text this is the expected down half when the input ended during the up section.
UpDown sql(const std::string& text) {
  UpDown half;
  half.Sql = text;
  return half;
}

// Each case runs twice, once under the full sub-action name and once under its alias, and must
// give the same result. generate writes nothing to the directory, so the same second stays free
// and all runs expect the same file name.
TEST(GenerateMigration, EverySubActionAndAliasBuildsBothHalves) {
  TempDir dir;
  const Config config = configIn(dir);
  struct Case {
    std::vector<std::string> words;
    UpDown up, down;
    std::string input;
  };
  // A type's length survives only in the half that adds the column: name:varchar(255) is added as
  // varchar(255) and dropped as varchar, and int(11) is dropped as int and added back as int(11).
  // A trailing comma is stripped and a lone comma gives no column. Words beyond those a sub-action
  // needs are ignored. For sql the last line feed is not part of the text.
  const std::vector<Case> cases = {
      {{"add_column", "users", "age:int", "name:varchar(255),"},
       addColumn("users", {{"age", "int"}, {"name", "varchar(255)"}}),
       dropColumn("users", {{"age", "int"}, {"name", "varchar"}})},
      {{"add_column", "users"}, addColumn("users", {}), dropColumn("users", {})},
      {{"add_index", "users", "email,", ",", "name"},
       addIndex("users", {{"email", ""}, {"name", ""}}),
       dropIndex("users", {{"email", ""}, {"name", ""}})},
      {{"create_table", "users", "name:varchar(255)", "age:int"},
       createTable("users", {{"name", "varchar(255)"}, {"age", "int"}}),
       dropTable("users")},
      {{"drop_column", "users", "age:int(11)", "note"},
       dropColumn("users", {{"age", "int"}, {"note", ""}}),
       addColumn("users", {{"age", "int(11)"}, {"note", ""}})},
      {{"drop_index", "users", "email"},
       dropIndex("users", {{"email", ""}}),
       addIndex("users", {{"email", ""}})},
      {{"drop_table", "users"}, dropTable("users"), createTable("users", {})},
      {{"drop_table", "users", "id:int"},
       dropTable("users"),
       createTable("users", {{"id", "int"}})},
      {{"rename_table", "a", "b", "ignored"}, renameTable("a", "b"), renameTable("b", "a")},
      {{"sql", "ignored"}, sql("select 1;\nselect 2;"), sql(""), "select 1;\nselect 2;\n"},
  };
  // Keyed by the full name that opens each case's words; the lookup below stops the test if a case
  // has no entry here.
  const std::vector<std::pair<std::string, std::string>> aliases = {
      {"add_column", "ac"}, {"add_index", "ai"},  {"create_table", "ct"}, {"drop_column", "dc"},
      {"drop_index", "di"}, {"drop_table", "dt"}, {"rename_table", "rt"}, {"sql", "s"}};
  for (const Case& c : cases) {
    const auto alias = std::find_if(aliases.begin(), aliases.end(),
                                    [&](const auto& pair) { return pair.first == c.words[0]; });
    ASSERT_NE(alias, aliases.end());
    for (const std::string& subAction : {alias->first, alias->second}) {
      std::vector<std::string> words = {"add", subAction};
      // Skips the case's own first word, since the name or alias under test has already been put
      // in its place.
      words.insert(words.end(), c.words.begin() + 1, c.words.end());
      Generated generated = generate(words, config, c.input);
      const std::string label = subAction + " " + (c.words.size() > 1 ? c.words[1] : "");
      EXPECT_EQ(generated.error, "") << label;
      EXPECT_EQ(generated.fileName, dir.str() + "/20150321143005.json.klvrn") << label;
      EXPECT_EQ(generated.document.ID, "20150321143005") << label;
      EXPECT_EQ(generated.document.Up, c.up) << label;
      EXPECT_EQ(generated.document.Down, c.down) << label;
    }
  }
}

// Automatic columns are placed ahead of the typed ones. A typed column with the same name removes
// the automatic one and keeps its own place: id:bigint gives created, id, name. Names are compared
// with their case, so ID:bigint stands beside the automatic id.
TEST(GenerateMigration, AutomaticColumnsComeFirstUnlessTypedByTheUser) {
  TempDir dir;
  Config config = configIn(dir);
  // The mix of leading space, tab and double space shows that any run of blanks separates entries.
  // int(11) is stored as int, and bad-entry, which has no colon, is passed over without an error.
  config.AutoAddColumns = " id:int(11)\t created:datetime  bad-entry ";
  struct Case {
    std::vector<std::string> words;
    std::vector<Column> columns;
  } cases[] = {
      {{"add", "ct", "users", "name:varchar(255)", "age:int"},
       {{"id", "int"}, {"created", "datetime"}, {"name", "varchar(255)"}, {"age", "int"}}},
      {{"add", "ct", "users", "id:bigint", "name:varchar(255)"},
       {{"created", "datetime"}, {"id", "bigint"}, {"name", "varchar(255)"}}},
      {{"add", "ct", "users", "ID:bigint"},
       {{"id", "int"}, {"created", "datetime"}, {"ID", "bigint"}}},
  };
  for (const Case& c : cases) {
    Generated generated = generate(c.words, config);
    EXPECT_EQ(generated.document.Up, createTable("users", c.columns)) << c.words[3];
  }
  // The down half of drop_table recreates the table with the automatic columns too.
  Generated dropped = generate({"add", "dt", "users"}, config);
  EXPECT_EQ(dropped.document.Down, createTable("users", {{"id", "int"}, {"created", "datetime"}}));
}

// The name is the directory, prefix, version, format and extension, with a dot before each of the
// last two. A taken name moves the version forward until it is free.
TEST(GenerateMigration, FileNameJoinsTheSettingsAndNeverReusesAName) {
  TempDir dir;
  Config config = configIn(dir);
  config.MigrationFilePrefix = "app_";
  config.MigrationOutputFormat = "xml";
  config.MigrationFileExtension = "mig";
  const std::string first = dir.str() + "/app_20150321143005.xml.mig";
  EXPECT_EQ(generate({"add", "dt", "t1"}, config).fileName, first);

  // With seconds 05 and 06 taken, the search must go two steps to 07; a single step would not be
  // enough. The id moves with the name, so the document and its file keep the same version.
  dir.write("app_20150321143005.xml.mig", "earlier");
  dir.write("app_20150321143006.xml.mig", "earlier");
  Generated bumped = generate({"add", "dt", "t1"}, config);
  EXPECT_EQ(bumped.fileName, dir.str() + "/app_20150321143007.xml.mig");
  EXPECT_EQ(bumped.document.ID, "20150321143007");
  // Another format is another name.
  config.MigrationOutputFormat = "json";
  // The files on disk end in .xml.mig, so the .json.mig name for second 05 is still free and the
  // version is not moved. Uniqueness is judged on the full file name, not on the version alone.
  EXPECT_EQ(generate({"add", "dt", "t1"}, config).document.ID, "20150321143005");
}

// Usage texts spell out the full sub-action name even when the alias was typed. A word without a
// colon, or with three numbers as in decimal(10,2,1), fails as a malformed column; an unknown
// type, or int with two numbers, fails as a wrong datatype. Commas and blanks alone count as no
// columns, which an index does not allow.
TEST(GenerateMigration, ErrorsNameTheProblemAndGiveNoFileName) {
  TempDir dir;
  const Config config = configIn(dir);
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"add"}, "missing sub-action: add SUB_ACTION TABLE [COLUMNS...]"},
      {{"add", "ct"}, "missing table name: add create_table TABLE [COLUMNS...]"},
      {{"add", "drop_index"}, "missing table name: add drop_index TABLE [COLUMNS...]"},
      {{"add", "rt"}, "missing table name: add rename_table OLD_TABLE NEW_TABLE"},
      {{"add", "rename_table", "a"},
       "missing new table name: add rename_table OLD_TABLE NEW_TABLE"},
      {{"add", "ac", "users", "age"}, "Either fieldname or datatype provided is wrong : \"age\"."},
      {{"add", "ct", "users", "age:integr"}, "May be wrong datatype provided : \"age:integr\"."},
      {{"add", "dt", "users", "price:decimal(10,2,1)"},
       "Either fieldname or datatype provided is wrong : \"price:decimal(10,2,1)\"."},
      {{"add", "ct", "users", "n1:int(10,2)"},
       "May be wrong datatype provided : \"n1:int(10,2)\"."},
      {{"add", "ai", "users"},
       "add_index users: the index needs columns: add add_index TABLE COLUMN..."},
      {{"add", "ai", "users", ",", " "},
       "add_index users: the index needs columns: add add_index TABLE COLUMN..."},
      {{"add", "dc", "users", "age:integr"}, "May be wrong datatype provided : \"age:integr\"."},
  };
  for (const Case& c : cases) {
    Generated generated = generate(c.words, config);
    EXPECT_EQ(generated.error, c.error) << c.words.back();
    // An empty name tells the caller there is nothing to write.
    EXPECT_EQ(generated.fileName, "") << c.words.back();
  }
}

// Sub-actions are matched with their case, so Add_Column is unknown, and the action word add is
// not a sub-action either. This error carries status 2, where the other generator errors end the
// program with 1.
TEST(GenerateMigration, UnknownSubActionIsAUsageStop) {
  TempDir dir;
  const Config config = configIn(dir);
  for (const char* word : {"Add_Column", "add", "x"}) {
    std::istringstream in;
    testing::internal::CaptureStderr();
    // A value no error is expected to use, so an unexpected success fails the status check instead
    // of passing by accident.
    int status = -1;
    if (Result<GeneratedMigration> generated = generateWith({"add", word, "users"}, config, in);
        !generated) {
      showError(generated.error());
      status = generated.error().status;
    }
    // The whole stream is compared: the message comes alone, without the stamp and colour that
    // other errors get.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No or wrong Actions provided.\n") << word;
    EXPECT_EQ(status, 2) << word;
  }
}

// With direct SQL on, a half holds only statement text and no records. Several statements are
// joined by a semicolon and a line feed, with none after the last.
TEST(GenerateMigration, DirectSqlStoresMySqlStatements) {
  TempDir dir;
  Config config = configIn(dir);
  // The setting is text in Config; generateWith turns it into its checked form before the
  // generator sees it.
  config.StoreDirectSQL = "true";
  struct Case {
    std::vector<std::string> words;
    // Spaces are part of the expected text, doubled and trailing ones included. For the index
    // cases the columns typed as name, email keep that order in the column list while the index is
    // called idx_email_name. Both halves must arrive at the same name, or the drop would miss the
    // index the other half creates.
    std::string up, down;
  } cases[] = {
      {{"add", "ct", "users", "id:int", "name:string"},
       "CREATE TABLE users (id INTEGER,name VARCHAR(255))",
       "DROP TABLE users"},
      {{"add", "ac", "users", "age:int"},
       "ALTER TABLE users ADD age  INTEGER",
       "ALTER TABLE users DROP age "},
      {{"add", "ac", "users", "age:int", "score:float"},
       "ALTER TABLE users ADD age  INTEGER;\nALTER TABLE users ADD score  FLOAT",
       "ALTER TABLE users DROP age ;\nALTER TABLE users DROP score "},
      {{"add", "ai", "users", "name", "email"},
       "CREATE  INDEX idx_email_name ON users( name ,email  )",
       "ALTER TABLE users DROP INDEX idx_email_name"},
      {{"add", "di", "users", "name", "email"},
       "ALTER TABLE users DROP INDEX idx_email_name",
       "CREATE  INDEX idx_email_name ON users( name ,email  )"},
      {{"add", "dc", "users", "age:int"},
       "ALTER TABLE users DROP age ",
       "ALTER TABLE users ADD age  INTEGER"},
      {{"add", "dt", "users"}, "DROP TABLE users", "CREATE TABLE users ()"},
  };
  for (const Case& c : cases) {
    Generated generated = generate(c.words, config);
    EXPECT_EQ(generated.error, "") << c.words[3];
    // Comparing with a half that has only Sql set also proves that the records were replaced by
    // the statements, not stored next to them.
    EXPECT_EQ(generated.document.Up, sql(c.up)) << c.words[1] << " " << c.words.back();
    EXPECT_EQ(generated.document.Down, sql(c.down)) << c.words[1] << " " << c.words.back();
  }
  // The rename and the typed SQL keep their own form.
  EXPECT_EQ(generate({"add", "rt", "a", "b"}, config).document.Up, renameTable("a", "b"));
  // The typed text goes in as it is, less its final line feed; no statement is generated from it.
  EXPECT_EQ(generate({"add", "s"}, config, "x\n").document.Up, sql("x"));
}

// ---- End to end: the real binary writes the file --------------------------------------------

const std::string kDone = "\x1b[97m[\x1b[32mDONE\x1b[97m] Completed.\x1b[0m\n";
// The warning without the stamp the logger puts in front, which changes from run to run.
const std::string kInfoLine =
    "\x1b[97m[\x1b[0;36mINFO\x1b[97m] Down Migration might not work due to less data\x1b[0m\n";
// Both section prompts appear even when the input is already at its end after the up section, as
// it is in these tests.
const std::string kSqlPrompts =
    "Hint : Type as many lines as you want, when you want to finish ^D (non Windows) or ^X "
    "(Windows)\n"
    "Enter SQL statements for Up section of migration\n"
    "Now enter SQL statements for Down section of migration\n";

// Gathers what a test needs from one run. After a failed run only result is filled, and the
// strings stay empty.
struct AddRun {
  RunResult result;
  std::string fileName;  // as printed
  std::string id;
  std::string written;  // the file's bytes
};

// Runs `kelvoran options... add words...` in `dir` with the default directory "./".
AddRun runAdd(const TempDir& dir, const std::vector<std::string>& args,
              const std::string& input = {}) {
  AddRun run;
  run.result = test::runKelvoran(args, {.cwd = dir.str(), .input = input});
  const std::string& out = run.result.out;
  // The last "./" is taken because the sql prompts come before the name. If it is missing, the
  // search for the line end also gives npos, and the check below returns before substr could
  // throw.
  const std::size_t nameStart = out.rfind("./");
  const std::size_t nameEnd = out.find('\n', nameStart);
  if (run.result.exitCode != 0 || nameStart == std::string::npos || nameEnd == std::string::npos)
    return run;
  run.fileName = out.substr(nameStart, nameEnd - nameStart);
  // Skips "./" and takes the 14 digits: "./20150321143005.json.klvrn" gives 20150321143005. This
  // holds only without a file prefix and with the default directory, so tests that set either must
  // not use id.
  run.id = run.fileName.substr(2, 14);
  std::error_code error;
  // The error_code form does not throw. A name that was printed without a file behind it leaves
  // written empty, and the caller's comparison then reports it.
  if (std::filesystem::exists(dir.path() / run.fileName, error))
    run.written = dir.read(run.fileName);
  return run;
}

// Puts the run's version in place of "@ID@", or of the shared sample document's version.
std::string withId(std::string text, const std::string& id) {
  std::string placeholder = "@ID@";
  // The shared samples carry a real-looking version in place of the marker, so the fallback
  // replaces that one. Only the first occurrence is replaced, and a text with neither makes
  // replace throw.
  if (text.find(placeholder) == std::string::npos) placeholder = test::kCreateUsersId;
  text.replace(text.find(placeholder), placeholder.size(), id);
  return text;
}

// Tells a usable id from the empty one left by a failed run, or from a name that does not start
// with the version.
bool isVersion(const std::string& id) {
  return id.size() == 14 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lists the top level only, directories and leftover temporary files included, so an exact
// comparison proves that nothing else was created.
std::vector<std::string> filesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no guaranteed order; sorting makes the result comparable and puts
  // versions of equal length in time order.
  std::sort(names.begin(), names.end());
  return names;
}

// The same sub-actions as in process, now checked down to the bytes of the file, the printed lines
// and the directory listing.
TEST(AddCommand, WritesTheFileOfEverySubActionAndAlias) {
  struct Case {
    std::string word, alias;
    std::vector<std::string> rest;
    std::string json;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"add_column", "ac", {"users", "age:int", "name:varchar(255)"}, R"~({
   "id": "@ID@",
   "up": {
     "addColumn": [
       {
         "tableName": "users",
         "columns": [
           {
             "fieldname": "age",
             "datatype": "int"
           },
           {
             "fieldname": "name",
             "datatype": "varchar(255)"
           }
         ]
       }
     ]
   },
   "down": {
     "dropColumn": [
       {
         "tableName": "users",
         "columns": [
           {
             "fieldname": "age",
             "datatype": "int"
           },
           {
             "fieldname": "name",
             "datatype": "varchar"
           }
         ]
       }
     ]
   }
 })~"},
      {"add_index", "ai", {"users", "email,", "name"}, R"~({
   "id": "@ID@",
   "up": {
     "addIndex": [
       {
         "tableName": "users",
         "columns": [
           {
             "fieldname": "email"
           },
           {
             "fieldname": "name"
           }
         ]
       }
     ]
   },
   "down": {
     "dropIndex": [
       {
         "tableName": "users",
         "columns": [
           {
             "fieldname": "email"
           },
           {
             "fieldname": "name"
           }
         ]
       }
     ]
   }
 })~"},
      {"create_table", "ct", {"users", "name:varchar(255)", "age:int"}, test::kCreateUsersJson},
      {"drop_column", "dc", {"users", "age:int(11)"}, R"~({
   "id": "@ID@",
   "up": {
     "dropColumn": [
       {
         "tableName": "users",
         "columns": [
           {
             "fieldname": "age",
             "datatype": "int"
           }
         ]
       }
     ]
   },
   "down": {
     "addColumn": [
       {
         "tableName": "users",
         "columns": [
           {
             "fieldname": "age",
             "datatype": "int(11)"
           }
         ]
       }
     ]
   }
 })~"},
      {"drop_index", "di", {"users", "email"}, R"~({
   "id": "@ID@",
   "up": {
     "dropIndex": [
       {
         "tableName": "users",
         "columns": [
           {
             "fieldname": "email"
           }
         ]
       }
     ]
   },
   "down": {
     "addIndex": [
       {
         "tableName": "users",
         "columns": [
           {
             "fieldname": "email"
           }
         ]
       }
     ]
   }
 })~"},
      {"drop_table", "dt", {"users"}, R"~({
   "id": "@ID@",
   "up": {
     "dropTable": [
       {
         "tableName": "users"
       }
     ]
   },
   "down": {
     "createTable": [
       {
         "tableName": "users"
       }
     ]
   }
 })~"},
      {"rename_table", "rt", {"users", "people"}, R"~({
   "id": "@ID@",
   "up": {
     "renameTable": [
       {
         "oldTableName": "users",
         "newTableName": "people"
       }
     ]
   },
   "down": {
     "renameTable": [
       {
         "oldTableName": "people",
         "newTableName": "users"
       }
     ]
   }
 })~"},
      {"sql",
       "s",
       {},
       R"~({
   "id": "@ID@",
   "up": {
     "sql": "insert into t values ('\u003ca\u003e', \"b\");"
   },
   "down": {}
 })~",
       "insert into t values ('<a>', \"b\");\n"},
  };
  for (const Case& c : cases) {
    for (const std::string& subAction : {c.word, c.alias}) {
      // A new directory per run keeps two runs within one second from pushing the second version
      // forward, and lets the listing be exactly one file.
      TempDir dir;
      std::vector<std::string> args = {"add", subAction};
      args.insert(args.end(), c.rest.begin(), c.rest.end());
      AddRun run = runAdd(dir, args, c.input);
      EXPECT_EQ(run.result.exitCode, 0) << subAction << run.result.err;
      EXPECT_TRUE(isVersion(run.id)) << subAction << ": " << run.result.out;
      const std::string prompts = c.word == "sql" ? kSqlPrompts : "";
      EXPECT_EQ(run.result.out, prompts + "./" + run.id + ".json.klvrn\n" + kDone) << subAction;
      // drop_table without columns recreates a table of none: the one warning (tested below).
      const bool emptyTable = c.word == "drop_table" && c.rest.size() == 1;
      // Compares two conditions at once: standard error must have text in the drop_table case and
      // must be empty in the others.
      EXPECT_EQ(run.result.err.empty(), !emptyTable) << subAction << run.result.err;
      EXPECT_EQ(run.written, withId(c.json, run.id)) << subAction;
      EXPECT_EQ(filesIn(dir), std::vector<std::string>{run.id + ".json.klvrn"}) << subAction;
    }
  }
}

TEST(AddCommand, WritesXml) {
  struct Case {
    std::vector<std::string> args;
    std::string xml;
    std::string input;
  };
  // The option works both as one word with = and as two words, and XML in capitals still gives the
  // lower-case .xml in the name. Quotes and < are escaped in the text, and an empty half keeps its
  // opening and closing tags.
  const std::vector<Case> cases = {
      {{"-migOutput=XML", "add", "create_table", "users", "name:varchar(255)", "age:int"},
       test::kCreateUsersXml},
      {{"-migOutput", "xml", "add", "rt", "a", "b"}, R"~( <Migration>
   <id>@ID@</id>
   <up>
     <renameTable>
       <oldTableName>a</oldTableName>
       <newTableName>b</newTableName>
     </renameTable>
   </up>
   <down>
     <renameTable>
       <oldTableName>b</oldTableName>
       <newTableName>a</newTableName>
     </renameTable>
   </down>
 </Migration>)~"},
      {{"-migOutput=xml", "add", "s"},
       R"~( <Migration>
   <id>@ID@</id>
   <up>
     <sql>select &#39;a&#39; &lt; 1;</sql>
   </up>
   <down></down>
 </Migration>)~",
       "select 'a' < 1;"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    AddRun run = runAdd(dir, c.args, c.input);
    EXPECT_EQ(run.result.exitCode, 0) << c.args[2];
    EXPECT_EQ(run.fileName, "./" + run.id + ".xml.klvrn") << c.args[2];
    EXPECT_EQ(run.written, withId(c.xml, run.id)) << c.args[2];
  }
}

// Repeats the in-process rules for automatic columns through the command-line option: they come
// first, and a typed id replaces the automatic one. The down half needs only the table name.
TEST(AddCommand, CreateTableWithAutomaticColumns) {
  struct Case {
    std::vector<std::string> userColumns;
    std::string columnsJson;
  } cases[] = {
      {{"name:varchar(255)", "age:int"}, R"~(
           {
             "fieldname": "id",
             "datatype": "int"
           },
           {
             "fieldname": "created",
             "datatype": "datetime"
           },
           {
             "fieldname": "name",
             "datatype": "varchar(255)"
           },
           {
             "fieldname": "age",
             "datatype": "int"
           })~"},
      {{"id:bigint", "name:varchar(255)"}, R"~(
           {
             "fieldname": "created",
             "datatype": "datetime"
           },
           {
             "fieldname": "id",
             "datatype": "bigint"
           },
           {
             "fieldname": "name",
             "datatype": "varchar(255)"
           })~"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The whole column list is a single argument with a space inside; split in two, the second
    // entry would be taken for the action.
    std::vector<std::string> args = {"-autoAddColumns", "id:int(11) created:datetime", "add", "ct",
                                     "users"};
    args.insert(args.end(), c.userColumns.begin(), c.userColumns.end());
    AddRun run = runAdd(dir, args);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    // The id is spliced in directly, so withId is not needed for this text.
    const std::string expected = R"~({
   "id": ")~" + run.id + R"~(",
   "up": {
     "createTable": [
       {
         "tableName": "users",
         "columns": [)~" + c.columnsJson +
                                 R"~(
         ]
       }
     ]
   },
   "down": {
     "dropTable": [
       {
         "tableName": "users"
       }
     ]
   }
 })~";
    EXPECT_EQ(run.written, expected) << c.userColumns[0];
  }
}

// A bare name is enough to drop a column, but the down half then has no type to add it back with.
// The run still succeeds and says so in a warning.
TEST(AddCommand, DropColumnByBareNameWarnsAndReAddsWithoutType) {
  TempDir dir;
  AddRun run = runAdd(dir, {"add", "drop_column", "users", "age", "nick"});
  EXPECT_EQ(run.result.exitCode, 0);
  // One warning for the call, whatever the number of bare names; the logger stamps it.
  ASSERT_EQ(run.result.err.size(), 20 + kInfoLine.size()) << run.result.err;
  // The first 20 characters are the stamp, which depends on the clock. The size check above makes
  // sure they exist and that exactly one warning follows.
  EXPECT_EQ(run.result.err.substr(20), kInfoLine);
  EXPECT_EQ(run.written, withId(R"~({
   "id": "@ID@",
   "up": {
     "dropColumn": [
       {
         "tableName": "users",
         "columns": [
           {
             "fieldname": "age"
           },
           {
             "fieldname": "nick"
           }
         ]
       }
     ]
   },
   "down": {
     "addColumn": [
       {
         "tableName": "users",
         "columns": [
           {
             "fieldname": "age"
           },
           {
             "fieldname": "nick"
           }
         ]
       }
     ]
   }
 })~",
                                run.id));
}

TEST(AddCommand, SqlFromStandardInput) {
  // Long enough to show that a line is not cut or split at some small buffer size.
  const std::string x5000(5000, 'x');
  struct Case {
    // The sql member is the text as it stands inside the JSON file, so "\\n" here means a
    // backslash and an n. Windows line ends become plain line feeds, an empty line within the text
    // is kept, and only the final line feed is dropped.
    std::string label, input, sql;
  } cases[] = {
      {"windows line ends", "select 1;\r\nselect 2;\r\n", "select 1;\\nselect 2;"},
      {"empty line", "a\n\nb\n", "a\\n\\nb"},
      {"long line", x5000 + "\n", x5000},
      {"no final line feed", "a\nb", "a\\nb"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    AddRun run = runAdd(dir, {"add", "sql"}, c.input);
    EXPECT_EQ(run.result.exitCode, 0) << c.label;
    EXPECT_EQ(run.result.out, kSqlPrompts + run.fileName + "\n" + kDone) << c.label;
    EXPECT_EQ(run.written, withId(R"~({
   "id": "@ID@",
   "up": {
     "sql": ")~" + c.sql + R"~("
   },
   "down": {}
 })~",
                                  run.id))
        << c.label;
  }
}

// A read that fails must not be taken for the end of input, which would write an empty migration
// and report success. The shell gets the program's path as $0, and exec replaces the shell with
// it, so the exit status is the program's own.
TEST(AddCommand, FailedReadOfStandardInputIsAUsageStop) {
  TempDir dir;
  // A directory as standard input: reading it fails with EISDIR.
  RunResult result =
      test::runProgram("/bin/sh", {"-c", "exec \"$0\" add sql < .", test::kelvoranBinary()},
                       {.cwd = dir.str(), .unsetEnv = {"NO_COLOR"}});
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_NE(result.err.find("read standard input"), std::string::npos) << result.err;
  // Neither a file name nor anything else containing the extension may be printed, since no file
  // came to be.
  EXPECT_EQ(result.out.find("klvrn"), std::string::npos) << result.out;
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{});
}

// The end-to-end counterpart of the direct SQL cases. The flag takes no value, so the word after
// it is already the action. Line feeds between statements appear escaped, as JSON stores them.
TEST(AddCommand, DirectSqlStoresStatements) {
  struct Case {
    std::vector<std::string> words;
    std::string up, down;
  } cases[] = {
      {{"ct", "users", "id:int", "name:string"},
       "CREATE TABLE users (id INTEGER,name VARCHAR(255))",
       "DROP TABLE users"},
      {{"add_index", "users", "name", "email"},
       "CREATE  INDEX idx_email_name ON users( name ,email  )",
       "ALTER TABLE users DROP INDEX idx_email_name"},
      {{"ac", "users", "age:int", "score:float"},
       "ALTER TABLE users ADD age  INTEGER;\\nALTER TABLE users ADD score  FLOAT",
       "ALTER TABLE users DROP age ;\\nALTER TABLE users DROP score "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {"-storeDirectSQL", "add"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    AddRun run = runAdd(dir, args);
    EXPECT_EQ(run.result.exitCode, 0) << c.words[0] << run.result.err;
    EXPECT_EQ(run.written, withId(R"~({
   "id": "@ID@",
   "up": {
     "sql": ")~" + c.up + R"~("
   },
   "down": {
     "sql": ")~" + c.down + R"~("
   }
 })~",
                                  run.id))
        << c.words[0];
  }

  // A rename keeps its records.
  TempDir dir;
  AddRun rename = runAdd(dir, {"-storeDirectSQL", "add", "rename_table", "a", "b"});
  EXPECT_EQ(rename.written, withId(R"~({
   "id": "@ID@",
   "up": {
     "renameTable": [
       {
         "oldTableName": "a",
         "newTableName": "b"
       }
     ]
   },
   "down": {
     "renameTable": [
       {
         "oldTableName": "b",
         "newTableName": "a"
       }
     ]
   }
 })~",
                                   rename.id));
}

// The second run usually starts within the same second and must then take a later version instead
// of replacing the first file.
TEST(AddCommand, TwoAddsInOneSecondKeepBothFiles) {
  TempDir dir;
  AddRun first = runAdd(dir, {"add", "ct", "users", "name:varchar(255)", "age:int"});
  AddRun second = runAdd(dir, {"add", "dt", "users"});
  ASSERT_EQ(first.result.exitCode, 0);
  ASSERT_EQ(second.result.exitCode, 0);
  // Versions are 14 digits each, so comparing them as text orders them by time. This holds whether
  // the second one was moved forward or the clock had simply gone on.
  EXPECT_LT(first.id, second.id);
  EXPECT_EQ(filesIn(dir),
            (std::vector<std::string>{first.id + ".json.klvrn", second.id + ".json.klvrn"}));
  // The first file must still hold its own document after the second run.
  EXPECT_EQ(first.written, withId(test::kCreateUsersJson, first.id));
}

TEST(AddCommand, FailuresWriteNoFile) {
  // Status 2 marks usage stops, such as an unknown sub-action or a refused option value; the other
  // cases end with 1. Offsets count from 0: "select 1;" and its line feed fill bytes 0 to 9, so
  // 0xff is at 10, and "select '" fills 0 to 7, so U+001B is at 8. The index suffix is refused
  // even though direct SQL is off.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // on standard error
    std::string input = {};
  } cases[] = {
      {{"add", "sql"},
       1,
       "not UTF-8: byte 0xff at offset 10 of standard input",
       "select 1;\n\xFF\n"},
      {{"-migOutput=xml", "add", "sql"},
       1,
       "U+001B at byte 8 of \"up.sql\" cannot be stored in XML; store it as JSON",
       "select '\x1b[2K';\n"},
      {{"add", "ai", "users"}, 1, "the index needs columns"},
      {{"-indexSuffix=x/**/ON/**/users(email);DROP/**/TABLE/**/victim;--", "add", "ai", "users",
        "email"},
       2,
       "invalid -indexSuffix (IndexSuffix)"},
      {{"add"}, 1, "missing sub-action"},
      {{"add", "create_table"}, 1, "missing table name: add create_table TABLE [COLUMNS...]"},
      {{"a", "rt", "users"}, 1, "missing new table name"},
      {{"add", "Add_Column", "users"}, 2, "No or wrong Actions provided.\n"},
      {{"add", "ac", "users", "age"},
       1,
       "Either fieldname or datatype provided is wrong : \"age\"."},
      {{"add", "ct", "users", "age:integr,"},
       1,
       "May be wrong datatype provided : \"age:integr\"."},
      {{"-storeDirectSQL", "add", "ct", "users", "doc:json"}, 1, "json"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunResult result = test::runKelvoran(c.args, {.cwd = dir.str(), .input = c.input});
    EXPECT_EQ(result.exitCode, c.status) << c.args.back();
    // The two streams are searched as one text, so a case does not have to say which of them
    // carries its message.
    EXPECT_NE((result.out + result.err).find(c.message), std::string::npos)
        << c.args.back() << ": " << result.out << result.err;
    EXPECT_EQ(result.out.find("Completed."), std::string::npos) << c.args.back();
    // An empty listing also rules out a temporary file left behind by the failure.
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{}) << c.args.back();
  }
  // A type the MySQL statements cannot use stops before anything is written.
  TempDir unsupported;
  RunResult json = test::runKelvoran({"-storeDirectSQL", "add", "ct", "users", "doc:json"},
                                     {.cwd = unsupported.str()});
  // Standard output has only the short line. The detail goes to standard error and names the file
  // that would have been written, along with the table and the column.
  EXPECT_EQ(json.out, "UnSupported DataType\n");
  EXPECT_NE(json.err.find(".json.klvrn (not written): unsupported data type \"json\" in table "
                          "\"users\", column \"doc\": MySQL/MariaDB knows no such type"),
            std::string::npos)
      << json.err;

  // The ERROR line of a generator error.
  TempDir dir;
  RunResult bad = test::runKelvoran({"add", "ac", "users", "age"}, {.cwd = dir.str()});
  // Drops the 20-character stamp and compares everything after it, so a second line on standard
  // error would fail here.
  EXPECT_EQ(bad.err.substr(20),
            "\x1b[97m[\x1b[31mERROR\x1b[97m] Either fieldname or datatype provided is "
            "wrong : \"age\".\x1b[0m\n");
}

// Files that will not do what they say are still written, with a warning on standard error;
// standard output is as always.
TEST(AddCommand, WarnsAboutFilesThatCannotApply) {
  // The database type, from the option or from the configuration file, decides which types draw a
  // warning. varchar without a length is reported for MySQL but passes when no database is named.
  // The suggested spelling keeps the user's own letters, as in raw:VarBinary(255).
  struct Case {
    std::vector<std::string> args;
    std::string warning;  // "" for none
    std::string config = {};
  } cases[] = {
      {{"add", "ct", "users"},
       "the up half creates table \"users\" with no columns: only PostgreSQL accepts that"},
      {{"add", "ac", "users"}, "the up half adds no column to table \"users\": it will do nothing"},
      {{"add", "dc", "users"},
       "the up half drops no column from table \"users\": it will do nothing"},
      {{"add", "di", "users"}, "the down half creates an index on table \"users\" with no columns"},
      {{"-dbType=mysql", "add", "ct", "users", "name:varchar"},
       "the up half, table \"users\", column \"name\": MySQL/MariaDB refuses VARCHAR without a "
       "length; write name:varchar(255)"},
      {{"add", "ac", "users", "raw:VarBinary"},
       "MySQL/MariaDB refuses VARBINARY without a length; write raw:VarBinary(255)",
       R"({"DbType": "mysql"})"},
      {{"-dbType=postgres", "add", "ct", "users", "doc:longtext"},
       "column \"doc\": type \"longtext\" is not a PostgreSQL type; nearest PostgreSQL types: "},
      {{"add", "ct", "users", "id:uuid"},
       "type \"uuid\" is not a SQLite type",
       R"({"DbType": "sqlite3"})"},
      {{"-dbType=mysql", "add", "ct", "users", "name:varchar(40)", "n2:string"}, ""},
      // No database named: types known to any database pass.
      {{"add", "ct", "users", "name:varchar", "id:uuid"}, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The program picks this file up from its working directory, which is why it must be there
    // before the run starts.
    if (!c.config.empty()) dir.write("kelvoran.conf.json", c.config);
    AddRun run = runAdd(dir, c.args);
    const std::string label = joinText(c.args, " ");
    EXPECT_EQ(run.result.exitCode, 0) << label << run.result.err;
    EXPECT_EQ(run.result.out, run.fileName + "\n" + kDone) << label;
    EXPECT_FALSE(run.written.empty()) << label;
    if (c.warning.empty()) {
      // The whole stream must be empty, so these cases also guard against warnings that are not
      // wanted.
      EXPECT_EQ(run.result.err, "") << label;
    } else {
      EXPECT_NE(run.result.err.find("\x1b[97m[\x1b[0;36mINFO\x1b[97m] warning: "),
                std::string::npos)
          << label << run.result.err;
      EXPECT_NE(run.result.err.find(c.warning), std::string::npos) << label << run.result.err;
    }
  }
}

// All 16 programs are started before the first is waited for, so they compete for the same few
// seconds in one directory. Checking that a name is free and then taking it as a separate step
// would let two of them choose the same one.
TEST(AddCommand, ConcurrentAddsEachGetTheirOwnFile) {
  TempDir dir;
  std::vector<std::unique_ptr<test::RunningProgram>> runs;
  for (int i = 0; i < 16; ++i) {
    runs.push_back(
        test::startKelvoran({"add", "ct", "t" + std::to_string(i), "id:int"}, {.cwd = dir.str()}));
  }
  std::set<std::string> printed;
  for (auto& running : runs) {
    RunResult result = running->wait();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string name = result.out.substr(0, result.out.find('\n'));
    // The name is printed once the file exists under it.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    // The set folds equal names together, so a name handed out twice leaves fewer than 16 entries.
    printed.insert(name);
  }
  EXPECT_EQ(printed.size(), 16u);
  // Counts what is on disk: an overwritten file would give fewer than 16, a leftover temporary
  // file more.
  EXPECT_EQ(filesIn(dir).size(), 16u);
}

TEST(AddCommand, InterruptedWriteLeavesNoTemporaryFile) {
  // 16 << 20 is 16,777,216 characters. The size stretches the write, so that polling has a fair
  // chance of seeing the temporary file.
  const std::string sql(16 << 20, 'x');
  bool interrupted = false;
  // The write may finish between two looks at the directory. Such an attempt proves nothing about
  // interruption, so another one starts in a new directory, up to five in all.
  for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
    TempDir dir;
    auto running = test::startKelvoran({"add", "sql"}, {.cwd = dir.str(), .input = sql});
    // The second prompt shows that the large up section has been read, so the polling below does
    // not spend its time on the input.
    ASSERT_TRUE(running->waitForOutput("Now enter SQL statements for Down section", 60));
    // Encoding comes first; the temporary file exists from then until the rename.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!interrupted && std::chrono::steady_clock::now() < deadline) {
      bool done = false;
      for (const std::string& name : filesIn(dir)) {
        if (name.find(".tmp-") != std::string::npos) interrupted = true;
        // The final name means the rename has happened and there is nothing left to interrupt; the
        // loop then gives up on this attempt.
        if (name.ends_with(".json.klvrn")) done = true;
      }
      if (done) break;
      // A pause of 100 microseconds keeps the polling tight enough for a short-lived file without
      // spinning.
      if (!interrupted) usleep(100);
    }
    if (interrupted) running->kill(SIGINT);
    RunResult result = running->wait();
    if (interrupted) {
      // 128 plus the signal number, so 130 for SIGINT, is the usual status of a program ended by a
      // signal.
      EXPECT_EQ(result.exitCode, 128 + SIGINT) << result.err;
    }
    // Checked after every attempt, since a write that ran to its end must not leave a temporary
    // file either.
    for (const std::string& name : filesIn(dir)) {
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
  }
  // Without this the test would pass when no attempt ever caught the write in progress.
  EXPECT_TRUE(interrupted) << "the write never showed its temporary file";
}

// The configuration file's directory takes the option's form: "mig" is the directory mig/.
TEST(AddCommand, DirectoryFromTheConfigurationFileWithoutItsSlash) {
  TempDir dir;
  // The directory is made before the run, so the test covers only how the setting is read.
  std::filesystem::create_directory(dir.path() / "mig");
  dir.write("kelvoran.conf.json", R"({"MigrationDirectory": "mig"})");
  RunResult added = test::runKelvoran({"add", "ct", "users", "id:int"}, {.cwd = dir.str()});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  // Without the added slash the name would begin with mig and run straight into the version, and
  // the file would land beside the directory.
  EXPECT_TRUE(added.out.starts_with("mig/")) << added.out;
  // Only the configuration file and the directory are at the top level, so the migration itself
  // must have gone into mig.
  EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"kelvoran.conf.json", "mig"}));
  RunResult created =
      test::runKelvoran({"-dbType=sqlite3", "-d=app.db", "create"}, {.cwd = dir.str()});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  // Runs after create on the same app.db. The up action has to find the file through the same
  // setting, which shows that writing and reading agree on the directory.
  RunResult applied = test::runKelvoran({"-dbType=sqlite3", "-d=app.db", "up"}, {.cwd = dir.str()});
  EXPECT_EQ(applied.exitCode, 0) << applied.err;
  EXPECT_NE(applied.out.find(" Migrated UP."), std::string::npos) << applied.out;
}

}  // namespace
}  // namespace kelvoran

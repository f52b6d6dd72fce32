// The schema `kelvoran schema` prints is held against the decoder: a real validator (Debian's
// python3-jsonschema) and kelvoran's own loader must say the same of every document, the ones
// add writes, the fuzz seeds, the shared samples and a table of known-bad ones.
#include "runner/document_schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "migration/json_codec.h"
#include "migration/sample_documents.h"
#include "runner/check_rules.h"
#include "runner/migration_files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// KELVORAN_SOURCE_DIR is a string literal, so the two join into one path at compile time and the
// script is found from any working directory.
const std::string kValidator = KELVORAN_SOURCE_DIR "/tests/support/validate_json_schema.py";

// What the loader makes of a file: clean only when nothing about its shape is reported.
std::string loaderVerdict(const std::string& path) {
  // Reads the file through readCheckedFile and reports the first complaint met, in the order
  // problem, unknown key, checkIgnore name. Only the bare word valid means acceptance; the text
  // after invalid is there for failure messages.
  MigrationFileSettings files;
  files.maxFileSize = 1 << 20;
  const CheckedFile checked = readCheckedFile(files, SqlSyntax::MySQL, path);
  if (checked.problem) return "invalid: " + checked.problem->reason;
  // Unknown keys come back in a list of their own and not as a problem, so they have to be turned
  // into a refusal here, or the upp and sqll cases would pass.
  if (!checked.unknownKeys.empty()) return "invalid: unknown key " + checked.unknownKeys.front();
  for (const std::string& name : checked.file.migration.CheckIgnore) {
    // A name must be a rule and also one that may be silenced: no-such-rule is refused by the
    // first condition, invalid-id by the second. The null test has to stay in front of the field
    // access.
    const CheckRule* rule = findCheckRule(name);
    if (rule == nullptr || !rule->ignorable) return "invalid: checkIgnore " + name;
  }
  return "valid";
}

// The validator's verdict of each file, in order.
std::vector<std::string> validatorVerdicts(const std::string& schemaFile,
                                           const std::vector<std::string>& files) {
  // The schema comes first, then all the files in one call, so verdict i belongs to files[i].
  std::vector<std::string> args{kValidator, schemaFile};
  args.insert(args.end(), files.begin(), files.end());
  const test::RunResult run = test::runProgram("/usr/bin/python3", args);
  // This function returns a value, so gtest's ASSERT macros, which return void, cannot be used.
  // After a failed run it still returns the lines it got, and expectAgreement checks their number.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> verdicts;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) verdicts.push_back(line);
  return verdicts;
}

// The two sides word their refusals differently, so just this one word is compared; any other
// line, an error text included, counts as a refusal.
bool isValid(const std::string& verdict) { return verdict == "valid"; }

// The text is written to a file as it stands. The valid flag is what the loader must say, and
// through expectAgreement what the schema must say too.
struct Case {
  const char* name;
  const char* text;
  bool valid;
};

// A checksum of a replaced file, and a text of its length that is none.
#define SQUASH_CHECKSUM "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90"
// It has the same 64 characters except the first, x for a, so a refusal comes from the hex rule
// and not from the length. Both are macros because kCases splices them between raw string
// literals.
#define SQUASH_NOT_HEX "x1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90"

// Each shape rule the loader has, on its accepting and its refusing side.
const Case kCases[] = {
    {"minimal", R"({"id": "1"})", true},
    {"id in another letter case", R"({"ID": "20240101000000", "Up": {"SQL": "SELECT 1"}})", true},
    {"nulls leave fields as they are", R"({"id": "7", "noTransaction": null, "up": null})", true},
    {"every field",
     R"({"id": "20240101000000", "noTransaction": "true", "checkIgnore": ["drop-table"],
         "up": {"dropTable": [{"tableName": "t"}], "sql": "VACUUM"},
         "down": {"createTable": [{"tableName": "t", "columns": [{"fieldname": "a",
                  "datatype": "int"}]}]}})",
     true},
    {"noTransaction false", R"({"id": "2", "noTransaction": "false"})", true},
    {"a squash", R"({"id": "3", "replaces": [{"version": "1", "checksum": ")" SQUASH_CHECKSUM R"("},
         {"version": "3", "checksum": ")" SQUASH_CHECKSUM R"("}]})",
     true},
    {"a squash's checksum not hex",
     R"({"id": "3", "replaces": [{"version": "3", "checksum": ")" SQUASH_NOT_HEX R"("}]})", false},
    {"a squash's version with a letter",
     R"({"id": "3", "replaces": [{"version": "3a", "checksum": ")" SQUASH_CHECKSUM R"("}]})",
     false},
    {"no id", R"({"up": {"sql": "SELECT 1"}})", false},
    {"null id", R"({"id": null})", false},
    {"zero id", R"({"id": "000"})", false},
    {"id of 16 digits", R"({"id": "1234567890123456"})", false},
    {"id with a letter", R"({"id": "12a"})", false},
    {"id as a number", R"({"id": 12})", false},
    {"noTransaction yes", R"({"id": "3", "noTransaction": "yes"})", false},
    {"unknown top-level key", R"({"id": "4", "upp": {}})", false},
    {"unknown key in a half", R"({"id": "5", "up": {"sqll": "SELECT 1"}})", false},
    {"unknown key in a column",
     R"({"id": "6", "up": {"createTable": [{"tableName": "t", "columns": [{"name": "a"}]}]}})",
     false},
    {"sql as an array", R"({"id": "8", "up": {"sql": ["SELECT 1"]}})", false},
    {"operation not a list", R"({"id": "9", "up": {"dropTable": {"tableName": "t"}}})", false},
    {"list item not an object", R"({"id": "10", "up": {"dropTable": ["t"]}})", false},
    {"checkIgnore not a rule", R"({"id": "11", "checkIgnore": ["no-such-rule"]})", false},
    {"checkIgnore of a rule that cannot be silenced",
     R"({"id": "12", "checkIgnore": ["invalid-id"]})", false},
    {"root not an object", R"(["id", "1"])", false},
    {"repeatable yes", R"({"id": "13", "repeatable": "yes"})", false},
    {"after of a name that is none", R"({"id": "14", "after": ["view"]})", false},
};

// Each test gets its own directory and a schema file written from migrationDocumentSchema(), so
// the validator judges the schema as the program prints it now.
class DocumentSchema : public ::testing::Test {
 protected:
  void SetUp() override { schemaFile_ = dir_.write("schema.json", migrationDocumentSchema()); }

  // Both verdicts for each file, compared one by one so a failure names the document.
  void expectAgreement(const std::vector<std::string>& files,
                       const std::vector<std::string>& labels) {
    const std::vector<std::string> schemaSays = validatorVerdicts(schemaFile_, files);
    // The loop below indexes schemaSays by file, so a missing verdict has to stop it here.
    ASSERT_EQ(schemaSays.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string loaderSays = loaderVerdict(files[i]);
      // This holds when both accept and also when both refuse. It cannot tell whether the shared
      // answer is right, so the callers check loaderVerdict against an expected result where they
      // have one.
      EXPECT_EQ(isValid(schemaSays[i]), isValid(loaderSays))
          << labels[i] << "\n  schema: " << schemaSays[i] << "\n  loader: " << loaderSays;
    }
  }

  TempDir dir_;
  std::string schemaFile_;
};

TEST_F(DocumentSchema, AgreesWithTheLoaderOnGoodAndBadDocuments) {
  std::vector<std::string> files, labels;
  for (const Case& c : kCases) {
    // The size is read before the push, so the files are named case0.json, case1.json and so on,
    // with no name used twice.
    files.push_back(dir_.write("case" + std::to_string(files.size()) + ".json", c.text));
    labels.push_back(c.name);
    // With the loader held to the table here, the agreement below holds the schema to it as well.
    EXPECT_EQ(loaderVerdict(files.back()) == "valid", c.valid) << c.name;
  }
  expectAgreement(files, labels);
}

TEST_F(DocumentSchema, AgreesOnWhatAddWritesAndOnTheSamples) {
  // Every sub-action of add, through the real binary.
  const std::vector<std::vector<std::string>> adds = {
      {"add_column", "users", "email:varchar(255)", "age:int"},
      {"drop_column", "users", "legacy", "note:text"},
      {"create_table", "orders", "id:int", "price:decimal(10,2)"},
      {"drop_table", "old", "note:int"},
      {"add_index", "orders", "tenant_id", "created_at"},
      {"drop_index", "orders", "id"},
      {"rename_table", "old", "new"},
  };
  // Kept apart from dir_, which already holds schema.json: this directory is listed and counted
  // below, so only what add writes may be in it.
  TempDir migrations;
  for (const auto& words : adds) {
    std::vector<std::string> args{"-migDir=" + migrations.str(), "add"};
    args.insert(args.end(), words.begin(), words.end());
    const test::RunResult run = test::runProgram(test::kelvoranBinary(), args);
    ASSERT_EQ(run.exitCode, 0) << words.front() << ": " << run.err;
  }
  const test::RunResult sql =
      test::runProgram(test::kelvoranBinary(), {"-migDir=" + migrations.str(), "add", "sql"},
                       {.input = "CREATE TABLE x (a int);\n"});
  ASSERT_EQ(sql.exitCode, 0) << sql.err;

  std::vector<std::string> files, labels;
  for (const auto& entry : fs::directory_iterator(migrations.path())) {
    files.push_back(entry.path().string());
    labels.push_back(entry.path().filename().string());
  }
  // Seven sub-actions and add sql must leave 8 files; fewer would mean that one was not written or
  // replaced another.
  ASSERT_EQ(files.size(), adds.size() + 1);
  for (const Migration& sample : {test::createUsersMigration(), test::everyOperationMigration()}) {
    // The samples go behind the files of add, whose places 0 to 7 the last loop of this test
    // relies on.
    files.push_back(dir_.write("sample" + sample.ID + ".json", encodeJson(sample)));
    labels.push_back("sample " + sample.ID);
  }
  for (const auto& entry :
       fs::directory_iterator(KELVORAN_SOURCE_DIR "/fuzz/corpus/json_decoder")) {
    if (entry.path().filename() == "config.json") continue;  // a settings file, not a document
    files.push_back(entry.path().string());
    labels.push_back("fuzz seed " + entry.path().filename().string());
  }
  expectAgreement(files, labels);
  // Agreement alone would let a document pass that both sides refuse. What add writes must be
  // valid; the samples and fuzz seeds need only get the same answer from both.
  for (std::size_t i = 0; i < adds.size() + 1; ++i) {
    EXPECT_EQ(loaderVerdict(files[i]), "valid") << labels[i];
  }
}

// Every key an editor offers carries a description, in every record: a field added to a record
// without one fails here.
void collectUndescribed(const nlohmann::json& node, const std::string& path,
                        std::vector<std::string>& undescribed) {
  // Iterating a scalar in nlohmann::json yields the scalar itself, so without this return the
  // recursion would not end.
  if (!node.is_object() && !node.is_array()) return;
  // Arrays are walked too, with the index as key, so records nested in a list are reached.
  for (const auto& [key, child] : node.items()) {
    collectUndescribed(child, path + "/" + key, undescribed);
  }
  // On a const node, operator[] needs the key to exist, hence the contains test first. A key sql
  // without a description in the record at /properties/up is reported as /properties/up/sql.
  if (!node.is_object() || !node.contains("properties")) return;
  for (const auto& [key, field] : node["properties"].items()) {
    if (!field.contains("description")) undescribed.push_back(path + "/" + key);
  }
}

TEST_F(DocumentSchema, DescribesEveryKeyOfEveryRecord) {
  const nlohmann::json schema = nlohmann::json::parse(migrationDocumentSchema());
  std::vector<std::string> undescribed;
  collectUndescribed(schema, "", undescribed);
  // Comparing with an empty list makes a failure print the paths that lack a description.
  EXPECT_EQ(undescribed, std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvoran

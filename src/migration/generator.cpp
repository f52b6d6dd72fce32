/*
 * Turns the words of an add command into a new migration document and writes it under a name no
 * other file has. generateMigration finds the sub-action, and runSubAction fills the up half with
 * the operation and the down half with its opposite, mostly through store, which also collects
 * warnings and can turn a record into SQL. The id comes from the clock and decides the file name,
 * so both change together when a name is taken. writeNewMigration must run after
 * generateMigration, since it carries on from the document, name and moment left there. Repeatable
 * migrations take a shorter path: a given name, no id and no halves built from words.
 */
#include "migration/generator.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/console.h"
#include "base/files.h"
#include "base/text.h"
#include "migration/column_parser.h"
#include "migration/document_checks.h"
#include "migration/sql_capture.h"
#include "migration/version.h"
#include "migration/write_to_file.h"

namespace kelvoran {
namespace {

enum class SubAction {
  AddColumn,
  AddIndex,
  CreateTable,
  DropColumn,
  DropIndex,
  DropTable,
  RenameTable,
  Sql,
  Repeatable
};

struct SubActionWord {
  std::string_view word;
  std::string_view alias;
  SubAction action;
};

// Holds one row per SubAction value. Words and aliases share one search, so neither may be used
// twice: findSubAction returns the first row that matches.
constexpr std::array<SubActionWord, 9> kSubActions{{
    {"add_column", "ac", SubAction::AddColumn},
    {"add_index", "ai", SubAction::AddIndex},
    {"create_table", "ct", SubAction::CreateTable},
    {"drop_column", "dc", SubAction::DropColumn},
    {"drop_index", "di", SubAction::DropIndex},
    {"drop_table", "dt", SubAction::DropTable},
    {"rename_table", "rt", SubAction::RenameTable},
    {"sql", "s", SubAction::Sql},
    {"repeatable", "rp", SubAction::Repeatable},
}};

// The match is exact, case included. The pointer is into the constant table and stays valid;
// nullptr means an unknown word.
const SubActionWord* findSubAction(std::string_view word) {
  for (const SubActionWord& entry : kSubActions) {
    if (word == entry.word || word == entry.alias) return &entry;
  }
  return nullptr;
}

// What every operation function needs besides its half and its words.
struct Generation {
  // The members are references and views into the arguments and the result of generateMigration,
  // so a Generation must not outlive that call.
  const MigrationFileSettings& files;
  const AuthoringSettings& authoring;
  std::string_view lSubAction;
  const StatementWriter& writeSql;
  const ColumnTypeRules* database;
  // The same object that runSubAction fills through its own reference. halfName depends on this,
  // and store reads its ID to name the file in an error.
  const Migration& document;
  std::vector<std::string>& warnings;
  bool directSql() const { return authoring.storeDirectSql; }
  std::string_view halfName(const UpDown& half) const {
    // Compares addresses, not contents, so `half` must be the document's own Up or Down. A copy of
    // the up half would be called "down".
    return &half == &document.Up ? "up" : "down";
  }
};

// Direct SQL mode keeps the statement of the record instead of the record itself. Either way
// the record is judged first, as its statement will be sent.
template <class Record>
Status store(const Generation& run, UpDown& half, std::vector<Record> UpDown::*list,
             Record record) {
  // A scratch half with just this record, so that the warnings and the SQL writer see nothing the
  // real half already holds. The half's name is still taken from the real one.
  UpDown single;
  (single.*list).push_back(std::move(record));
  for (std::string& warning : halfWarnings(single, run.halfName(half), run.database)) {
    run.warnings.push_back(std::move(warning));
  }
  if (!run.directSql()) {
    (half.*list).push_back(std::move((single.*list).front()));
    return {};
  }
  Result<std::string> sql = run.writeSql(single, run.authoring.indexAffixes);
  if (!sql) {
    Error error = std::move(sql).error();
    // The ID was set before the steps ran, so the file can be named although it does not exist
    // yet.
    error.message = shown(run.files.fileName(run.document.ID), Stream::Err) +
                    " (not written): " + error.message;
    return error;
  }
  // Replaces the text rather than adding to it, which is enough because a sub-action stores one
  // record in each half.
  half.Sql = std::move(*sql);
  return {};
}

// Index and dropped-column words: name and type without length, no catalogue test; a word
// outside the grammar is a bare name, an empty one is skipped.
std::vector<Column> simpleReading(const std::vector<std::string>& specifications) {
  // "name:varchar(255)" gives the name "name" and the type "varchar", and "age" a column with an
  // empty type. A word of only commas and spaces trims to nothing and is skipped.
  std::vector<Column> columns;
  for (const std::string& typed : specifications) {
    const std::string_view word = trimCommasAndSpaces(typed);
    if (word.empty()) continue;
    if (auto column = matchColumnGrammar(word)) {
      columns.push_back({std::string(column->name), std::string(column->type)});
    } else {
      columns.push_back({std::string(word), {}});
    }
  }
  return columns;
}

// A run of white space yields no empty entries, and blank text yields none at all. The entries are
// views into `text`, which has to outlive them.
std::vector<std::string_view> splitAtWhiteSpace(std::string_view text) {
  std::vector<std::string_view> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    if (isAsciiSpace(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !isAsciiSpace(text[end])) ++end;
    entries.push_back(text.substr(at, end - at));
    at = end;
  }
  return entries;
}

// The AutoAddColumns entries that fit the grammar and that the user did not type himself,
// followed by the user's columns.
std::vector<Column> withAutomaticColumns(const std::string& autoAddColumns,
                                         std::vector<Column> userColumns) {
  std::vector<Column> columns;
  for (std::string_view entry : splitAtWhiteSpace(autoAddColumns)) {
    // The typed length is not carried over: "code:varchar(10)" adds a column of type "varchar".
    auto column = matchColumnGrammar(entry);
    if (!column) continue;
    // Only the names are compared, case included, so a typed id:bigint keeps an automatic id:int
    // out.
    const bool typedByUser =
        std::any_of(userColumns.begin(), userColumns.end(),
                    [&](const Column& user) { return user.FieldName == column->name; });
    if (!typedByUser) columns.push_back({std::string(column->name), std::string(column->type)});
  }
  // The user's columns are moved only now, since the loop above still reads their names.
  columns.insert(columns.end(), std::make_move_iterator(userColumns.begin()),
                 std::make_move_iterator(userColumns.end()));
  return columns;
}

Status fnAddColumn(const Generation& run, UpDown& half, const std::string& table,
                   const std::vector<std::string>& specifications) {
  // Strict only when adding columns is what the user asked for. drop_column calls this for its
  // down half, where a column may be typed by name alone and then becomes one without a type.
  const bool strict = run.lSubAction == "add_column" || run.lSubAction == "ac";
  std::vector<std::string> checks;
  if (strict) checks.emplace_back(kFieldNameCheck);
  Result<std::vector<Column>> columns = fieldAndDataType(specifications, checks);
  if (!columns) return std::move(columns).error();
  return store(run, half, &UpDown::AddColumn, AddColumn{table, std::move(*columns)});
}

Status fnDropColumn(const Generation& run, UpDown& half, const std::string& table,
                    const std::vector<std::string>& specifications) {
  return store(run, half, &UpDown::DropColumn, DropColumn{table, simpleReading(specifications)});
}

// The caller decides which half creates and which one drops: add_index passes up and down,
// drop_index passes down and up. The index type stays empty in both records.
Status fnAddIndex(const Generation& run, UpDown& indexHalf, UpDown& dropHalf,
                  const std::string& table, const std::vector<std::string>& specifications) {
  std::vector<Column> columns = simpleReading(specifications);
  // The columns are copied here because the drop record below needs the same ones: the index name
  // is built from them, so different columns would make the drop look for another index.
  if (Status stored = store(run, indexHalf, &UpDown::AddIndex, AddIndex{table, {}, columns});
      !stored) {
    return stored;
  }
  return store(run, dropHalf, &UpDown::DropIndex, DropIndex{table, {}, std::move(columns)});
}

// Strict for drop_table's down half as well, so columns typed there must fit the grammar too. The
// automatic columns are added in either case.
Status fnCreateTable(const Generation& run, UpDown& half, const std::string& table,
                     const std::vector<std::string>& specifications) {
  Result<std::vector<Column>> columns =
      fieldAndDataType(specifications, {std::string(kFieldNameCheck)});
  if (!columns) return std::move(columns).error();
  return store(
      run, half, &UpDown::CreateTable,
      CreateTable{table, withAutomaticColumns(run.authoring.autoAddColumns, std::move(*columns))});
}

Status fnDropTable(const Generation& run, UpDown& half, const std::string& table) {
  return store(run, half, &UpDown::DropTable, DropTable{table});
}

// Runs the sub-action's steps on `document`.
Status runSubAction(const Generation& run, const SubActionWord& subAction,
                    const std::vector<std::string>& words, Migration& document,
                    std::istream& input) {
  const SubAction action = subAction.action;
  // Taken before the word count is checked, because this sub-action needs no table name.
  if (action == SubAction::Sql) return fnSql(document, input);
  // words[0] is the action, words[1] the sub-action and words[2] the table. This check is also
  // what makes begin() + 3 below valid; with exactly three words the column list is empty.
  if (words.size() < 3) {
    std::string usage =
        action == SubAction::RenameTable ? " OLD_TABLE NEW_TABLE" : " TABLE [COLUMNS...]";
    return Error::loggedStatus("missing table name: add " + std::string(subAction.word) + usage);
  }
  const std::string& table = words[2];
  const std::vector<std::string> specifications(words.begin() + 3, words.end());
  UpDown& up = document.Up;
  UpDown& down = document.Down;
  switch (action) {
    case SubAction::AddColumn:
      // The strict reading comes first, so a word outside the grammar stops the run before the
      // lenient reading of the down half could take it as a bare name.
      if (Status added = fnAddColumn(run, up, table, specifications); !added) return added;
      return fnDropColumn(run, down, table, specifications);
    case SubAction::AddIndex:
      // CREATE INDEX on no columns is invalid on every database.
      if (simpleReading(specifications).empty()) {
        return Error::loggedStatus("add_index " + table +
                                   ": the index needs columns: add add_index TABLE COLUMN...");
      }
      return fnAddIndex(run, up, down, table, specifications);
    case SubAction::CreateTable:
      if (Status created = fnCreateTable(run, up, table, specifications); !created) return created;
      return fnDropTable(run, down, table);
    case SubAction::DropColumn:
      if (Status dropped = fnDropColumn(run, up, table, specifications); !dropped) return dropped;
      return fnAddColumn(run, down, table, specifications);
    case SubAction::DropIndex:
      // The halves are swapped: up drops the index and down creates it again. Without columns this
      // goes on, and halfWarnings reports the empty index of the down half.
      return fnAddIndex(run, down, up, table, specifications);
    case SubAction::DropTable:
      if (Status dropped = fnDropTable(run, up, table); !dropped) return dropped;
      return fnCreateTable(run, down, table, specifications);
    case SubAction::RenameTable:
      if (words.size() < 4) {
        return Error::loggedStatus("missing new table name: add rename_table OLD_TABLE NEW_TABLE");
      }
      // Down swaps the two names: renaming a to b is undone by renaming b to a.
      up.RenameTable.push_back({table, words[3]});
      down.RenameTable.push_back({words[3], table});
      return {};
    // Neither value gets this far: Sql returned above, and generateMigration sends Repeatable
    // elsewhere.
    case SubAction::Sql:
    case SubAction::Repeatable:
      break;
  }
  return {};
}

// add repeatable NAME: the file R_NAME, never one that exists (edit that one to redefine it).
Result<GeneratedMigration> repeatable(const std::vector<std::string>& words,
                                      const MigrationFileSettings& files, std::istream& input) {
  if (words.size() != 3)
    return Error::loggedStatus("add repeatable takes one name: add repeatable NAME");
  // "views" and "R_views" both give "R_views", so the prefix is never doubled.
  const std::string name = words[2].starts_with("R_") ? words[2] : "R_" + words[2];
  if (!isRepeatableName(name))
    return Error::loggedStatus("add repeatable " + quoteText(words[2]) +
                               ": a name is letters, digits, \"_\" and \"-\"");
  GeneratedMigration result;
  result.fileName = files.fileName(name);
  // Asked before any SQL is read from `input`, so a taken name is refused without using up the
  // input.
  if (nameExists(result.fileName))
    return Error::loggedStatus(quoteText(result.fileName) +
                               " exists: edit it to define the object anew, and up applies it "
                               "again");
  // The ID stays empty, as the file name identifies a repeatable. writeNewMigration looks at this
  // field to know that it may not pick another name.
  result.document.Repeatable = "true";
  if (Status read = fnRepeatableSql(result.document, input); !read) return std::move(read).error();
  return result;
}

}  // namespace

Result<GeneratedMigration> generateMigration(const std::vector<std::string>& words,
                                             const MigrationFileSettings& files,
                                             const AuthoringSettings& authoring,
                                             std::istream& input, const StatementWriter& writeSql,
                                             std::time_t now, const ColumnTypeRules* database) {
  if (words.size() < 2) {
    return Error::loggedStatus("missing sub-action: add SUB_ACTION TABLE [COLUMNS...]");
  }
  const std::string& lSubAction = words[1];
  const SubActionWord* subAction = findSubAction(lSubAction);
  if (subAction == nullptr) return Error::plain("No or wrong Actions provided.");
  GeneratedMigration result;
  if (subAction->action == SubAction::Repeatable) return repeatable(words, files, input);
  // Has to be set before the steps run, because store builds the file name in its error from it.
  result.document.ID = formatId(now);
  const Generation run{files,    authoring,       lSubAction,     writeSql,
                       database, result.document, result.warnings};
  if (Status steps = runSubAction(run, *subAction, words, result.document, input); !steps) {
    return std::move(steps).error();
  }
  // Never replace an earlier migration: two runs within one second take consecutive seconds.
  std::string fileName = files.fileName(result.document.ID);
  // Counts in seconds of time, not in the digits of the id: after 12:00:59 comes 12:01:00. The
  // document's ID moves along with the name, so the two agree.
  while (nameExists(fileName)) {
    result.document.ID = formatId(++now);
    fileName = files.fileName(result.document.ID);
  }
  result.fileName = std::move(fileName);
  // The moment that matches the final ID, from which writeNewMigration counts on.
  result.moment = now;
  return result;
}

Result<GeneratedMigration> generateMigration(const std::vector<std::string>& words,
                                             const MigrationFileSettings& files,
                                             const AuthoringSettings& authoring,
                                             std::istream& input, const StatementWriter& writeSql,
                                             const ColumnTypeRules* database) {
  return generateMigration(words, files, authoring, input, writeSql, std::time(nullptr), database);
}

// Changes `generated` whenever a name turns out to be taken, so the caller should read the file
// name after this call. A failed write ends the loop with its error; a result of false means only
// that the name is in use, and the next second is tried.
Status writeNewMigration(GeneratedMigration& generated, const MigrationFileSettings& files) {
  for (;;) {
    Result<bool> written = writeNewMigrationFile(generated.fileName, generated.document,
                                                 std::string(formatWord(files.format)));
    if (!written) return std::move(written).error();
    if (*written) return {};
    // A repeatable is known by its name, so it cannot move to another one as a timed migration
    // does.
    if (generated.document.Repeatable == "true")
      return Error::loggedStatus(quoteText(generated.fileName) + " was made by another run");
    // Another run took the name since it was chosen.
    generated.document.ID = formatId(++generated.moment);
    generated.fileName = files.fileName(generated.document.ID);
  }
}

// Uses local time, as year, month, day, hour, minute and second without separators. Each part
// after the year has two digits, so ids of four-digit years have 14 characters and sort as text in
// clock order.
std::string formatId(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  char id[32];
  std::strftime(id, sizeof id, "%Y%m%d%H%M%S", &local);
  return id;
}

}  // namespace kelvoran

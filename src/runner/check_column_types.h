// The column types of a PostgreSQL schema as the migrations before one leave it, so that check
// can tell an ALTER COLUMN ... TYPE that rewrites the table from one that keeps its rows.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dialects/sql_script.h"

namespace kelvoran::check {

// Table -> column -> type as written ("character varying(20)"); names folded as the database
// folds unquoted ones. A type left "" is one that could not be read.
using ColumnTypeMap = std::map<std::string, std::map<std::string, std::string>>;

class ColumnTypes {
 public:
  // `database`: the types the database reports now, for columns no migration defines (made
  // before the migrations, or by SQL check cannot read); null when none answered.
  explicit ColumnTypes(const ColumnTypeMap* database = nullptr) : database_(database) {}

  // The type of the column before the statement being read; nullopt where it cannot be known.
  std::optional<std::string> typeOf(const std::string& table, const std::string& column) const;

  // What a statement did, in the order the statements run.
  void createTable(const std::string& table, std::span<const SqlToken> definitions);
  void addColumn(const std::string& table, const std::string& column, std::string type);
  void setType(const std::string& table, const std::string& column, std::string type);
  void dropColumn(const std::string& table, const std::string& column);
  void renameColumn(const std::string& table, const std::string& from, const std::string& to);
  void renameTable(const std::string& from, const std::string& to);
  void dropTable(const std::string& table);
  // A table whose columns came from a query (CREATE TABLE ... AS): known to exist, types not.
  void tableOfUnknownColumns(const std::string& table);
  // Whether the database's types stand for the columns before the migration being read: not
  // for one already applied, whose columns the database shows as they are after it.
  void useDatabase(bool use) { useDatabase_ = use; }

  // A trial reads statements whose changes are undone after: the down half is read from what
  // the up half left, and the next migration starts from the up half's state again. Only the
  // tables the trial touches are kept aside, so a history of many tables is not copied per file.
  void beginTrial() { trial_ = true; }
  void endTrial();

 private:
  struct Table {
    std::map<std::string, std::string> columns;
    bool allKnown = true;  // false: a column missing here may still exist, of unknown type
  };
  Table& tableNamed(const std::string& table);
  // In a trial: the table's state before the trial's first change to it (nullopt: absent).
  void remember(const std::string& table);

  std::map<std::string, Table> tables_;
  std::map<std::string, std::optional<Table>> beforeTrial_;
  bool trial_ = false;
  const ColumnTypeMap* database_;
  bool useDatabase_ = true;
};

// A type as written from its tokens: words one space apart, the rest close up: "numeric(10,2)",
// "character varying(20)", "int[]".
std::string typeText(std::span<const SqlToken> tokens);

// The type at the start of a column definition (what follows the column's name), up to its
// constraints, default, collation or USING.
std::string definitionType(std::span<const SqlToken> definition);

// Whether PostgreSQL changes a column from type `from` to type `to` without rewriting the table:
// the same type under any of its names, a varchar made longer, unbounded or text, a numeric given
// more precision at the same scale (or none at all).
bool typeChangeKeepsRows(std::string_view from, std::string_view to);

}  // namespace kelvoran::check

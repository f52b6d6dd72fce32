// The migration document: a version and two halves, each a list of schema operations and
// optional raw SQL. Every record lists its fields once, in file order, through fields(); the
// JSON and XML codecs are written against that list. A field is text, a list of records or of
// texts, or a record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvoran {

struct Column {
  std::string FieldName;
  std::string DataType;  // as typed, optionally with a length: "varchar(255)"; may be empty

  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v("fieldname", s.FieldName);
    v("datatype", s.DataType);
  }
  bool operator==(const Column&) const = default;
};

struct AddColumn {
  std::string TableName;
  std::vector<Column> Columns;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v("tableName", s.TableName);
    v("columns", s.Columns);
  }
  bool operator==(const AddColumn&) const = default;
};

struct AddIndex {
  std::string TableName;
  std::string IndexType;
  std::vector<Column> Columns;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v("tableName", s.TableName);
    v("indexType", s.IndexType);
    v("columns", s.Columns);
  }
  bool operator==(const AddIndex&) const = default;
};

struct CreateTable {
  std::string TableName;
  std::vector<Column> Columns;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v("tableName", s.TableName);
    v("columns", s.Columns);
  }
  bool operator==(const CreateTable&) const = default;
};

struct DropColumn {
  std::string TableName;
  std::vector<Column> Columns;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v("tableName", s.TableName);
    v("columns", s.Columns);
  }
  bool operator==(const DropColumn&) const = default;
};

struct DropIndex {
  std::string TableName;
  std::string IndexType;
  std::vector<Column> Columns;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v("tableName", s.TableName);
    v("indexType", s.IndexType);
    v("columns", s.Columns);
  }
  bool operator==(const DropIndex&) const = default;
};

struct DropTable {
  std::string TableName;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v("tableName", s.TableName);
  }
  bool operator==(const DropTable&) const = default;
};

struct RenameTable {
  std::string OldTableName;
  std::string NewTableName;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v("oldTableName", s.OldTableName);
    v("newTableName", s.NewTableName);
  }
  bool operator==(const RenameTable&) const = default;
};

// One half of a migration. The member names repeat the record names, so the element types are
// spelled with their namespace.
struct UpDown {
  std::vector<kelvoran::AddColumn> AddColumn;
  std::vector<kelvoran::AddIndex> AddIndex;
  std::vector<kelvoran::CreateTable> CreateTable;
  std::vector<kelvoran::DropColumn> DropColumn;
  std::vector<kelvoran::DropIndex> DropIndex;
  std::vector<kelvoran::DropTable> DropTable;
  std::vector<kelvoran::RenameTable> RenameTable;
  std::string Sql;

  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v("addColumn", s.AddColumn);
    v("addIndex", s.AddIndex);
    v("createTable", s.CreateTable);
    v("dropColumn", s.DropColumn);
    v("dropIndex", s.DropIndex);
    v("dropTable", s.DropTable);
    v("renameTable", s.RenameTable);
    v("sql", s.Sql);
  }
  bool operator==(const UpDown&) const = default;
};

// A migration file a squash stands for: its version, and the checksum a database that applied
// it holds for that version.
struct ReplacedFile {
  std::string Version;
  std::string Checksum;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v("version", s.Version);
    v("checksum", s.Checksum);
  }
  bool operator==(const ReplacedFile&) const = default;
};

struct Migration {
  static constexpr std::string_view kRootName = "Migration";

  std::string ID;
  // "true": the migration runs outside a transaction, for SQL the database would refuse in one.
  // Empty, as the generator leaves it, it is left out of the file.
  std::string NoTransaction;
  // Names of check rules silenced for this migration; left out of the file when empty.
  std::vector<std::string> CheckIgnore;
  // "true": ${name} in its raw SQL is replaced by the variable's value before it is sent. Off
  // unless asked for, so SQL that holds "${" for its own reasons is never changed.
  std::string Vars;
  // "true": a repeatable migration, named by its file (R_<name>) instead of a version; up
  // applies it again whenever its checksum changes. It has no id and no down half to run.
  std::string Repeatable;
  // Of a repeatable: the repeatables (R_<name>) that are applied before it.
  std::vector<std::string> After;
  // Of a squash: the files it stands for, oldest first; the newest has the squash's own version.
  // A version is listed twice when an earlier squash of it is squashed again: a database may
  // hold either file's checksum. Empty, and left out of the file, for any other migration.
  std::vector<ReplacedFile> Replaces;
  UpDown Up;
  UpDown Down;

  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v("id", s.ID);
    v("noTransaction", s.NoTransaction);
    v("checkIgnore", s.CheckIgnore);
    v("vars", s.Vars);
    v("repeatable", s.Repeatable);
    v("after", s.After);
    v("replaces", s.Replaces);
    v("up", s.Up);
    v("down", s.Down);
  }
  bool operator==(const Migration&) const = default;
};

}  // namespace kelvoran

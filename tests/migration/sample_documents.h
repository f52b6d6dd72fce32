// Documents shared by the codec tests.
#pragma once

#include "migration/migration.h"

namespace kelvoran::test {

// The create_table users name:varchar(255) age:int document made at 2015-03-21 14:30:05.
inline Migration createUsersMigration() {
  Migration m;
  m.ID = "20150321143005";
  m.Up.CreateTable.push_back({"users", {{"name", "varchar(255)"}, {"age", "int"}}});
  m.Down.DropTable.push_back({"users"});
  return m;
}

// Every operation kind, in both halves, with text that needs escaping in either format.
inline Migration everyOperationMigration() {
  Migration m;
  m.ID = "20240101000000";
  UpDown& up = m.Up;
  up.AddColumn.push_back({"users", {{"email", "varchar(255)"}, {"bio", ""}}});
  up.AddIndex.push_back({"users", "unique", {{"email", ""}}});
  up.CreateTable.push_back({"orders", {{"id", "int"}, {"note", "text"}}});
  up.CreateTable.push_back({"empty", {}});
  up.DropColumn.push_back({"users", {{"legacy", ""}}});
  up.DropIndex.push_back({"users", "", {{"name", ""}, {"age", ""}}});
  up.DropTable.push_back({"old"});
  up.RenameTable.push_back({"a", "b"});
  up.Sql = "INSERT INTO t VALUES ('it''s', \"q\", 1 < 2 && 3 > 2);\n\tUPDATE t SET x = 'caf\xC3\xA9';\r\n";
  m.Down.RenameTable.push_back({"b", "a"});
  m.Down.DropTable.push_back({"orders"});
  m.Down.AddColumn.push_back({"users", {{"legacy", "int"}}});
  m.Down.Sql = " ";
  return m;
}

}  // namespace kelvoran::test

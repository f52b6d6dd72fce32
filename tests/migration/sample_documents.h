// Documents shared by the codec tests.
#pragma once

#include "migration/migration.h"

namespace kelvoran::test {

// The create_table users name:varchar(255) age:int document made at 2015-03-21 14:30:05.
inline Migration createUsersMigration() {
  Migration m;
  m.ID = "20150321143005";
  // encodeXml writes columns in list order and the result is compared as text, so name has to stay
  // ahead of age to match kCreateUsersXml.
  m.Up.CreateTable.push_back({"users", {{"name", "varchar(255)"}, {"age", "int"}}});
  m.Down.DropTable.push_back({"users"});
  return m;
}

// Every operation kind, in both halves, with text that needs escaping in either format.
inline Migration everyOperationMigration() {
  Migration m;
  m.ID = "20240101000000";
  UpDown& up = m.Up;
  // bio has no datatype: the encoder leaves the empty element out, and decoding has to give back a
  // column with an empty datatype.
  up.AddColumn.push_back({"users", {{"email", "varchar(255)"}, {"bio", ""}}});
  up.AddIndex.push_back({"users", "unique", {{"email", ""}}});
  up.CreateTable.push_back({"orders", {{"id", "int"}, {"note", "text"}}});
  // A table without columns must come back as an operation with an empty list, not disappear.
  up.CreateTable.push_back({"empty", {}});
  up.DropColumn.push_back({"users", {{"legacy", ""}}});
  up.DropIndex.push_back({"users", "", {{"name", ""}, {"age", ""}}});
  up.DropTable.push_back({"old"});
  up.RenameTable.push_back({"a", "b"});
  // An XML parser turns a bare carriage return into a line feed, so this text survives a round
  // trip only if the encoder writes the return as a character reference.
  up.Sql =
      "INSERT INTO t VALUES ('it''s', \"q\", 1 < 2 && 3 > 2);\n\tUPDATE t SET x = "
      "'caf\xC3\xA9';\r\n";
  m.Down.RenameTable.push_back({"b", "a"});
  m.Down.DropTable.push_back({"orders"});
  m.Down.AddColumn.push_back({"users", {{"legacy", "int"}}});
  // A single blank tells a decoder that keeps text from one that trims it.
  m.Down.Sql = " ";
  return m;
}

// createUsersMigration() as its two files hold it, byte for byte.
inline constexpr const char* kCreateUsersId = "20150321143005";
// The js delimiter is needed because varchar(255) is followed by a quote here, which would end a
// plain raw string. There is no line feed after the last brace.
inline constexpr const char* kCreateUsersJson = R"js({
   "id": "20150321143005",
   "up": {
     "createTable": [
       {
         "tableName": "users",
         "columns": [
           {
             "fieldname": "name",
             "datatype": "varchar(255)"
           },
           {
             "fieldname": "age",
             "datatype": "int"
           }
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
 })js";
// The leading blank before the root element is part of the expected output.
inline constexpr const char* kCreateUsersXml = R"( <Migration>
   <id>20150321143005</id>
   <up>
     <createTable>
       <tableName>users</tableName>
       <columns>
         <fieldname>name</fieldname>
         <datatype>varchar(255)</datatype>
       </columns>
       <columns>
         <fieldname>age</fieldname>
         <datatype>int</datatype>
       </columns>
     </createTable>
   </up>
   <down>
     <dropTable>
       <tableName>users</tableName>
     </dropTable>
   </down>
 </Migration>)";

// The configuration file `create conf` writes with the built-in defaults.
inline constexpr const char* kDefaultConfigJson =
    "{\n"
    "   \"DbHostname\": \"localhost\",\n"
    "   \"DbPort\": \"3306\",\n"
    "   \"DbType\": \"mysql\",\n"
    "   \"IndexPrefix\": \"idx\",\n"
    "   \"MigrationDirectory\": \"./\",\n"
    "   \"MigrationFileExtension\": \"klvrn\",\n"
    "   \"MigrationOutputFormat\": \"json\",\n"
    "   \"MigrationTableName\": \"schema_migrations\"\n"
    " }";

}  // namespace kelvoran::test

// The documents the micro-benchmarks work on: the two shapes a migration file usually has.
#pragma once

#include <string>
#include <vector>

#include "migration/migration.h"

namespace kelvoran::bench {

inline constexpr int kDocuments = 10000;

inline std::string benchVersion(int i) { return std::to_string(20260101000000LL + i); }

// What bench/run applies: raw SQL in both halves.
inline Migration sqlMigration(int i) {
  Migration m;
  m.ID = benchVersion(i);
  m.Up.Sql = "CREATE TABLE t_" + std::to_string(i) + " (id INTEGER PRIMARY KEY, name VARCHAR(100))";
  m.Down.Sql = "DROP TABLE t_" + std::to_string(i);
  return m;
}

// What the generator writes for "add create_table t_i id:int name:varchar(100) email:text"
// (types every dialect's catalogue knows).
inline Migration createTableMigration(int i) {
  Migration m;
  m.ID = benchVersion(i);
  const std::string table = "t_" + std::to_string(i);
  m.Up.CreateTable.push_back({table, {{"id", "int"}, {"name", "varchar(100)"}, {"email", "text"}}});
  m.Down.DropTable.push_back({table});
  return m;
}

template <class Make, class Encode>
std::vector<std::string> encodedDocuments(Make make, Encode encode) {
  std::vector<std::string> texts;
  texts.reserve(kDocuments);
  for (int i = 1; i <= kDocuments; ++i) texts.push_back(encode(make(i)));
  return texts;
}

}  // namespace kelvoran::bench

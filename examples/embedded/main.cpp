// Migrates the application's database at start-up from migration documents compiled into the
// program, then prints what it did. The database comes from the KELVORAN_ variables (or the
// working directory's kelvoran.conf.json), the SQLite file app.db when they name none:
//   embedded_migrations                       SQLite app.db in the working directory
//   KELVORAN_URL=postgres://app@db/shop KELVORAN_DBPASSWORD=... embedded_migrations
#include <cstdlib>
#include <iostream>
#include <string>

#include <kelvoran/kelvoran.hpp>

namespace {

constexpr const char* kCreateUsers = R"~({
   "id": "20240101000000",
   "up": {"createTable": [{"tableName": "users", "columns": [
      {"fieldname": "name", "datatype": "varchar(255)"}, {"fieldname": "age", "datatype": "int"}]}]},
   "down": {"dropTable": [{"tableName": "users"}]}
 })~";

constexpr const char* kAddEmail = R"~({
   "id": "20240102000000",
   "up": {"sql": "ALTER TABLE users ADD COLUMN email VARCHAR(255)"},
   "down": {"sql": "ALTER TABLE users DROP COLUMN email"}
 })~";

}  // namespace

int main() {
  kelvoran::api::Run run(/*readEnvironment=*/true);
  const char* url = std::getenv("KELVORAN_URL");
  const char* type = std::getenv("KELVORAN_DBTYPE");
  if ((url == nullptr || *url == '\0') && (type == nullptr || *type == '\0')) {
    run.set("DbType", "sqlite3");
    run.set("DbName", "app.db");
  }
  run.addDocument("20240101000000.json.klvrn", kCreateUsers);
  run.addDocument("20240102000000.json.klvrn", kAddEmail);
  run.onEvent([](const std::string& event) { std::cerr << "event " << event << "\n"; });

  // The history table the first time; later it exists, which is no failure.
  run.create();
  const kelvoran::api::Outcome applied = run.up();
  for (const kelvoran::api::MigrationOutcome& m : applied.migrations) {
    std::cout << m.version << " " << m.direction << " " << m.outcome << " (" << m.statements
              << " statements)\n";
  }
  if (!applied.ok()) {
    std::cerr << "migration failed (exit " << applied.exitStatus << "): " << applied.error << "\n";
    return 1;
  }
  const kelvoran::api::Outcome status = run.status();
  std::cout << "up to date: " << (status.ok() ? "yes" : "no") << "\n";
  return status.ok() ? 0 : 1;
}

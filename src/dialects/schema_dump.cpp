/*
 * Picks the reader for the connected database and turns the SchemaDump it returns into SQL text:
 * creates run forward through the objects, drops run backward through the same list. Both scripts
 * put the prologue first and the epilogue last, so one dump serves for loading and for undoing.
 * The order of the objects is the reader's work; the rendering keeps it as given. The readers also
 * call the helpers here that quote names and sort views.
 */
#include "dialects/schema_dump.h"

#include <cctype>
#include <map>
#include <set>

namespace kelvoran {
namespace {

// The cast matters: isalnum is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `text` names `name` as a word of its own (quoted or not).
bool mentions(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  // A hit inside a longer word doesn't end the search: for "orders" in "orders_old JOIN orders"
  // the first hit fails on the "_" after it, and the second counts.
  for (std::size_t at = text.find(name); at != std::string_view::npos;
       at = text.find(name, at + 1)) {
    const bool startOk = at == 0 || !isNameChar(text[at - 1]);
    const bool endOk = at + name.size() == text.size() || !isNameChar(text[at + name.size()]);
    if (startOk && endOk) return true;
  }
  return false;
}

}  // namespace

std::string quotedQualifiedName(const Dialect& dialect, std::string_view name) {
  const std::size_t dot = name.find('.');
  // Outside PostgreSQL a dot is taken as part of the name, so the whole is quoted as one
  // identifier.
  if (dot == std::string_view::npos || dialect.syntax != SqlSyntax::Postgres) {
    return quotedIdentifier(dialect, name);
  }
  return quotedIdentifier(dialect, name.substr(0, dot)) + "." +
         quotedIdentifier(dialect, name.substr(dot + 1));
}

std::vector<std::string> viewsInDependencyOrder(
    const std::vector<std::pair<std::string, std::string>>& views) {
  std::map<std::string, std::set<std::string>> needs;
  for (const auto& [name, definition] : views) {
    std::set<std::string>& mine = needs[name];
    for (const auto& [other, unused] : views) {
      // Without a dot, rfind gives npos and npos + 1 wraps to 0, which keeps the whole name;
      // "sales.totals" becomes "totals", so unqualified references count too.
      const std::string_view bare = std::string_view(other).substr(other.rfind('.') + 1);
      if (other != name && mentions(definition, bare)) mine.insert(other);
    }
  }
  std::vector<std::string> order;
  std::set<std::string> placed;
  // Names must be distinct, as the loop ends once order is as long as views. With a needing b, the
  // first pass skips a and places b, and the second places a.
  while (order.size() < views.size()) {
    bool progress = false;
    for (const auto& [name, unused] : views) {
      if (placed.contains(name)) continue;
      bool ready = true;
      for (const std::string& need : needs[name]) ready = ready && placed.contains(need);
      if (!ready) continue;
      order.push_back(name);
      placed.insert(name);
      progress = true;
    }
    if (progress) continue;
    // A cycle (or a name that only looks like a reference): the first left goes next.
    for (const auto& [name, unused] : views) {
      // Places one view and returns to the normal passes, since that one may free the others.
      if (placed.insert(name).second) {
        order.push_back(name);
        break;
      }
    }
  }
  return order;
}

Result<SchemaDump> readSchemaDump(Connection& connection, const Dialect& dialect,
                                  std::string_view historyTable) {
  switch (dialect.syntax) {
    case SqlSyntax::Postgres:
      return readPostgresDump(connection, dialect, historyTable);
    case SqlSyntax::MySQL:
      return readMysqlDump(connection, dialect, historyTable);
    case SqlSyntax::SQLite:
      return readSqliteDump(connection, dialect, historyTable);
  }
  return Error::logged("no schema dump for this database");
}

std::string renderCreates(const SchemaDump& dump, const Dialect& dialect, bool forClient) {
  std::string out =
      "-- The schema as kelvoran reads it from the " + std::string(dialect.name) + " catalogue.\n";
  for (const std::string& line : dump.prologue) out += line + "\n";
  std::string kind;
  const bool delimiters = forClient && dialect.syntax == SqlSyntax::MySQL;
  for (const DumpedObject& object : dump.objects) {
    // A heading is written when the kind changes, so objects of a kind must stand together to
    // share one.
    if (object.kind != kind) {
      out += "\n-- " + object.kind + (object.kind.ends_with("x") ? "es" : "s") + "\n";
      kind = object.kind;
    }
    if (delimiters && object.compound) {
      std::string body = object.create;
      // Between the DELIMITER lines ";;" ends the statement, so the body's own last ";" goes.
      if (body.ends_with(';')) body.pop_back();
      out += "DELIMITER ;;\n" + body + ";;\nDELIMITER ;\n";
    } else {
      out += object.create + "\n";
    }
  }
  if (!dump.epilogue.empty()) out += "\n";
  for (const std::string& line : dump.epilogue) out += line + "\n";
  return out;
}

std::string renderDrops(const SchemaDump& dump) {
  std::string out;
  for (const std::string& line : dump.prologue) out += line + "\n";
  // Backward, so that what was made last, and may depend on earlier objects, is dropped first.
  for (auto object = dump.objects.rbegin(); object != dump.objects.rend(); ++object) {
    if (!object->drop.empty()) out += object->drop + "\n";
  }
  for (const std::string& line : dump.epilogue) out += line + "\n";
  return out;
}

}  // namespace kelvoran

// MySQL's and MariaDB's schema from information_schema: the objects of the connection's database.
// A unique key is an index there (CREATE UNIQUE INDEX and UNIQUE (...) make the same thing), so
// only the primary key, foreign keys and checks are read as constraints. Views and sequences have
// columns too; the reader keeps only those of the tables.
// A join of two information_schema tables reads the second for every database unless it is a
// derived table of its own (the LIMIT keeps it from being merged into the join).
#include <string>

#include "dialects/schema_catalogue.h"

namespace kelvoran {
namespace {

// NO ACTION and RESTRICT are one rule here, the one a foreign key gets when it names none.
std::string referentialRule(const std::string& column) {
  return "IF(" + column + " IN ('RESTRICT', 'NO ACTION'), '', " + column + ")";
}

}  // namespace

const SchemaCatalogue& mysqlSchemaCatalogue() {
  static const SchemaCatalogue catalogue{
      .currentSchema = "SELECT DATABASE()",
      .tables =
          "SELECT TABLE_NAME, '' FROM information_schema.TABLES "
          "WHERE TABLE_SCHEMA = DATABASE() $SCOPE(TABLE_NAME IN $TABLES) AND TABLE_TYPE IN ('BASE "
          "TABLE', "
          "'SYSTEM VERSIONED')",
      .columns =
          "SELECT c.TABLE_NAME, c.COLUMN_NAME, c.COLUMN_TYPE, c.IS_NULLABLE, "
          "c.COLUMN_DEFAULT IS NOT NULL, COALESCE(c.COLUMN_DEFAULT, ''), "
          "TRIM(CONCAT(UPPER(c.EXTRA), IF(COALESCE(c.GENERATION_EXPRESSION, '') = '', '', "
          "CONCAT(' AS (', c.GENERATION_EXPRESSION, ')')))), c.ORDINAL_POSITION, "
          "IF(c.COLLATION_NAME IS NULL OR c.COLLATION_NAME = (SELECT s.DEFAULT_COLLATION_NAME "
          "FROM information_schema.SCHEMATA s WHERE s.SCHEMA_NAME = DATABASE()), '', "
          "CONCAT('CHARACTER SET ', c.CHARACTER_SET_NAME, ' COLLATE ', c.COLLATION_NAME)) "
          "FROM information_schema.COLUMNS c WHERE c.TABLE_SCHEMA = DATABASE() "
          "$SCOPE(c.TABLE_NAME IN $TABLES)",
      .indexes =
          "SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE = 0, INDEX_TYPE, '', SEQ_IN_INDEX, "
          "CONCAT(COLUMN_NAME, IF(SUB_PART IS NULL, '', CONCAT('(', SUB_PART, ')'))), "
          "COALESCE(COLLATION = 'D', 0) "
          "FROM information_schema.STATISTICS "
          "WHERE TABLE_SCHEMA = DATABASE() $SCOPE(TABLE_NAME IN $TABLES) AND INDEX_NAME <> "
          "'PRIMARY'",
      .constraints =
          "SELECT TABLE_NAME, 'p', 'PRIMARY', '', SEQ_IN_INDEX, COLUMN_NAME, '', '', '', '', '' "
          "FROM information_schema.STATISTICS "
          "WHERE TABLE_SCHEMA = DATABASE() $SCOPE(TABLE_NAME IN $TABLES) AND INDEX_NAME = "
          "'PRIMARY' "
          "UNION ALL "
          "SELECT k.TABLE_NAME, 'f', k.CONSTRAINT_NAME, k.CONSTRAINT_NAME, k.ORDINAL_POSITION, "
          "k.COLUMN_NAME, k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME, " +
          referentialRule("r.UPDATE_RULE") + ", " + referentialRule("r.DELETE_RULE") +
          ", '' "
          "FROM information_schema.KEY_COLUMN_USAGE k "
          "JOIN (SELECT TABLE_NAME, CONSTRAINT_NAME, UPDATE_RULE, DELETE_RULE "
          "FROM information_schema.REFERENTIAL_CONSTRAINTS "
          "WHERE CONSTRAINT_SCHEMA = DATABASE() $SCOPE(TABLE_NAME IN $TABLES) "
          "LIMIT 18446744073709551615) r "
          "ON r.TABLE_NAME = k.TABLE_NAME AND r.CONSTRAINT_NAME = k.CONSTRAINT_NAME "
          "WHERE k.TABLE_SCHEMA = DATABASE() $SCOPE(k.TABLE_NAME IN $TABLES) "
          "AND k.REFERENCED_TABLE_NAME IS NOT NULL "
          "UNION ALL "
          "SELECT TABLE_NAME, 'c', CONSTRAINT_NAME, CONSTRAINT_NAME, 0, '', '', '', '', '', "
          "CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS "
          "WHERE CONSTRAINT_SCHEMA = DATABASE() $SCOPE(TABLE_NAME IN $TABLES)",
      .views =
          "SELECT TABLE_NAME, VIEW_DEFINITION FROM information_schema.VIEWS "
          "WHERE TABLE_SCHEMA = DATABASE()",
      .sequences =
          "SELECT TABLE_NAME, '', '' FROM information_schema.TABLES "
          "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_TYPE = 'SEQUENCE'",
      .triggers =
          "SELECT EVENT_OBJECT_TABLE, TRIGGER_NAME, CONCAT(ACTION_TIMING, ' ', "
          "EVENT_MANIPULATION, ' FOR EACH ', ACTION_ORIENTATION, ' ', ACTION_STATEMENT) "
          "FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() "
          "$SCOPE(EVENT_OBJECT_TABLE IN $TABLES)",
      .extensions = "",
      .types = "",
      // Parameters are part of the definition: a routine is known by its name alone here.
      .routines =
          "SELECT r.ROUTINE_NAME, LOWER(r.ROUTINE_TYPE), CONCAT(r.ROUTINE_TYPE, ' (', "
          "COALESCE((SELECT GROUP_CONCAT(CONCAT_WS(' ', p.PARAMETER_MODE, p.PARAMETER_NAME, "
          "p.DTD_IDENTIFIER) ORDER BY p.ORDINAL_POSITION SEPARATOR ', ') FROM "
          "information_schema.PARAMETERS p WHERE p.SPECIFIC_SCHEMA = r.ROUTINE_SCHEMA AND "
          "p.SPECIFIC_NAME = r.SPECIFIC_NAME AND p.ORDINAL_POSITION > 0), ''), ')', "
          "IF(r.ROUTINE_TYPE = 'FUNCTION', CONCAT(' RETURNS ', r.DTD_IDENTIFIER), ''), ' ', "
          "IF(r.IS_DETERMINISTIC = 'YES', 'DETERMINISTIC ', ''), r.SQL_DATA_ACCESS, ' ', "
          "r.ROUTINE_DEFINITION) FROM information_schema.ROUTINES r "
          "WHERE r.ROUTINE_SCHEMA = DATABASE()",
      .selfQualifierQuote = "`",
      .typeSpellings = {},
      .checksInTableSql = nullptr,
      .columnsMakeSequences = false,
      .scopeParameter = "",
  };
  return catalogue;
}

}  // namespace kelvoran

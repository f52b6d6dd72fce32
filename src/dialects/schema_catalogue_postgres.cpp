// PostgreSQL's schema from pg_catalog: every user schema, names qualified outside the current one.
#include <string>

#include "dialects/schema_catalogue.h"

namespace kelvoran {
namespace {

// The name of object `rel` (its column `column`) in namespace `ns` as the snapshot writes it.
std::string qualified(const std::string& ns, const std::string& rel,
                      const std::string& column = "relname") {
  // Returns SQL text, not a name: the server works out the CASE for each row. With "n" and "c",
  // table users reads "users" in the current schema and "audit.users" in schema audit. The
  // arguments are pasted in as aliases, so the query using the result must have joined
  // pg_namespace as `ns` and the object's catalogue as `rel`. Where current_schema() is NULL the
  // comparison isn't true, so the ELSE branch qualifies the name.
  return "CASE WHEN " + ns + ".nspname = current_schema() THEN " + rel + "." + column + " ELSE " +
         ns + ".nspname || '.' || " + rel + "." + column + " END";
}

// Objects an extension made belong to it: compared as the extension, not one by one.
std::string kNotOfExtension(const std::string& oid) {
  // Starts with AND, so it can only follow a condition already in the WHERE clause. In pg_depend,
  // deptype 'e' marks a member of an extension. `oid` is an SQL expression such as "t.oid" that
  // refers to the outer query's row.
  return " AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.objid = " + oid +
         " AND e.deptype = 'e')";
}

// pg_toast, pg_temp_N and the like start with "pg_".
const std::string kUserSchema =
    "n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_%'";

// Names whatever relation the query calls `c`: the table in the index and constraint queries,
// where the index itself is `i`, but the view or the sequence in theirs. This string and the ones
// built from kUserSchema are filled in during static initialisation, in the order they are
// defined, so keep kUserSchema above its users and don't call the catalogue functions from another
// file's static initialisers.
const std::string kTable = qualified("n", "c");

// A user schema's table, narrowed to some tables when only those are read: names of the current
// schema, looked up by pg_class's index on them.
const std::string kUserTable =
    kUserSchema + " $SCOPE(n.nspname = current_schema() AND c.relname = ANY ($TABLES))";

// The same tables by oid, for a catalogue the planner would else join to pg_class by reading
// every table's row.
std::string scopedOids(const std::string& oidColumn) {
  // The inner SELECT doesn't depend on the outer row, so ARRAY(...) is worked out once and the oid
  // column is compared with a ready list; when no table matches, the list is empty and no row
  // passes. The aliases `s` and `sn` keep clear of the callers' `c` and `n`. No AND stands before
  // $SCOPE, so the text put in its place when narrowing has to bring one.
  return " $SCOPE(" + oidColumn +
         " = ANY (ARRAY(SELECT s.oid FROM pg_class s JOIN pg_namespace sn ON sn.oid = "
         "s.relnamespace WHERE sn.nspname = current_schema() AND s.relname = ANY ($TABLES))))";
}

// Turns the one-letter action code of pg_constraint (confupdtype, confdeltype) into the words of
// the ON UPDATE or ON DELETE clause. `column` is pasted in as SQL, so it has to name a column the
// calling query can see.
std::string referentialAction(const std::string& column) {
  // 'c' gives CASCADE, while 'a' (NO ACTION) falls to the ELSE and gives ''. A foreign key that
  // spells out NO ACTION therefore reads the same as one that names no action. RESTRICT keeps its
  // own word because PostgreSQL treats it differently: its check cannot be deferred.
  return "CASE " + column +
         " WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' WHEN 'n' THEN 'SET NULL' "
         "WHEN 'd' THEN 'SET DEFAULT' ELSE '' END";
}

// Order matters for prefixes: "CHARACTER" also begins "CHARACTER VARYING", so the longer one
// stands first. Tried from the top, CHARACTER VARYING(40) becomes VARCHAR(40); with the two
// swapped it would become CHAR VARYING(40). The catalogue holds only a span over this array, which
// works because the array lives as long as the program.
constexpr TypeSpelling kSpellings[] = {
    {"CHARACTER VARYING", "VARCHAR"},
    {"CHARACTER", "CHAR"},
    {"TIMESTAMP WITHOUT TIME ZONE", "TIMESTAMP"},
    {"TIMESTAMP WITH TIME ZONE", "TIMESTAMPTZ"},
    {"TIME WITHOUT TIME ZONE", "TIME"},
    {"TIME WITH TIME ZONE", "TIMETZ"},
    {"BIT VARYING", "VARBIT"},
};

// The same name quoted for a statement.
std::string quotedName(const std::string& ns, const std::string& name) {
  // Unlike qualified(), `name` is a whole SQL expression such as "c.relname", not an alias. Schema
  // and name go through quote_ident separately so that the dot stays outside the quotes: table
  // Order in schema audit gives audit."Order". quote_ident adds quotes only where the name needs
  // them, so users stays users.
  return "CASE WHEN " + ns + ".nspname = current_schema() THEN quote_ident(" + name +
         ") ELSE quote_ident(" + ns + ".nspname) || '.' || quote_ident(" + name + ") END";
}

// Not made by an extension: those come back with CREATE EXTENSION.
std::string notOfExtension(const std::string& catalog, const std::string& oid) {
  // An oid is unique only within its own catalogue, so classid has to say which one `oid` comes
  // from; otherwise a type could be dropped because an extension's function happens to have the
  // same number. `catalog` must be the name of the catalogue that `oid` was read from, "pg_type"
  // for "t.oid".
  return " AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.classid = '" + catalog +
         "'::regclass AND e.objid = " + oid + " AND e.deptype = 'e')";
}

// The user types of one kind (pg_type.typtype `kind`) as rows of the types query: `order`, the
// name, the quoted name, and "CREATE `keyword` name" followed by `definition` (the SQL of the
// rest of the statement). `join` and `where` narrow them further.
std::string typeRows(int order, char kind, const std::string& keyword,
                     const std::string& definition, const std::string& join = "",
                     const std::string& where = "") {
  // Used twice below: as the quoted-name column and inside the CREATE text, so both show the same
  // spelling.
  const std::string name = quotedName("n", "t.typname");
  // `definition` is an SQL expression, so its fixed text carries its own single quotes. For an
  // enum mood in the current schema with labels sad and ok, the row is 1, mood, mood, CREATE TYPE
  // mood AS ENUM ('sad', 'ok'); and the same four columns come back for each kind, which UNION ALL
  // requires. `join` must start with a space and `where` with " AND ", since they are pasted in
  // directly after other SQL.
  return "SELECT " + std::to_string(order) + ", " + qualified("n", "t", "typname") + ", " + name +
         ", 'CREATE " + keyword + " ' || " + name + " || " + definition +
         " FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace" + join +
         " WHERE t.typtype = '" + kind + "'" + where + " AND " + kUserSchema +
         notOfExtension("pg_type", "t.oid");
}

}  // namespace

// The queries here end in kUserSchema rather than kUserTable, so they hold no $SCOPE marker and
// read whole schemas. They pair the snapshot's spelling of a name, used to find the object, with a
// quoted one where a statement has to be built from it. The constraint and index queries need no
// quoted name, as they return pg_get_constraintdef and pg_get_indexdef text beside the table's
// name.
const PostgresDumpCatalogue& postgresDumpCatalogue() {
  // Several filters keep an object from being created twice or wrongly. Tables also have a row
  // type of typtype 'c', so the composite query keeps only types whose pg_class entry has relkind
  // 'c'. A sequence with an 'i' dependency belongs to an identity column and is left out; one with
  // an 'a' dependency stays and reports its column, such as orders.id. Indexes behind a primary
  // key, unique or exclusion constraint are skipped because adding the constraint builds them.
  // Aggregates are left out, since pg_get_functiondef raises an error for them.
  static const PostgresDumpCatalogue catalogue{
      .extensions =
          "SELECT e.extname, quote_ident(n.nspname) FROM pg_extension e "
          "JOIN pg_namespace n ON n.oid = e.extnamespace WHERE e.extname <> 'plpgsql'",
      .types =
          typeRows(1, 'e', "TYPE",
                   "' AS ENUM (' || (SELECT string_agg(quote_literal(v.enumlabel), ', ' ORDER BY "
                   "v.enumsortorder) FROM pg_enum v WHERE v.enumtypid = t.oid) || ');'") +
          " UNION ALL " +
          typeRows(2, 'd', "DOMAIN",
                   "' AS ' || format_type(t.typbasetype, t.typtypmod) || "
                   "COALESCE(' DEFAULT ' || t.typdefault, '') || "
                   "CASE WHEN t.typnotnull THEN ' NOT NULL' ELSE '' END || "
                   "COALESCE((SELECT string_agg(' CONSTRAINT ' || quote_ident(c.conname) || ' ' || "
                   "pg_get_constraintdef(c.oid, true), '' ORDER BY c.conname) FROM pg_constraint c "
                   "WHERE c.contypid = t.oid), '') || ';'") +
          " UNION ALL " +
          typeRows(3, 'c', "TYPE",
                   "' AS (' || (SELECT string_agg(quote_ident(a.attname) || ' ' || "
                   "format_type(a.atttypid, a.atttypmod), ', ' ORDER BY a.attnum) FROM "
                   "pg_attribute a WHERE a.attrelid = t.typrelid AND a.attnum > 0 AND NOT "
                   "a.attisdropped) || ');'",
                   " JOIN pg_class r ON r.oid = t.typrelid", " AND r.relkind = 'c'"),
      // An identity column's sequence comes back with its column.
      .sequences =
          "SELECT " + kTable + ", " + quotedName("n", "c.relname") +
          ", 'AS ' || format_type(s.seqtypid, NULL) || ' START ' || s.seqstart || "
          "' INCREMENT ' || s.seqincrement || ' MINVALUE ' || s.seqmin || "
          "' MAXVALUE ' || s.seqmax || ' CACHE ' || s.seqcache || "
          "CASE WHEN s.seqcycle THEN ' CYCLE' ELSE '' END, "
          "COALESCE((SELECT " +
          quotedName("dn", "dc.relname") +
          " || '.' || quote_ident(da.attname) FROM pg_depend d "
          "JOIN pg_class dc ON dc.oid = d.refobjid JOIN pg_namespace dn ON dn.oid = "
          "dc.relnamespace JOIN pg_attribute da ON da.attrelid = d.refobjid AND da.attnum = "
          "d.refobjsubid WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid "
          "AND d.refclassid = 'pg_class'::regclass AND d.deptype = 'a' LIMIT 1), '') "
          "FROM pg_sequence s JOIN pg_class c ON c.oid = s.seqrelid "
          "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE " +
          kUserSchema +
          " AND NOT EXISTS (SELECT 1 FROM pg_depend i WHERE i.classid = 'pg_class'::regclass "
          "AND i.objid = c.oid AND i.deptype = 'i')" +
          notOfExtension("pg_class", "c.oid"),
      .functions =
          "SELECT CASE WHEN n.nspname = current_schema() THEN p.proname ELSE n.nspname || '.' || "
          "p.proname END || '(' || pg_get_function_identity_arguments(p.oid) || ')', "
          "CASE p.prokind WHEN 'p' THEN 'procedure' ELSE 'function' END, " +
          quotedName("n", "p.proname") +
          " || '(' || pg_get_function_identity_arguments(p.oid) || ')', "
          "pg_get_functiondef(p.oid) "
          "FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
          "WHERE p.prokind IN ('f', 'p') AND " +
          kUserSchema + notOfExtension("pg_proc", "p.oid"),
      .constraints = "SELECT " + kTable +
                     ", o.conname, o.contype, pg_get_constraintdef(o.oid, true) "
                     "FROM pg_constraint o JOIN pg_class c ON c.oid = o.conrelid "
                     "JOIN pg_namespace n ON n.oid = c.relnamespace "
                     "WHERE o.contype IN ('p', 'u', 'c', 'f', 'x') AND c.relkind IN ('r', 'p') "
                     "AND " +
                     kUserSchema,
      .indexes = "SELECT " + kTable +
                 ", i.relname, pg_get_indexdef(x.indexrelid) "
                 "FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
                 "JOIN pg_class c ON c.oid = x.indrelid "
                 "JOIN pg_namespace n ON n.oid = c.relnamespace "
                 "WHERE c.relkind IN ('r', 'p') AND " +
                 kUserSchema +
                 " AND NOT EXISTS (SELECT 1 FROM pg_constraint o WHERE o.conindid = x.indexrelid "
                 "AND o.contype IN ('p', 'u', 'x'))",
  };
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // reference.
  return catalogue;
}

// Columns must stay in the order the header lists, because the layout is known by position. The
// table, column, index, constraint and trigger queries go through kUserTable and can be narrowed
// to some tables; the others read everything. Indexes and constraints add scopedOids on top, for
// the oid column of pg_index or pg_constraint. No query sorts its rows: part numbers and attnum
// carry the order instead.
const SchemaCatalogue& postgresSchemaCatalogue() {
  // A generated column's expression is stored in pg_attrdef like a default, so the CASEs on
  // attgenerated move it from the default to the generated text. An index on (a, b DESC) gives
  // parts 1 and 2; indoption counts from 0, so part 2 reads indoption[1], whose lowest bit means
  // descending. indnkeyatts leaves out INCLUDE columns. For constraints, unnest pairs conkey with
  // confkey by position and fills a missing confkey with NULL, which COALESCE turns into ''. A
  // check joins no key columns, hence its single row with part 0.
  static const SchemaCatalogue catalogue{
      .currentSchema = "SELECT current_schema()",
      .tables = "SELECT " + kTable +
                ", '' FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                "WHERE c.relkind IN ('r', 'p') AND " +
                kUserTable,
      .columns = "SELECT " + kTable +
                 ", a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, "
                 "d.adbin IS NOT NULL AND a.attgenerated = '', "
                 "CASE WHEN a.attgenerated = '' THEN COALESCE(pg_get_expr(d.adbin, d.adrelid), '') "
                 "ELSE '' END, "
                 "CASE WHEN a.attidentity = 'a' THEN 'GENERATED ALWAYS AS IDENTITY' "
                 "WHEN a.attidentity = 'd' THEN 'GENERATED BY DEFAULT AS IDENTITY' "
                 "WHEN a.attgenerated = 's' THEN "
                 "'GENERATED ALWAYS AS (' || pg_get_expr(d.adbin, d.adrelid) || ') STORED' "
                 "WHEN a.attgenerated <> '' THEN "
                 "'GENERATED ALWAYS AS (' || pg_get_expr(d.adbin, d.adrelid) || ')' ELSE '' END, "
                 "a.attnum, "
                 "CASE WHEN a.attcollation <> 0 AND a.attcollation <> (SELECT t.typcollation "
                 "FROM pg_type t WHERE t.oid = a.atttypid) THEN (SELECT 'COLLATE ' || "
                 "quote_ident(k.collname) FROM pg_collation k WHERE k.oid = a.attcollation) "
                 "ELSE '' END "
                 "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                 "JOIN pg_namespace n ON n.oid = c.relnamespace "
                 "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                 "WHERE c.relkind IN ('r', 'p') AND a.attnum > 0 AND NOT a.attisdropped AND " +
                 kUserTable,
      .indexes = "SELECT " + kTable +
                 ", i.relname, x.indisunique, am.amname, "
                 "COALESCE('WHERE ' || pg_get_expr(x.indpred, x.indrelid, true), '') || "
                 "CASE WHEN x.indisvalid THEN '' ELSE ' (invalid)' END, k.part, "
                 "pg_get_indexdef(x.indexrelid, k.part, true), "
                 "(x.indoption[k.part - 1]::int & 1) = 1 "
                 "FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
                 "JOIN pg_class c ON c.oid = x.indrelid "
                 "JOIN pg_namespace n ON n.oid = c.relnamespace "
                 "JOIN pg_am am ON am.oid = i.relam "
                 "CROSS JOIN LATERAL generate_series(1, x.indnkeyatts) AS k(part) "
                 "WHERE c.relkind IN ('r', 'p') AND " +
                 kUserTable +
                 " AND NOT EXISTS (SELECT 1 FROM pg_constraint o WHERE o.conindid = x.indexrelid "
                 "AND o.contype IN ('p', 'u', 'x'))" +
                 scopedOids("x.indrelid"),
      .constraints =
          "SELECT " + kTable +
          ", o.contype, o.oid, o.conname, COALESCE(k.part, 0), COALESCE(a.attname, ''), "
          "COALESCE(" +
          qualified("rn", "rc") + ", ''), COALESCE(ra.attname, ''), " +
          referentialAction("o.confupdtype") + ", " + referentialAction("o.confdeltype") +
          ", COALESCE(pg_get_expr(o.conbin, o.conrelid, true), '') "
          "FROM pg_constraint o JOIN pg_class c ON c.oid = o.conrelid "
          "JOIN pg_namespace n ON n.oid = c.relnamespace "
          "LEFT JOIN LATERAL unnest(o.conkey, o.confkey) WITH ORDINALITY AS k(attnum, refnum, "
          "part) ON o.contype <> 'c' "
          "LEFT JOIN pg_attribute a ON a.attrelid = o.conrelid AND a.attnum = k.attnum "
          "LEFT JOIN pg_class rc ON rc.oid = o.confrelid "
          "LEFT JOIN pg_namespace rn ON rn.oid = rc.relnamespace "
          "LEFT JOIN pg_attribute ra ON ra.attrelid = o.confrelid AND ra.attnum = k.refnum "
          "WHERE o.contype IN ('p', 'u', 'f', 'c') AND c.relkind IN ('r', 'p') AND " +
          kUserTable + scopedOids("o.conrelid"),
      .views = "SELECT " + kTable +
               ", CASE WHEN c.relkind = 'm' THEN 'MATERIALIZED ' ELSE '' END || "
               "pg_get_viewdef(c.oid, true) "
               "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
               "WHERE c.relkind IN ('v', 'm') AND " +
               kUserSchema,
      // A serial or identity column's sequence belongs to its table (pg_depend 'a' or 'i').
      .sequences = "SELECT " + kTable + ", COALESCE((SELECT " + qualified("dn", "dc") +
                   " FROM pg_depend d JOIN pg_class dc ON dc.oid = d.refobjid "
                   "JOIN pg_namespace dn ON dn.oid = dc.relnamespace "
                   "WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid "
                   "AND d.refclassid = 'pg_class'::regclass AND d.deptype IN ('a', 'i') "
                   "LIMIT 1), ''), "
                   "'AS ' || format_type(s.seqtypid, NULL) || ' START ' || s.seqstart || "
                   "' INCREMENT ' || s.seqincrement || ' MINVALUE ' || s.seqmin || "
                   "' MAXVALUE ' || s.seqmax || ' CACHE ' || s.seqcache || "
                   "CASE WHEN s.seqcycle THEN ' CYCLE' ELSE '' END "
                   "FROM pg_sequence s JOIN pg_class c ON c.oid = s.seqrelid "
                   "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE " +
                   kUserSchema,
      .triggers = "SELECT " + kTable +
                  ", t.tgname, pg_get_triggerdef(t.oid, true) || CASE t.tgenabled "
                  "WHEN 'D' THEN ' (disabled)' WHEN 'R' THEN ' (enabled on replicas only)' "
                  "WHEN 'A' THEN ' (enabled always)' ELSE '' END "
                  "FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
                  "JOIN pg_namespace n ON n.oid = c.relnamespace "
                  "WHERE NOT t.tgisinternal AND " +
                  kUserTable,
      .extensions =
          "SELECT x.extname, 'version ' || x.extversion FROM pg_extension x "
          "WHERE x.extname <> 'plpgsql'",
      .types =
          "SELECT " + qualified("n", "t", "typname") +
          ", CASE t.typtype "
          "WHEN 'e' THEN 'ENUM (' || COALESCE((SELECT string_agg(quote_literal(e.enumlabel), "
          "', ' ORDER BY e.enumsortorder) FROM pg_enum e WHERE e.enumtypid = t.oid), '') || ')' "
          "WHEN 'd' THEN 'DOMAIN ' || format_type(t.typbasetype, t.typtypmod) || "
          "CASE WHEN t.typnotnull THEN ' NOT NULL' ELSE '' END || "
          "COALESCE(' DEFAULT ' || t.typdefault, '') || COALESCE((SELECT string_agg(' ' || "
          "pg_get_constraintdef(o.oid, true), '' ORDER BY o.conname) FROM pg_constraint o "
          "WHERE o.contypid = t.oid), '') "
          "WHEN 'r' THEN 'RANGE (' || (SELECT format_type(r.rngsubtype, NULL) FROM pg_range r "
          "WHERE r.rngtypid = t.oid) || ')' "
          "ELSE 'COMPOSITE (' || COALESCE((SELECT string_agg(quote_ident(a.attname) || ' ' || "
          "format_type(a.atttypid, a.atttypmod), ', ' ORDER BY a.attnum) FROM pg_attribute a "
          "WHERE a.attrelid = t.typrelid AND a.attnum > 0 AND NOT a.attisdropped), '') || ')' "
          "END FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace WHERE " +
          kUserSchema +
          " AND (t.typtype IN ('e', 'd', 'r') OR (t.typtype = 'c' AND (SELECT r.relkind FROM "
          "pg_class r WHERE r.oid = t.typrelid) = 'c'))" +
          kNotOfExtension("t.oid"),
      .routines = "SELECT " + qualified("n", "p", "proname") +
                  " || '(' || pg_get_function_identity_arguments(p.oid) || ')', "
                  "CASE p.prokind WHEN 'p' THEN 'procedure' ELSE 'function' END, "
                  "pg_get_functiondef(p.oid) "
                  "FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE " +
                  kUserSchema + " AND p.prokind <> 'a'" + kNotOfExtension("p.oid"),
      .selfQualifierQuote = "",
      .typeSpellings = kSpellings,
      .checksInTableSql = nullptr,
      .columnsMakeSequences = true,
      .scopeParameter = "$1::name[]",
  };
  // With scopeParameter put in for $TABLES, the table filter reads c.relname = ANY ($1::name[]).
  // The index and constraint queries hold $TABLES twice, but both places become the same $1, so
  // one bound array serves them. A new narrowed condition here must accept an array, with = ANY
  // rather than IN.
  return catalogue;
}

}  // namespace kelvoran

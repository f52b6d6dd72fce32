/*
 * Maps the type names accepted for MySQL to their canonical types.
 */
#include "datatypes/catalogue.h"

namespace kelvoran {

// Keys must be upper case, as lookups match them exactly, and a repeated key would be dropped
// silently. Aliases name their final type directly ("DEC" gives "DECIMAL"), since lookups follow
// one step only.
const DataTypeMap MySQLSupportedDataTypes = {
    {"BIT", "BIT"},
    {"TINYINT", "TINYINT"},
    {"SMALLINT", "SMALLINT"},
    {"MEDIUMINT", "MEDIUMINT"},
    {"BIGINT", "BIGINT"},
    {"SERIAL", "SERIAL"},
    {"FLOAT", "FLOAT"},
    {"DOUBLE", "DOUBLE"},
    {"REAL", "REAL"},
    {"DATE", "DATE"},
    {"DATETIME", "DATETIME"},
    {"TIMESTAMP", "TIMESTAMP"},
    {"TIME", "TIME"},
    {"YEAR", "YEAR"},
    {"VARCHAR", "VARCHAR"},
    {"BINARY", "BINARY"},
    {"VARBINARY", "VARBINARY"},
    {"TINYBLOB", "TINYBLOB"},
    {"TINYTEXT", "TINYTEXT"},
    {"TEXT", "TEXT"},
    {"MEDIUMBLOB", "MEDIUMBLOB"},
    {"LONGBLOB", "LONGBLOB"},
    {"LONGTEXT", "LONGTEXT"},
    {"DECIMAL", "DECIMAL"},
    {"BOOLEAN", "BOOLEAN"},
    {"INTEGER", "INTEGER"},
    {"INT", "INTEGER"},
    {"DEC", "DECIMAL"},
    {"NUMERIC", "DECIMAL"},
    {"FIXED", "DECIMAL"},
    {"BOOL", "BOOLEAN"},
    {"STRING", "VARCHAR(255)"},
};

}  // namespace kelvoran

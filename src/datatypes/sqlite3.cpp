#include "datatypes/catalogue.h"

namespace kelvoran {

// Most SQLite3 names are aliases of one of five base types.
const DataTypeMap SQLite3SupportedDataTypes = {
    {"INT", "INT"},         {"TEXT", "TEXT"},    {"BLOB", "BLOB"},        {"REAL", "REAL"},
    {"NUMERIC", "NUMERIC"}, {"INTEGER", "INT"},  {"TINYINT", "INT"},      {"SMALLINT", "INT"},
    {"MEDIUMINT", "INT"},   {"BIGINT", "INT"},   {"INT2", "INT"},         {"INT8", "INT"},
    {"CHARACTER", "TEXT"},  {"VARCHAR", "TEXT"}, {"NCHAR", "TEXT"},       {"NVARCHAR", "TEXT"},
    {"CLOB", "TEXT"},       {"DOUBLE", "REAL"},  {"FLOAT", "REAL"},       {"DECIMAL", "NUMERIC"},
    {"BOOLEAN", "NUMERIC"}, {"DATE", "NUMERIC"}, {"DATETIME", "NUMERIC"},
};

}  // namespace kelvoran

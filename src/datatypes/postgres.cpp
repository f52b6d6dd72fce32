#include "datatypes/catalogue.h"

namespace kelvoran {

// Every PostgreSQL name stands for itself.
const DataTypeMap PostgreSQLSupportedDataTypes = {
    {"BIGINT", "BIGINT"},
    {"BIGSERIAL", "BIGSERIAL"},
    {"BIT", "BIT"},
    {"BOOLEAN", "BOOLEAN"},
    {"BOX", "BOX"},
    {"BYTEA", "BYTEA"},
    {"CHARACTER", "CHARACTER"},
    {"CIDR", "CIDR"},
    {"CIRCLE", "CIRCLE"},
    {"DATE", "DATE"},
    {"INET", "INET"},
    {"INTEGER", "INTEGER"},
    {"JSON", "JSON"},
    {"LINE", "LINE"},
    {"LSEG", "LSEG"},
    {"MACADDR", "MACADDR"},
    {"MONEY", "MONEY"},
    {"NUMERIC", "NUMERIC"},
    {"PATH", "PATH"},
    {"POINT", "POINT"},
    {"POLYGON", "POLYGON"},
    {"REAL", "REAL"},
    {"SMALLINT", "SMALLINT"},
    {"SMALLSERIAL", "SMALLSERIAL"},
    {"SERIAL", "SERIAL"},
    {"TEXT", "TEXT"},
    {"TSQUERY", "TSQUERY"},
    {"TSVECTOR", "TSVECTOR"},
    {"TXID_SNAPSHOT", "TXID_SNAPSHOT"},
    {"UUID", "UUID"},
    {"XML", "XML"},
    {"VARBIT", "VARBIT"},
    {"BOOL", "BOOL"},
    {"CHAR", "CHAR"},
    {"VARCHAR", "VARCHAR"},
    {"INT", "INT"},
    {"INT8", "INT8"},
    {"DECIMAL", "DECIMAL"},
    {"TIMETZ", "TIMETZ"},
    {"TIMESTAMPTZ", "TIMESTAMPTZ"},
};

}  // namespace kelvoran

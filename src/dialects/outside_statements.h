// Statements that act on the server, another database or the server's files rather than on the
// database they are sent to. verify and drift replay migrations on the live database's server,
// so such a statement would run there for real (dropping another database, changing a role or
// a server setting); they are found in the text before anything is sent.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "dialects/sql_script.h"

namespace kelvoran {

// The first statement of `sql` that reaches outside the database it runs in, "" for none.
// `otherDatabases` are the names of the server's other databases (MySQL: a name qualified by
// one of them, "db.table", reaches into it); compared ignoring case.
std::string findOutsideStatement(std::string_view sql, SqlSyntax syntax,
                                 const std::set<std::string>& otherDatabases);

}  // namespace kelvoran

// A database named by one URL: postgres://user:pass@host:port/db?sslmode=require,
// mysql://user:pass@host:port/db, sqlite3:path/to/file.db or sqlite3:///abs/path/file.db.
// Parsed by uriparser (RFC 3986), so a password may hold any byte once percent-encoded.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kelvoran {

// The URL taken apart; every piece percent-decoded.
struct DatabaseUrl {
  std::string scheme;         // ASCII letters lower-cased: the -dbType word it stands for
  std::string shown;          // the URL as messages may show it: its password masked
  bool hasAuthority = false;  // "//" after the scheme
  std::string user;
  std::string password;
  std::string host;
  std::string port;
  bool absolutePath = false;                                    // the path starts with "/"
  std::vector<std::string> segments;                            // the path's parts between "/"s
  std::vector<std::pair<std::string, std::string>> parameters;  // the query, in order
};

// What a URL sets, as setting values (empty: not set by the URL).
struct UrlSettings {
  std::string dbType;
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string database;  // a database name, or a file for a database without a server
  std::string sslMode;
  std::string sslRootCert;
  std::string connectTimeout;
};

// A malformed URL is an error (exit status 2) whose message shows the URL with its password
// masked.
Result<DatabaseUrl> parseDatabaseUrl(std::string_view url);

// A server URL names one database in its path; a file URL's path is the file itself
// (sqlite3:relative/file.db, sqlite3:///absolute/file.db). Query parameters: sslmode,
// sslrootcert, connect_timeout.
Result<UrlSettings> urlSettings(const DatabaseUrl& url, bool hasServer);

// `url` with whatever may be its password replaced by "****". Works on malformed text too, and
// masks rather too much than too little: from the first ":" of the authority to its last "@".
std::string maskedUrl(std::string_view url);

}  // namespace kelvoran

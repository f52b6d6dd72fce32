#include "app/database_url.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace kelvoran {
namespace {

constexpr std::string_view kMask = "****";

bool allDigits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Percent-decoded; "+" stays "+", as in every part of a URL but an HTML form's query.
std::string decoded(const char* first, const char* afterLast) {
  if (first == nullptr) return {};
  std::string text(first, afterLast);
  const char* end = uriUnescapeInPlaceExA(text.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

std::string decoded(const UriTextRangeA& range) { return decoded(range.first, range.afterLast); }

// Frees what the parser allocated, however the caller leaves.
struct ParsedUri {
  UriUriA uri{};
  bool parsed = false;
  ~ParsedUri() {
    if (parsed) uriFreeUriMembersA(&uri);
  }
};

struct QueryList {
  UriQueryListA* head = nullptr;
  ~QueryList() {
    if (head != nullptr) uriFreeQueryListA(head);
  }
};

Error invalid(const std::string& shown, std::string_view why) {
  return Error::plain("invalid database URL " + quoteText(shown) + ": " + std::string(why));
}

Status checkPort(const DatabaseUrl& url) {
  if (url.port.empty()) return {};
  unsigned value = 0;
  auto [end, failure] = std::from_chars(url.port.data(), url.port.data() + url.port.size(), value);
  if (failure != std::errc{} || end != url.port.data() + url.port.size() || value == 0 ||
      value > 65535) {
    return invalid(url.shown, "the port must be a number from 1 to 65535");
  }
  return {};
}

// Where the authority's host part is: after "//" and the user information, up to the path.
struct HostSpan {
  std::size_t begin = std::string_view::npos, end = std::string_view::npos;
};

HostSpan hostSpan(std::string_view url) {
  const std::size_t authority = url.find("://");
  if (authority == std::string_view::npos) return {};
  const std::size_t start = authority + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const std::size_t at = url.substr(start, end - start).rfind('@');
  return {at == std::string_view::npos ? start : start + at + 1, end};
}

// libpq's list of hosts, "h1:5432,h2:5433" or "[::1]:5432,db2": RFC 3986 has no such
// authority, so the list is taken apart here and the parser sees one placeholder host.
// Hosts and ports come back as -h and -port lists; no port at all leaves the port empty.
Status takeHostList(std::string& text, DatabaseUrl& url) {
  const HostSpan span = hostSpan(text);
  if (span.begin == std::string_view::npos) return {};
  const std::string list = text.substr(span.begin, span.end - span.begin);
  if (list.find(',') == std::string::npos) return {};
  std::vector<std::string> hosts, ports;
  bool anyPort = false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    std::string_view entry(list.data() + from, comma - from);
    std::string_view host = entry, port;
    if (entry.starts_with('[')) {
      const std::size_t close = entry.find(']');
      if (close == std::string_view::npos) return invalid(url.shown, "a \"[\" without its \"]\"");
      host = entry.substr(1, close - 1);
      if (close + 1 < entry.size()) {
        if (entry[close + 1] != ':') return invalid(url.shown, "text after an IPv6 address");
        port = entry.substr(close + 2);
      }
    } else if (const std::size_t colon = entry.find(':'); colon != std::string_view::npos) {
      host = entry.substr(0, colon);
      port = entry.substr(colon + 1);
    }
    if (host.empty()) return invalid(url.shown, "its list of hosts has an empty entry");
    hosts.push_back(decoded(host.data(), host.data() + host.size()));
    DatabaseUrl one;
    one.shown = url.shown;
    one.port = std::string(port);
    if (Status valid = checkPort(one); !valid) return valid;
    anyPort = anyPort || !port.empty();
    ports.emplace_back(port);
    if (comma == list.size()) break;
    from = comma + 1;
  }
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) url.host += ',';
    url.host += hosts[i];
    if (!anyPort) continue;
    if (i > 0) url.port += ',';
    url.port += ports[i];
  }
  text.replace(span.begin, span.end - span.begin, "host-list");
  return {};
}

}  // namespace

std::string maskedUrl(std::string_view url) {
  std::size_t authority = url.find("://");
  std::size_t start = authority == std::string_view::npos ? 0 : authority + 3;
  std::string masked(url);
  std::size_t at = url.rfind('@');
  if (at != std::string_view::npos && at >= start) {
    std::size_t colon = url.find(':', start);
    if (colon < at && colon + 1 < at) masked.replace(colon + 1, at - colon - 1, kMask);
    return masked;
  }
  // No "@": a ":" in the authority is a port, unless what follows it is no number.
  if (authority == std::string_view::npos) return masked;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::size_t colon = url.find(':', start);
  if (colon < end && colon + 1 < end && !allDigits(url.substr(colon + 1, end - colon - 1))) {
    masked.replace(colon + 1, end - colon - 1, kMask);
  }
  return masked;
}

Result<DatabaseUrl> parseDatabaseUrl(std::string_view original) {
  DatabaseUrl url;
  url.shown = maskedUrl(original);
  // A decoded NUL would cut a C string short inside the parser and the client libraries.
  if (original.find("%00") != std::string_view::npos) return invalid(url.shown, "it holds %00");
  std::string rewritten(original);
  if (Status hosts = takeHostList(rewritten, url); !hosts) return hosts.error();
  const bool hostList = !url.host.empty();
  const std::string_view text = rewritten;

  ParsedUri parsed;
  const char* errorPos = nullptr;
  if (uriParseSingleUriExA(&parsed.uri, text.data(), text.data() + text.size(), &errorPos) !=
      URI_SUCCESS) {
    return invalid(url.shown,
                   "it is not a well-formed URL (percent-encode characters such as \"@\", \":\", "
                   "\"/\" and \"#\" in the user name and password, e.g. \"@\" as %40)");
  }
  parsed.parsed = true;
  const UriUriA& uri = parsed.uri;

  if (uri.scheme.first == nullptr) return invalid(url.shown, "it has no scheme");
  url.scheme = asciiLower(std::string_view(
      uri.scheme.first, static_cast<std::size_t>(uri.scheme.afterLast - uri.scheme.first)));
  if (uri.fragment.first != nullptr) {
    return invalid(url.shown, "a \"#\" must be percent-encoded as %23");
  }

  url.hasAuthority = uri.hostText.first != nullptr;
  if (uri.userInfo.first != nullptr) {
    std::string_view userInfo(
        uri.userInfo.first, static_cast<std::size_t>(uri.userInfo.afterLast - uri.userInfo.first));
    std::size_t colon = userInfo.find(':');
    url.user = decoded(userInfo.data(), userInfo.data() + std::min(colon, userInfo.size()));
    if (colon != std::string_view::npos) {
      url.password = decoded(userInfo.data() + colon + 1, userInfo.data() + userInfo.size());
    }
  }
  if (!hostList) {
    url.host = decoded(uri.hostText);
    url.port = std::string(uri.portText.first != nullptr ? uri.portText.first : "",
                           uri.portText.first != nullptr ? uri.portText.afterLast : "");
    if (Status port = checkPort(url); !port) return port.error();
  }

  // With an authority the path always starts with "/"; the parser reports that only without one.
  url.absolutePath = uri.absolutePath == URI_TRUE || (url.hasAuthority && uri.pathHead != nullptr);
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    url.segments.push_back(decoded(segment->text));
  }

  if (uri.query.first != nullptr && uri.query.first != uri.query.afterLast) {
    QueryList query;
    int count = 0;
    if (uriDissectQueryMallocExA(&query.head, &count, uri.query.first, uri.query.afterLast,
                                 URI_FALSE, URI_BR_DONT_TOUCH) != URI_SUCCESS) {
      return invalid(url.shown, "its query cannot be read");
    }
    for (const UriQueryListA* item = query.head; item != nullptr; item = item->next) {
      url.parameters.emplace_back(item->key, item->value != nullptr ? item->value : "");
    }
  }
  return url;
}

Result<UrlSettings> urlSettings(const DatabaseUrl& url, bool hasServer) {
  UrlSettings settings;
  settings.dbType = url.scheme;
  if (hasServer) {
    if (!url.hasAuthority) {
      return invalid(url.shown,
                     "write it as " + url.scheme + "://user:password@host:port/database");
    }
    settings.host = url.host;
    settings.port = url.port;
    settings.user = url.user;
    settings.password = url.password;
    if (url.segments.size() > 1) {
      return invalid(url.shown, "its path names more than one database (a \"/\" in a name is %2F)");
    }
    if (!url.segments.empty()) settings.database = url.segments.front();
  } else {
    if (!url.host.empty() || !url.user.empty() || !url.password.empty() || !url.port.empty()) {
      return invalid(url.shown, "a database file has no host or user: write " + url.scheme +
                                    ":relative/file.db or " + url.scheme + ":///absolute/file.db");
    }
    if (url.absolutePath) settings.database = "/";
    for (std::size_t i = 0; i < url.segments.size(); ++i) {
      if (i > 0) settings.database += '/';
      settings.database += url.segments[i];
    }
    if (settings.database.empty() || settings.database.back() == '/') {
      return invalid(url.shown, "it names no database file");
    }
  }

  for (const auto& [key, value] : url.parameters) {
    if (key == "sslmode") {
      settings.sslMode = value;
    } else if (key == "sslrootcert") {
      settings.sslRootCert = value;
    } else if (key == "connect_timeout") {
      settings.connectTimeout = value;
    } else if (key == "target_session_attrs") {
      // What write commands ask of a list of hosts anyway; status reads whichever answers.
      if (value != "read-write" && value != "primary" && value != "any") {
        return invalid(url.shown, "target_session_attrs " + quoteText(value) +
                                      " is not kept: write commands take the host that takes "
                                      "writes (read-write), status the first that answers");
      }
    } else {
      return invalid(url.shown, "unknown parameter " + quoteText(key) +
                                    " (known: sslmode, sslrootcert, connect_timeout, "
                                    "target_session_attrs)");
    }
  }
  return settings;
}

}  // namespace kelvoran

/*
 * Converts another tool's migration folder into kelvoran documents and, when asked to adopt,
 * records what that tool had applied. importMigrations gives each source migration a version and a
 * file name, checks that the names are free, and for an adoption reads the other tool's history
 * under the run lock. Only then does it write: the documents, the mapping file and, last,
 * kelvoran's own history. The source migrations, their versions and the imported entries
 * correspond by position, and the entries point into the list of sources, so that list must not
 * change while they are in use.
 */
#include "runner/import.h"

#include <map>
#include <memory>

#include "base/console.h"
#include "base/files.h"
#include "base/text.h"
#include "dialects/mig_interface.h"
#include "migration/checksum.h"
#include "migration/generator.h"
#include "migration/write_to_file.h"
#include "runner/mark.h"
#include "runner/migrate_up_down.h"
#include "runner/open_run.h"
#include "runner/source_history.h"

namespace kelvoran {
namespace {

Migration documentOf(const SourceMigration& source, const std::string& version) {
  Migration document;
  // The document gets either an ID or the repeatable mark, not both. The marks are the string
  // "true", as in the document format, and are left empty otherwise.
  if (source.repeatable.empty()) {
    document.ID = version;
  } else {
    document.Repeatable = "true";
  }
  if (source.noTransaction) document.NoTransaction = "true";
  document.Up.Sql = source.up;
  document.Down.Sql = source.down;
  return document;
}

std::string sourceFiles(const SourceMigration& source) {
  return joinText(source.files, ", ", "", "");
}

std::vector<std::string> sourcePaths(const std::string& directory, const SourceMigration& source) {
  std::vector<std::string> paths;
  for (const std::string& file : source.files) paths.push_back(joinPath(directory, file));
  return paths;
}

// Builds the mapping as tab-separated text, a header row and then one row for each migration in
// import order. When a migration comes from several files, they share the last column, separated
// by commas.
std::string mapText(const std::vector<ImportedMigration>& imported) {
  std::string text = "source_version\tkelvoran_version\tfile\tsource_files\n";
  for (const ImportedMigration& one : imported) {
    text += one.source->sourceVersion + "\t" + one.version + "\t" + one.file + "\t" +
            sourceFiles(*one.source) + "\n";
  }
  return text;
}

std::string lowerCased(std::string text) {
  for (char& c : text) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Drops everything up to the first dot: "public.schema_migrations" becomes "schema_migrations",
// and a name without a dot is returned as it is.
std::string unqualified(const std::string& name) {
  const std::size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The other tool's table is the one kelvoran would record in: its rows would mix with ours.
Status distinctHistoryTables(const std::string& tool, const std::string& source,
                             const HistoryNames& history) {
  // Compared without schema and case, so "public.Schema_Migrations" and "schema_migrations" count
  // as one table. Tables of the same name in two different schemas are therefore refused as well.
  if (lowerCased(unqualified(source)) != lowerCased(unqualified(history.table))) {
    return {};
  }
  return Error::statusLine(
      tool + " keeps its history in " + source +
          ", the table kelvoran would keep its own in "
          "(-migTableName=" +
          history.table +
          "): give kelvoran another one, e.g. -migTableName=kelvoran_migrations (keep it in the "
          "configuration file), or, when " +
          tool +
          "'s table is another, name it with "
          "-historyTable=NAME. Nothing was written or recorded.",
      kExitUsage);
}

// sqitch keeps an SQLite target's registry in a database file of its own beside it, named
// "sqitch" with the target's file extension ("app.db" -> "sqitch.db").
Status attachSqitchRegistry(Connection& connection, const std::string& target) {
  // For "data/app.db" the folder is "data/", the base "app.db" and the registry "data/sqitch.db".
  // The extension is looked for in the base alone, so a dot in a folder name is not taken for one;
  // a target "app" gives "sqitch".
  const std::size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = target.substr(folder.size());
  const std::size_t dot = base.rfind('.');
  const std::string registry =
      folder + "sqitch" + (dot == std::string::npos ? std::string() : base.substr(dot));
  // Tested before attaching, since SQLite can create a missing file as an empty database on
  // ATTACH, and the failure would then show up later as a missing table.
  if (!pathExists(registry)) {
    return Error::statusLine("cannot adopt the sqitch history: its registry " +
                             quoteText(registry) +
                             " is not there. Nothing was written or recorded.");
  }
  // A path cannot be quoted by simply wrapping it: a single quote within it is doubled, so
  // "it's.db" becomes 'it''s.db'. The closing quote is added in the statement below.
  std::string literal = "'";
  for (char c : registry) literal += c == '\'' ? std::string("''") : std::string(1, c);
  DbResult attached = connection.exec("ATTACH DATABASE " + literal + "' AS sqitch");
  if (!attached.ok) return Error::statusLine("cannot open sqitch's registry: " + attached.error);
  return {};
}

// Keeps the connection and the run lock together from the reading of the other tool's history
// until its versions are recorded. Members are destroyed in reverse order, so the lock goes before
// db.
struct Adoption {
  std::unique_ptr<MigInterface> db;
  std::unique_ptr<RunLock> lock;
  VersionSet applied;
};

Result<Adoption> readAdoption(const DatabaseSettings& database, const ImportRequest& import,
                              const SourceFormatRow& row,
                              const std::vector<SourceMigration>& migrations,
                              const std::vector<std::string>& versions) {
  if (Status named = databaseNamed(database); !named) return std::move(named).error();
  const Dialect& dialect = database.row();
  SourceHistoryQuery query{row.format, import.historyTable, {}};
  // A table named by the user wins over the format's default. For sqitch the default is
  // sqitch.changes, which on SQLite resolves through the name the registry is attached under.
  if (query.table.empty()) {
    query.table = std::string(row.historyTable);
    if (row.format == SourceFormat::Sqitch) query.table = "sqitch.changes";
  }
  if (row.format == SourceFormat::Sqitch) query.project = sqitchProject(import.directory);
  // Done before the run is opened, so a clash of tables is reported without taking the lock.
  if (Status distinct = distinctHistoryTables(std::string(row.word), query.table, database.history);
      !distinct) {
    return std::move(distinct).error();
  }
  Adoption adoption;
  Result<OpenedRun> run = openRun(database, DatabaseUse::Locked);
  if (!run) return std::move(run).error();
  adoption.db = std::move(run->db);
  adoption.lock = std::move(run->lock);
  Connection* session = adoption.db->Session();
  if (session == nullptr) return Error::statusLine("import -adopt needs a database connection");
  // Without a server the sqitch registry is a separate file and must be attached to be queried; on
  // a server it is reached through the same connection.
  const bool attach = row.format == SourceFormat::Sqitch && !dialect.hasServer;
  if (attach) {
    if (Status attached = attachSqitchRegistry(*session, database.connection.database); !attached) {
      return std::move(attached).error();
    }
  }
  Result<VersionSet> applied =
      appliedSourceVersions(*session, dialect, query, migrations, versions);
  // Detached before the result is examined, so it happens on an error too, and the session that
  // later records the versions no longer has the registry attached.
  if (attach) session->exec("DETACH DATABASE sqitch");
  if (!applied) return std::move(applied).error();
  adoption.applied = std::move(*applied);
  return adoption;
}

}  // namespace

std::string importMapFileName(const std::string& format) {
  return "kelvoran-import-" + format + ".tsv";
}

Status importMigrations(const RunRequest& request, const ImportRequest& import) {
  const MigrationFileSettings& files = request.files;
  const SourceFormatRow* row = findSourceFormat(import.format);
  if (row == nullptr) {
    return Error::statusLine("unknown import format " + quoteText(import.format) +
                                 ": give one of " + sourceFormatWords(),
                             kExitUsage);
  }
  std::vector<std::string> notes;
  Result<std::vector<SourceMigration>> migrations =
      readSourceMigrations(row->format, import.directory, notes);
  if (!migrations) return std::move(migrations).error();
  const std::vector<std::string> versions = kelvoranVersions(*migrations);

  std::vector<ImportedMigration> imported;
  imported.reserve(migrations->size());
  for (std::size_t i = 0; i < migrations->size(); ++i) {
    imported.push_back({&(*migrations)[i], versions[i], files.fileName(versions[i])});
  }
  // The name is appended to the directory as it stands, so the directory has to end with its
  // separator. The mapping file also serves as the sign of an earlier import.
  const std::string mapFile = files.directory + importMapFileName(import.format);
  // Every name is checked before the first is written: an import is all or nothing.
  for (const std::string* taken : {&mapFile}) {
    if (nameExists(*taken)) {
      return Error::statusLine(quoteText(*taken) +
                               " exists: this folder was imported into before. Nothing was "
                               "written.");
    }
  }
  for (const ImportedMigration& one : imported) {
    if (nameExists(one.file)) {
      return Error::statusLine("the migration file " + quoteText(one.file) + " for " +
                               quoteText(sourceFiles(*one.source)) +
                               " exists already. Nothing was written.");
    }
  }

  // Lives until the function returns, so the run lock is held while the files are written and the
  // versions recorded, and no other run that takes the lock can change the history in between.
  std::optional<Adoption> adoption;
  if (import.adopt) {
    Result<Adoption> read = readAdoption(request.database, import, *row, *migrations, versions);
    if (!read) return std::move(read).error();
    adoption = std::move(*read);
  }

  printStatus(Tag::Info, "Importing " + std::to_string(imported.size()) + " " +
                             std::string(row->word) + " migration(s) from " +
                             quoteText(import.directory) + "...");
  std::map<std::string, std::string> checksums;
  // Every document first, then all of them written with one flush to disk: a few hundred files
  // each flushed on its own took seconds.
  std::vector<NewFile> documents;
  documents.reserve(imported.size());
  for (const ImportedMigration& one : imported) {
    const Migration document = documentOf(*one.source, one.version);
    // Encoding all documents before the first is written means that one that cannot be encoded
    // ends the import with no file made.
    Result<std::string> encoded =
        encodedMigration(one.file, document, std::string(formatWord(files.format)));
    if (!encoded) return std::move(encoded).error();
    documents.push_back({one.file, std::move(*encoded)});
    // A checksum is needed only for versions about to be recorded. It is taken from the same
    // document that was encoded, so the history describes the file as written.
    if (adoption && adoption->applied.contains(one.version)) {
      Result<std::string> checksum = migrationChecksum(document);
      if (!checksum) return std::move(checksum).error();
      checksums[one.version] = std::move(*checksum);
    }
  }
  if (Status written = writeNewFilesTogether(documents); !written) {
    return Error::statusLine(written.error().message);
  }
  for (const ImportedMigration& one : imported) {
    printLine(shown(joinText(sourcePaths(import.directory, *one.source), ", ", "", "") + ": " +
                    one.source->sourceVersion + " -> " + one.version + " -> " + one.file));
  }
  // The name was free when checked above; Keep covers a mapping file that has appeared since.
  if (Status written = writeFileAtomically(mapFile, mapText(imported), ExistingFile::Keep);
      !written) {
    return Error::statusLine(written.error().message);
  }
  for (const std::string& note : notes) {
    printStatus(Tag::Info, quoteText(note) +
                               " is a sqitch verify script: not imported (kelvoran's verify "
                               "proves each down half in a scratch database instead)");
  }
  printStatus(Tag::Info, "The mapping is in " + quoteText(mapFile) + ".");
  if (!adoption) return {};

  // Session() is used below without a test for null, because readAdoption has already refused an
  // interface without one.
  MigInterface& db = *adoption->db;
  // Adopting is how a project starts with kelvoran: its history table may not be made yet.
  if (!adoption->db->Session()
           ->query("SELECT 1 FROM " + request.database.history.table + " WHERE 1 = 0")
           .ok) {
    // The query asks for no rows, so an empty table passes and is left alone; a failed query is
    // taken to mean that the table is not there.
    if (Status created = db.CreateMigrationTable(); !created) return created;
  }
  printStatus(Tag::Info, std::to_string(adoption->applied.size()) + " of them " +
                             std::string(row->word) + " shows applied: recording them.");
  // Versions that kelvoran's history already holds are reported as unchanged and not recorded
  // again.
  return recordVersions(request.database, db, adoption->applied, Direction::Up, checksums);
}

}  // namespace kelvoran

// The rules of repeatable migrations: what up sends again must succeed again and define the
// object anew, and the repeatables must have an order.
#include <set>

#include "base/text.h"
#include "runner/check_findings.h"
#include "runner/repeatables.h"

namespace kelvoran::check {
namespace {

// The objects a repeatable defines, and the words of their statements.
bool isDefinitionKind(std::string_view word) {
  return word == "VIEW" || word == "FUNCTION" || word == "PROCEDURE" || word == "TRIGGER" ||
         word == "TABLE" || word == "INDEX" || word == "TYPE" || word == "SEQUENCE" ||
         word == "EVENT" || word == "SCHEMA";
}

// The object's name as written after its kind (and IF NOT EXISTS), qualified parts joined,
// letter case folded: what a DROP before it must name.
std::string objectName(const std::vector<SqlToken>& tokens, std::size_t at) {
  // For app . v AS, the word app is followed by a dot and the loop goes on, the dot is appended,
  // and v is followed by AS, which ends the name as "app.v". Quotes are stripped before folding,
  // so "Users" and users compare equal. A start past the last token gives an empty name.
  std::string name;
  for (; at < tokens.size(); ++at) {
    const SqlToken& token = tokens[at];
    if (token.kind == SqlToken::Kind::Word || token.kind == SqlToken::Kind::QuotedName) {
      std::string_view text = token.text;
      if (token.kind == SqlToken::Kind::QuotedName && text.size() >= 2)
        text = text.substr(1, text.size() - 2);
      name += asciiLower(text);
    } else if (token.text == ".") {
      name += '.';
      continue;
    } else {
      break;
    }
    if (at + 1 >= tokens.size() || tokens[at + 1].text != ".") break;
  }
  return name;
}

// The bounds test comes first, so callers may probe positions past the end of a short statement.
// `upper` must already be in capitals.
bool isWord(const std::vector<SqlToken>& tokens, std::size_t i, std::string_view upper) {
  return i < tokens.size() && tokens[i].kind == SqlToken::Kind::Word &&
         asciiUpper(tokens[i].text) == upper;
}

}  // namespace

// Statements are read in order, so a DROP excuses only a CREATE that comes after it. Typed
// operations get one finding together, and the raw SQL is still checked after that.
void reRunnableRule(const Migration& migration, SqlSyntax syntax, FileFindings& out) {
  const UpDown& up = migration.Up;
  if (!up.AddColumn.empty() || !up.AddIndex.empty() || !up.CreateTable.empty() ||
      !up.DropColumn.empty() || !up.DropIndex.empty() || !up.DropTable.empty() ||
      !up.RenameTable.empty()) {
    out.add("not-re-runnable",
            "its up half holds typed operations, which fail when up sends them a second time "
            "(the table or column is there already, or gone)",
            "define the object in raw SQL that replaces it (CREATE OR REPLACE ..., or DROP ... "
            "IF EXISTS first)");
  }
  std::set<std::pair<std::string, std::string>> dropped;  // (kind, name) dropped IF EXISTS
  for (const TokenizedStatement& part : splitTokenized(up.Sql, syntax)) {
    const std::vector<SqlToken>& tokens = part.tokens;
    if (isWord(tokens, 0, "DROP")) {
      std::size_t at = 1;
      // Skipping MATERIALIZED files the drop under VIEW, the same kind at which the CREATE scan
      // below stops for a materialized view.
      if (isWord(tokens, at, "MATERIALIZED")) ++at;
      const std::string kind = at < tokens.size() ? asciiUpper(tokens[at].text) : "";
      if (isWord(tokens, at + 1, "IF") && isWord(tokens, at + 2, "EXISTS"))
        dropped.emplace(kind, objectName(tokens, at + 3));
      continue;
    }
    if (!isWord(tokens, 0, "CREATE")) continue;
    // CREATE [OR REPLACE] [TEMP | ALGORITHM=... | DEFINER=... | UNIQUE ...] KIND [IF NOT EXISTS]
    // name
    bool replaces = false;
    // The kind is looked for among tokens 1 to 11 only, so a word deep in a statement's body is
    // not taken for it. In CREATE OR REPLACE VIEW v, token 1 sets `replaces` and token 3 ends the
    // scan.
    std::size_t at = 1;
    for (; at < tokens.size() && at < 12; ++at) {
      if (isWord(tokens, at, "OR") && isWord(tokens, at + 1, "REPLACE")) replaces = true;
      if (tokens[at].kind == SqlToken::Kind::Word && isDefinitionKind(asciiUpper(tokens[at].text)))
        break;
    }
    // Without a known kind in that range there is nothing to judge, and the statement gets no
    // finding.
    if (at >= tokens.size() || at >= 12) continue;
    const std::string kind = asciiUpper(tokens[at].text);
    const bool ifNotExists = isWord(tokens, at + 1, "IF") && isWord(tokens, at + 2, "NOT") &&
                             isWord(tokens, at + 3, "EXISTS");
    const std::string name = objectName(tokens, ifNotExists ? at + 4 : at + 1);
    // Kind and name must both match: DROP TABLE IF EXISTS v does not excuse CREATE VIEW v, nor
    // does dropping v excuse creating app.v.
    if (replaces || dropped.contains({kind, name})) continue;
    // These kinds carry a body that people edit, so IF NOT EXISTS does not excuse them: the edited
    // text would be skipped without an error.
    const bool definition =
        kind == "VIEW" || kind == "FUNCTION" || kind == "PROCEDURE" || kind == "TRIGGER";
    if (ifNotExists && !definition) continue;  // a table or index made once, kept after
    const std::string statement =
        excerpt(up.Sql.substr(part.statement.begin, part.statement.end - part.statement.begin));
    // SQLite has no CREATE OR REPLACE, so its advice is to drop and create.
    const std::string safer =
        syntax == SqlSyntax::SQLite
            ? "DROP " + kind + " IF EXISTS " + name + "; then CREATE " + kind + " " + name
            : "CREATE OR REPLACE " + kind + " (or DROP " + kind + " IF EXISTS " + name + " first)";
    out.add(
        "not-re-runnable",
        statement + (ifNotExists
                         ? " keeps the old definition when up sends it again after an edit"
                         : " fails when up sends it a second time: " + name + " is there already"),
        safer);
  }
}

// Two numberings meet here: `named` holds positions in `repeatables`, while `findings` is indexed
// by the document's place in the whole input, kept in `index`. Mixing them would put a finding on
// the wrong file.
void repeatableOrderRule(std::span<const UsableDocument> repeatables,
                         std::vector<std::vector<Finding>>& findings) {
  std::vector<RunFile> files;
  files.reserve(repeatables.size());
  for (const UsableDocument& usable : repeatables)
    files.push_back({usable.document->path, usable.document->migration});
  std::vector<std::size_t> named;
  // Only the failure matters: an order that can be worked out is thrown away. On failure every
  // file in `named` gets the same message.
  Result<std::vector<std::size_t>> order = repeatableOrder(pointersTo(files), &named);
  if (order) return;
  for (std::size_t i : named) {
    FileFindings out(*repeatables[i].document, findings[repeatables[i].index]);
    std::string message = order.error().message;
    // The suffix is 17 characters long, counting its leading space. It speaks of a run, which a
    // check's report is not about.
    if (message.ends_with(" Nothing was run.")) message.resize(message.size() - 17);
    out.add("repeatable-order", message,
            "name in \"after\" only repeatables that exist, and none that waits for this one");
  }
}

}  // namespace kelvoran::check

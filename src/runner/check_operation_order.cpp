// The order a half's operations run in is the statement builder's, not the document's: a half
// that creates a table and adds its index sends the index first.
#include <set>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "runner/check_findings.h"

namespace kelvoran::check {
namespace {

using EventKind = TableEvent::Kind;

constexpr std::string_view kOrder =
    "addColumn, addIndex, createTable, dropColumn, dropIndex, dropTable, renameTable, then sql";

// The typed operations' events in the order the builder sends them.
std::vector<TableEvent> typedEvents(const UpDown& half) {
  std::vector<TableEvent> events;
  const auto add = [&](EventKind kind, const std::string& table, std::string_view operation) {
    events.push_back({kind, asciiLower(table), operation});
  };
  for (const AddColumn& entry : half.AddColumn) add(EventKind::Use, entry.TableName, "addColumn");
  for (const AddIndex& entry : half.AddIndex) add(EventKind::Use, entry.TableName, "addIndex");
  for (const CreateTable& entry : half.CreateTable)
    add(EventKind::Make, entry.TableName, "createTable");
  for (const DropColumn& entry : half.DropColumn)
    add(EventKind::Use, entry.TableName, "dropColumn");
  for (const DropIndex& entry : half.DropIndex) add(EventKind::Use, entry.TableName, "dropIndex");
  for (const DropTable& entry : half.DropTable)
    add(EventKind::Remove, entry.TableName, "dropTable");
  for (const RenameTable& entry : half.RenameTable) {
    add(EventKind::Remove, entry.OldTableName, "renameTable");
    add(EventKind::Make, entry.NewTableName, "renameTable");
  }
  return events;
}

}  // namespace

void operationOrderRule(const UpDown& half, std::string_view halfName,
                        std::span<const TableEvent> rawEvents, FileFindings& out) {
  std::vector<TableEvent> events = typedEvents(half);
  const std::size_t typed = events.size();
  if (typed == 0) return;
  events.insert(events.end(), rawEvents.begin(), rawEvents.end());
  std::set<std::tuple<std::string_view, std::string_view, std::string>> reported;
  for (std::size_t made = 0; made < events.size(); ++made) {
    if (events[made].kind != EventKind::Make) continue;
    // The latest event on the table before it: a use means the table was there then, and
    // nothing removed it since, so making it fails (or the use did, with no table yet).
    std::size_t before = made;
    while (before > 0 && events[before - 1].table != events[made].table) --before;
    if (before == 0) continue;
    const TableEvent& use = events[before - 1];
    if (use.kind != EventKind::Use || before - 1 >= typed) continue;
    if (!reported.emplace(use.operation, events[made].operation, use.table).second) continue;
    const std::string maker = events[made].operation == "sql" ? std::string("the raw SQL")
                                                              : std::string(events[made].operation);
    out.add("operation-order",
            std::string(halfName) + ": " + std::string(use.operation) + " on " +
                quoteText(use.table) + " runs before " + maker +
                " makes it: a half's operations run in a fixed order (" + std::string(kOrder) +
                "), whatever their order in the file, so the run fails there",
            "two migrations: " + maker + " in the first, " + std::string(use.operation) +
                " in the next");
  }
}

}  // namespace kelvoran::check

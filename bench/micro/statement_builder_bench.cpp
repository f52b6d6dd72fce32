// Building the statements of 10,000 halves.
#include <benchmark/benchmark.h>

#include "app/config.h"
#include "dialects/statement_builder.h"
#include "documents.h"

namespace kelvoran::bench {
namespace {

// Times how halves of migrations become SQL statements in a given dialect. The shared loop makes
// all 10,000 halves first, so the timed part holds little besides ReturnQueries, and it ends the
// benchmark at the first failure. Table creation runs against three dialects, while dropping a
// table and adding an index use one dialect each.
UpDown addIndexHalf(int i) {
  UpDown half;
  half.AddIndex.push_back({"t_" + std::to_string(i), "unique", {{"name", ""}, {"email", ""}}});
  return half;
}

template <class MakeHalf>
void buildAll(benchmark::State& state, const Dialect& dialect, MakeHalf makeHalf) {
  const Config config = builtInDefaults();
  std::vector<UpDown> halves;
  halves.reserve(kDocuments);
  for (int i = 1; i <= kDocuments; ++i) halves.push_back(makeHalf(i));
  for (auto _ : state) {
    for (const UpDown& half : halves) {
      Result<std::vector<std::string>> statements = ReturnQueries(dialect, half, config);
      if (!statements) {
        state.SkipWithError(statements.error().message.c_str());
        return;
      }
      // Success with no statements is treated as a failure, since a builder that did nothing would
      // otherwise show up as a very fast one.
      if (statements->empty()) {
        state.SkipWithError("no statement built");
        return;
      }
      benchmark::DoNotOptimize(statements);
    }
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

// The captured argument is a function, not a dialect, so the dialect is obtained when the
// benchmark runs and not while benchmarks are being registered.
void BM_ReturnQueries_CreateTable(benchmark::State& state, const Dialect& (*dialect)()) {
  buildAll(state, dialect(), [](int i) { return createTableMigration(i).Up; });
}
BENCHMARK_CAPTURE(BM_ReturnQueries_CreateTable, mysql, mysqlDialect)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReturnQueries_CreateTable, postgres, postgresDialect)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReturnQueries_CreateTable, sqlite3, sqlite3Dialect)
    ->Unit(benchmark::kMillisecond);

void BM_ReturnQueries_DropTable(benchmark::State& state) {
  buildAll(state, postgresDialect(), [](int i) { return createTableMigration(i).Down; });
}
BENCHMARK(BM_ReturnQueries_DropTable)->Unit(benchmark::kMillisecond);

void BM_ReturnQueries_AddIndex(benchmark::State& state) {
  buildAll(state, mysqlDialect(), addIndexHalf);
}
BENCHMARK(BM_ReturnQueries_AddIndex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvoran::bench

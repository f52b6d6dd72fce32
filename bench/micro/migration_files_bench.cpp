// Discovery, ordering and loading over a migration directory of 10,000 files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/config.h"
#include "documents.h"
#include "migration/json_codec.h"
#include "runner/migration_files.h"

namespace kelvoran::bench {
namespace {

namespace fs = std::filesystem;

// One directory for the whole process, removed at exit. Half of the entries do not qualify
// (other format, other extension, no prefix match for the prefixed case) so filtering is
// measured too. Files are written in descending order so the listing is not already sorted.
class MigrationDirectory {
 public:
  MigrationDirectory() {
    std::string pattern = (fs::temp_directory_path() / "kelvoran-micro-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (int i = kDocuments; i >= 1; --i) {
      const std::string id = benchVersion(i);
      std::ofstream(root_ / (id + ".json.klvrn")) << encodeJson(sqlMigration(i));
      std::ofstream(root_ / (id + ".xml.klvrn")) << "";
    }
    fs::create_directory(root_ / "archive");
  }
  ~MigrationDirectory() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  Config config() const {
    Config config = builtInDefaults();
    config.MigrationDirectory = root_.string() + "/";
    return config;
  }

 private:
  fs::path root_;
};

const MigrationDirectory& directory() {
  static const MigrationDirectory instance;
  return instance;
}

void BM_MigrationFiles(benchmark::State& state, Direction direction) {
  const Config config = directory().config();
  for (auto _ : state) {
    Result<std::vector<std::string>> files = migrationFiles(config, direction);
    if (!files || files->size() != kDocuments) {
      state.SkipWithError("wrong number of migration files");
      return;
    }
    benchmark::DoNotOptimize(files);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK_CAPTURE(BM_MigrationFiles, up, Direction::Up)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MigrationFiles, down, Direction::Down)->Unit(benchmark::kMillisecond);

// What a run over all files does besides talking to the database: list, order, read, decode.
void BM_LoadAllMigrationFiles(benchmark::State& state) {
  const Config config = directory().config();
  for (auto _ : state) {
    Result<std::vector<std::string>> files = migrationFiles(config, Direction::Up);
    if (!files) {
      state.SkipWithError(files.error().message.c_str());
      return;
    }
    for (const std::string& path : *files) {
      LoadedMigration loaded = loadMigrationFile(config, path);
      if (!loaded.readError.empty() || !loaded.decode.ok()) {
        state.SkipWithError("a migration file did not load");
        return;
      }
      benchmark::DoNotOptimize(loaded);
    }
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_LoadAllMigrationFiles)->Unit(benchmark::kMillisecond);

// up V1 ... V100 named on the command line.
void BM_CheckMigrationFilesExists(benchmark::State& state) {
  const Config config = directory().config();
  std::vector<std::string> words;
  for (int i = 1; i <= 100; ++i) words.push_back(benchVersion(i * 97 % kDocuments + 1));
  for (auto _ : state) {
    Result<std::vector<std::string>> named = checkMigrationFilesExists(config, words);
    if (!named) {
      state.SkipWithError(named.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(named);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_CheckMigrationFilesExists)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvoran::bench

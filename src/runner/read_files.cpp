#include "runner/read_files.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "migration/checksum.h"

namespace kelvoran {
namespace {

// Below this a thread costs more than it saves; above the cap the threads mostly wait for one
// another in the kernel's table of open files, and the machine's other processes gain more
// from the cores than this run does.
constexpr std::size_t kFilesPerThread = 64;
constexpr unsigned kMaxThreads = 8;

// readCheckedFile of every path with its checksum, each handed to store(index, file) on the
// thread that read it.
template <class Store>
void readInParallel(const MigrationFileSettings& settings, SqlSyntax syntax,
                    const std::vector<std::string>& paths, bool withChecksums, Store store) {
  forEachFileInParallel(paths.size(), [&](std::size_t i) {
    CheckedFile checked = readCheckedFile(settings, syntax, paths[i]);
    // Here, spread over the threads, rather than one file after another once the history
    // is known: an applied file's checksum is what a run compares.
    if (withChecksums && !checked.problem) {
      Result<std::string> checksum = migrationChecksum(checked.file.migration);
      if (checksum) checked.checksum = std::move(*checksum);
    }
    store(i, std::move(checked));
  });
}

}  // namespace

void forEachFileInParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  const auto share = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>({count / kFilesPerThread, cores, kMaxThreads});
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t t = 1; t < helpers; ++t) threads.emplace_back(share);
  share();
  for (std::thread& thread : threads) thread.join();
}

std::vector<CheckedFile> readCheckedFiles(const MigrationFileSettings& settings, SqlSyntax syntax,
                                          const std::vector<std::string>& paths) {
  std::vector<CheckedFile> files(paths.size());
  readInParallel(settings, syntax, paths, true,
                 [&](std::size_t i, CheckedFile&& checked) { files[i] = std::move(checked); });
  return files;
}

ReadFiles readRunFiles(const MigrationFileSettings& settings, SqlSyntax syntax,
                       const std::vector<std::string>& paths, bool withChecksums) {
  ReadFiles read;
  read.files.resize(paths.size());
  read.findings.resize(paths.size());
  readInParallel(settings, syntax, paths, withChecksums, [&](std::size_t i, CheckedFile&& checked) {
    read.files[i] = std::move(checked.file);
    read.findings[i] = {std::move(checked.problem), std::move(checked.unknownKeys),
                        std::move(checked.checksum)};
  });
  return read;
}

}  // namespace kelvoran

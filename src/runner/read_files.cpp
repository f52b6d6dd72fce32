#include "runner/read_files.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace kelvoran {
namespace {

// Below this a thread costs more than it saves; above the cap the disk and the other
// processes of the machine gain more from the cores than this run does.
constexpr std::size_t kFilesPerThread = 64;
constexpr unsigned kMaxThreads = 4;

}  // namespace

std::vector<CheckedFile> readCheckedFiles(const Config& config,
                                          const std::vector<std::string>& paths,
                                          std::uint64_t maxBytes) {
  std::vector<CheckedFile> files(paths.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      files[i] = readCheckedFile(config, paths[i], maxBytes);
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers =
      std::min<std::size_t>({paths.size() / kFilesPerThread, cores, kMaxThreads});
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t t = 1; t < helpers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return files;
}

}  // namespace kelvoran

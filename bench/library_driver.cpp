// Applies the migration documents compiled into it through the installed libkelvoran, as an
// application migrates its own database at start-up; bench/run times it against `kelvoran up`
// over the same files. bench/run writes documents.inc (one {name, bytes} per document) and
// compiles this against the library installed from the build tree. The settings are the
// arguments, FIELD=VALUE with the configuration file's field names; the password, where there is
// one, comes from KELVORAN_BENCH_PASSWORD, not from a command line that ps shows.
#include <cstdlib>
#include <iostream>
#include <string>

#include <kelvoran/kelvoran.hpp>

namespace {

struct Document {
  const char* name;
  const char* bytes;
};

constexpr Document kDocuments[] = {
#include "documents.inc"
};

}  // namespace

int main(int argc, char** argv) {
  kelvoran::api::Run run;
  for (int i = 1; i < argc; ++i) {
    const std::string setting = argv[i];
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos ||
        !run.set(setting.substr(0, equals), setting.substr(equals + 1))) {
      std::cerr << "library_driver: " << setting << ": " << run.lastError() << "\n";
      return 2;
    }
  }
  if (const char* password = std::getenv("KELVORAN_BENCH_PASSWORD")) {
    run.set("DbPassword", password);
  }
  for (const Document& document : kDocuments) {
    if (!run.addDocument(document.name, document.bytes)) {
      std::cerr << "library_driver: " << document.name << ": " << run.lastError() << "\n";
      return 1;
    }
  }
  const kelvoran::api::Outcome applied = run.up();
  if (!applied.ok()) {
    std::cerr << "library_driver: up failed (exit " << applied.exitStatus << "): " << applied.error
              << "\n";
    return 1;
  }
  std::cout << applied.migrations.size() << " migrations applied\n";
  return 0;
}

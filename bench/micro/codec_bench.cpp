// Decoding 10,000 migration documents, as a run over a large migration directory does.
#include <benchmark/benchmark.h>

#include "documents.h"
#include "migration/json_codec.h"
#include "migration/xml_codec.h"

namespace kelvoran::bench {
namespace {

// Times decoding of whole document sets in two text formats, and encoding of a single record. Both
// decode benchmarks pass their encode and decode callables to one shared loop, which encodes all
// texts before the timed part, so encoding does not count there. The benchmark argument indexes
// both arrays here, so their order must agree: argument 1 selects createTableMigration and the
// label "createTable".
Migration (*const kShapes[])(int) = {sqlMigration, createTableMigration};
const char* const kShapeNames[] = {"sql", "createTable"};

template <class Encode, class Decode>
void decodeAll(benchmark::State& state, Encode encode, Decode decode) {
  const auto shape = static_cast<std::size_t>(state.range(0));
  state.SetLabel(kShapeNames[shape]);
  const std::vector<std::string> texts = encodedDocuments(kShapes[shape], encode);
  std::size_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      // A fresh record per text means no decode starts from the fields of the previous document;
      // constructing and destroying it is part of the measured time.
      Migration migration;
      Status status = decode(text, migration);
      if (!status.ok()) {
        state.SkipWithError(status.error().message.c_str());
        return;
      }
      benchmark::DoNotOptimize(migration);
    }
  }
  // One iteration decodes the whole set, so 3 iterations count as 30,000 items.
  state.SetItemsProcessed(state.iterations() * kDocuments);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_DecodeJson(benchmark::State& state) {
  decodeAll(
      state, [](const Migration& m) { return encodeJson(m); },
      [](std::string_view text, Migration& m) { return decodeJson(text, m); });
}
BENCHMARK(BM_DecodeJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeXml(benchmark::State& state) {
  decodeAll(
      state, [](const Migration& m) { return encodeXml(m); },
      [](std::string_view text, Migration& m) { return decodeXml(text, m); });
}
BENCHMARK(BM_DecodeXml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EncodeJson(benchmark::State& state) {
  const Migration migration = createTableMigration(1);
  for (auto _ : state) benchmark::DoNotOptimize(encodeJson(migration));
}
BENCHMARK(BM_EncodeJson);

}  // namespace
}  // namespace kelvoran::bench

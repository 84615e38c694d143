// The index of the store read and written whole (ReadContentsDat, then WriteContentsDat) at
// 100 to 100,000 surveys, beside the floor of the same work done by the libraries alone on the
// same text: tinyxml2 parse and print, encipher, decipher, and one atomic write.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <tinyxml2.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_root.h"
#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/layout_config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "store/svy_contents.h"

namespace {

// A version-4 UUID made from `n`, as the server's survey ids look.
std::string SurveyId(int n) {
  uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(n + 1);
  auto next = [&x] {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return x;
  };
  char id[40];
  const uint64_t a = next(), b = next();
  std::snprintf(id, sizeof id, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a >> 16) & 0xFFFF, static_cast<unsigned>(a) & 0xFFF,
                (static_cast<unsigned>(b >> 48) & 0x3FFF) | 0x8000,
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return id;
}

// A laid-out agent with a machine key and an index of `surveys` records, made once per size.
class BenchStore {
 public:
  explicit BenchStore(int surveys) {
    // The log as the program keeps it by default, which has a line for every record it reads.
    if (!getenv("BENCH_NO_LOG")) {
      InitializeSLog(platform::kKrtAgentKey, platform::GetDataPath(platform::kPathLog));
    }

    SurveyMap index;
    for (int i = 0; i < surveys; ++i) {
      auto survey = std::make_unique<CSurvey>();
      survey->SetSurveyId(SurveyId(i));
      survey->SetHash("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
      survey->SetStatus(i % 3);
      survey->SetServerStatus(i % 5);
      std::string id = survey->GetSurveyId();
      index.emplace(std::move(id), std::move(survey));
    }
    CXmlParser::PrintContents(index, CurrentTime(), &text_);
    CSvyContents store;
    path_ = platform::GetDataPath(platform::kPathContents, "contents.dat");
    store.WriteStoreFile(path_, 1, text_);
  }
  ~BenchStore() { ShutdownSLog(); }
  const std::string& text() const { return text_; }
  const std::string& path() const { return path_; }

 private:
  bench::AgentRoot root_{"store-bench"};
  std::string text_;
  std::string path_;
};

// As the program uses it: one store for the life of the process, read and written per command.
void BM_ReadWriteContentsDat(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  CSvyContents contents;
  for (auto _ : state) {
    contents.ReadContentsDat({});
    // Written even though nothing changed (which the store would otherwise notice and skip):
    // this is the round trip of the whole index.
    contents.WriteContentsDat(CSvyContents::WriteWhen::kAlways);
  }
  state.SetLabel(std::to_string(store.text().size() / 1024) + " KiB");
}

// Two processes' stores writing in turn, one field each time: every write finds the index
// changed by the other and reads, merges and writes it under the store mutex.
void BM_WriteAfterAnotherWriter(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  // A record is changed through the store (Update), which changes only records whose source
  // document was read: the first 100 get one. The merge walks every record all the same.
  std::vector<std::string> published;
  {
    CSvyContents publisher;
    for (int i = 0; i < 100; ++i) {
      const std::string id = SurveyId(i);
      published.push_back(id);
      publisher.WriteStoreFile(platform::GetDataPath(platform::kPathSource, id + ".dat"), 1,
                               "<survey survey_id=\"" + id +
                                   "\"><period start=\"2026-01-01 09:00:00.000\" "
                                   "end=\"2099-12-31 18:00:00.000\" /></survey>");
    }
  }
  CSvyContents stores[2];
  std::vector<std::string> ids[2];
  for (int i = 0; i < 2; ++i) {
    stores[i].ReadContentsDat(published);
    stores[i].GetLoadedSurveyIds(&ids[i]);
    if (ids[i].empty()) {
      state.SkipWithError("no survey was loaded");
      return;
    }
  }
  size_t n = 0;
  for (auto _ : state) {
    const int i = static_cast<int>(n % 2);
    const int status = static_cast<int>(n % 3);
    stores[i].Update(ids[i][n % ids[i].size()],
                     [status](CSurvey& survey) { survey.SetStatus(status); });
    stores[i].WriteContentsDat();
    ++n;
  }
}

void BM_ReadWriteContentsDatFloor(benchmark::State& state) {
  BenchStore store(static_cast<int>(state.range(0)));
  std::string enciphered;
  platform::Encipher(store.text(), &enciphered);
  for (auto _ : state) {
    std::string plain;
    platform::Decipher(enciphered, &plain);
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    document.Parse(plain.data(), plain.size());
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    std::string out;
    platform::Encipher(std::string_view(printer.CStr(), printer.CStrSize() - 1), &out);
    platform::WriteFileAtomic(store.path() + ".floor", out);
  }
}

}  // namespace

BENCHMARK(BM_ReadWriteContentsDat)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAfterAnotherWriter)
    ->RangeMultiplier(10)
    ->Range(1000, 10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWriteContentsDatFloor)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond);

// One submission of a survey's answers (CSvyNet::SendSurveyResult) to a running agent-sim on the
// loopback, as the viewer sends it, beside its floor: the two HTTP exchanges it makes (the
// action's revision, then the answers) done bare on one kept connection, and one durable SQLite
// commit of the history row.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_root.h"
#include "net/svy_net.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/agent_sim_process.h"

namespace {

// A platform root with an install folder and agent-sim serving in it, for one benchmark.
class BenchAgent {
 public:
  BenchAgent() {
    // The log as the program keeps it by default.
    InitializeSLog(platform::kKrtAgentKey, platform::GetDataPath(platform::kPathLog));
    sim_ = std::make_unique<testutil::AgentSimProcess>(
        root_.path(), std::vector<std::string>{"serve", "--port", "0", "--db",
                                               root_.path() + "/sim.sqlite", "--pipes", "none"});
    listening_ = sim_->WaitListening();
  }
  ~BenchAgent() { ShutdownSLog(); }
  bool listening() const { return listening_; }
  const std::string& root() const { return root_.path(); }
  int port() const { return sim_->port(); }

 private:
  bench::AgentRoot root_{"net-bench"};
  bool listening_ = false;
  std::unique_ptr<testutil::AgentSimProcess> sim_;  // ends before its root goes
};

const std::vector<AnswerRecord> kAnswers = {
    {1, 2, false, ""}, {2, 1, false, ""}, {3, 0, true, "ok"}};

void BM_SendSurveyResult(benchmark::State& state) {
  BenchAgent agent;
  if (!agent.listening()) {
    state.SkipWithError("agent-sim did not start");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    const std::string id = "survey-" + std::to_string(n++);
    if (CSvyNet().SendSurveyResult(id.c_str(), 80, &kAnswers) != 1) {
      state.SkipWithError("the answers were not sent");
      break;
    }
  }
}
BENCHMARK(BM_SendSurveyResult)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

void BM_SendSurveyResultFloor(benchmark::State& state) {
  BenchAgent agent;
  if (!agent.listening()) {
    state.SkipWithError("agent-sim did not start");
    return;
  }
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(agent.port()) + "/favicon.ico";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  sqlite3* db = nullptr;
  sqlite3_open((agent.root() + "/floor.sqlite").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
               "CREATE TABLE h (uuid TEXT PRIMARY KEY, send_server_time TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO h VALUES (?1, datetime('now', 'localtime'))", -1, &insert,
                     nullptr);
  int n = 0;
  for (auto _ : state) {
    for (int exchange = 0; exchange < 2; ++exchange)
      curl_easy_perform(curl);
    const std::string id = "survey-" + std::to_string(n++);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_SendSurveyResultFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

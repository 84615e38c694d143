// Benchmarks of the platform layer, each beside the floor that the library or system call under
// it reaches, so that a figure reads as "our overhead over the floor".
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/svy_helper.h"
#include "bench/bench_root.h"
#include "platform/db.h"
#include "platform/file_util.h"
#include "platform/local_socket.h"
#include "platform/log.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "platform/settings.h"

namespace {

// One agent root for the whole benchmark run, entered again by each benchmark that uses it.
const bench::AgentRoot& Root() {
  static const bench::AgentRoot root("bench");
  root.Enter();
  return root;
}

void BM_ParseCmdLine(benchmark::State& state) {
  const CSvyHelper helper("/opt/tarvik/krt-agent/bin/x64/quorell");
  const std::string line =
      "\"/opt/tarvik/krt-agent/bin/x64/quorell\"  -cmd:show_agent  "
      "\"-svyid:0f8fad5b-d9cb-469f-a165-70867728950e|7c9e6679-7425-40de-944b-e07fc1f90ae7\"";
  for (auto _ : state) {
    eSvyType type;
    std::vector<std::string> ids;
    benchmark::DoNotOptimize(helper.ParseCmdLine(line, &type, &ids));
  }
}
BENCHMARK(BM_ParseCmdLine);

void BM_WriteLog(benchmark::State& state) {
  InitializeSLog("", Root().path() + "/log");
  for (auto _ : state) {
    WriteLog(kLogNormal, "Quorell", "[%s] Receive CmdLine = %s", "CMainFrame::OnRcvCmdLine",
             "-cmd:show_user -svyid:A|B");
  }
  ShutdownSLog();
}
BENCHMARK(BM_WriteLog);

// The same line inside a LogBatch, as a pass over every survey logs: the file is written in
// large pieces, so the line's own cost shows.
void BM_WriteLogBatched(benchmark::State& state) {
  InitializeSLog("", Root().path() + "/log");
  {
    const LogBatch batch;
    for (auto _ : state) {
      WriteLog(kLogNormal, "Quorell", "[%s] Receive CmdLine = %s", "CMainFrame::OnRcvCmdLine",
               "-cmd:show_user -svyid:A|B");
    }
  }
  ShutdownSLog();
}
BENCHMARK(BM_WriteLogBatched);

// The floor: spdlog writing the same line to a file, flushed after each message as ours is.
void BM_WriteLogFloorSpdlog(benchmark::State& state) {
  auto logger = spdlog::basic_logger_mt("floor", Root().path() + "/floor.log", true);
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%P:%t] %v");
  logger->flush_on(spdlog::level::trace);
  for (auto _ : state) {
    logger->info("0 Quorell: [{}] Receive CmdLine = {}", "CMainFrame::OnRcvCmdLine",
                 "-cmd:show_user -svyid:A|B");
  }
  spdlog::drop("floor");
}
BENCHMARK(BM_WriteLogFloorSpdlog);

void BM_SettingsRead(benchmark::State& state) {
  Root();
  CIniBase* agent = CKRTIni::GetInstance(INI_TYPE_AGENT);
  agent->SetProfileInt("ServerTimeSync", "difftime", 42, nullptr);
  for (auto _ : state) {
    int value;
    agent->GetProfileIntW("ServerTimeSync", "difftime", 0, &value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_SettingsRead);

void BM_SettingsWrite(benchmark::State& state) {
  Root();
  CIniBase* agent = CKRTIni::GetInstance(INI_TYPE_AGENT);
  int value = 0;
  for (auto _ : state)
    agent->SetProfileInt("ServerTimeSync", "difftime", ++value, nullptr);
}
BENCHMARK(BM_SettingsWrite)->Unit(benchmark::kMicrosecond);

// The floor of a durable replace: the same bytes through WriteFileAtomic, with no lock and no
// parsing. Its cost is the fsync of the file and of the folder.
void BM_SettingsWriteFloorAtomicReplace(benchmark::State& state) {
  const std::string path = Root().path() + "/floor.ini";
  const std::string data = "[ServerTimeSync]\ndifftime=42\n";
  for (auto _ : state)
    platform::WriteFileAtomic(path, data);
}
BENCHMARK(BM_SettingsWriteFloorAtomicReplace)->Unit(benchmark::kMicrosecond);

void BM_NamedMutexTakeAndRelease(benchmark::State& state) {
  Root();
  for (auto _ : state) {
    platform::NamedMutexGuard guard("Global\\MUTEX_KRTSVYCONTENTSDAT",
                                    std::chrono::milliseconds(1000));
    benchmark::DoNotOptimize(guard.locked());
  }
}
BENCHMARK(BM_NamedMutexTakeAndRelease);

// The floor: open, flock, unlock, close on one file.
void BM_NamedMutexFloorFlock(benchmark::State& state) {
  const std::string path = Root().path() + "/floor.lock";
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    flock(fd, LOCK_EX | LOCK_NB);
    flock(fd, LOCK_UN);
    close(fd);
  }
}
BENCHMARK(BM_NamedMutexFloorFlock);

void BM_LocalSocketRoundTrip(benchmark::State& state) {
  Root();
  const std::string path = platform::EndpointPath("pipe", "bench");
  auto listener = platform::LocalListener::Listen(path, platform::SocketKind::kSeqPacket);
  auto client = platform::LocalChannel::Connect(path, platform::SocketKind::kSeqPacket);
  auto server = listener->Accept(std::chrono::milliseconds(1000));
  std::string received;
  for (auto _ : state) {
    client->Send("QUORELLCheckExpire|2");
    server->Receive(1024, std::chrono::milliseconds(1000), &received);
    server->Send("TRUE");
    client->Receive(256, std::chrono::milliseconds(1000), &received);
  }
}
BENCHMARK(BM_LocalSocketRoundTrip);

// The floor: the same exchange over a bare socketpair, blocking, without poll.
void BM_LocalSocketFloorSocketpair(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
  char buffer[1024];
  for (auto _ : state) {
    send(fds[0], "QUORELLCheckExpire|2", 20, 0);
    recv(fds[1], buffer, sizeof buffer, 0);
    send(fds[1], "TRUE", 4, 0);
    recv(fds[0], buffer, sizeof buffer, 0);
  }
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_LocalSocketFloorSocketpair);

}  // namespace

// One history write as the viewer makes it (the send time of a survey's answers), beside the floor:
// the same statement committed durably on a connection kept open.
// Each write names another survey: SQLite commits nothing when a row keeps its values.
void BM_HistoryWrite(benchmark::State& state) {
  Root();
  int n = 0;
  for (auto _ : state) {
    const std::vector<std::string> params{"survey-" + std::to_string(n++)};
    if (dbmng::RunQuery(37, &params, nullptr, nullptr, nullptr) != 0) {
      state.SkipWithError("the history write failed");
      break;
    }
  }
}
BENCHMARK(BM_HistoryWrite)->Unit(benchmark::kMillisecond);

void BM_HistoryWriteFloorDurableCommit(benchmark::State& state) {
  const std::string path = Root().path() + "/floor.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
               "CREATE TABLE IF NOT EXISTS h (uuid TEXT PRIMARY KEY, send_server_time TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO h VALUES (?1, datetime('now', 'localtime')) "
                     "ON CONFLICT(uuid) DO UPDATE SET send_server_time = excluded.send_server_time",
                     -1, &statement, nullptr);
  int n = 0;
  for (auto _ : state) {
    const std::string uuid = "survey-" + std::to_string(n++);
    sqlite3_bind_text(statement, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}
BENCHMARK(BM_HistoryWriteFloorDurableCommit)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

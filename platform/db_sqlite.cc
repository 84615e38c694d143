#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/paths.h"

namespace dbmng {
namespace {

constexpr char kDataFolder[] = "data";
constexpr char kDatabaseFile[] = "krtdb.sqlite";
constexpr int kBusyTimeoutMs = 5000;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS svy_report_hist ("
    "uuid TEXT PRIMARY KEY NOT NULL, title TEXT, status INTEGER, server_status TEXT, "
    "period_start TEXT, period_end TEXT, retake TEXT, answer_type INTEGER, update_time TEXT, "
    "run_ui_time TEXT, send_server_time TEXT)";

struct Query {
  int number;
  int params;
  const char* sql;
};

// The statements; ?N is the Nth parameter of the caller.
constexpr Query kQueries[] = {
    {22, 9,
     "INSERT INTO svy_report_hist (uuid, title, status, server_status, period_start, period_end, "
     "retake, answer_type, update_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
     "ON CONFLICT(uuid) DO UPDATE SET title = excluded.title, status = excluded.status, "
     "server_status = excluded.server_status, period_start = excluded.period_start, "
     "period_end = excluded.period_end, retake = excluded.retake, "
     "answer_type = excluded.answer_type, update_time = excluded.update_time"},
    {23, 3, "UPDATE svy_report_hist SET status = ?2, server_status = ?3 WHERE uuid = ?1"},
    {36, 1,
     "INSERT INTO svy_report_hist (uuid, run_ui_time) VALUES (?1, datetime('now', 'localtime')) "
     "ON CONFLICT(uuid) DO UPDATE SET run_ui_time = excluded.run_ui_time"},
    {37, 1,
     "INSERT INTO svy_report_hist (uuid, send_server_time) "
     "VALUES (?1, datetime('now', 'localtime')) "
     "ON CONFLICT(uuid) DO UPDATE SET send_server_time = excluded.send_server_time"},
    {kQuerySvyReportHistRow, 1,
     "SELECT uuid, title, status, server_status, period_start, period_end, retake, answer_type, "
     "update_time, run_ui_time, send_server_time FROM svy_report_hist WHERE uuid = ?1"},
};

const Query* FindQuery(int number) {
  for (const Query& query : kQueries) {
    if (query.number == number) return &query;
  }
  return nullptr;
}

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The process's connection, opened by the first query and kept: opening one costs more than the
// query (the schema, and the copy of the log into the database that the last connection to close
// makes, with its syncs). It is opened again when the database's path or file has changed (a
// new install folder, a file deleted or replaced), after a query failed in a way that may be the
// connection's (I/O, a damaged file), and in a child process, which never uses a connection of
// its parent. Queries take turns on it: the mutex is held for a whole query, across SQLite's
// wait for another process's write (its busy time-out) and the commit's sync, since a
// connection runs one statement at a time. Only the history's writers wait on it.
struct KeptConnection {
  platform::Mutex mutex;
  Database db GUARDED_BY(mutex);
  std::string path GUARDED_BY(mutex);
  dev_t device GUARDED_BY(mutex) = 0;
  ino_t inode GUARDED_BY(mutex) = 0;
  pid_t owner GUARDED_BY(mutex) = 0;
};

KeptConnection& Connection() {
  static KeptConnection* connection = new KeptConnection;  // never destroyed: queries at exit
  return *connection;
}

// Failures after which the connection is not trusted again.
bool DropsConnection(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    case SQLITE_FULL:
      return true;
    default:
      return false;
  }
}

// Where the rows of a query go.
struct RowSink {
  std::vector<std::string>* result = nullptr;
  std::vector<Row>* rows = nullptr;
  RowCallback callback = nullptr;
  void* context = nullptr;
};

// Carries out one query; `routine` names the caller in the log.
class QueryRun {
 public:
  QueryRun(const char* routine, int number) : routine_(routine), number_(number) {}

  int Run(const std::vector<std::string>* params, const RowSink& sink) {
    const Query* query = FindQuery(number_);
    if (!query) {
      WriteLog(kLogNormal, "Quorell", "[%s] unknown query number %d", routine_, number_);
      return SQLITE_ERROR;
    }
    if (!params || params->size() != static_cast<size_t>(query->params)) {
      WriteLog(kLogNormal, "Quorell", "[%s] query %d: %zu parameters given, %d expected", routine_,
               number_, params ? params->size() : 0, query->params);
      return SQLITE_ERROR;
    }
    if (sink.result) sink.result->clear();
    if (sink.rows) sink.rows->clear();

    KeptConnection& connection = Connection();
    platform::MutexLock lock(&connection.mutex);
    if (const int rc = Connect(&connection); rc != SQLITE_OK) return rc;
    const int rc = RunOn(connection.db.get(), *query, *params, sink);
    if (DropsConnection(rc)) connection.db.reset();
    return rc;
  }

 private:
  // Makes `connection` one to the database's current file.
  int Connect(KeptConnection* connection) const REQUIRES(connection->mutex) {
    if (connection->db && connection->owner != ::getpid()) {
      (void)connection->db.release();  // the parent's: left alone, not closed
    }
    const std::string path = DatabasePath();
    struct stat st;
    if (connection->db && path == connection->path && ::stat(path.c_str(), &st) == 0 &&
        st.st_dev == connection->device && st.st_ino == connection->inode) {
      return SQLITE_OK;
    }
    connection->db.reset();
    if (const int rc = Open(&connection->db); rc != SQLITE_OK) {
      connection->db.reset();
      return rc;
    }
    if (::stat(path.c_str(), &st) != 0) {
      connection->db.reset();
      return SQLITE_CANTOPEN;
    }
    connection->path = path;
    connection->device = st.st_dev;
    connection->inode = st.st_ino;
    connection->owner = ::getpid();
    return SQLITE_OK;
  }

  int RunOn(sqlite3* db, const Query& query, const std::vector<std::string>& params,
            const RowSink& sink) const {
    Statement statement;
    if (const int rc = Prepare(db, query.sql, &statement); rc != SQLITE_OK) return rc;
    for (int i = 0; i < query.params; ++i) {
      const std::string& value = params[i];
      const int rc = sqlite3_bind_text64(statement.get(), i + 1, value.data(), value.size(),
                                         SQLITE_STATIC, SQLITE_UTF8);
      if (rc != SQLITE_OK) return Fail(rc, "sqlite3_bind_text", db);
    }
    return Step(db, statement.get(), "sqlite3_step", sink);
  }

  int Fail(int rc, const char* what, sqlite3* db) const {
    WriteLog(kLogNormal, "Quorell", "[%s] query %d: %s failed (%d): %s", routine_, number_, what,
             rc, sqlite3_errmsg(db));
    return rc;
  }

  // Opens the database in WAL mode with the busy time-out and makes the schema when missing.
  int Open(Database* db) const {
    const std::string path = DatabasePath();
    if (path.empty()) {
      WriteLog(kLogNormal, "Quorell", "[%s] query %d: the install folder is unknown", routine_,
               number_);
      return SQLITE_CANTOPEN;
    }
    const std::string folder = platform::DirName(path);
    if (!platform::CreateDirectoryTree(folder)) {
      WriteLog(kLogNormal, "Quorell", "[%s] query %d: cannot create %s", routine_, number_,
               folder.c_str());
      return SQLITE_CANTOPEN;
    }
    // SQLite makes a new database 0644 less the umask; the agent's processes of every user write
    // it, so it is made here first, 0660. Its -wal and -shm files take the database's mode.
    if (const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660); fd >= 0) {
      ::fchmod(fd, 0660);
      ::close(fd);
    }
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    db->reset(handle);
    if (rc != SQLITE_OK) {
      WriteLog(kLogNormal, "Quorell", "[%s] query %d: sqlite3_open_v2 %s failed (%d): %s", routine_,
               number_, path.c_str(), rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
      return rc;
    }
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    if (const int wal = ExecuteSetup(handle, "PRAGMA journal_mode=WAL", "setting WAL mode");
        wal != SQLITE_OK) {
      return wal;
    }
    return ExecuteSetup(handle, kSchema, "creating the schema");
  }

  // Two connections that make a new database at the same moment can meet in a lock upgrade that
  // SQLite refuses at once (SQLITE_BUSY without waiting, which would deadlock): the setup is
  // tried again until the busy time-out has passed, and only the last failure is logged.
  int ExecuteSetup(sqlite3* db, const char* sql, const char* what) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
      const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) return SQLITE_OK;
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) ||
          std::chrono::steady_clock::now() >= deadline) {
        return Fail(rc, what, db);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  int Prepare(sqlite3* db, const char* sql, Statement* statement) const {
    sqlite3_stmt* handle = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &handle, nullptr);
    statement->reset(handle);
    return rc == SQLITE_OK ? rc : Fail(rc, "sqlite3_prepare_v2", db);
  }

  // Runs a statement of the connection's set-up, dropping any rows it yields.
  int Execute(sqlite3* db, const char* sql, const char* what) const {
    Statement statement;
    if (const int rc = Prepare(db, sql, &statement); rc != SQLITE_OK) return rc;
    return Step(db, statement.get(), what, RowSink());
  }

  int Step(sqlite3* db, sqlite3_stmt* statement, const char* what, const RowSink& sink) const {
    for (;;) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) return SQLITE_OK;
      if (rc != SQLITE_ROW) return Fail(rc, what, db);
      if (!TakeRow(statement, sink)) return SQLITE_ABORT;
    }
  }

  // Hands the current row to the sink; false when the callback asks to stop.
  static bool TakeRow(sqlite3_stmt* statement, const RowSink& sink) {
    if (!sink.result && !sink.rows && !sink.callback) return true;
    const int columns = sqlite3_column_count(statement);
    Row row;
    std::vector<char*> values;
    std::vector<char*> names;
    for (int i = 0; i < columns; ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      const int bytes = sqlite3_column_bytes(statement, i);
      row.emplace_back(text ? std::string(text, bytes) : std::string());
      if (sink.callback) {
        values.push_back(const_cast<char*>(text));
        names.push_back(const_cast<char*>(sqlite3_column_name(statement, i)));
      }
    }
    if (sink.result) sink.result->insert(sink.result->end(), row.begin(), row.end());
    if (sink.rows) sink.rows->push_back(std::move(row));
    return !sink.callback || sink.callback(sink.context, columns, values.data(), names.data()) == 0;
  }

  const char* routine_;
  int number_;
};

}  // namespace

int RunQuery(int number, const std::vector<std::string>* params, std::vector<std::string>* result,
             RowCallback callback, void* context) {
  RowSink sink;
  sink.result = result;
  sink.callback = callback;
  sink.context = context;
  return QueryRun("dbmng::RunQuery", number).Run(params, sink);
}

int RunSyncQuery(int number, const std::vector<std::string>* params,
                 std::vector<std::string>* result, std::vector<Row>* rows) {
  RowSink sink;
  sink.result = result;
  sink.rows = rows;
  return QueryRun("dbmng::RunSyncQuery", number).Run(params, sink);
}

std::string DatabasePath() {
  const std::string install = platform::GetDataPath(platform::kPathInstall, "");
  if (install.empty()) return "";
  return platform::JoinPath(platform::JoinPath(install, kDataFolder), kDatabaseFile);
}

}  // namespace dbmng

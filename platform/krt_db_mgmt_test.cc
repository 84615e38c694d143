/*
 * Tests CKRTDBMgmt and the dbmng queries under it against a real SQLite file that
 * PlatformRootFixture places in a temporary install folder, so each test starts without a
 * database. Rows go in through the four operations and come back through
 * dbmng::kQuerySvyReportHistRow, whose eleven columns the Column enum names. HistRow fixes the
 * period, retake, answer type and update time, so a whole saved row can be compared with the list
 * written. The cases cover replacement by uuid, status updates, local-time stamps, values bound as
 * text, the row callback, refused queries, unopenable and removed files, and concurrent writers.
 */
#include "platform/krt_db_mgmt.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/db.h"
#include "platform/file_util.h"
#include "tests/test_util.h"

namespace {

using Params = std::vector<std::string>;

// The columns of a row read with dbmng::kQuerySvyReportHistRow.
enum Column {
  kUuid,
  kTitle,
  kStatus,
  kServerStatus,
  kPeriodStart,
  kPeriodEnd,
  kRetake,
  kAnswerType,
  kUpdateTime,
  kRunUiTime,
  kSendServerTime,
  // The count of columns, 11; every full row read is checked against it before indexing.
  kColumns,
};

// The nine SetSvyReportHist values in their order; the five fixed ones let a test compare columns
// kUuid through kUpdateTime of a read row with this list in one check.
Params HistRow(const std::string& uuid, const std::string& title, const std::string& status,
               const std::string& serverStatus) {
  return {uuid,
          title,
          status,
          serverStatus,
          "2026-01-01 00:00:00",
          "2026-12-31 23:59:59",
          "Y",
          "1",
          "2026-06-01 10:00:00"};
}

std::string LocalNow() {
  // Not time(): glibc reads it from the coarse clock, which may lag SQLite's clock by a tick and
  // so fall into the second before a stamp that SQLite just wrote.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // Same fixed-width format as a stored stamp, so plain string comparison orders times:
  // "2026-06-01 09:59:59" sorts before "2026-06-01 10:00:00".
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

class KrtDbHistoryTest : public ::testing::Test {
 protected:
  CKRTDBMgmt* db() { return CKRTDBMgmt::GetInstance(); }

  // The row of `uuid`, or an empty row when there is none.
  dbmng::Row Read(const std::string& uuid) {
    const Params params{uuid};
    std::vector<dbmng::Row> rows;
    // EXPECT rather than ASSERT because gtest's fatal assertions need a void function and this one
    // returns the row; callers check the size again before indexing.
    EXPECT_EQ(dbmng::RunSyncQuery(dbmng::kQuerySvyReportHistRow, &params, nullptr, &rows), 0);
    // A uuid has at most one row, since saving it again replaces the row.
    EXPECT_LE(rows.size(), 1u);
    if (rows.empty()) return {};
    EXPECT_EQ(rows[0].size(), static_cast<size_t>(kColumns));
    return rows[0];
  }

  // root_ redirects the platform to a temporary install folder for the test's life; log_ holds the
  // log text that the failure tests search.
  testutil::PlatformRootFixture root_;
  testutil::LogCapture log_;
};

TEST_F(KrtDbHistoryTest, SavesRowsInTheDataFolderAndReplacesThemBySurvey) {
  EXPECT_EQ(dbmng::DatabasePath(), root_.installDir() + "/data/krtdb.sqlite");
  // A temporary save has no server status yet; a submission carries the server's number.
  ASSERT_EQ(db()->SetSvyReportHist(HistRow("temp-1", "Saved", "1", "")), 0);
  ASSERT_EQ(db()->SetSvyReportHist(HistRow("sent-1", "Sent", "2", "3")), 0);
  // The file appears only with the first write; BadQueriesFailAndAreLogged checks that refused
  // queries never create it.
  EXPECT_TRUE(platform::IsRegularFile(dbmng::DatabasePath()));

  const Params temp = HistRow("temp-1", "Saved", "1", "");
  const dbmng::Row row = Read("temp-1");
  ASSERT_EQ(row.size(), static_cast<size_t>(kColumns));
  // Columns up to kRunUiTime equal the nine values saved; the two stamp columns, which a save
  // doesn't write, read as empty.
  EXPECT_EQ(Params(row.begin(), row.begin() + kRunUiTime), temp);
  EXPECT_EQ(row[kRunUiTime], "");
  EXPECT_EQ(row[kSendServerTime], "");
  EXPECT_EQ(Read("sent-1")[kServerStatus], "3");

  // Saving the same survey again replaces its row rather than adding one.
  const Params again = HistRow("temp-1", "Saved again", "2", "5");
  ASSERT_EQ(db()->SetSvyReportHist(again), 0);
  const dbmng::Row replaced = Read("temp-1");
  EXPECT_EQ(Params(replaced.begin(), replaced.begin() + kRunUiTime), again);
  // Replacing temp-1 left sent-1's row as it was, and an unknown uuid reads as an empty row.
  EXPECT_EQ(Read("sent-1")[kTitle], "Sent");
  EXPECT_TRUE(Read("missing").empty());
}

TEST_F(KrtDbHistoryTest, UpdateChangesOnlyTheStatuses) {
  ASSERT_EQ(db()->SetSvyReportHist(HistRow("s-1", "Title", "1", "")), 0);
  ASSERT_EQ(db()->UpdateSvyReportHist({"s-1", "3", "200"}), 0);
  const dbmng::Row row = Read("s-1");
  ASSERT_EQ(row.size(), static_cast<size_t>(kColumns));
  EXPECT_EQ(row[kStatus], "3");
  EXPECT_EQ(row[kServerStatus], "200");
  // Title and the update_time from HistRow are unchanged, so only the two status columns moved.
  EXPECT_EQ(row[kTitle], "Title");
  EXPECT_EQ(row[kUpdateTime], "2026-06-01 10:00:00");

  // A survey without a row is no change, not an error.
  EXPECT_EQ(db()->UpdateSvyReportHist({"none", "3", "200"}), 0);
  // A zero return together with no row shows that an update never creates one.
  EXPECT_TRUE(Read("none").empty());
}

TEST_F(KrtDbHistoryTest, TimeStampsKeepTheRowAndSurviveALaterSave) {
  // Each case pairs a stamp operation, called through a member pointer, with the column it writes
  // and the other stamp column, which must stay empty.
  struct Case {
    const char* name;
    int (CKRTDBMgmt::*stamp)(Params);
    Column column;
    Column other;
  };
  const Case cases[] = {
      {"run_ui_time", &CKRTDBMgmt::UpdateSvyRunUITime, kRunUiTime, kSendServerTime},
      {"send_server_time", &CKRTDBMgmt::UpdateSvySendServerTime, kSendServerTime, kRunUiTime},
  };
  const std::regex timeShape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = std::string("stamp-") + c.name;
    const Params saved = HistRow(uuid, "Title", "1", "");
    ASSERT_EQ(db()->SetSvyReportHist(saved), 0);

    // before and after bracket the call; a stamp written in UTC rather than local time falls
    // outside them whenever the zone's offset isn't zero.
    const std::string before = LocalNow();
    ASSERT_EQ((db()->*c.stamp)({uuid}), 0);
    const std::string after = LocalNow();
    dbmng::Row row = Read(uuid);
    ASSERT_EQ(row.size(), static_cast<size_t>(kColumns));
    const std::string stamp = row[c.column];
    EXPECT_TRUE(std::regex_match(stamp, timeShape)) << stamp;
    EXPECT_LE(before, stamp) << "local time, not UTC";
    EXPECT_LE(stamp, after) << "local time, not UTC";
    // Stamping left the nine saved values as they were.
    EXPECT_EQ(Params(row.begin(), row.begin() + kRunUiTime), saved);
    EXPECT_EQ(row[c.other], "");

    // A later save keeps the stamp.
    ASSERT_EQ(db()->SetSvyReportHist(HistRow(uuid, "Later", "2", "7")), 0);
    row = Read(uuid);
    EXPECT_EQ(row[kTitle], "Later");
    // The save replaced title and statuses but carried the stamp over.
    EXPECT_EQ(row[c.column], stamp);

    // A survey shown or sent before it was ever saved gets a row holding the stamp.
    const std::string fresh = std::string("fresh-") + c.name;
    ASSERT_EQ((db()->*c.stamp)({fresh}), 0);
    row = Read(fresh);
    ASSERT_EQ(row.size(), static_cast<size_t>(kColumns));
    EXPECT_TRUE(std::regex_match(row[c.column], timeShape)) << row[c.column];
    // The created row holds only the uuid and the stamp; title reads as empty.
    EXPECT_EQ(row[kTitle], "");
  }
}

TEST_F(KrtDbHistoryTest, SqlInValuesIsStoredAsText) {
  // Quote characters and whole SQL statements in the values; bound as parameters, they must come
  // back byte for byte.
  const std::string uuid = "x'); DROP TABLE svy_report_hist; --";
  const std::string title =
      "it's \"quoted\"; DELETE FROM svy_report_hist; \xED\x95\x9C\xEA\xB8\x80";
  ASSERT_EQ(db()->SetSvyReportHist(HistRow("plain", "Plain", "1", "")), 0);
  ASSERT_EQ(db()->SetSvyReportHist(HistRow(uuid, title, "1", "")), 0);
  // A server status that would widen a WHERE clause if pasted into SQL text.
  ASSERT_EQ(db()->UpdateSvyReportHist({uuid, "2", "' OR 1=1 --"}), 0);

  const dbmng::Row row = Read(uuid);
  ASSERT_EQ(row.size(), static_cast<size_t>(kColumns));
  EXPECT_EQ(row[kUuid], uuid);
  EXPECT_EQ(row[kTitle], title);
  EXPECT_EQ(row[kServerStatus], "' OR 1=1 --");
  // The table and the other row are still there, untouched by the update.
  EXPECT_EQ(Read("plain")[kServerStatus], "");
  // Looked up as a bound value, a uuid shaped as an always-true condition matches no row.
  EXPECT_TRUE(Read("' OR '1'='1").empty());
}

TEST_F(KrtDbHistoryTest, RowCallbackSeesTheColumnsAndCanStopTheQuery) {
  ASSERT_EQ(db()->SetSvyReportHist(HistRow("cb", "Title", "1", "")), 0);
  // Filled in by the callback; stopWith is what it returns, and a nonzero return asks the query to
  // stop.
  struct Seen {
    int rows = 0;
    int columns = 0;
    std::string uuidName;
    std::string title;
    bool runUiTimeNull = false;
    int stopWith = 0;
  };
  const dbmng::RowCallback callback = [](void* context, int columns, char** values, char** names) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->rows;
    seen->columns = columns;
    seen->uuidName = names[kUuid];
    seen->title = values[kTitle];
    // A NULL column arrives as a null pointer; run_ui_time is NULL on a row that was never
    // stamped.
    seen->runUiTimeNull = values[kRunUiTime] == nullptr;
    return seen->stopWith;
  };
  const Params params{"cb"};
  for (const int stopWith : {0, 1}) {
    Seen seen;
    seen.stopWith = stopWith;
    // result starts with a stale entry; holding exactly eleven values afterwards shows the row
    // replaced it, even on the run that the callback stopped.
    std::vector<std::string> result{"stale"};
    EXPECT_EQ(dbmng::RunQuery(dbmng::kQuerySvyReportHistRow, &params, &result, callback, &seen),
              stopWith ? 4 /* SQLITE_ABORT */ : 0);
    EXPECT_EQ(seen.rows, 1);
    EXPECT_EQ(seen.columns, kColumns);
    EXPECT_EQ(seen.uuidName, "uuid");
    EXPECT_EQ(seen.title, "Title");
    EXPECT_TRUE(seen.runUiTimeNull);
    ASSERT_EQ(result.size(), static_cast<size_t>(kColumns));
    EXPECT_EQ(result[kUuid], "cb");
  }
}

TEST_F(KrtDbHistoryTest, BadQueriesFailAndAreLogged) {
  const Params one{"u"};
  // Eight values, one short of the nine that query 22 takes.
  const Params eight(8, "v");
  struct Case {
    int number;
    const Params* params;
    const char* logged;
  };
  const Case cases[] = {
      {999, &one, "[dbmng::RunQuery] unknown query number 999"},
      {KRTDB_SET_SVYREPORT_HIST, &eight,
       "[dbmng::RunQuery] query 22: 8 parameters given, 9 expected"},
      {KRTDB_UPDATE_SVYREPORT_HIST, &one,
       "[dbmng::RunQuery] query 23: 1 parameters given, 3 expected"},
      {KRTDB_UPDATE_SVY_RUN_UI_TIME, nullptr,
       "[dbmng::RunQuery] query 36: 0 parameters given, 1 expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // Every refusal returns 1, and the log names the query and both counts; a null parameter list
    // counts as zero.
    EXPECT_EQ(dbmng::RunQuery(c.number, c.params, nullptr, nullptr, nullptr), 1);
    EXPECT_NE(log_.Text().find(c.logged), std::string::npos);
  }
  EXPECT_FALSE(platform::PathExists(dbmng::DatabasePath())) << "refused before opening";

  // Each operation logs its own failure with the code it returns.
  struct Operation {
    int (CKRTDBMgmt::*run)(Params);
    const char* logged;
  };
  const Operation operations[] = {
      {&CKRTDBMgmt::SetSvyReportHist,
       "0 CKRTDBMgmt::SetSvyReportHist: [Error] dbmng::RunQuery KRTDB_SET_SVYREPORT_HIST failed "
       "(1)"},
      {&CKRTDBMgmt::UpdateSvyReportHist,
       "0 CKRTDBMgmt::UpdateSvyReportHist: [Error] dbmng::RunSyncQuery "
       "KRTDB_UPDATE_SVYREPORT_HIST failed (1)"},
      {&CKRTDBMgmt::UpdateSvyRunUITime,
       "0 CKRTDBMgmt::UpdateSvyRunUITime: [Error] dbmng::RunQuery KRTDB_UPDATE_SVY_RUN_UI_TIME "
       "failed (1)"},
      {&CKRTDBMgmt::UpdateSvySendServerTime,
       "0 CKRTDBMgmt::UpdateSvySendServerTime: [Error] dbmng::RunQuery "
       "KRTDB_UPDATE_SVY_SEND_SERVER_TIME failed (1)"},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.logged);
    EXPECT_EQ((db()->*op.run)({"u", "v"}), 1);  // two values suit none of them
    EXPECT_NE(log_.Text().find(op.logged), std::string::npos);
  }
  // UpdateSvyReportHist's failure is also logged by RunSyncQuery under its own name.
  EXPECT_NE(log_.Text().find("[dbmng::RunSyncQuery] query 23: 2 parameters given, 3 expected"),
            std::string::npos);
}

TEST_F(KrtDbHistoryTest, ADatabaseThatCannotBeOpenedFailsWithItsCode) {
  struct Case {
    const char* name;
    const char* inTheWay;  // a path under the install folder
    const char* content;   // written as a file there; null makes it a folder
  };
  const Case cases[] = {
      {"the database file is a folder", "data/krtdb.sqlite", nullptr},
      {"the database file is not a database", "data/krtdb.sqlite", "not a database, just text"},
      {"the data folder is a file", "data", "not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::PlatformRootFixture root;  // a fresh install folder per case
    const std::string path = platform::JoinPath(root.installDir(), c.inTheWay);
    if (c.content) {
      testutil::WriteFile(path, c.content);
    } else {
      ASSERT_TRUE(platform::CreateDirectoryTree(path));
    }
    // The save fails with the code the open produced, and the operation's log line must carry that
    // same code.
    const int rc = db()->SetSvyReportHist(HistRow("u", "Title", "1", ""));
    EXPECT_NE(rc, 0);
    const std::string text = log_.Text();
    // dbmng writes its own line for query 22 in addition to the operation's line.
    EXPECT_NE(text.find("[dbmng::RunQuery] query 22: "), std::string::npos) << text;
    EXPECT_NE(text.find("CKRTDBMgmt::SetSvyReportHist: [Error] dbmng::RunQuery "
                        "KRTDB_SET_SVYREPORT_HIST failed (" +
                        std::to_string(rc) + ")"),
              std::string::npos)
        << text;
    // A stamp on the same broken database fails too.
    EXPECT_NE(db()->UpdateSvyRunUITime({"u"}), 0);
  }
}

// The process keeps its connection between queries; a database file that is deleted or replaced
// under it (a purge, a restore) is opened anew, so no row goes into a file that is gone.
TEST_F(KrtDbHistoryTest, ADatabaseReplacedBetweenQueriesGetsTheNextRows) {
  ASSERT_EQ(db()->SetSvyReportHist(HistRow("before", "Before", "1", "")), 0);
  const std::string path = dbmng::DatabasePath();
  // Removing the file with its -wal and -shm companions leaves no trace of the first row.
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(path + suffix);
  ASSERT_EQ(db()->SetSvyReportHist(HistRow("after", "After", "1", "")), 0);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(Read("after").size(), static_cast<size_t>(kColumns));
  // before lived only in the removed file, so the fresh file holds just after.
  EXPECT_TRUE(Read("before").empty());
}

// Writers in other threads and other processes share the file: with WAL and the busy time-out
// every write lands even while another writer holds the lock.
TEST_F(KrtDbHistoryTest, ConcurrentWritersLoseNoRows) {
  // Each writer saves 100 distinct uuids under its own prefix and counts the nonzero returns.
  constexpr int kRowsPerWriter = 100;
  const auto writeRows = [this](const std::string& prefix) {
    int failures = 0;
    for (int i = 0; i < kRowsPerWriter; ++i) {
      const std::string uuid = prefix + std::to_string(i);
      failures += db()->SetSvyReportHist(HistRow(uuid, uuid, "1", "")) != 0;
    }
    return failures;
  };
  const auto expectAllRows = [this](const std::string& prefix) {
    for (int i = 0; i < kRowsPerWriter; ++i) {
      const std::string uuid = prefix + std::to_string(i);
      const dbmng::Row row = Read(uuid);
      ASSERT_EQ(row.size(), static_cast<size_t>(kColumns)) << uuid;
      EXPECT_EQ(row[kTitle], uuid);
    }
  };

  {
    // -1 marks a thread that never stored its count.
    int failures[2] = {-1, -1};
    std::thread first([&] { failures[0] = writeRows("thread-a-"); });
    std::thread second([&] { failures[1] = writeRows("thread-b-"); });
    first.join();
    second.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    expectAllRows("thread-a-");
    expectAllRows("thread-b-");
  }
  {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child writes while the parent writes below, then leaves by _exit, which runs no atexit
    // handlers or static destructors; its status is 0 only if no write failed.
    if (child == 0) _exit(writeRows("process-a-") == 0 ? 0 : 1);
    EXPECT_EQ(writeRows("process-b-"), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The parent then reads both prefixes, so a row lost by either process shows here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expectAllRows("process-a-");
    expectAllRows("process-b-");
  }
}

}  // namespace

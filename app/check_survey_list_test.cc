// The expiry sweep of the agent's schedule: the file's reading rules, the expiry rule to the
// second, what one pass writes, and what it leaves alone.
#include "app/check_survey_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "net/fake_server_data.h"
#include "platform/file_util.h"
#include "platform/local_socket.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "store/encrypt_file.h"
#include "tests/agent_sim_process.h"
#include "tests/test_util.h"

namespace {

using testutil::ReadFile;
using testutil::WriteFile;

// Wraps survey elements in a ZDL root with a fixed connect_time element, the shape
// ParseSurveySchedule accepts.
std::string Schedule(const std::string& surveys) {
  return R"(<?xml version="1.0" encoding="utf-8" ?><ZDL version="1.0.0.1">)"
         R"(<connect_time server="2026-01-01 00:00:00" client="2026-01-01 00:00:00" diff="0"/>)" +
         surveys + "</ZDL>";
}

// One "survey" element; `show` replaces the whole show element.
std::string Survey(const std::string& id, const std::string& end, const std::string& title,
                   const std::string& show = R"(<show on_login="1" repeat="0" repeat_interval="0")"
                                             R"( close_btn="1" topmost="0"/>)") {
  // Gives each survey the hash "h-" plus its id and a fixed start, so a test picks only the id,
  // end, title and show element. Passing "" for show leaves the survey without one.
  return R"(<survey survey_id=")" + id + R"(" hash="h-)" + id + R"(">)" +
         R"(<period start="2026-01-01 00:00:00" end=")" + end + R"("/>)" + show + "<title>" +
         title + "</title></survey>";
}

// Covers the defaults, entity decoding, the stop at the first incomplete entry, and which texts
// are not schedule documents at all.
TEST(ScheduleReadingTest, RulesOfTheFile) {
  SurveyScheduleList list;
  ASSERT_TRUE(CCheckSurveyList::ParseSurveySchedule(
      Schedule(Survey("A", "2026-12-31 23:59:59", "Title &amp; more") +
               Survey("B", "2026-12-31 00:00:00", "B",
                      R"(<show on_login="0" repeat="1" repeat_interval="60" close_btn="0")"
                      R"( topmost="1" show_score="1" retake_survey="1" popup_survey=""/>)") +
               Survey("C", "2026-12-31 00:00:00", "no show", "") +
               Survey("D", "2026-12-31 00:00:00", "after the invalid one")),
      &list));
  // C passes an empty show string, so on_login and the other show keys are missing; D comes after
  // it and is never read.
  ASSERT_EQ(list.size(), 2u) << "reading stops at the entry without a show element";
  // The &amp; in the source text is decoded by the XML reader.
  EXPECT_EQ(list[0].at("title"), "Title & more");
  EXPECT_EQ(list[0].at("hash"), "h-A");
  EXPECT_EQ(list[0].at("end"), "2026-12-31 23:59:59");
  EXPECT_EQ(list[0].at("show_score"), "0");
  EXPECT_EQ(list[0].at("retake_survey"), "0");
  EXPECT_EQ(list[0].at("popup_survey"), "1") << "missing";
  // Optional keys are not defaulted, unlike show_score, retake_survey and popup_survey.
  EXPECT_FALSE(list[0].contains("survey_master_id")) << "optional, and absent";
  EXPECT_EQ(list[1].at("repeat_interval"), "60");
  EXPECT_EQ(list[1].at("show_score"), "1");
  // B's popup_survey="" is replaced by "1", while its explicit show_score="1" is kept as written.
  EXPECT_EQ(list[1].at("popup_survey"), "1") << "present but empty";

  // Each required value, left out, stops the reading at that entry.
  for (const char* missing :
       {"survey_id", "hash", "end", "on_login", "repeat_interval", "close_btn", "topmost"}) {
    // Builds a second, complete survey and then removes one attribute from it; the first survey
    // must survive every time.
    std::string second = Survey("B", "2026-12-31 00:00:00", "B");
    const size_t at = second.find(std::string(missing) + "=\"");
    // Erases from the attribute name through the closing quote of its value: the first find
    // locates the opening quote, the second the closing one, and the +1 includes it, leaving only
    // the space before the name.
    second.erase(at, second.find('"', second.find('"', at) + 1) - at + 1);
    // list is reused, and ParseSurveySchedule clears it on each call, so the count is for this
    // document alone.
    ASSERT_TRUE(CCheckSurveyList::ParseSurveySchedule(
        Schedule(Survey("A", "2026-12-31 00:00:00", "A") + second), &list));
    EXPECT_EQ(list.size(), 1u) << missing;
  }
  // A survey with every attribute but no title element is incomplete, because title is among the
  // required values.
  ASSERT_TRUE(CCheckSurveyList::ParseSurveySchedule(
      Schedule(R"(<survey survey_id="A" hash="h"><period start="s" end="e"/>)"
               R"(<show on_login="1" repeat="0" repeat_interval="0" close_btn="1" topmost="0"/>)"
               "</survey>"),
      &list));
  EXPECT_TRUE(list.empty()) << "no title";

  // A ZDL root with no surveys is a valid empty schedule; another root, broken XML and empty text
  // are not schedule documents.
  EXPECT_TRUE(CCheckSurveyList::ParseSurveySchedule(Schedule(""), &list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(CCheckSurveyList::ParseSurveySchedule("<other/>", &list));
  EXPECT_FALSE(CCheckSurveyList::ParseSurveySchedule("not xml <", &list));
  EXPECT_FALSE(CCheckSurveyList::ParseSurveySchedule("", &list));
}

// A round trip: writing and then reading gives back an equal map, including a title with
// characters XML must escape and non-ASCII text.
TEST(ScheduleReadingTest, WrittenTextReadsBackTheSame) {
  SurveyScheduleList list = {
      {{"survey_id", "S1"},
       {"hash", "abc"},
       {"survey_master_id", "M1"},
       {"start", "2026-01-01 00:00:00"},
       {"end", "2026-12-31 23:59:59"},
       {"on_login", "1"},
       {"repeat", "0"},
       {"repeat_interval", "0"},
       {"close_btn", "1"},
       {"topmost", "1"},
       {"show_score", "1"},
       {"retake_survey", "0"},
       {"popup_survey", "0"},
       {"title", "개인정보 보호 \"설문\" <1> & 'more'"}},
  };
  const std::string text = CCheckSurveyList::MakeSurveyScheduleText(list, "2026-06-01 10:00:00",
                                                                    "2026-06-01 09:59:58", 2.9);
  // The difference 2.9 is written as 2, and the attributes appear with a space before the
  // self-closing slash.
  EXPECT_NE(text.find(R"(<connect_time server="2026-06-01 10:00:00" client="2026-06-01 09:59:58")"
                      R"( diff="2" />)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(<period start="2026-01-01 00:00:00" end="2026-12-31 23:59:59" />)"),
            std::string::npos);
  SurveyScheduleList back;
  ASSERT_TRUE(CCheckSurveyList::ParseSurveySchedule(text, &back));
  // Equality needs every key to survive, including the optional survey_master_id and an explicit
  // popup_survey of "0".
  EXPECT_EQ(back, list);

  // A key missing from the entry is left out of the file.
  list[0].erase("survey_master_id");
  // Empty times and a zero difference are accepted; the check is only that the missing key is left
  // out.
  EXPECT_EQ(CCheckSurveyList::MakeSurveyScheduleText(list, "", "", 0).find("survey_master_id"),
            std::string::npos);
}

// The boundary case: with now at 12:00:00, the equal end and the later ends stay, the end one
// second before goes, and so do the entry with no end and the end without seconds.
TEST(ScheduleExpiryTest, EndsToTheSecond) {
  int64_t now = 0;
  ASSERT_TRUE(CTimeSyncHelper::ParseTimeText("2026-06-15 12:00:00", &now));
  const auto entry = [](const char* id, const std::string& end) {
    SurveyScheduleEntry e = {{"survey_id", id}, {"title", id}};
    if (!end.empty()) e["end"] = end;
    return e;
  };
  const SurveyScheduleList list = {
      entry("equal", "2026-06-15 12:00:00"),   entry("second-before", "2026-06-15 11:59:59"),
      entry("later", "2026-06-15 12:00:01"),   entry("no-end", ""),
      entry("unreadable", "2026-06-15 12:00"), entry("next-year", "2027-01-01 00:00:00"),
  };
  std::string ids;
  std::string titles;
  // The ids export shows which entries DropExpired kept and in what order.
  CCheckSurveyList::MakeExportValues(CCheckSurveyList::DropExpired(list, now), &ids, &titles);
  EXPECT_EQ(ids, "equal|later|next-year|");
}

// Both outputs start as "x" to show they are cleared, not appended to.
TEST(ScheduleExpiryTest, ExportValues) {
  std::string ids = "x";
  std::string titles = "x";
  CCheckSurveyList::MakeExportValues(
      {{{"survey_id", "A"}, {"title", "TA"}}, {{"survey_id", "B"}, {"title", "TB"}}}, &ids,
      &titles);
  EXPECT_EQ(ids, "A|B|");
  EXPECT_EQ(titles, "A^TA|B^TB|");
  // Missing keys give empty fields but keep every separator.
  CCheckSurveyList::MakeExportValues({{{"title", "only a title"}}, {{"survey_id", "C"}}}, &ids,
                                     &titles);
  EXPECT_EQ(ids, "|C|");
  EXPECT_EQ(titles, "^only a title|C^|");
  CCheckSurveyList::MakeExportValues({}, &ids, &titles);
  EXPECT_EQ(ids, "");
  EXPECT_EQ(titles, "");
}

// ParseTimeText takes only the YYYY-MM-DD HH:MM:SS form. Adding one second to February 28 of 2026
// lands on March 1, which shows the value counts seconds across calendar days.
TEST(ScheduleTimeTextTest, ParsesOnlyTheExactForm) {
  int64_t time = 0;
  ASSERT_TRUE(CTimeSyncHelper::ParseTimeText("2026-02-28 23:59:59", &time));
  EXPECT_EQ(CTimeSyncHelper::FormatTimeText(time), "2026-02-28 23:59:59");
  EXPECT_EQ(CTimeSyncHelper::FormatTimeText(time + 1), "2026-03-01 00:00:00");
  // Each rejected text differs from the accepted form in one way: no time, a fraction, month 13, a
  // T separator, hour 24, a sign in the year, or a leading space with a short seconds field.
  for (const char* bad :
       {"", "2026-02-28", "2026-02-28 23:59:59.000", "2026-13-01 00:00:00", "2026-02-28T23:59:59",
        "2026-02-28 24:00:00", "+026-02-28 23:59:59", " 2026-02-28 23:59:5"}) {
    EXPECT_FALSE(CTimeSyncHelper::ParseTimeText(bad, &time)) << bad;
  }
}

// A pass with a scripted server: the schedule file, the export values, the stored difference
// and the notice to the agent service.
class ExpiryPassTest : public ::testing::Test {
 protected:
  // A server client that runs `whileAsked` during its first exchange.
  class SlowServerData : public FakeServerData {
   public:
    // Used up by its first run, so only the first exchange with the server runs it.
    std::function<void()> whileAsked;

   protected:
    uint32_t SendToProxy(_stREQUEST_PARAM* param) override {
      // std::exchange empties whileAsked before calling it, so a callback that starts another
      // exchange is not run again.
      if (whileAsked) std::exchange(whileAsked, nullptr)();
      return FakeServerData::SendToProxy(param);
    }
  };
  // A pass whose server says `serverTime` (a local time text); null when the server fails.
  // `whileAsked` runs while the pass waits for the server.
  bool Pass(const char* serverTime, std::function<void()> whileAsked = nullptr) {
    auto client = std::make_unique<SlowServerData>();
    client->whileAsked = std::move(whileAsked);
    // With no server time no answer is scripted, so the fake server fails and the pass returns
    // false.
    if (serverTime) {
      int64_t time = 0;
      EXPECT_TRUE(CTimeSyncHelper::ParseTimeText(serverTime, &time));
      // The local time text is parsed to seconds and written again as UTC ISO text with
      // milliseconds, the form the scripted server answer carries.
      const auto value = static_cast<std::time_t>(time);
      std::tm utc{};
      gmtime_r(&value, &utc);
      char iso[40];
      std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
      client->RevisionTable({{"get_server_time", "2"}});
      client->Answer200(std::string(R"({"error_code":"MUV-00000","revision":2,"response":[)") +
                        R"({"server_time":")" + iso + R"(","tz_offset":"9"}]})");
    }
    // The scripted client goes into the server data manager, and the sweep is built around that
    // manager through the test constructor.
    CCheckSurveyList sweep(std::make_unique<CKRTServerDataManager>(0, std::move(client)));
    return sweep.CheckExpireSurveyAndDelete();
  }
  // Writes through CEncryptFile and creates the folder first. It does not take the writers' mutex,
  // so inside whileAsked it runs while the pass waits for the server holding no lock.
  void WriteSchedule(const std::string& plaintext) {
    CEncryptFile file;
    file.SetFile(CCheckSurveyList::ScheduleFilePath());
    ASSERT_TRUE(platform::CreateDirectoryTree(platform::DirName(file.GetFilePath())));
    ASSERT_EQ(file.Write(plaintext, 1), 1);
  }
  std::string ExportValue(const char* key) {
    std::string value;
    CKRTIni::GetInstance(INI_TYPE_EXPORT)->GetProfileStringW("ExportInfo", key, "<none>", &value);
    return value;
  }
  int DiffTime() {
    int value = 0;
    // -1 is the default, so -1 means no difference was ever saved.
    CKRTIni::GetInstance(INI_TYPE_AGENT)->GetProfileIntW("ServerTimeSync", "difftime", -1, &value);
    return value;
  }

  testutil::StoreFixture store_;
};

// Three entries around the boundary: A ends exactly at the server time and stays, OLD ends a
// second before and goes, and B ends later and stays.
TEST_F(ExpiryPassTest, DropsEndedEntriesAndExportsTheRest) {
  WriteSchedule(Schedule(Survey("A", "2026-06-15 12:00:00", "TA") +
                         Survey("OLD", "2026-06-15 11:59:59", "ended") +
                         Survey("B", "2026-07-01 00:00:00", "TB")));
  // The agent service hears of the new difference.
  std::unique_ptr<platform::LocalListener> service = platform::LocalListener::Listen(
      platform::EndpointPath("pipe", "KRTPipeSvc"), platform::SocketKind::kSeqPacket);
  ASSERT_TRUE(service);
  // Listens as the agent service on a sequenced-packet socket and keeps the second packet it
  // receives; the first, of up to 16 bytes, is read and set aside.
  auto notice = std::async(std::launch::async, [&] {
    std::string word;
    std::string message;
    std::unique_ptr<platform::LocalChannel> channel =
        service->Accept(std::chrono::milliseconds(5000));
    if (channel) {
      channel->Receive(16, std::chrono::milliseconds(5000), &word);
      channel->Receive(20000, std::chrono::milliseconds(5000), &message);
    }
    return message;
  });

  ASSERT_TRUE(Pass("2026-06-15 12:00:00"));

  SurveyScheduleList left;
  ASSERT_EQ(CCheckSurveyList::ReadSurveySchedule(&left), CCheckSurveyList::ReadResult::kRead);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].at("survey_id"), "A");
  EXPECT_EQ(left[1].at("survey_id"), "B");
  EXPECT_EQ(ExportValue("SurveyID"), "A|B|");
  EXPECT_EQ(ExportValue("SurveyTitle"), "A^TA|B^TB|");
  // The server's clock stands months behind this machine's: a large negative difference.
  const int difference = DiffTime();
  EXPECT_LT(difference, 0);

  // Waits for the listener thread, which gives up after its accept and each receive wait at most
  // five seconds.
  const std::string message = notice.get();
  // The notice is checked only in three ways: its total size, the byte at offset 900 against 19,
  // and the UTF-16LE text of the difference from offset 904.
  ASSERT_EQ(message.size(), 5004u);
  EXPECT_EQ(message[900], 19);
  std::string text;
  // Two bytes per character, for as many characters as the difference's own decimal text has.
  ASSERT_TRUE(platform::Utf16LeToUtf8(
      std::string_view(message).substr(904, std::to_string(difference).size() * 2), &text));
  EXPECT_EQ(text, std::to_string(difference));
}

// The agent adds a survey to the schedule while a pass waits for the server: the pass cuts the
// file as it is after the wait, so the new entry stays.
TEST_F(ExpiryPassTest, AnEntryWrittenDuringTheServerCallIsKept) {
  WriteSchedule(Schedule(Survey("A", "2026-07-01 00:00:00", "TA") +
                         Survey("OLD", "2026-06-15 11:59:59", "ended")));
  // The callback adds NEW while the pass waits for the server. The file is read only after that
  // wait, so the rewrite holds A and NEW and drops OLD.
  ASSERT_TRUE(Pass("2026-06-15 12:00:00", [this] {
    WriteSchedule(Schedule(Survey("A", "2026-07-01 00:00:00", "TA") +
                           Survey("OLD", "2026-06-15 11:59:59", "ended") +
                           Survey("NEW", "2026-08-01 00:00:00", "TN")));
  }));
  SurveyScheduleList left;
  ASSERT_EQ(CCheckSurveyList::ReadSurveySchedule(&left), CCheckSurveyList::ReadResult::kRead);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].at("survey_id"), "A");
  EXPECT_EQ(left[1].at("survey_id"), "NEW");
  EXPECT_EQ(ExportValue("SurveyID"), "A|NEW|");
}

// Seeds an ended entry, old export values and a difference of 5, then checks that a failed server
// call changes none of them.
TEST_F(ExpiryPassTest, NoServerTimeLeavesEverythingAsItWas) {
  WriteSchedule(Schedule(Survey("OLD", "2000-01-01 00:00:00", "ended")));
  CKRTIni::GetInstance(INI_TYPE_EXPORT)
      ->SetProfileString("ExportInfo", "SurveyID", "OLD|", nullptr);
  CKRTIni::GetInstance(INI_TYPE_AGENT)->SetProfileInt("ServerTimeSync", "difftime", 5, nullptr);
  // Raw bytes of the enciphered file, so any rewrite that changes them fails the comparison.
  const std::string before = ReadFile(CCheckSurveyList::ScheduleFilePath());

  testutil::LogCapture log;
  // Pass(nullptr) scripts no answer, so GetTimeInfo fails.
  EXPECT_FALSE(Pass(nullptr));
  EXPECT_EQ(ReadFile(CCheckSurveyList::ScheduleFilePath()), before);
  EXPECT_EQ(ExportValue("SurveyID"), "OLD|");
  EXPECT_EQ(DiffTime(), 5);
  EXPECT_NE(log.Text().find("[error] GetTimeInfo Failed. error["), std::string::npos);
}

TEST_F(ExpiryPassTest, AnUnreadableFileIsLeftAlone) {
  const std::string path = CCheckSurveyList::ScheduleFilePath();
  // Written in plain text, not through CEncryptFile, so deciphering fails and the read reports
  // kUnreadable.
  WriteFile(path, "written by something else");
  CKRTIni::GetInstance(INI_TYPE_EXPORT)->SetProfileString("ExportInfo", "SurveyID", "X|", nullptr);
  ASSERT_TRUE(Pass("2026-06-15 12:00:00"));
  EXPECT_EQ(ReadFile(path), "written by something else");
  EXPECT_EQ(ExportValue("SurveyID"), "X|");
  // The difference is saved even though the file was left alone; -1 would mean it was never saved.
  EXPECT_NE(DiffTime(), -1) << "the difference is still kept";

  // A missing file is an empty schedule: written with no entries, exports emptied.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_TRUE(Pass("2026-06-15 12:00:00"));
  // Seeded with a dummy entry to show that reading clears it.
  SurveyScheduleList left = {{{"x", "y"}}};
  ASSERT_EQ(CCheckSurveyList::ReadSurveySchedule(&left), CCheckSurveyList::ReadResult::kRead);
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(ExportValue("SurveyID"), "");
  EXPECT_EQ(ExportValue("SurveyTitle"), "");
}

// One pass against a running agent-sim: its server's clock, its service and UI pipes. The pass
// drops the ended entry, writes the file, the export values and the difference, and agent-sim
// keeps the accepted notices (19 on the service's pipe, 6 on the UI's).
TEST_F(ExpiryPassTest, OnePassAgainstAgentSim) {
  // agent-sim serves the server clock and both pipes, and records what it receives in this
  // database.
  const std::string db = store_.root() + "/sim.sqlite";
  testutil::AgentSimProcess sim(store_.root(), {"serve", "--db", db});
  ASSERT_TRUE(sim.WaitListening());
  WriteSchedule(Schedule(Survey("OPEN", "2099-12-31 23:59:59", "open one") +
                         Survey("ENDED", "2001-01-01 00:00:00", "ended one")));

  // Uses the default server client, which here reaches agent-sim's clock.
  ASSERT_TRUE(CCheckSurveyList().CheckExpireSurveyAndDelete());
  // 1 is the send result of the refresh notice on the UI pipe.
  EXPECT_EQ(CCheckSurveyList().SendPipeRefreshSurveyHistUI(), 1);

  SurveyScheduleList left;
  ASSERT_EQ(CCheckSurveyList::ReadSurveySchedule(&left), CCheckSurveyList::ReadResult::kRead);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].at("survey_id"), "OPEN");
  EXPECT_EQ(ExportValue("SurveyID"), "OPEN|");
  EXPECT_EQ(ExportValue("SurveyTitle"), "OPEN^open one|");
  EXPECT_LE(std::abs(DiffTime()), 2) << "agent-sim's clock is this machine's";

  // A notice without a reply is done for the sender once the socket took it; the receiver keeps
  // it a moment later.
  std::vector<std::pair<int, std::string>> accepted;
  // Polls agent-sim's record for up to ten seconds, until both notices are there.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (accepted.size() < 2 && std::chrono::steady_clock::now() < giveUp) {
    // Each round reads the whole record again, so the list is rebuilt rather than appended to.
    accepted.clear();
    // A second agent-sim run in results mode is waited for and prints the recorded pipe messages
    // as JSON.
    testutil::AgentSimProcess results(store_.root(), {"results", "--db", db}, /*wait=*/true);
    const web::json::value received = web::json::value::parse(results.output());
    for (const web::json::value& message : received.at("pipe_messages").as_array()) {
      // Every recorded message must be accepted, not only the two expected ones.
      EXPECT_TRUE(message.at("accepted").as_bool()) << message.serialize();
      accepted.emplace_back(message.at("command").as_integer(), message.at("pipe").as_string());
    }
    if (accepted.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Two receiving processes: either may keep its message first.
  std::sort(accepted.begin(), accepted.end());
  // After sorting, the UI's refresh (6) comes before the service's notice (19).
  EXPECT_EQ(accepted,
            (std::vector<std::pair<int, std::string>>{{6, "KRTPipeUI"}, {19, "KRTPipeSvc"}}));
}

}  // namespace

/*
 * Drives the server client through FakeServerData. The fake seeds the action revision table
 * (RevisionTable), serves queued answers (Answer200, answers), and records every request it sends
 * (sent, SentBody). Each client fetches the revision table once with a get_action_revision request
 * before its first operation, so sent[1] is the operation's own request. The tests check bodies
 * byte for byte after Stable blanks the changing values. They also cover revision negotiation, the
 * single 503 retry, response parsing into outputs, null arguments, and the helpers for ISO 8601
 * time, JSON paths, time zones, Base64 and data ids. The last tests cover CSvyNet's result
 * reporting and how CKRTServerDataManager delays making its client.
 */
#include "net/krt_server_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <regex>

#include "net/fake_server_data.h"
#include "net/svy_net.h"
#include "platform/uuid.h"
#include "tests/test_util.h"

namespace {

// The revisions are JSON strings because the table parser drops numeric entries. Each value equals
// that operation's local max, so every operation sends its highest revision.
const std::vector<std::pair<std::string, std::string>> kAllActions = {
    {"get_server_time", "2"},
    {"get_survey_hash_list", "2"},
    {"get_survey_data", "1"},
    {"set_survey_confirm_status", "1"},
    {"set_survey_data", "1"}};

// A success answer at revision 1 with no elements. SetSurveyData accepts it; operations that need
// an element fail on it, after their request has already been sent.
constexpr char kOk[] = R"({"error_code":"MUV-00000","revision":1,"response":[]})";

// Blanks the values that change with every request (the data id and the client's clock).
std::string Stable(std::string body) {
  body = std::regex_replace(body, std::regex(R"("data_uuid":"[0-9a-f-]{36}-WINDOWS")"),
                            R"("data_uuid":"U")");
  // In a regex_replace format string "$$" writes a single "$", so the result reads "$date":"T".
  body = std::regex_replace(
      body, std::regex(R"("\$date":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")"), R"("$$date":"T")");
  // Z is not valid JSON; the comparison is only textual.
  return std::regex_replace(body, std::regex(R"("tz_offset":-?\d+)"), R"("tz_offset":Z)");
}

// Each case uses a fresh client, so exactly two requests go out: the revision table, then the
// operation.
TEST(ServerDataTest, RequestsAreByteExact) {
  const std::vector<AnswerRecord> items = {{3, 2, false, ""}, {4, 0, true, "note \"x\""}};
  const struct {
    const char* name;
    std::function<uint32_t(CKRTNewInterfaceServerData&)> call;
    const char* requestPath;
    std::string body;
  } cases[] = {
      {"server time",
       [](auto& c) {
         SYSTEMTIME t;
         int flag, zone;
         return c.GetServerTime(&t, &flag, &zone);
       },
       "/server/api/agent/qav/server_info",
       R"({"json_patch":[{"op":"replace","path":"/params/0","value":"$node_id"}],)"
       R"("request":{"action":"get_server_time","revision":2,"params":["$node_id"],"data":[]}})"},
      {"hash list",
       [](auto& c) {
         std::map<std::string, SurveyHashInfo> list;
         return c.GetSurveyHashList(&list);
       },
       "/server/api/agent/krt/survey",
       R"({"json_patch":[{"op":"replace","path":"/params/0","value":"$node_id"}],)"
       R"("request":{"action":"get_survey_hash_list","revision":2,"params":["$node_id"],"data":[]}})"},
      {"survey data",
       [](auto& c) {
         // Inserted as b then a, but std::map iterates sorted, so the expected id list is "{a,b}".
         std::map<std::string, std::string> surveys = {{"b", ""}, {"a", ""}};
         return c.GetSurveyData(&surveys);
       },
       "/server/api/agent/krt/survey",
       R"({"json_patch":[{"op":"replace","path":"/params/0","value":"$node_id"}],)"
       R"("request":{"action":"get_survey_data","revision":1,"params":["$node_id","{a,b}"],"data":[]}})"},
      {"confirm status",
       [](auto& c) {
         SYSTEMTIME t;
         int zone;
         return c.SetSurveyConfirmStatus("1001", &t, &zone);
       },
       "/server/api/agent/krt/survey",
       R"({"json_patch":[{"op":"replace","path":"/params/0","value":"$node_id"}],)"
       R"("request":{"action":"set_survey_confirm_status","revision":1,"params":["$node_id","1001"],"data":[]}})"},
      {"result", [&items](auto& c) { return c.SetSurveyData("1001", 80, &items); },
       "/server/api/agent/krt/survey/result",
       R"({"json_patch":[{"op":"replace","path":"/data/0/node_id","value":"$node_id_int"}],)"
       R"("request":{"action":"set_survey_data","revision":1,"params":[],"data":[{"data_uuid":"U",)"
       R"("node_id":"$node_id_int","survey_id":"1001","point":80,"survey_result":[)"
       R"({"item_id":3,"response":2,"use_remark":"false","remark":""},)"
       R"({"item_id":4,"response":0,"use_remark":"true","remark":"note \"x\""}],)"
       R"("client_time":{"$date":"T"},"tz_offset":Z}]}})"},
  };
  for (const auto& c : cases) {
    FakeServerData client;
    client.RevisionTable(kAllActions);
    client.Answer200(kOk);
    // The result is ignored; only what was sent is compared.
    c.call(client);
    ASSERT_EQ(client.sent.size(), 2u) << c.name;
    // The table request lists its keys alphabetically, unlike the operation envelopes, which put
    // json_patch first and action before revision.
    EXPECT_EQ(client.SentBody(0),
              R"({"request":{"action":"get_action_revision","data":[],"params":[],"revision":1}})")
        << c.name;
    EXPECT_EQ(client.sent[0].connection.requestPath, "/server/api/agent/qav/server_info");
    EXPECT_EQ(Stable(client.SentBody(1)), c.body) << c.name;
    EXPECT_EQ(client.sent[1].connection.requestPath, c.requestPath) << c.name;
    EXPECT_EQ(client.sent[1].contentType, "application/json; server-info=json_patch");
    // The value MakeEnvelopeRequest sets for every enveloped request.
    EXPECT_EQ(client.sent[1].requestKind, 2u);
  }
}

TEST(ServerDataTest, RevisionNegotiation) {
  {
    // Local max 1 against server 2 selects revision 1. An empty record vector still sends
    // "survey_result":[].
    FakeServerData client;  // the server is ahead: our highest revision is sent
    client.RevisionTable({{"set_survey_data", "2"}});
    client.Answer200(kOk);
    testutil::LogCapture log;
    const std::vector<AnswerRecord> none;
    EXPECT_EQ(client.SetSurveyData("S", 0, &none), 0u);
    EXPECT_NE(client.SentBody(1).find(R"("revision":1)"), std::string::npos);
    EXPECT_NE(client.SentBody(1).find(R"("survey_result":[])"), std::string::npos);
    EXPECT_NE(log.Text().find("Local RevisionMax: [1], Server Revision: [2]"), std::string::npos);
  }
  {
    // A revision below 1 skips the builder, and the empty object still goes out.
    FakeServerData client;  // a server revision of 0: an empty document is still sent
    client.RevisionTable({{"set_survey_confirm_status", "0"}});
    client.Answer200(kOk);
    SYSTEMTIME t;
    int zone;
    client.SetSurveyConfirmStatus("S", &t, &zone);
    EXPECT_EQ(client.SentBody(1), "{}");
  }
  {
    // Only the table request is sent. The unrelated set_survey_data entry does not help an action
    // that is missing.
    FakeServerData client;  // the action is missing: nothing else is sent
    client.RevisionTable({{"get_server_time", "1"}, {"set_survey_data", "7"}});
    SYSTEMTIME t;
    int zone;
    EXPECT_EQ(client.SetSurveyConfirmStatus("S", &t, &zone), KRTERR_NO_REVISION);
    EXPECT_EQ(client.sent.size(), 1u);
  }
  {
    FakeServerData client;  // entries whose revision is a number are skipped
    client.Answer200(R"({"error_code":"MUV-00000","response":[{"action":"a","revision":3},)"
                     R"({"action":"b","revision":"4"}]})");
    // "a" with the number 3 is dropped, and "b" with the text "4" is kept as 4.
    EXPECT_EQ(client.RequestActionRevision(), 0u);
    EXPECT_EQ(client.actionRevisionTable(), (std::map<std::string, int32_t>{{"b", 4}}));
  }
  {
    FakeServerData client;  // a numeric error_code: 12027, and the table is fetched again later
    client.Answer200(
        R"({"error_code":0,"response":[{"action":"get_server_time","revision":"1"}]})");
    // A failed fetch leaves the table empty, so the next call requests it again, here receiving
    // 404 and KRTERR_NOT_FOUND.
    EXPECT_EQ(client.RequestActionRevision(), KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_JSON);
    EXPECT_TRUE(client.actionRevisionTable().empty());
    client.answers.push_back({404, ""});
    EXPECT_EQ(client.RequestActionRevision(), KRTERR_NOT_FOUND);
  }
}

TEST(ServerDataTest, A503IsRetriedOnceAndOnlyOnce) {
  FakeServerData client;
  client.RevisionTable(kAllActions);
  // With the third field 1, the client sleeps for the fourth field's value (5) and retries once.
  // The second 503 then ends the call with KRTERR_INVALID_RESPONSE, without a further retry.
  client.answers.push_back({503, "", 1, 5});
  client.answers.push_back({503, "", 1, 5});
  SYSTEMTIME t;
  int zone;
  EXPECT_EQ(client.SetSurveyConfirmStatus("S", &t, &zone), KRTERR_INVALID_RESPONSE);
  EXPECT_EQ(client.sleeps, (std::vector<int32_t>{5}));
  EXPECT_EQ(client.sent.size(), 3u) << "table, the request, one retry";

  FakeServerData noAdvice;
  noAdvice.RevisionTable(kAllActions);
  // With the third field 0 there is no sleep, and the call still ends with
  // KRTERR_INVALID_RESPONSE.
  noAdvice.answers.push_back({503, "", 0, 5});
  EXPECT_EQ(noAdvice.SetSurveyConfirmStatus("S", &t, &zone), KRTERR_INVALID_RESPONSE);
  EXPECT_TRUE(noAdvice.sleeps.empty());

  FakeServerData down;  // a transport failure is passed up unchanged
  down.RevisionTable(kAllActions);
  // A nonzero fifth field makes the send itself fail, and that code comes back unchanged.
  down.answers.push_back({0, "", 0, 0, 13003});
  EXPECT_EQ(down.SetSurveyConfirmStatus("S", &t, &zone), 13003u);
}

TEST(ServerDataTest, ConfirmStatusAnswers) {
  // A sentinel time, with zone -99, shows whether a failing case writes either output. Field
  // order: year, month, day of week, day, hour, minute, second, milliseconds.
  const SYSTEMTIME untouched{1, 1, 0, 1, 1, 1, 1, 1};
  const struct {
    const char* name;
    std::string body;
    uint32_t result;
    SYSTEMTIME time;
    int zone;
  } cases[] = {
      {"empty response", R"({"error_code":"MUV-00000","revision":1,"response":[]})",
       KRTERR_INVALID_RESPONSE_DATA, untouched, -99},
      {"offset in the text is not applied",
       R"({"error_code":"muv-00000","revision":1,"response":[{"server_time":"2024-05-01T09:30:00.250+09:00","tz_offset":"9"}]})",
       0, SYSTEMTIME{2024, 5, 0, 1, 9, 30, 0, 250}, 9},
      {"bad time",
       R"({"error_code":"MUV-00000","revision":1,"response":[{"server_time":"2024-05-01 09:30:00Z","tz_offset":"9"}]})",
       KRTERR_INVALID_SERVER_TIME, untouched, -99},
      {"no offset",
       R"({"error_code":"MUV-00000","revision":1,"response":[{"server_time":"2024-05-01T09:30:00Z"}]})",
       KRTERR_INVALID_RESPONSE_DATA, untouched, -99},
      {"numeric error_code", R"({"error_code":0,"revision":1,"response":[]})",
       KRTERR_INVALID_RESPONSE, untouched, -99},
      {"other error_code", R"({"error_code":"MUV-50001","revision":1,"response":[]})",
       KRTERR_INVALID_RESPONSE, untouched, -99},
      {"revision as text", R"({"error_code":"MUV-00000","revision":"1","response":[]})",
       KRTERR_INVALID_RESPONSE, untouched, -99},
      {"unknown revision", R"({"error_code":"MUV-00000","revision":2,"response":[]})",
       KRTERR_UNSUPPORTED_REVISION, untouched, -99},
      {"not JSON at all", "", KRTERR_INVALID_RESPONSE, untouched, -99},
  };
  // Among the cases, the lower-case "muv-00000" is accepted as success, a numeric or other
  // error_code and a text revision give KRTERR_INVALID_RESPONSE, and revision 2 gives
  // KRTERR_UNSUPPORTED_REVISION.
  for (const auto& c : cases) {
    FakeServerData client;
    client.RevisionTable(kAllActions);
    client.Answer200(c.body);
    SYSTEMTIME time = untouched;
    int zone = -99;
    EXPECT_EQ(client.SetSurveyConfirmStatus("S", &time, &zone), c.result) << c.name;
    EXPECT_EQ(time, c.time) << c.name;
    EXPECT_EQ(zone, c.zone) << c.name;
  }
}

TEST(ServerDataTest, ServerTimeHashListAndSurveyDataAnswers) {
  {
    FakeServerData client;
    // At revision 1 there is no tz_offset, so the flag is 0 and the zone is the local offset. At
    // revision 2 below, the flag is 1 and "-5" gives -5.
    client.RevisionTable({{"get_server_time", "1"}});
    client.Answer200(
        R"({"error_code":"MUV-00000","revision":1,"response":[{"server_time":"2026-12-12T09:30:00Z"}]})");
    SYSTEMTIME time;
    int flag = -1, zone = -99;
    ASSERT_EQ(client.GetServerTime(&time, &flag, &zone), 0u);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(zone, GetLocalTzOffsetHours());
  }
  {
    FakeServerData client;
    client.RevisionTable({{"get_server_time", "2"}});
    client.Answer200(
        R"({"error_code":"MUV-00000","revision":2,"response":[{"server_time":"2026-12-12T09:30:00Z","tz_offset":"-5"}]})");
    SYSTEMTIME time;
    int flag = -1, zone = -99;
    ASSERT_EQ(client.GetServerTime(&time, &flag, &zone), 0u);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(zone, -5);
  }
  {
    FakeServerData client;
    client.RevisionTable({{"get_survey_hash_list", "2"}});
    // Duplicate "a" keeps its first hash, h1. The element with no survey_id is skipped, leaving
    // two entries.
    client.Answer200(R"({"error_code":"MUV-00000","revision":2,"response":[)"
                     R"({"survey_id":"a","hash":"h1"},{"survey_id":"a","hash":"h2"},)"
                     R"({"survey_id":"b","hash":"h3","survey_master_id":"m"},{"hash":"x"}]})");
    std::map<std::string, SurveyHashInfo> list;
    ASSERT_EQ(client.GetSurveyHashList(&list), 0u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list["a"].hash, "h1") << "the first entry of an id stays";
    EXPECT_EQ(list["a"].masterId, "0");
    EXPECT_EQ(list["b"].masterId, "m");
  }
  {
    FakeServerData client;
    client.RevisionTable({{"get_survey_data", "1"}});
    // "z" was not asked for, so its data is ignored even though it decodes.
    client.Answer200(R"({"error_code":"MUV-00000","revision":1,"response":[)"
                     R"({"survey_id":"a","survey_data":")" +
                     Base64Encode("<survey />") +
                     R"("},)"
                     R"({"survey_id":"z","survey_data":"eA=="}]})");
    std::map<std::string, std::string> surveys = {{"a", ""}, {"b", ""}};
    ASSERT_EQ(client.GetSurveyData(&surveys), 0u);
    EXPECT_EQ(surveys["a"], "<survey />");
    EXPECT_EQ(surveys.count("z"), 0u) << "an id not asked for is ignored";
  }
}

TEST(ServerDataTest, TwoResultsCarryDifferentDataIds) {
  FakeServerData client;
  client.RevisionTable(kAllActions);
  client.Answer200(kOk);
  client.Answer200(kOk);
  const std::vector<AnswerRecord> none;
  client.SetSurveyData("S", 1, &none);
  client.SetSurveyData("S", 1, &none);
  // The second call reuses the table, and with no data id passed each call makes a fresh one.
  ASSERT_EQ(client.sent.size(), 3u) << "the table is fetched once per client";
  const std::regex id(R"("data_uuid":"([0-9a-f-]{36})-WINDOWS")");
  std::smatch first, second;
  const std::string a = client.SentBody(1), b = client.SentBody(2);
  ASSERT_TRUE(std::regex_search(a, first, id));
  ASSERT_TRUE(std::regex_search(b, second, id));
  EXPECT_NE(first[1], second[1]);
}

// Each null check comes before the table fetch, so nothing at all is sent.
TEST(ServerDataTest, NullArguments) {
  FakeServerData client;
  SYSTEMTIME t;
  int zone, flag;
  EXPECT_EQ(client.SetSurveyConfirmStatus(nullptr, &t, &zone),
            KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER);
  EXPECT_EQ(client.SetSurveyData("S", 1, nullptr),
            KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER);
  EXPECT_EQ(client.GetServerTime(&t, nullptr, &zone),
            KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER);
  EXPECT_EQ(client.GetServerTime(&t, &flag, nullptr),
            KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER);
  EXPECT_EQ(client.Request(nullptr), KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER);
  EXPECT_TRUE(client.sent.empty());
}

// Day 30 of February is accepted, so the day is not checked against the month. Fraction digits are
// read as written, up to three: ".5" gives 5 ms, ".250" gives 250, ".123456" gives 123. A zone
// suffix is required but not applied to the fields.
TEST(JsonUtilTest, ParseIso8601Time) {
  const struct {
    const char* text;
    bool ok;
    SYSTEMTIME time;
  } cases[] = {
      {"2024-02-30T10:00:00Z", true, {2024, 2, 0, 30, 10, 0, 0, 0}},
      {"2024-01-01T10:00:00.5+09:00", true, {2024, 1, 0, 1, 10, 0, 0, 5}},
      {"2024-01-01T10:00:00.123456-03:30", true, {2024, 1, 0, 1, 10, 0, 0, 123}},
      {"2024-01-01 10:00:00Z", false, {}},
      {"2024-13-01T10:00:00Z", false, {}},
      {"2024-01-01T24:00:00Z", false, {}},
      {"2024-01-01T10:00:00", false, {}},
      {"2024-01-01T10:00:00Zjunk", false, {}},
      {"30828-01-01T10:00:00Z", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SYSTEMTIME time;
    EXPECT_EQ(ParseIso8601Time(c.text, &time), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(time, c.time) << c.text;
    }
  }
}

// Paths are split on "/". Numbers and booleans become text: 1.5 gives "1.500000", true gives "1",
// and 5000000000 keeps all its digits. A null, object, missing or too-deep path returns false and
// leaves the default in out.
TEST(JsonUtilTest, GetJsonStringByPath) {
  const web::json::value doc = web::json::value::parse(
      R"({"a":{"i":7,"d":1.5,"b":true,"s":"x","n":null,"o":{},"big":5000000000}})");
  const struct {
    const char* path;
    bool ok;
    const char* text;
  } cases[] = {
      {"a/i", true, "7"},           {"a/d", true, "1.500000"},     {"a/b", true, "1"},
      {"a/s", true, "x"},           {"a/n", false, "dflt"},        {"a/o", false, "dflt"},
      {"a/missing", false, "dflt"}, {"a/s/deeper", false, "dflt"}, {"a/big", true, "5000000000"}};
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(GetJsonStringByPath(doc, c.path, "dflt", &out), c.ok) << c.path;
    EXPECT_EQ(out, c.text) << c.path;
  }
}

// POSIX TZ names count west as positive, so "KST-9" is +9. "IST-5:30" gives 5, dropping the half
// hour, and "EST5EDT" gives -5 whatever the season.
TEST(JsonUtilTest, TimeZoneOffsetIgnoresDaylightSaving) {
  const char* previous = getenv("TZ");
  const std::string saved = previous ? previous : "";
  const struct {
    const char* zone;
    int hours;
  } cases[] = {{"KST-9", 9}, {"IST-5:30", 5}, {"EST5EDT", -5}, {"UTC0", 0}};
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    EXPECT_EQ(GetLocalTzOffsetHours(), c.hours) << c.zone;
  }
  // The old TZ is restored and tzset called, so later tests see the original zone.
  if (previous) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(JsonUtilTest, Base64AndDataIds) {
  std::string bytes;
  EXPECT_EQ(Base64Encode("KRT_CLIENT:1234"), "S1JUX0NMSUVOVDoxMjM0");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  ASSERT_TRUE(Base64Decode("YWI=", &bytes));
  EXPECT_EQ(bytes, "ab");
  // Padding in the middle and a character outside the alphabet both make decoding fail.
  EXPECT_FALSE(Base64Decode("YW=I", &bytes));
  EXPECT_FALSE(Base64Decode("Y!==", &bytes));
  // false gives a bare version 4 UUID; true appends "-WINDOWS", the form Stable and the data id
  // test match.
  EXPECT_TRUE(std::regex_match(
      MakeDataUuid(false),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(MakeDataUuid(true).find("-WINDOWS"), std::string::npos);
}

TEST(SvyNetTest, TimeDifferenceAndResults) {
  // The server reads 12:00:30 UTC while the local clock reads 12:00:00 UTC (21:00 at +9).
  const SYSTEMTIME server{2026, 12, 0, 12, 12, 0, 30, 0};
  // ServerLocalDifference is server time minus local time, in seconds: 12:00:30 minus 12:00:00
  // gives 30.
  EXPECT_EQ(
      CSvyNet::ServerLocalDifference(server, SystemTimeToUnix({2026, 12, 0, 12, 12, 0, 0, 0})), 30);

  testutil::StoreFixture store;
  auto fake = std::make_unique<FakeServerData>();
  // A raw pointer is kept before ownership moves to the manager, so answers can still be queued
  // and requests inspected afterwards.
  FakeServerData* client = fake.get();
  client->RevisionTable(kAllActions);
  client->Answer200(R"({"error_code":"MUV-50001","revision":1,"response":[]})");
  CSvyNet net(std::make_unique<CKRTServerDataManager>(0, std::move(fake)));
  int32_t difference = 0;
  // With no output pointer, the call returns 0 without contacting the server.
  EXPECT_EQ(net.SendShowSurvey("S", nullptr), 0);
  EXPECT_TRUE(client->sent.empty()) << "nothing is sent without an output";
  testutil::LogCapture log;
  const std::vector<AnswerRecord> items = {{1, 2, false, ""}};
  // An error answer makes SendSurveyResult return 0 and log the failure with the survey id.
  EXPECT_EQ(net.SendSurveyResult("S", 10, &items), 0);
  EXPECT_NE(log.Text().find("[error] SetSurveyData Failed. SurveyId[S], Error[12032]"),
            std::string::npos);
  client->Answer200(kOk);
  // A success answer returns 1 and goes on to update the stored send time.
  EXPECT_EQ(net.SendSurveyResult("S", 10, &items), 1);
  EXPECT_NE(log.Text().find("UpdateSvySendServerTime"), std::string::npos);
  (void)difference;
}

// A manager makes its client (and, in the program, loads the server client's module) on its first
// call, not before: a caller that asks the server nothing leaves nothing in the log either. The
// client's first act, looking up the agent's port, says when it was made.
TEST(ServerDataManagerTest, TheClientIsMadeOnTheFirstCall) {
  testutil::StoreFixture store;  // no agent: its port is not announced
  testutil::LogCapture log;
  constexpr char kPortLookup[] = "MUV PPO file not exist";
  CKRTServerDataManager manager(0);
  EXPECT_EQ(log.Text().find(kPortLookup), std::string::npos) << log.Text();
  SYSTEMTIME serverTime;
  int useTimeZone = 0;
  int timeZone = 0;
  // No agent port is available, so the call fails; it is only the first call that makes the client
  // and logs the lookup.
  EXPECT_NE(manager.GetServerTime(&serverTime, &useTimeZone, &timeZone), 0u);
  EXPECT_NE(log.Text().find(kPortLookup), std::string::npos) << log.Text();
}

}  // namespace

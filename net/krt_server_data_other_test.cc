/*
 * Pins down how CKRTNewInterfaceServerData builds requests and reads answers by driving it through
 * FakeServerData, which records every request in `sent` and replays answers queued with Answer200
 * or pushed onto `answers`. Server actions are first given a revision table through RevisionTable,
 * so each call's own request lands after that exchange. The agent metadata and node id calls go
 * straight to the agent API with no table. Request bodies are compared byte for byte after Stable
 * blanks the parts that change on every run. Further tests cover null arguments, revision checks,
 * answer parsing, and that readers leave their outputs untouched when they fail.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "net/agent_port.h"
#include "net/fake_server_data.h"
#include "net/krt_server_data.h"
#include "tests/test_util.h"

namespace {

using Client = CKRTNewInterfaceServerData;
using RevisionPairs = std::vector<std::pair<std::string, std::string>>;

// Revisions the fake server advertises for each action, fed to RevisionTable. set_pccheck_time
// sits at index 1, which RequestsAreByteExact overwrites to try revisions 2 and 5. Every other
// action here is advertised at 1, and its expected request carries revision 1.
const RevisionPairs kOtherActions = {{"get_node_hash", "1"},
                                     {"set_pccheck_time", "3"},
                                     {"get_my_version", "1"},
                                     {"get_my_version_hash", "1"},
                                     {"set_unauth_program", "1"},
                                     {"set_pccheck_data", "1"},
                                     {"set_krt_net_block_status", "1"},
                                     {"set_service", "1"},
                                     {"set_startup_program", "1"},
                                     {"set_event_log", "1"},
                                     {"get_file_download", "1"},
                                     {"get_monthly_pccheck_scores", "1"}};

// A success answer with revision 1 and an empty list. The senders accept it, but readers such as
// GetServerHash reject an empty list (see ReadersRejectAnswersWithoutUsableData). That is why
// RequestsAreByteExact ignores what each call returns.
constexpr char kOk[] = R"({"error_code":"MUV-00000","revision":1,"response":[]})";
// Prefix for requests whose node id travels as the first element of "params": the patch puts
// "$node_id" at /params/0. The raw string ends in a comma because the "request" member is appended
// after it.
constexpr char kParamPatch[] =
    R"({"json_patch":[{"op":"replace","path":"/params/0","value":"$node_id"}],)";
// Prefix for reports that carry the node id twice: "$node_id" at /params/0 and "$node_id_int" at
// /data/0/node_id.
constexpr char kTwoPatches[] =
    R"({"json_patch":[{"op":"replace","path":"/params/0","value":"$node_id"},)"
    R"({"op":"replace","path":"/data/0/node_id","value":"$node_id_int"}],)";

// Blanks what changes with every request: data ids, the local time zone, and the "$date" values
// read from the clock between `before` and `after` (times given by the caller stay).
std::string Stable(const std::string& body, const std::string& before, const std::string& after) {
  // Static so the pattern is compiled once for all cases; group 1 captures the fixed-width
  // timestamp alone.
  static const std::regex date(R"re("\$date":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")re");
  std::string out;
  auto last = body.cbegin();
  // Copies the text between matches unchanged and decides each "$date" match on its own.
  for (std::sregex_iterator it(body.begin(), body.end(), date), end; it != end; ++it) {
    const std::string value = (*it)[1];
    out.append(last, (*it)[0].first);
    // Fixed-width, zero-padded ISO 8601 strings sort in the same order as the times they show, so
    // plain string comparison tells whether a date was read from the clock during the call.
    // Example: kCheckTime's "2024-05-01T09:30:00.250Z" sorts before `before` and is kept, while
    // client_time falls between the bounds and becomes "T".
    out += value >= before && value <= after ? R"("$date":"T")" : it->str();
    last = (*it)[0].second;
  }
  out.append(last, body.cend());
  // A data id is 36 hex-and-dash characters followed by "-WINDOWS". Every id becomes "U" here;
  // ReportsCarryFreshDataIdsAndTheClientClock checks separately that ids differ.
  out = std::regex_replace(out, std::regex(R"("data_uuid":"[0-9a-f-]{36}-WINDOWS")"),
                           R"("data_uuid":"U")");
  // The offset depends on the machine's time zone, so it becomes Z. Its real value is checked
  // against GetLocalTzOffsetHours in ReportsCarryFreshDataIdsAndTheClientClock.
  return std::regex_replace(out, std::regex(R"("tz_offset":-?\d+)"), R"("tz_offset":Z)");
}

// SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, millisecond, so this
// is 2024-05-01 09:30:00.250. The expected bodies write it as "2024-05-01T09:30:00.250Z", with no
// trace of the day of week 0.
const SYSTEMTIME kCheckTime{2024, 5, 0, 1, 9, 30, 0, 250};

// Sets every scan field but the under-inspection count, booting password status and BIOS password,
// which the expected body shows as 0. The second vid's details contain quotes, so the expected
// body proves they are escaped.
ScanResult SampleScan() {
  ScanResult scan;
  scan.hashValue = "h1";
  scan.grade = 87.5;
  scan.totalCount = 10;
  scan.safeCount = 6;
  scan.weakCount = 2;
  scan.notUsedCount = 1;
  scan.unknownCount = 1;
  scan.enabledPassword = 1;
  scan.biosPasswordStatus = 2;
  scan.vids = {{"V-01", 1, "ok", "x"}, {"V-02", 2, "weak \"pw\"", ""}};
  scan.pccheckTime = kCheckTime;
  return scan;
}

// The data element of SampleScan up to "vids".
constexpr char kScanHead[] =
    R"("data":[{"data_uuid":"U","node_hash_type":"KRT_CHECK","hash_value":"h1",)"
    R"("node_id":"$node_id_int","grade":87.5,"total_count":10,"safe_count":6,"weak_count":2,)"
    R"("not_used_count":1,"unknown_count":1,"under_inspection_count":0,"enabled_password":1,)"
    R"("booting_password_status":0,"bios_password_status":2,"bios_password":0,)";
// pccheck_time keeps its real value because it is older than the call, while client_time and
// tz_offset appear in Stable's blanked form.
constexpr char kScanTail[] =
    R"("pccheck_time":{"$date":"2024-05-01T09:30:00.250Z"},"client_time":{"$date":"T"},)"
    R"("tz_offset":Z}]}})";

// Each case sends one action against a fresh fake. It then checks the second recorded request,
// which follows the revision-table exchange, for body, path, patch flag and content type.
TEST(ServerDataOtherTest, RequestsAreByteExact) {
  const ScanResult scan = SampleScan();
  // Each listed program and process is expected in the body with opcode "ADD", under reset_data
  // "true".
  const std::vector<UnauthProgram> unauth = {{"Toolbar", "HKLM\\Run\\tb", "Acme"}};
  const std::vector<ProcessEntry> processes = {{"/usr/sbin/sshd", "sshd"}, {"/bin/x", "x"}};
  // Keys are millisecond timestamps and std::map orders them, so the 1714555700000 entry is sent
  // first although it is listed second. Its empty argument list goes out as "". The list
  // {"a","b|c",""} is joined with "||" into "a||b|c||", where the trailing empty argument leaves
  // the last separator.
  const std::map<int64_t, EventLogEntry> events = {
      {1714555800250, {9, 2, "CScan::Run", 3001, {"a", "b|c", ""}, kCheckTime}},
      {1714555700000, {-5, 0, "Main", 7, {}, SYSTEMTIME{2023, 12, 0, 31, 23, 59, 59, 999}}}};
  // Copies of the table in which set_pccheck_time advertises revision 2 or 5 instead of 3. At 2
  // the time request uses the shape with the node id in params and no data. At 3, and at 5 where
  // the client still sends 3, the node id moves into data beside pccheck_time and client_time.
  RevisionPairs inspectAt2 = kOtherActions, inspectAhead = kOtherActions;
  inspectAt2[1].second = "2";
  inspectAhead[1].second = "5";
  // `table` is a reference, which holds because kOtherActions, inspectAt2 and inspectAhead all
  // outlive the cases array.
  const struct {
    const char* name;
    const RevisionPairs& table;
    std::function<uint32_t(Client&)> call;
    const char* requestPath;
    std::string body;
  } cases[] = {
      {"node hash", kOtherActions,
       [](Client& c) {
         std::string hash;
         return c.GetServerHash("KRT_CHECK", &hash);
       },
       "/server/api/agent/qav/hash",
       std::string(kParamPatch) +
           R"("request":{"action":"get_node_hash","revision":1,"params":["$node_id","KRT_CHECK"],"data":[]}})"},
      {"inspect time, revision 2", inspectAt2,
       [](Client& c) { return c.SetInspectTime(&kCheckTime); },
       "/server/api/agent/krt/check/update",
       std::string(kParamPatch) +
           R"("request":{"action":"set_pccheck_time","revision":2,"params":["$node_id"],"data":[]}})"},
      {"inspect time, revision 3", kOtherActions,
       [](Client& c) { return c.SetInspectTime(&kCheckTime); },
       "/server/api/agent/krt/check/update",
       R"({"json_patch":[{"op":"replace","path":"/data/0/node_id","value":"$node_id"}],)"
       R"("request":{"action":"set_pccheck_time","revision":3,"params":[],"data":[{"node_id":"$node_id",)"
       R"("pccheck_time":{"$date":"2024-05-01T09:30:00.250Z"},"client_time":{"$date":"T"}}]}})"},
      {"inspect time, server ahead", inspectAhead,
       [](Client& c) { return c.SetInspectTime(&kCheckTime); },
       "/server/api/agent/krt/check/update",
       R"({"json_patch":[{"op":"replace","path":"/data/0/node_id","value":"$node_id"}],)"
       R"("request":{"action":"set_pccheck_time","revision":3,"params":[],"data":[{"node_id":"$node_id",)"
       R"("pccheck_time":{"$date":"2024-05-01T09:30:00.250Z"},"client_time":{"$date":"T"}}]}})"},
      {"version file", kOtherActions,
       [](Client& c) {
         VersionFileInfo info;
         return c.GetMyVersionFile("POLICY", &info);
       },
       "/server/api/agent/krt/mgmt",
       std::string(kParamPatch) +
           R"("request":{"action":"get_my_version","revision":1,"params":["$node_id","POLICY"],"data":[]}})"},
      {"version file hash", kOtherActions,
       [](Client& c) {
         std::string hash;
         return c.GetVersionFileHash("POLICY", &hash);
       },
       "/server/api/agent/krt/mgmt",
       std::string(kParamPatch) +
           R"("request":{"action":"get_my_version_hash","revision":1,"params":["$node_id","POLICY"],"data":[]}})"},
      {"unauthorised programs", kOtherActions,
       [&unauth](Client& c) { return c.SendDelta("d1", &unauth); }, "/server/api/agent/krt/mgmt",
       std::string(kTwoPatches) +
           R"("request":{"action":"set_unauth_program","revision":1,"params":["$node_id"],)"
           R"("data":[{"data_uuid":"U","node_hash_type":"KRT_UNAUTH_PROGRAM","hash_value":"d1",)"
           R"("node_id":"$node_id_int","reset_data":"true","unauth":[{"name":"Toolbar",)"
           R"("reg_key":"HKLM\\Run\\tb","publisher":"Acme","opcode":"ADD"}],)"
           R"("client_time":{"$date":"T"},"tz_offset":Z}]}})"},
      {"scan result", kOtherActions, [&scan](Client& c) { return c.SendScanResult(&scan); },
       "/server/api/agent/krt/check",
       std::string(kTwoPatches) +
           R"("request":{"action":"set_pccheck_data","revision":1,"params":["$node_id"],)" +
           kScanHead +
           R"("vids":[{"vid":"V-01","status":1,"status_details":"ok","detail_value":"x"},)"
           R"({"vid":"V-02","status":2,"status_details":"weak \"pw\"","detail_value":""}],)" +
           kScanTail},
      {"past scan result", kOtherActions,
       [&scan](Client& c) { return c.SendPastScanResult(&scan); }, "/server/api/agent/krt/check",
       std::string(kTwoPatches) +
           R"("request":{"action":"set_pccheck_data","revision":1,"params":["$node_id"],)" +
           kScanHead + R"("vids":["V-01","V-02"],)" + kScanTail},
      {"net blocked", kOtherActions, [](Client& c) { return c.SendIsNetBlockToServer(true); },
       "/server/api/agent/krt/status",
       std::string(kParamPatch) +
           R"("request":{"action":"set_krt_net_block_status","revision":1,"params":["$node_id","BLOCKED"],"data":[]}})"},
      {"net unblocked", kOtherActions, [](Client& c) { return c.SendIsNetBlockToServer(false); },
       "/server/api/agent/krt/status",
       std::string(kParamPatch) +
           R"("request":{"action":"set_krt_net_block_status","revision":1,"params":["$node_id","UNBLOCKED"],"data":[]}})"},
      {"services", kOtherActions,
       [&processes](Client& c) {
         // The kind picks the action, the node hash type and the list member. kService gives
         // set_service, KRT_SERVICE and "service"; kStartupProgram gives set_startup_program,
         // KRT_STARTUP_PROGRAM and "startup".
         return c.SendProcessInfo(ProcessInfoKind::kService, "s1", &processes);
       },
       "/server/api/agent/krt/mgmt",
       std::string(kTwoPatches) +
           R"("request":{"action":"set_service","revision":1,"params":["$node_id"],)"
           R"("data":[{"data_uuid":"U","node_hash_type":"KRT_SERVICE","hash_value":"s1",)"
           R"("node_id":"$node_id_int","reset_data":"true","service":[)"
           R"({"path":"/usr/sbin/sshd","name":"sshd","opcode":"ADD"},{"path":"/bin/x","name":"x","opcode":"ADD"}],)"
           R"("client_time":{"$date":"T"},"tz_offset":Z}]}})"},
      {"start-up programs", kOtherActions,
       [](Client& c) {
         // An empty list with an empty hash is still sent, as "startup":[] with hash_value "",
         // because only null pointers are refused.
         const std::vector<ProcessEntry> none;
         return c.SendProcessInfo(ProcessInfoKind::kStartupProgram, "", &none);
       },
       "/server/api/agent/krt/mgmt",
       std::string(kTwoPatches) +
           R"("request":{"action":"set_startup_program","revision":1,"params":["$node_id"],)"
           R"("data":[{"data_uuid":"U","node_hash_type":"KRT_STARTUP_PROGRAM","hash_value":"",)"
           R"("node_id":"$node_id_int","reset_data":"true","startup":[],)"
           R"("client_time":{"$date":"T"},"tz_offset":Z}]}})"},
      {"event log, in timestamp order", kOtherActions,
       [&events](Client& c) { return c.SendEvtLog(&events); }, "/server/api/agent/krt/log",
       std::string(kParamPatch) +
           R"("request":{"action":"set_event_log","revision":1,"params":["$node_id"],"data":[)"
           R"({"timezoneoffset":-5,"level":0,"function":"Main","log_string_id":7,"log_string_args":"",)"
           R"("client_time":{"$date":"2023-12-31T23:59:59.999Z"},"timestamp":1714555700000},)"
           R"({"timezoneoffset":9,"level":2,"function":"CScan::Run","log_string_id":3001,)"
           R"("log_string_args":"a||b|c||","client_time":{"$date":"2024-05-01T09:30:00.250Z"},)"
           R"("timestamp":1714555800250}]}})"},
      {"file download", kOtherActions,
       [](Client& c) {
         // Product group and feature type travel in a data element together with the node id, and
         // params stays empty, so only the /data/0/node_id patch is used.
         FileDownloadInfo info;
         return c.GetFileDownload("KRT", "PATCH", &info);
       },
       "/server/api/agent/qav/file/download",
       R"({"json_patch":[{"op":"replace","path":"/data/0/node_id","value":"$node_id"}],)"
       R"("request":{"action":"get_file_download","revision":1,"params":[],)"
       R"("data":[{"node_id":"$node_id","product_group":"KRT","feature_type":"PATCH"}]}})"},
      {"monthly scores", kOtherActions,
       [](Client& c) {
         MonthlyScores scores;
         return c.GetMonthlyPccheckScores("6", &scores);
       },
       "/server/api/agent/krt/check/scores",
       std::string(kParamPatch) +
           R"("request":{"action":"get_monthly_pccheck_scores","revision":1,"params":["$node_id","6"],"data":[]}})"},
  };
  for (const auto& c : cases) {
    FakeServerData client;
    client.RevisionTable(c.table);
    client.Answer200(kOk);
    // The clock is read on both sides of the call so that Stable blanks only dates produced during
    // it.
    const std::string before = FormatIso8601UtcNow();
    // The result is ignored because the reader calls fail on kOk's empty list after their request
    // has already been recorded.
    c.call(client);
    const std::string after = FormatIso8601UtcNow();
    // ASSERT stops the whole test at the first case that did not record exactly the table exchange
    // plus its own request.
    ASSERT_EQ(client.sent.size(), 2u) << c.name;
    EXPECT_EQ(Stable(client.SentBody(1), before, after), c.body) << c.name;
    EXPECT_EQ(client.sent[1].connection.requestPath, c.requestPath) << c.name;
    // Every server action goes out with patch flag 1 and the json_patch content type, unlike the
    // agent metadata call tested further down.
    EXPECT_EQ(client.sent[1].patchFlag, 1u) << c.name;
    EXPECT_EQ(client.sent[1].contentType, "application/json; server-info=json_patch") << c.name;
  }
}

// Two identical scan reports must get different data ids, and client_time must be read from the
// clock during the calls and paired with the local offset.
TEST(ServerDataOtherTest, ReportsCarryFreshDataIdsAndTheClientClock) {
  FakeServerData client;
  client.RevisionTable(kOtherActions);
  client.Answer200(kOk);
  // Two answers for two sends, while bodies 1 and 2 are both reports, so the revision-table
  // exchange happens only ahead of the first send.
  client.Answer200(kOk);
  const ScanResult scan = SampleScan();
  const std::string before = FormatIso8601UtcNow();
  ASSERT_EQ(client.SendScanResult(&scan), 0u);
  ASSERT_EQ(client.SendScanResult(&scan), 0u);
  const std::string after = FormatIso8601UtcNow();
  const std::regex id(R"("data_uuid":"([0-9a-f-]{36})-WINDOWS")");
  const std::regex clock(R"re("client_time":\{"\$date":"([^"]+)"\},"tz_offset":(-?\d+))re");
  std::smatch first, second, time;
  const std::string a = client.SentBody(1), b = client.SentBody(2);
  ASSERT_TRUE(std::regex_search(a, first, id));
  ASSERT_TRUE(std::regex_search(b, second, id));
  EXPECT_NE(first[1], second[1]);
  ASSERT_TRUE(std::regex_search(a, time, clock));
  // Only the first report's time is checked; string comparison works here for the same reason as
  // in Stable.
  EXPECT_GE(time[1].str(), before);
  EXPECT_LE(time[1].str(), after);
  EXPECT_EQ(std::stoi(time[2].str()), GetLocalTzOffsetHours());
}

// Each null pointer, and an empty event map, makes the call return INVALID_PARAMETER with nothing
// recorded in `sent`. Where `logged` is set, the log must contain that text.
TEST(ServerDataOtherTest, NullArgumentsAreRefusedBeforeAnythingIsSent) {
  const std::vector<UnauthProgram> unauth;
  const std::vector<ProcessEntry> processes;
  // A valid category list, so the "metadata output" case fails on the output pointer alone.
  const std::vector<std::string> categories = {"/server"};
  const std::map<int64_t, EventLogEntry> noEvents;
  std::string text;
  VersionFileInfo version;
  AgentMetaData meta;
  FileDownloadInfo download;
  MonthlyScores scores;
  const struct {
    const char* name;
    std::function<uint32_t(Client&)> call;
    const char* logged;
  } cases[] = {
      {"hash type", [&](Client& c) { return c.GetServerHash(nullptr, &text); },
       "CKRTNewInterfaceServerData::GetServerHash: "
       "KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER - lpszHashType [(nil)]"},
      {"hash output", [](Client& c) { return c.GetServerHash("T", nullptr); },
       "pStrHashValue [(nil)]"},
      {"inspect time", [](Client& c) { return c.SetInspectTime(nullptr); },
       "CKRTNewInterfaceServerData::SetInspectTime: "
       "KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER - pPccheckTime [(nil)]"},
      {"version type", [&](Client& c) { return c.GetMyVersionFile(nullptr, &version); }, nullptr},
      {"version output", [](Client& c) { return c.GetMyVersionFile("T", nullptr); }, nullptr},
      {"version hash", [](Client& c) { return c.GetVersionFileHash("T", nullptr); }, nullptr},
      {"delta hash", [&](Client& c) { return c.SendDelta(nullptr, &unauth); }, nullptr},
      {"delta list", [](Client& c) { return c.SendDelta("h", nullptr); }, nullptr},
      {"scan", [](Client& c) { return c.SendScanResult(nullptr); }, nullptr},
      {"past scan", [](Client& c) { return c.SendPastScanResult(nullptr); }, nullptr},
      {"process hash",
       [&](Client& c) { return c.SendProcessInfo(ProcessInfoKind::kService, nullptr, &processes); },
       nullptr},
      {"process list",
       [](Client& c) { return c.SendProcessInfo(ProcessInfoKind::kStartupProgram, "h", nullptr); },
       nullptr},
      {"event map", [](Client& c) { return c.SendEvtLog(nullptr); }, "pMapEventLogMap [(nil)]"},
      {"empty event map", [&](Client& c) { return c.SendEvtLog(&noEvents); },
       "CKRTNewInterfaceServerData::SendEvtLog: "
       "KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER - mapEventLogMap size zero"},
      {"categories", [&](Client& c) { return c.GetAgentMetaDatas(nullptr, &meta); }, nullptr},
      {"metadata output", [&](Client& c) { return c.GetAgentMetaDatas(&categories, nullptr); },
       nullptr},
      {"node id", [](Client& c) { return c.GetNodeID(nullptr); }, nullptr},
      {"product group", [&](Client& c) { return c.GetFileDownload(nullptr, "F", &download); },
       nullptr},
      {"feature type", [&](Client& c) { return c.GetFileDownload("P", nullptr, &download); },
       nullptr},
      {"download output", [](Client& c) { return c.GetFileDownload("P", "F", nullptr); }, nullptr},
      {"period", [&](Client& c) { return c.GetMonthlyPccheckScores(nullptr, &scores); },
       "CKRTNewInterfaceServerData::GetMonthlyPccheckScores: [Error] Invalid parameter"},
      {"scores output", [](Client& c) { return c.GetMonthlyPccheckScores("6", nullptr); }, nullptr},
  };
  for (const auto& c : cases) {
    FakeServerData client;
    testutil::LogCapture log;
    EXPECT_EQ(c.call(client), KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER) << c.name;
    // The arguments are checked before any request, so not even the revision-table exchange
    // appears.
    EXPECT_TRUE(client.sent.empty()) << c.name;
    if (c.logged) {
      EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.name << "\n" << log.Text();
    }
  }
}

// Readers pick their value out of the response list; each block uses a fresh fake with its own
// answers.
TEST(ServerDataOtherTest, ReadersFillTheirOutputs) {
  const auto answer = [](const std::string& response) {
    return R"({"error_code":"MUV-00000","revision":1,"response":)" + response + "}";
  };
  {
    FakeServerData client;  // the last element with a hash wins; others are passed over
    client.RevisionTable(kOtherActions);
    client.Answer200(
        answer(R"([{"hash_value":"a"},{"other":1},{"hash_value":"b"},{"hash_value":null},7])"));
    // Trace: "a" is taken, {"other":1} is passed over, "b" replaces it, and the null hash and the
    // bare 7 are skipped, leaving "b".
    std::string hash;
    ASSERT_EQ(client.GetServerHash("T", &hash), 0u);
    EXPECT_EQ(hash, "b");
  }
  {
    FakeServerData client;  // an element short of a member is not used
    client.RevisionTable(kOtherActions);
    client.Answer200(answer(R"([{"type":"POLICY","version":"3","contents":"PD94","hash":"h"},)"
                            R"({"type":"POLICY","version":"4","hash":"h4"}])"));
    VersionFileInfo info;
    // The second element lacks "contents", so the first, complete element fills all four fields
    // even though it comes earlier.
    ASSERT_EQ(client.GetMyVersionFile("POLICY", &info), 0u);
    EXPECT_EQ(info.type, "POLICY");
    EXPECT_EQ(info.version, "3");
    EXPECT_EQ(info.contents, "PD94");
    EXPECT_EQ(info.hash, "h");
  }
  {
    FakeServerData client;
    client.RevisionTable(kOtherActions);
    client.Answer200(answer(R"([{"hash":"h9"}])"));
    std::string hash;
    ASSERT_EQ(client.GetVersionFileHash("POLICY", &hash), 0u);
    EXPECT_EQ(hash, "h9");
  }
  {
    FakeServerData client;  // the second path may be left out
    client.RevisionTable(kOtherActions);
    client.Answer200(answer(R"([{"hash":"h","file_path":"/a","file_path2":"/b"}])"));
    client.Answer200(answer(R"([{"hash":"h2","file_path":"/c"}])"));
    FileDownloadInfo info;
    ASSERT_EQ(client.GetFileDownload("P", "F", &info), 0u);
    EXPECT_EQ(info.filePath2, "/b");
    // The second call writes every field again, so the earlier "/b" does not linger when
    // file_path2 is missing.
    ASSERT_EQ(client.GetFileDownload("P", "F", &info), 0u);
    EXPECT_EQ(info.hash, "h2");
    EXPECT_EQ(info.filePath, "/c");
    EXPECT_EQ(info.filePath2, "");
  }
}

// Every reader meets every bad answer on its own fake, and the outputs are shared across all
// twenty runs. The closing checks therefore prove that no failing call wrote to them.
TEST(ServerDataOtherTest, ReadersRejectAnswersWithoutUsableData) {
  std::string text = "keep";
  VersionFileInfo version{"keep", "", "", ""};
  FileDownloadInfo download{"keep", "", ""};
  const struct {
    const char* name;
    std::function<uint32_t(Client&)> call;
  } readers[] = {
      {"node hash", [&](Client& c) { return c.GetServerHash("T", &text); }},
      {"version file", [&](Client& c) { return c.GetMyVersionFile("T", &version); }},
      {"version hash", [&](Client& c) { return c.GetVersionFileHash("T", &text); }},
      {"file download", [&](Client& c) { return c.GetFileDownload("P", "F", &download); }},
  };
  // A revision above the advertised 1 is refused as unsupported even with an empty list, and a
  // non-success error code gives INVALID_RESPONSE. An empty list, an object, or a list with
  // nothing the reader uses gives INVALID_RESPONSE_DATA.
  const struct {
    const char* name;
    const char* body;
    uint32_t result;
  } answers[] = {
      {"empty list", R"({"error_code":"MUV-00000","revision":1,"response":[]})",
       KRTERR_INVALID_RESPONSE_DATA},
      {"object", R"({"error_code":"MUV-00000","revision":1,"response":{"hash":"h"}})",
       KRTERR_INVALID_RESPONSE_DATA},
      {"nothing usable", R"({"error_code":"MUV-00000","revision":1,"response":[{"x":1}]})",
       KRTERR_INVALID_RESPONSE_DATA},
      {"unknown revision", R"({"error_code":"MUV-00000","revision":2,"response":[]})",
       KRTERR_UNSUPPORTED_REVISION},
      {"server error", R"({"error_code":"MUV-50001","revision":1,"response":[]})",
       KRTERR_INVALID_RESPONSE},
  };
  for (const auto& reader : readers) {
    for (const auto& a : answers) {
      FakeServerData client;
      client.RevisionTable(kOtherActions);
      client.Answer200(a.body);
      EXPECT_EQ(reader.call(client), a.result) << reader.name << ", " << a.name;
    }
  }
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(version.type, "keep");
  EXPECT_EQ(download.hash, "keep");
}

// The answer revision must match what the sender sent: block status sends 1 and inspect time sends
// 3, as in kOtherActions. A higher answer revision is unsupported, and revision 0 for the time
// request is an invalid response.
TEST(ServerDataOtherTest, SendersCheckTheAnswerRevision) {
  const struct {
    const char* name;
    std::function<uint32_t(Client&)> call;
    int revision;
    uint32_t result;
  } cases[] = {
      {"block status", [](Client& c) { return c.SendIsNetBlockToServer(true); }, 1, 0},
      {"block status", [](Client& c) { return c.SendIsNetBlockToServer(true); }, 2,
       KRTERR_UNSUPPORTED_REVISION},
      {"inspect time", [](Client& c) { return c.SetInspectTime(&kCheckTime); }, 3, 0},
      {"inspect time", [](Client& c) { return c.SetInspectTime(&kCheckTime); }, 4,
       KRTERR_UNSUPPORTED_REVISION},
      {"inspect time", [](Client& c) { return c.SetInspectTime(&kCheckTime); }, 0,
       KRTERR_INVALID_RESPONSE},
  };
  for (const auto& c : cases) {
    FakeServerData client;
    client.RevisionTable(kOtherActions);
    // The body is built per case so that only its revision differs.
    client.Answer200(R"({"error_code":"MUV-00000","revision":)" + std::to_string(c.revision) +
                     R"(,"response":[]})");
    EXPECT_EQ(c.call(client), c.result) << c.name << " at " << c.revision;
  }
}

// Starts a client as the agent's API port is announced, so that it has its request headers.
class AnnouncedAgent {
 public:
  // Members are built before the constructor body, so store_ is already in place when the port is
  // written.
  AnnouncedAgent() {
    std::string error;
    EXPECT_TRUE(WriteAgentApiPort(50000, &error)) << error;
  }

 private:
  // Lives as long as the agent object, so the stored state lasts for the whole test.
  testutil::StoreFixture store_;
};

// The metadata call goes to the agent directly: a single request whose body is the JSON list of
// categories, sent with patch flag 0 and a plain JSON content type.
TEST(ServerDataOtherTest, AgentMetaDatasAreAskedOfTheAgentItself) {
  AnnouncedAgent agent;
  FakeServerData client;
  client.Answer200(
      R"({"error_code":"MUV-00000","response":{)"
      R"("host":{"machine_type":"VM","platform_id":2,"computer_name":"pc-1","login_id":"kim"},)"
      R"("server":{"site_handshake_key":"k","node_id":"N-7","connection":"online"},)"
      R"("user":{"name":"Kim","department":"R&D","email":"k@x","empno":"0042","phone":"010"},)"
      R"("uuid":{"machine_uuid":"m","system_uuid":"s","host_uuid":"h"}}})");
  const std::vector<std::string> categories = {"/host", "/server", "/user", "/uuid"};
  AgentMetaData meta;
  ASSERT_EQ(client.GetAgentMetaDatas(&categories, &meta), 0u);
  ASSERT_EQ(client.sent.size(), 1u) << "no revision table is fetched";
  EXPECT_EQ(client.SentBody(0), R"(["/host","/server","/user","/uuid"])");
  EXPECT_EQ(client.sent[0].patchFlag, 0u);
  EXPECT_EQ(client.sent[0].connection.requestPath, "/agent/metadatas");
  EXPECT_EQ(client.sent[0].contentType, "application/json");
  EXPECT_EQ(meta.host.machineType, "VM");
  // A numeric member is stored as text, so platform_id 2 reads as "2".
  EXPECT_EQ(meta.host.platformId, "2");
  EXPECT_EQ(meta.host.loginId, "kim");
  EXPECT_EQ(meta.server.nodeId, "N-7");
  EXPECT_EQ(meta.server.connection, "online");
  EXPECT_EQ(meta.user.department, "R&D");
  EXPECT_EQ(meta.user.phone, "010");
  EXPECT_EQ(meta.uuid.hostUuid, "h");
}

// Each case asks only for "/server", with node id and computer name preset to "old". An empty or
// missing response object, or a list, gives INVALID_JSON; a non-success code or an empty body
// gives INVALID_RESPONSE, and both fields stay "old". On success only the returned category is
// written, and a member it lacks becomes empty, as node_id does in the last case.
TEST(ServerDataOtherTest, AgentMetaDataAnswers) {
  const struct {
    const char* name;
    const char* body;
    uint32_t result;
    const char* nodeId;
    const char* computerName;
  } cases[] = {
      {"empty response", R"({"error_code":"MUV-00000","response":{}})",
       KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_JSON, "old", "old"},
      {"no response", R"({"error_code":"MUV-00000"})", KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_JSON,
       "old", "old"},
      {"response as a list", R"({"error_code":"MUV-00000","response":[{"server":{}}]})",
       KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_JSON, "old", "old"},
      {"agent error", R"({"error_code":"MUV-50001","response":{"server":{"node_id":"1"}}})",
       KRTERR_INVALID_RESPONSE, "old", "old"},
      {"no body", "", KRTERR_INVALID_RESPONSE, "old", "old"},
      {"one category: the others stay",
       R"({"error_code":"MUV-00000","response":{"server":{"node_id":42}}})", 0, "42", "old"},
      {"a member missing reads as empty",
       R"({"error_code":"MUV-00000","response":{"server":{"connection":"c"}}})", 0, "", "old"},
  };
  for (const auto& c : cases) {
    FakeServerData client;
    client.Answer200(c.body);
    const std::vector<std::string> categories = {"/server"};
    AgentMetaData meta;
    meta.server.nodeId = meta.host.computerName = "old";
    EXPECT_EQ(client.GetAgentMetaDatas(&categories, &meta), c.result) << c.name;
    EXPECT_EQ(meta.server.nodeId, c.nodeId) << c.name;
    EXPECT_EQ(meta.host.computerName, c.computerName) << c.name;
  }
}

// GetNodeID asks the agent for "/server" alone and needs a non-empty node_id. Any failure logs
// kFailure followed by the result code and "]", and leaves the output as it was.
TEST(ServerDataOtherTest, NodeIdComesFromTheServerCategory) {
  constexpr char kFailure[] =
      "CKRTNewInterfaceServerData: [CKRTNewInterfaceServerData::GetNodeID][Error] Failed to get "
      "node id from Agent API(/agent/metadatas). nRet[";
  // The "agent down" answer has status 0, no body and 13003 in its last field, which GetNodeID
  // hands back unchanged as its result.
  const struct {
    const char* name;
    FakeServerData::Answer answer;
    uint32_t result;
    const char* nodeId;
  } cases[] = {
      {"found",
       {200, R"({"error_code":"MUV-00000","response":{"server":{"node_id":"N-7"}}})"},
       0,
       "N-7"},
      {"empty response",
       {200, R"({"error_code":"MUV-00000","response":{}})"},
       KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_JSON,
       "old"},
      {"no node id",
       {200, R"({"error_code":"MUV-00000","response":{"server":{"node_id":""}}})"},
       KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_JSON,
       "old"},
      {"agent down", {0, "", 0, 0, 13003}, 13003, "old"},
  };
  for (const auto& c : cases) {
    FakeServerData client;
    // Pushed directly rather than through Answer200 so the transport failure fields can be set.
    client.answers.push_back(c.answer);
    testutil::LogCapture log;
    std::string nodeId = "old";
    EXPECT_EQ(client.GetNodeID(&nodeId), c.result) << c.name;
    EXPECT_EQ(nodeId, c.nodeId) << c.name;
    // The request is recorded even when the answer then fails.
    EXPECT_EQ(client.SentBody(0), R"(["/server"])") << c.name;
    const bool logged =
        log.Text().find(kFailure + std::to_string(c.result) + "]") != std::string::npos;
    // The failure line appears exactly when the result is nonzero.
    EXPECT_EQ(logged, c.result != 0) << c.name << "\n" << log.Text();
  }
}

// Each failing answer gives its own code and log text, and generatedAt stays "old". These codes
// carry the SERVERPROXY prefix, except a server error, which gives KRTERR_INVALID_RESPONSE. A
// response list, missing or non-list monthly_scores, a month without "month", and a non-numeric
// score all count as invalid data.
TEST(ServerDataOtherTest, MonthlyScoreAnswers) {
  constexpr char kHead[] = R"({"error_code":"MUV-00000","revision":1,"response":)";
  const struct {
    const char* name;
    std::string body;
    uint32_t result;
    const char* logged;
  } cases[] = {
      {"newer revision",
       R"({"error_code":"MUV-00000","revision":2,"response":{"monthly_scores":[]}})",
       KRTERR_NEWINTERFACE_SERVERPROXY_UNSUPPORTED_REVISION, "[Error] Unsupported revision[2]"},
      {"response as a list", std::string(kHead) + R"([{"monthly_scores":[]}]})",
       KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_RESPONSE_DATA, "[Error] Invalid response data"},
      {"no months", std::string(kHead) + R"({"generated_at":"x"}})",
       KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_RESPONSE_DATA, "[Error] Invalid response data"},
      {"months not a list", std::string(kHead) + R"({"monthly_scores":{"month":"2024-05"}}})",
       KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_RESPONSE_DATA, "[Error] Invalid response data"},
      {"a month without its name", std::string(kHead) + R"({"monthly_scores":[{"my_score":1}]}})",
       KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_RESPONSE_DATA, "[Error] Invalid response data"},
      {"a score that is not a number",
       std::string(kHead) + R"({"monthly_scores":[{"month":"2024-05","my_score":"high"}]}})",
       KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_RESPONSE_DATA, "[Error] Invalid response data"},
      {"server error",
       R"({"error_code":"MUV-50001","revision":1,"response":{"monthly_scores":[]}})",
       KRTERR_INVALID_RESPONSE, "[Error] Invalid response body"},
  };
  for (const auto& c : cases) {
    FakeServerData client;
    client.RevisionTable(kOtherActions);
    client.Answer200(c.body);
    testutil::LogCapture log;
    MonthlyScores scores;
    scores.generatedAt = "old";
    EXPECT_EQ(client.GetMonthlyPccheckScores("6", &scores), c.result) << c.name;
    EXPECT_EQ(scores.generatedAt, "old") << c.name;
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.name << "\n" << log.Text();
  }
}

// Values may come as JSON numbers or numeric strings: "68.25" gives 68.25 and "-5" gives -5. Null
// or missing scores leave the optional empty, a missing score period reads as empty dates, and the
// months keep the answer's order.
TEST(ServerDataOtherTest, MonthlyScoresAreRead) {
  FakeServerData client;
  client.RevisionTable(kOtherActions);
  client.Answer200(
      R"({"error_code":"MUV-00000","revision":1,"response":{"generated_at":"2024-06-01T00:00:00Z",)"
      R"("period":{"start_month":"2024-04","end_month":"2024-05"},"monthly_scores":[)"
      R"({"month":"2024-04","score_period":{"start_date":"2024-04-01","end_date":"2024-04-30"},)"
      R"("overall_average":71.5,"department_average":"68.25","my_score":90,"tz_offset":9},)"
      R"({"month":"2024-05","my_score":null,"tz_offset":"-5"}]}})");
  testutil::LogCapture log;
  MonthlyScores scores;
  ASSERT_EQ(client.GetMonthlyPccheckScores("2", &scores), 0u);
  // Before reading, the call logs the revision it supports for this action next to the one the
  // answer carries.
  EXPECT_NE(log.Text().find("[Info] Local max supported revision: [1], Server revision: [1]"),
            std::string::npos);
  EXPECT_EQ(scores.generatedAt, "2024-06-01T00:00:00Z");
  EXPECT_EQ(scores.startMonth, "2024-04");
  EXPECT_EQ(scores.endMonth, "2024-05");
  ASSERT_EQ(scores.months.size(), 2u);
  const MonthlyScore& april = scores.months[0];
  EXPECT_EQ(april.month, "2024-04");
  EXPECT_EQ(april.startDate, "2024-04-01");
  EXPECT_EQ(april.endDate, "2024-04-30");
  EXPECT_EQ(april.overallAverage, 71.5);
  EXPECT_EQ(april.departmentAverage, 68.25);
  EXPECT_EQ(april.myScore, 90.0);
  EXPECT_EQ(april.tzOffset, 9);
  const MonthlyScore& may = scores.months[1];
  EXPECT_FALSE(may.overallAverage.has_value());
  EXPECT_FALSE(may.myScore.has_value());
  EXPECT_EQ(may.startDate, "");
  EXPECT_EQ(may.tzOffset, -5);
}

}  // namespace

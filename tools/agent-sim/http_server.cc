#include "tools/agent-sim/http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "net/json_util.h"
#include "platform/log.h"
#include "platform/text.h"

namespace agent_sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kLogTag[] = "AgentSim";
constexpr char kHost[] = "127.0.0.1";
constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kClientName[] = "KRT_CLIENT:";
// Each request that is delayed or hung holds one of these workers for as long as it waits.
constexpr size_t kWorkerThreads = 32;
// 16 MiB for a request body; a rejected request keeps at most its first 64 KiB in its record.
constexpr size_t kMaxBodyBytes = 16u << 20;
constexpr size_t kMaxKeptBodyBytes = 64u << 10;  // of a rejected request
// The longest a hang fault holds a request when its client never gives up.
constexpr auto kMaxHang = std::chrono::minutes(10);
// How often a hang checks for a stop or for the client closing.
constexpr int kPollMs = 100;
// What the garbage fault answers: invalid UTF-8, a control character, a cut-off document.
constexpr char kGarbage[] = "\xff\xfe<html>\x01 not JSON {\"error_code\":";

// The replace handler turns invalid UTF-8 inside strings into replacement characters instead of
// throwing.
std::string Dump(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void SendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(Dump(body), kJsonType);
}

// Why the caller may not use the API, "" when it may.
std::string CallerProblem(const httplib::Request& req) {
  // Example: "Basic " followed by the base64 of "KRT_CLIENT:1234" passes on to the header check;
  // "KRT_CLIENT:" alone fails because the pid is empty, as does "KRT_CLIENT:12a".
  const std::string authorization = req.get_header_value("Authorization");
  constexpr std::string_view kBasic = "Basic ";
  if (!std::string_view(authorization).starts_with(kBasic)) {
    return "the Authorization header is missing or not Basic";
  }
  std::string credentials;
  if (!Base64Decode(std::string_view(authorization).substr(kBasic.size()), &credentials)) {
    return "the Authorization credentials are not base64";
  }
  // The min keeps substr in range when the credentials are shorter than the prefix; the prefix
  // itself is tested just below.
  const std::string_view pid =
      std::string_view(credentials)
          .substr(std::min(credentials.size(), std::string_view(kClientName).size()));
  if (!credentials.starts_with(kClientName) || pid.empty() ||
      pid.find_first_not_of("0123456789") != std::string_view::npos) {
    return "the Authorization credentials are not KRT_CLIENT:<pid>";
  }
  if (req.get_header_value("X-Tarvik-Security-Library") != kSecurityLibraryTag) {
    return "the X-Tarvik-Security-Library header is missing or wrong";
  }
  return "";
}

// The descriptor of the connection that carries `req`: the socket of this process whose two
// ends are the request's. -1 when there is none.
int ConnectionSocket(const httplib::Request& req) {
  // Scans this process's open descriptors for an IPv4 socket whose local port, peer port and peer
  // address match the request; the listening socket has no peer, so getpeername fails and it is
  // skipped.
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return -1;
  int found = -1;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    struct stat status {};
    // strtol's end pointer skips "." and "..", and the directory's own descriptor is left out.
    if (*end != '\0' || end == entry->d_name || fd == dirfd(folder) ||
        fstat(static_cast<int>(fd), &status) != 0 || !S_ISSOCK(status.st_mode)) {
      continue;
    }
    sockaddr_in local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET ||
        ntohs(local.sin_port) != req.local_port || ntohs(peer.sin_port) != req.remote_port) {
      continue;
    }
    char address[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address) && req.remote_addr == address) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(folder);
  return found;
}

// Comma-separated; an empty list gives "".
std::string Join(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const std::string& piece : pieces) {
    if (!joined.empty()) joined += ", ";
    joined += piece;
  }
  return joined;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JSON value as a table cell: texts as they are, other values as JSON.
std::string Cell(const Json& value) {
  // Texts are shown without JSON quotes; other values, such as numbers and objects, are shown as
  // compact JSON; both are escaped.
  return "<td>" + HtmlEscape(value.is_string() ? value.get<std::string>() : Dump(value)) + "</td>";
}

// A table of `rows` with the members `columns`.
std::string HtmlTable(const Json& rows, std::initializer_list<const char*> columns) {
  // A null or empty `rows` gives "none"; a row lacking a column gets an empty cell.
  if (rows.empty()) return "<p>none</p>\n";
  std::string html = "<table>\n<tr>";
  for (const char* column : columns)
    html += "<th>" + HtmlEscape(column) + "</th>";
  html += "</tr>\n";
  for (const Json& row : rows) {
    html += "<tr>";
    for (const char* column : columns) {
      html += row.contains(column) ? Cell(row[column]) : "<td></td>";
    }
    html += "</tr>\n";
  }
  return html + "</table>\n";
}

}  // namespace

// The server's state, behind SimServer so that httplib stays out of its header.
struct SimServer::Impl {
  ServerSettings settings;
  // Neither the store nor the fault set is owned; both must outlive the SimServer.
  RecordStore* store;
  FaultSet* faults;
  httplib::Server server;
  int port = 0;

  // The mutex guards `stopping` and `runState`; `changed` is signalled when either changes, waking
  // Delay and Stop.
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  enum class RunState { kIdle, kRunning, kDone } runState = RunState::kIdle;

  Impl(ServerSettings serverSettings, RecordStore* recordStore, FaultSet* faultSet)
      : settings(std::move(serverSettings)), store(recordStore), faults(faultSet) {
    // Replaces httplib's default pool with one of kWorkerThreads threads.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_payload_max_length(kMaxBodyBytes);
    // SO_REUSEADDR only: a second agent-sim must not share a port that one already serves.
    server.set_socket_options([](socket_t sock) {
      const int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      // An answer goes out as its head and then its body: with Nagle's algorithm the body would
      // wait for the client's delayed acknowledgement of the head, 40 ms on Linux. The accepted
      // connections inherit the option.
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // Every POST under /server/; HandleEnvelope strips the prefix and decides whether the path
    // exists.
    server.Post(R"(/server/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      HandleEnvelope(req, res);
    });
    server.Post(
        std::string(kMetadataPath),
        [this](const httplib::Request& req, httplib::Response& res) { HandleMetadata(req, res); });
    server.Get("/", [this](const httplib::Request&, httplib::Response& res) { HandlePage(res); });
    server.Get("/favicon.ico",
               [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Get("/results",
               [this](const httplib::Request&, httplib::Response& res) { HandleResults(res); });
    server.Post("/admin/fault", [this](const httplib::Request& req, httplib::Response& res) {
      HandleSetFaults(req, res);
    });
    server.Post("/admin/reset",
                [this](const httplib::Request&, httplib::Response& res) { HandleReset(res); });
    // What no handler answered (an unknown path or method, a request the HTTP layer refused).
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& req, httplib::Response& res) {
          // A response that already has a body was written by a handler and is left as it is;
          // anything else is recorded as a rejection, 404 for an unknown path or method and
          // otherwise as a bad request, keeping the status the HTTP layer chose.
          if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          const std::string reason =
              res.status == 404 ? "no such path for " + req.method : "refused by the HTTP layer";
          Reject(req, res, NewRecord(req), res.status,
                 res.status == 404 ? kErrorCodeNotFound : kErrorCodeBadRequest, reason);
          return httplib::Server::HandlerResponse::Handled;
        }));
    // A handler that throws gets a 500 and a log line, but no record in the store.
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
          std::string what = "unknown exception";
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
          }
          WriteLog(kLogNormal, kLogTag, "%s %s failed: %s", req.method.c_str(), req.path.c_str(),
                   what.c_str());
          SendJson(res, 500, ErrorBody(kErrorCodeInternal, what));
        });
  }

  static RequestRecord NewRecord(const httplib::Request& req) {
    RequestRecord record;
    record.time = UtcTimeText(std::chrono::system_clock::now());
    record.method = req.method;
    record.path = req.path;
    return record;
  }

  // Every rejection goes to the store with no surveys shown and no results, so nothing it carried
  // counts as received.
  void Reject(const httplib::Request& req, httplib::Response& res, RequestRecord record, int status,
              const char* code, const std::string& reason) {
    record.status = status;
    record.accepted = false;
    record.reason = reason;
    record.body = req.body.substr(0, kMaxKeptBodyBytes);
    SendJson(res, status, ErrorBody(code, reason));
    if (status == 401) res.set_header("WWW-Authenticate", "Basic realm=\"agent\"");
    WriteLog(kLogNormal, kLogTag, "rejected %s %s: %d %s", req.method.c_str(), req.path.c_str(),
             status, reason.c_str());
    store->Record(record, {}, {});
  }

  // The checks of every API call. False when `req` was rejected.
  bool CheckCaller(const httplib::Request& req, httplib::Response& res,
                   const RequestRecord& record) {
    // The Authorization and security-library checks come before the Content-Type check, so a
    // caller failing both gets 401, not 400.
    if (std::string problem = CallerProblem(req); !problem.empty()) {
      Reject(req, res, record, 401, kErrorCodeUnauthorized, problem);
      return false;
    }
    if (!platform::StartsWithIgnoreCase(req.get_header_value("Content-Type"), "application/json")) {
      Reject(req, res, record, 400, kErrorCodeBadRequest,
             "the Content-Type is not application/json");
      return false;
    }
    return true;
  }

  // Waits `ms`, or less when the server stops.
  void Delay(int ms) {
    std::unique_lock lock(mutex);
    // The predicate returns at once when the server is already stopping, and the wait ends early
    // as soon as Stop() notifies.
    changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  bool Stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Holds the request until its client closes the connection, the server stops, or kMaxHang;
  // then closes the connection without an answer.
  void Hang(const httplib::Request& req) {
    WriteLog(kLogNormal, kLogTag, "holding back %s %s until the client gives up",
             req.method.c_str(), req.path.c_str());
    // Without the descriptor the client's close cannot be seen, so the loop only waits for a stop
    // or the deadline.
    const int fd = ConnectionSocket(req);
    const auto deadline = Clock::now() + kMaxHang;
    while (!Stopping() && Clock::now() < deadline) {
      if (fd < 0) {
        Delay(kPollMs);
        continue;
      }
      // POLLRDHUP reports that the peer closed its side, which is how the client's giving up is
      // noticed.
      pollfd watch{fd, POLLRDHUP, 0};
      if (poll(&watch, 1, kPollMs) > 0 &&
          (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
        break;
      }
    }
    // shutdown ends the connection in both directions without closing the descriptor, so its owner
    // can still close it.
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }

  // Answers as `fault` says instead of normally; the status answered, 0 for none.
  int PlayFault(const httplib::Request& req, httplib::Response& res, const Fault& fault) {
    // Hang and close return 0 because no answer is sent; kErrorCode, kNoAction, kRevision and
    // kSlow fall to the default, as their handling is in the callers.
    switch (fault.kind) {
      case FaultKind::kUnavailable:
        SendJson(res, 503, ErrorBody(kErrorCodeUnavailable, "the server is unavailable"));
        if (fault.retryAfterSec >= 0) {
          res.set_header("Retry-After", std::to_string(fault.retryAfterSec));
        }
        return 503;
      case FaultKind::kNotFound:
        SendJson(res, 404, ErrorBody(kErrorCodeNotFound, "not found"));
        return 404;
      case FaultKind::kGarbage:
        res.status = 200;
        res.set_content(kGarbage, kJsonType);
        return 200;
      case FaultKind::kHang:
        Hang(req);
        return 0;
      case FaultKind::kClose: {
        const int fd = ConnectionSocket(req);
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        return 0;
      }
      default:  // the faults that change the normal answer do not replace it
        return 200;
    }
  }

  void LogAccepted(const RequestRecord& record) {
    WriteLog(kLogNormal, kLogTag, "%s %s %s rev %lld -> %d%s%s", record.method.c_str(),
             record.path.c_str(), record.action.empty() ? "-" : record.action.c_str(),
             static_cast<long long>(record.revision), record.status,
             record.faults.empty() ? "" : " faults: ", record.faults.c_str());
  }

  void HandleEnvelope(const httplib::Request& req, httplib::Response& res) {
    RequestRecord record = NewRecord(req);
    // The route's pattern guarantees the prefix, leaving the path as the client would send it
    // without "/server".
    const std::string path = req.path.substr(kServerPrefix.size());
    // The metadata call exists only without the prefix, so under /server/ it is a 404.
    if (!IsKnownPath(path) || path == kMetadataPath) {
      Reject(req, res, record, 404, kErrorCodeNotFound, "no such path");
      return;
    }
    if (!CheckCaller(req, res, record)) return;
    Envelope envelope;
    std::string error;
    // The advertised revisions are passed so that a revision that a revision fault put in the
    // table is then accepted.
    if (!ReadEnvelope(req.body, path, settings, faults->Advertised(), &envelope, &error)) {
      // The action and revision as sent, when they can be read, for the record.
      const Json document = Json::parse(req.body, nullptr, false);
      if (document.is_object() && document.contains("request") && document["request"].is_object()) {
        const Json& request = document["request"];
        if (request.contains("action") && request["action"].is_string()) {
          record.action = request["action"].get<std::string>();
        }
        if (request.contains("revision") && request["revision"].is_number_integer()) {
          record.revision = request["revision"].get<int64_t>();
        }
      }
      Reject(req, res, record, 400, kErrorCodeBadRequest, error);
      return;
    }
    record.accepted = true;
    record.action = envelope.action;
    record.revision = envelope.revision;
    record.body = Dump(envelope.request);

    // The faults are counted as used here, before the answer is known, so a limited fault is spent
    // even on a request that then hangs.
    FaultPlan plan = faults->ForRequest(path, envelope.action);
    if (plan.delayMs > 0) Delay(plan.delayMs);
    const bool errorCodeFault = plan.replacesAnswer && plan.answer.kind == FaultKind::kErrorCode;
    // An error-code fault does not replace the answer: the normal answer is built and only its
    // error_code is swapped.
    if (plan.replacesAnswer && !errorCodeFault) {
      record.faults = Join(plan.applied);
      record.status = PlayFault(req, res, plan.answer);
      LogAccepted(record);
      store->Record(record, {}, {});
      return;
    }
    RevisionTable table;
    // Only the revision action has a table; its faults append their texts to plan.applied, so they
    // appear in the record.
    if (envelope.action == kActionRevisionAction) {
      table = DefaultRevisionTable();
      faults->AdjustRevisionTable(path, &table, &plan.applied);
    }
    Answer answer = AnswerEnvelope(envelope, settings, table, std::chrono::system_clock::now());
    if (errorCodeFault) {
      // The server refused the request: nothing it reported is kept.
      answer.body["error_code"] = plan.answer.errorCode;
      answer.shown.clear();
      answer.results.clear();
    }
    SendJson(res, 200, answer.body);
    record.status = 200;
    record.faults = Join(plan.applied);
    LogAccepted(record);
    store->Record(record, answer.shown, answer.results);
  }

  // The same fault handling as HandleEnvelope, without a revision table or any surveys and results
  // to keep.
  void HandleMetadata(const httplib::Request& req, httplib::Response& res) {
    RequestRecord record = NewRecord(req);
    if (!CheckCaller(req, res, record)) return;
    Json answer;
    std::string error;
    if (!AnswerMetadata(req.body, settings, &answer, &error)) {
      Reject(req, res, record, 400, kErrorCodeBadRequest, error);
      return;
    }
    record.accepted = true;
    // The body is stored re-serialised, not truncated to kMaxKeptBodyBytes.
    record.body = Dump(Json::parse(req.body, nullptr, false));
    const FaultPlan plan = faults->ForRequest(kMetadataPath, "");
    record.faults = Join(plan.applied);
    if (plan.delayMs > 0) Delay(plan.delayMs);
    const bool errorCodeFault = plan.replacesAnswer && plan.answer.kind == FaultKind::kErrorCode;
    if (plan.replacesAnswer && !errorCodeFault) {
      record.status = PlayFault(req, res, plan.answer);
    } else {
      if (errorCodeFault) answer["error_code"] = plan.answer.errorCode;
      SendJson(res, 200, answer);
      record.status = 200;
    }
    LogAccepted(record);
    store->Record(record, {}, {});
  }

  void HandleResults(httplib::Response& res) {
    Json received;
    std::string error;
    if (!store->Received(&received, &error)) {
      SendJson(res, 500, ErrorBody(kErrorCodeInternal, error));
      return;
    }
    res.status = 200;
    // Indented by two spaces and ended with a newline, for reading in a terminal.
    res.set_content(Dump(received, 2) + "\n", kJsonType);
  }

  // Every value from settings, faults and records is HTML-escaped before it goes into the page.
  void HandlePage(httplib::Response& res) {
    Json received;
    std::string error;
    if (!store->Received(&received, &error)) {
      res.status = 500;
      res.set_content("<!DOCTYPE html><p>" + HtmlEscape(error) + "</p>\n",
                      "text/html; charset=utf-8");
      return;
    }
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>agent-sim</title>\n"
        "<style>body{font-family:sans-serif}table{border-collapse:collapse}"
        "td,th{border:1px solid #999;padding:2px 6px;text-align:left;vertical-align:top}"
        "</style></head><body>\n<h1>agent-sim on " +
        HtmlEscape(std::string(kHost) + ":" + std::to_string(port)) + "</h1>\n<p>node id " +
        HtmlEscape(settings.nodeId) + ", UTC offset " + HtmlEscape(settings.tzOffset) +
        " hours</p>\n<h2>Faults in force</h2>\n";
    const std::vector<std::string> inForce = faults->Describe();
    if (inForce.empty()) html += "<p>none</p>\n";
    for (const std::string& fault : inForce)
      html += "<p><code>" + HtmlEscape(fault) + "</code></p>\n";

    html += "<h2>Surveys shown</h2>\n" +
            HtmlTable(received["shown_reports"], {"time", "survey_id", "node_id"});
    html += "<h2>Results</h2>\n";
    if (received["results"].empty()) html += "<p>none</p>\n";
    // Each result is a one-row table of its own, followed by a table of its items.
    for (const Json& result : received["results"]) {
      html += HtmlTable(Json::array({result}), {"time", "survey_id", "data_uuid", "node_id",
                                                "point", "client_time", "tz_offset"});
      html +=
          HtmlTable(result["items"], {"item_id", "response", "use_remark", "remark"}) + "<br>\n";
    }
    html += "<h2>Rejected requests</h2>\n" +
            HtmlTable(received["rejected_requests"],
                      {"time", "method", "path", "action", "status", "reason"});
    html +=
        "<h2>Requests</h2>\n" +
        HtmlTable(received["requests"], {"time", "path", "action", "revision", "status", "faults"});
    html += "<h2>Pipe messages</h2>\n" +
            HtmlTable(received["pipe_messages"],
                      {"time", "pipe", "command", "size", "framing", "peer_pid", "peer_uid",
                       "peer_exe", "text", "accepted", "reason"});
    res.status = 200;
    res.set_content(html + "</body></html>\n", "text/html; charset=utf-8");
  }

  // All or nothing: a bad body or any bad fault answers 400 and leaves the faults in force
  // unchanged.
  void HandleSetFaults(const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("faults") ||
        !body["faults"].is_array() || (body.contains("append") && !body["append"].is_boolean())) {
      SendJson(res, 400,
               ErrorBody(kErrorCodeBadRequest,
                         "the body must be {\"faults\": [FAULT, ...], \"append\": false}"));
      return;
    }
    std::vector<Fault> parsed;
    for (const Json& text : body["faults"]) {
      Fault fault;
      // The default message stands only when the entry is not a string; otherwise ParseFault sets
      // `error`.
      std::string error = "a fault must be a text";
      if (!text.is_string() || !ParseFault(text.get<std::string>(), &fault, &error)) {
        SendJson(res, 400, ErrorBody(kErrorCodeBadRequest, error));
        return;
      }
      parsed.push_back(std::move(fault));
    }
    // "append" is optional and defaults to false, which replaces every fault in force.
    if (body.value("append", false)) {
      faults->Append(std::move(parsed));
    } else {
      faults->Replace(std::move(parsed));
    }
    const std::vector<std::string> inForce = faults->Describe();
    WriteLog(kLogNormal, kLogTag, "faults in force: %s",
             inForce.empty() ? "none" : Join(inForce).c_str());
    SendJson(res, 200, {{"faults", inForce}});
  }

  void HandleReset(httplib::Response& res) {
    // The faults are cleared first, so they stay cleared even when clearing the records fails.
    faults->Clear();
    if (!store->Clear()) {
      SendJson(res, 500, ErrorBody(kErrorCodeInternal, "the records could not be cleared"));
      return;
    }
    WriteLog(kLogNormal, kLogTag, "reset: no faults, nothing received");
    SendJson(res, 200, {{"faults", Json::array()}});
  }
};

SimServer::SimServer(ServerSettings settings, RecordStore* store, FaultSet* faults)
    : impl_(std::make_unique<Impl>(std::move(settings), store, faults)) {}

// Stopping here keeps the server's threads from outliving Impl.
SimServer::~SimServer() {
  Stop();
}

// Port 0 lets the system choose a free port, which is returned and shown on the page; on failure
// `error` is set and -1 returned.
int SimServer::Bind(int port, std::string* error) {
  const int bound = port == 0 ? impl_->server.bind_to_any_port(kHost)
                              : (impl_->server.bind_to_port(kHost, port) ? port : -1);
  if (bound < 0) {
    *error = std::string("cannot listen on ") + kHost + ":" + std::to_string(port) +
             " (is the port in use?)";
    return -1;
  }
  impl_->port = bound;
  return bound;
}

bool SimServer::Run() {
  {
    std::lock_guard lock(impl_->mutex);
    // A Stop() that came first wins: Run returns true without listening.
    if (impl_->stopping) return true;
    impl_->runState = Impl::RunState::kRunning;
  }
  // Blocks until server.stop() ends the listening loop.
  const bool served = impl_->server.listen_after_bind();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->runState = Impl::RunState::kDone;
  }
  // Wakes a Stop() that is waiting for the loop to end.
  impl_->changed.notify_all();
  return served;
}

// May be called more than once and from any thread; setting `stopping` ends every Delay and Hang
// in progress. With Run never called, runState is kIdle and this returns at once, after which Run
// returns without listening.
void SimServer::Stop() {
  std::unique_lock lock(impl_->mutex);
  impl_->stopping = true;
  impl_->changed.notify_all();
  // The listening loop may not have begun yet when Stop() comes; ask again until it ends.
  while (impl_->runState == Impl::RunState::kRunning) {
    lock.unlock();
    impl_->server.stop();
    lock.lock();
    impl_->changed.wait_for(lock, std::chrono::milliseconds(50),
                            [this] { return impl_->runState != Impl::RunState::kRunning; });
  }
}

}  // namespace agent_sim

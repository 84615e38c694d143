// The HTTP proxy over libcurl: one easy handle per proxy handle, so that the connection to the
// agent's API stays open between the exchanges of one thread; a released proxy's handle waits,
// with its connection, for the next proxy.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "net/server_proxy.h"
#include "platform/log.h"

struct KRTNewInterfaceServerProxy {
  CURL* curl = nullptr;
};

namespace {

constexpr char kTag[] = "Quorell";
constexpr char kRoutine[] = "RequestToHttpServer";

std::atomic<long> gConnectTimeoutMs{kConnectTimeoutMs};
std::atomic<long> gTotalTimeoutMs{kTotalTimeoutMs};
std::atomic<size_t> gMaxResponseBytes{kMaxResponseBytes};

bool GlobalInit() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    ready = code == CURLE_OK;
    if (!ready) {
      WriteLog(kLogNormal, kTag, "[%s] libcurl cannot start: %s",
               "CreateKRTNewInterfaceServerProxy", curl_easy_strerror(code));
    }
  });
  return ready;
}

// Easy handles of released proxies, each with the connection it keeps open, for the next proxy
// to take: a process whose requests each make and release a proxy (a submission's two, the next
// survey's report) does not connect anew for every one. A few are kept; more are cleaned up. The
// child of a fork takes none of its parent's: their connections are the parent's.
class IdleHandles {
 public:
  CURL* Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != ::getpid()) count_ = 0;
    if (count_ == 0) return nullptr;
    return handles_[--count_];
  }
  void Keep(CURL* curl) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (owner_ != ::getpid()) {
        owner_ = ::getpid();
        count_ = 0;
      }
      if (count_ < kKept) {
        handles_[count_++] = curl;
        return;
      }
    }
    curl_easy_cleanup(curl);
  }

 private:
  static constexpr size_t kKept = 4;
  std::mutex mutex_;
  pid_t owner_ = 0;
  CURL* handles_[kKept] = {};
  size_t count_ = 0;
};

IdleHandles& Idle() {
  static IdleHandles* idle = new IdleHandles;  // never destroyed: a thread may release at exit
  return *idle;
}

// A connection to the agent is not handed down to a program that this process starts (a link
// opened in the browser): it would keep the connection open after the handle lets it go.
int CloseOnExec(void*, curl_socket_t socket, curlsocktype) {
  const int flags = ::fcntl(socket, F_GETFD);
  if (flags < 0 || ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC) != 0) return CURL_SOCKOPT_ERROR;
  return CURL_SOCKOPT_OK;
}

// The answer's body as it arrives; refused once it would pass the limit.
struct Sink {
  std::string body;
  size_t limit = 0;
  bool tooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (n > sink->limit - sink->body.size()) {
    sink->tooLarge = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, n);
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool AppendHeader(SlistPtr* list, const char* name, const std::string& value) {
  // libcurl sends what it is given; a line break would start a header of the caller's choosing.
  if (value.find_first_of("\r\n") != std::string::npos) return false;
  // "Name:" with nothing after it removes the header, including libcurl's own default.
  const std::string line = std::string(name) + (value.empty() ? ":" : ": " + value);
  curl_slist* grown = curl_slist_append(list->get(), line.c_str());
  if (!grown) return false;
  list->release();
  list->reset(grown);
  return true;
}

// The delay a Retry-After value advises, in seconds: delta-seconds or an HTTP date. False when
// the value is neither.
bool ParseRetryAfter(std::string_view text, long long* seconds) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  if (text.empty()) return false;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    long long value = 0;
    for (char c : text) {
      value = std::min(value * 10 + (c - '0'), 1LL << 40);  // far above any bound, no overflow
    }
    *seconds = value;
    return true;
  }
  const std::string date(text);
  const time_t when = curl_getdate(date.c_str(), nullptr);
  if (when == static_cast<time_t>(-1)) return false;
  *seconds = static_cast<long long>(when) - static_cast<long long>(std::time(nullptr));
  return true;
}

int32_t RetryDelaySec(CURL* curl) {
  curl_header* header = nullptr;
  long long seconds = 0;
  if (curl_easy_header(curl, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      !header->value || !ParseRetryAfter(header->value, &seconds)) {
    return kDefaultRetryDelaySec;
  }
  return static_cast<int32_t>(std::clamp<long long>(seconds, 0, kMaxRetryDelaySec));
}

uint32_t TransportError(CURLcode code, const Sink& sink) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
      return kProxyErrNoConnection;
    case CURLE_OPERATION_TIMEDOUT:
      return kProxyErrTimeout;
    case CURLE_FILESIZE_EXCEEDED:
      return kProxyErrTooLarge;
    case CURLE_WRITE_ERROR:
      return sink.tooLarge ? kProxyErrTooLarge : kProxyErrTransport;
    default:
      return kProxyErrTransport;
  }
}

}  // namespace

KRTNewInterfaceServerProxy* CreateKRTNewInterfaceServerProxy() {
  if (!GlobalInit()) return nullptr;
  CURL* curl = Idle().Take();
  if (!curl) curl = curl_easy_init();
  if (!curl) {
    WriteLog(kLogNormal, kTag, "[%s] curl_easy_init failed", "CreateKRTNewInterfaceServerProxy");
    return nullptr;
  }
  auto* proxy = new (std::nothrow) KRTNewInterfaceServerProxy;
  if (!proxy) {
    Idle().Keep(curl);
    return nullptr;
  }
  proxy->curl = curl;
  return proxy;
}

void ReleaseKRTNewInterfaceServerProxy(KRTNewInterfaceServerProxy* handle) {
  if (!handle) return;
  Idle().Keep(handle->curl);
  delete handle;
}

void SetProxyTimeoutsForTesting(long connectMs, long totalMs) {
  gConnectTimeoutMs = connectMs > 0 ? connectMs : kConnectTimeoutMs;
  gTotalTimeoutMs = totalMs > 0 ? totalMs : kTotalTimeoutMs;
}

void SetProxyResponseLimitForTesting(size_t maxBytes) {
  gMaxResponseBytes = maxBytes > 0 ? maxBytes : kMaxResponseBytes;
}

uint32_t RequestToHttpServer(KRTNewInterfaceServerProxy* handle, _stREQUEST_PARAM* param) {
  if (!handle || !handle->curl || !param) return kProxyErrInvalidHandle;
  ResponseInfo& response = param->response;
  response.nHttpStatusCode = 0;
  response.body = web::json::value::null();
  response.bRetryRequest = 0;
  response.nRetryRequestTermSec = 0;

  const ConnectionInfo& connection = param->connection;
  if (connection.baseUrl.empty()) {
    WriteLog(kLogNormal, kTag, "[%s] no base URL for %s", kRoutine, connection.requestPath.c_str());
    return kProxyErrBadRequest;
  }
  const std::string url = connection.baseUrl + connection.requestPath;

  SlistPtr headers;
  if (!AppendHeader(&headers, "Content-Type", param->contentType) ||
      !AppendHeader(&headers, "Authorization", param->authorization) ||
      !AppendHeader(&headers, "X-Tarvik-Security-Library", param->securityLibraryTag) ||
      !AppendHeader(&headers, "Expect", "")) {
    WriteLog(kLogNormal, kTag, "[%s] the headers for %s cannot be sent", kRoutine, url.c_str());
    return kProxyErrBadRequest;
  }
  const std::string body = param->requestBody.is_null() ? "" : param->requestBody.serialize();

  // Options of an earlier exchange are dropped; the open connection and the caches are kept.
  CURL* curl = handle->curl;
  curl_easy_reset(curl);
  Sink sink;
  sink.limit = gMaxResponseBytes;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500  // 7.85.0
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP));
#endif
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, CloseOnExec);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, gConnectTimeoutMs.load());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, gTotalTimeoutMs.load());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // An announced length over the limit is refused before the body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    const uint32_t result = TransportError(code, sink);
    if (result == kProxyErrTooLarge) {
      WriteLog(kLogNormal, kTag, "[%s] POST %s: the answer is larger than %zu bytes, refused",
               kRoutine, url.c_str(), sink.limit);
    } else {
      WriteLog(kLogNormal, kTag, "[%s] POST %s failed: %s", kRoutine, url.c_str(),
               curl_easy_strerror(code));
    }
    return result;
  }

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.nHttpStatusCode = static_cast<int32_t>(status);
  if (!sink.body.empty()) {
    try {
      response.body = web::json::value::parse(sink.body);
    } catch (const std::exception& e) {
      response.body = web::json::value::null();
      WriteLog(kLogDetail, kTag, "[%s] the answer of %s (status %ld, %zu bytes) is not JSON: %s",
               kRoutine, url.c_str(), status, sink.body.size(), e.what());
    }
  }
  if (status == 503) {
    response.bRetryRequest = 1;
    response.nRetryRequestTermSec = RetryDelaySec(curl);
  }
  return 0;
}

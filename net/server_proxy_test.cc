#include "net/server_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_util.h"

namespace {

// A loopback socket bound to a free port; listening or not, as the test needs.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd_, 16) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot set up a loopback socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

struct HttpRequest {
  std::string method, target, version;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;  // sent in chunks of 512 bytes instead of with a Content-Length
};

HttpReply JsonReply(std::string body) {
  HttpReply reply;
  reply.body = std::move(body);
  return reply;
}

// A small HTTP/1.1 server on the loopback address: one thread per connection, keep-alive, every
// request recorded and answered by the test's handler.
class TestHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit TestHttpServer(Handler handler)
      : handler_(std::move(handler)), acceptor_([this] { AcceptLoop(); }) {}

  ~TestHttpServer() {
    ::shutdown(socket_.fd(), SHUT_RDWR);  // ends the blocked accept
    acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (int fd : openFds_)
        ::shutdown(fd, SHUT_RDWR);
      connections.swap(connections_);
    }
    for (std::thread& thread : connections)
      thread.join();
  }

  std::string baseUrl() const { return socket_.baseUrl(); }
  std::vector<HttpRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  size_t connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
  }

 private:
  void AcceptLoop() {
    while (true) {
      const int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      openFds_.insert(fd);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    std::string buffer;
    HttpRequest request;
    while (ReadRequest(fd, &buffer, &request)) {
      const HttpReply reply = handler_(request);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      if (!SendAll(fd, Format(reply))) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    openFds_.erase(fd);
    ::close(fd);
  }

  static bool ReadRequest(int fd, std::string* buffer, HttpRequest* request) {
    size_t end;
    while ((end = buffer->find("\r\n\r\n")) == std::string::npos) {
      if (!Receive(fd, buffer)) return false;
    }
    const std::string head = buffer->substr(0, end);
    buffer->erase(0, end + 4);
    *request = HttpRequest();
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space1 = requestLine.find(' '), space2 = requestLine.rfind(' ');
    request->method = requestLine.substr(0, space1);
    request->target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    request->version = requestLine.substr(space2 + 1);
    while (lineEnd != std::string::npos) {
      const size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd - start);
      const size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      const size_t valueStart = line.find_first_not_of(' ', colon + 1);
      request->headers[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
    }
    const auto length = request->headers.find("content-length");
    const size_t bodyBytes = length == request->headers.end() ? 0 : std::stoul(length->second);
    while (buffer->size() < bodyBytes) {
      if (!Receive(fd, buffer)) return false;
    }
    request->body = buffer->substr(0, bodyBytes);
    buffer->erase(0, bodyBytes);
    return true;
  }

  static bool Receive(int fd, std::string* buffer) {
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer->append(chunk, static_cast<size_t>(n));
    return true;
  }

  static bool SendAll(int fd, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  static std::string Format(const HttpReply& reply) {
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
    for (const auto& [name, value] : reply.headers)
      text += name + ": " + value + "\r\n";
    if (!reply.chunked) {
      return text + "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" +
             reply.body;
    }
    text += "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t i = 0; i < reply.body.size(); i += 512) {
      const std::string piece = reply.body.substr(i, 512);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      text += size + piece + "\r\n";
    }
    return text + "0\r\n\r\n";
  }

  Handler handler_;
  LoopbackSocket socket_{true};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::set<int> openFds_;
  std::vector<std::thread> connections_;
  bool stopping_ = false;
  std::thread acceptor_;  // last: starts once everything above is in place
};

// A proxy handle released at the end of the scope; the bounds go back to their defaults.
class ProxyTest : public ::testing::Test {
 protected:
  ~ProxyTest() override {
    ReleaseKRTNewInterfaceServerProxy(proxy_);
    SetProxyTimeoutsForTesting(0, 0);
    SetProxyResponseLimitForTesting(0);
  }

  static _stREQUEST_PARAM Param(const std::string& baseUrl, const std::string& path) {
    _stREQUEST_PARAM param;
    param.contentType = "application/json";
    param.securityLibraryTag = "onzfhxl1";
    param.authorization = "Basic S1JUX0NMSUVOVDo0MjQy";
    param.connection.baseUrl = baseUrl;
    param.connection.path = path;
    param.connection.requestPath = "/server" + path;
    param.requestBody = web::json::value::parse(R"({"cmd":"list","n":1})");
    return param;
  }

  KRTNewInterfaceServerProxy* proxy_ = CreateKRTNewInterfaceServerProxy();
};

TEST_F(ProxyTest, PostsTheBodyWithTheRecordsHeaders) {
  ASSERT_NE(proxy_, nullptr);
  TestHttpServer server([](const HttpRequest&) { return JsonReply("{}"); });
  const struct {
    const char* name;
    web::json::value body;
    std::string contentType;
  } kCases[] = {
      {"object", web::json::value::parse(R"({"text":"a \"q\" \u00e9","list":[1,2.5,null]})"),
       "application/json"},
      {"null body", web::json::value::null(), "application/json"},
      {"no content type", web::json::value::parse("[true]"), ""},
      // Large enough for libcurl to ask "Expect: 100-continue", which this server never answers.
      {"large body", web::json::value::string(std::string(1100000, 'x')), "application/json"},
  };
  for (const auto& c : kCases) {
    _stREQUEST_PARAM param = Param(server.baseUrl(), "/survey/list");
    param.requestBody = c.body;
    param.contentType = c.contentType;
    EXPECT_EQ(RequestToHttpServer(proxy_, &param), 0u) << c.name;
  }

  const std::vector<HttpRequest> received = server.requests();
  ASSERT_EQ(received.size(), std::size(kCases));
  for (size_t i = 0; i < received.size(); ++i) {
    const HttpRequest& request = received[i];
    SCOPED_TRACE(kCases[i].name);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/server/survey/list");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.headers.count("expect"), 0u);
    EXPECT_EQ(request.headers.at("authorization"), "Basic S1JUX0NMSUVOVDo0MjQy");
    EXPECT_EQ(request.headers.at("x-tarvik-security-library"), "onzfhxl1");
    if (kCases[i].contentType.empty()) {
      // No header rather than libcurl's form type.
      EXPECT_EQ(request.headers.count("content-type"), 0u);
    } else {
      EXPECT_EQ(request.headers.at("content-type"), kCases[i].contentType);
    }
    const std::string expected = kCases[i].body.is_null() ? "" : kCases[i].body.serialize();
    EXPECT_EQ(request.body, expected);
  }
  EXPECT_EQ(received[2].body, "[true]");
}

TEST_F(ProxyTest, AnswerGivesStatusBodyAndRetryAdvice) {
  ASSERT_NE(proxy_, nullptr);
  TestHttpServer server([](const HttpRequest& request) {
    // The request's own body describes the answer wanted.
    const web::json::value want = web::json::value::parse(request.body);
    HttpReply reply;
    reply.status = want.at("status").as_integer();
    reply.body = want.at("body").as_string();
    if (want.has_field("retryAfter")) {
      reply.headers.emplace_back("Retry-After", want.at("retryAfter").as_string());
    }
    return reply;
  });
  const struct {
    const char* name;
    int status;
    std::string body;
    const char* retryAfter;    // nullptr: no header
    std::string expectedBody;  // serialised; "null" for none
    int32_t retry, retrySec;
  } kCases[] = {
      {"json", 200, R"({"result":"ok","items":[1,2]})", nullptr, R"({"items":[1,2],"result":"ok"})",
       0, 0},
      {"error status with body", 404, R"({"error":"unknown path"})", nullptr,
       R"({"error":"unknown path"})", 0, 0},
      {"empty body", 200, "", nullptr, "null", 0, 0},
      {"not json", 200, "<html>busy</html>", nullptr, "null", 0, 0},
      {"truncated json", 200, R"({"result":)", nullptr, "null", 0, 0},
      {"retry after 3", 503, "", "3", "null", 1, 3},
      {"retry after an hour", 503, "", "3600", "null", 1, kMaxRetryDelaySec},
      {"retry date passed", 503, "", "Wed, 21 Oct 2015 07:28:00 GMT", "null", 1, 0},
      {"retry after garbage", 503, R"({"busy":true})", "soon", R"({"busy":true})", 1,
       kDefaultRetryDelaySec},
      {"503 without retry after", 503, "", nullptr, "null", 1, kDefaultRetryDelaySec},
      {"retry after on 200", 200, "{}", "3", "{}", 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    _stREQUEST_PARAM param = Param(server.baseUrl(), "/any");
    web::json::value want;
    want["status"] = c.status;
    want["body"] = web::json::value::string(c.body);
    if (c.retryAfter) want["retryAfter"] = web::json::value::string(c.retryAfter);
    param.requestBody = want;
    // Left over from an earlier exchange: must not survive this one.
    param.response.body = web::json::value::parse(R"({"stale":1})");
    param.response.bRetryRequest = 1;
    param.response.nRetryRequestTermSec = 9;

    ASSERT_EQ(RequestToHttpServer(proxy_, &param), 0u);
    EXPECT_EQ(param.response.nHttpStatusCode, c.status);
    EXPECT_EQ(param.response.body.serialize(), c.expectedBody);
    EXPECT_EQ(param.response.bRetryRequest, c.retry);
    EXPECT_EQ(param.response.nRetryRequestTermSec, c.retrySec);
  }
}

TEST_F(ProxyTest, RecordThatCannotBeSentIsRefused) {
  const struct {
    const char* name;
    bool nullHandle, nullParam;
    const char* baseUrl;
    const char* authorization;
    uint32_t expected;
  } kCases[] = {
      {"null handle", true, false, "http://127.0.0.1:9", "Basic x", kProxyErrInvalidHandle},
      {"null record", false, true, "http://127.0.0.1:9", "Basic x", kProxyErrInvalidHandle},
      {"no base url", false, false, "", "Basic x", kProxyErrBadRequest},
      {"line break in a header", false, false, "http://127.0.0.1:9", "Basic x\r\nX-Evil: 1",
       kProxyErrBadRequest},
  };
  ASSERT_NE(proxy_, nullptr);
  for (const auto& c : kCases) {
    _stREQUEST_PARAM param = Param(c.baseUrl, "/any");
    param.authorization = c.authorization;
    EXPECT_EQ(RequestToHttpServer(c.nullHandle ? nullptr : proxy_, c.nullParam ? nullptr : &param),
              c.expected)
        << c.name;
  }
  ReleaseKRTNewInterfaceServerProxy(nullptr);
}

TEST_F(ProxyTest, ClosedPortIsNoConnectionLoggedOnce) {
  ASSERT_NE(proxy_, nullptr);
  testutil::LogCapture log;
  LoopbackSocket closed(false);  // bound, never listening: connections are refused
  _stREQUEST_PARAM param = Param(closed.baseUrl(), "/survey/list");
  EXPECT_EQ(RequestToHttpServer(proxy_, &param), kProxyErrNoConnection);
  EXPECT_EQ(param.response.nHttpStatusCode, 0);
  EXPECT_TRUE(param.response.body.is_null());

  // One line, naming the URL and the cause; never the credentials.
  const std::string text = log.Text();
  const std::string url = closed.baseUrl() + "/server/survey/list";
  const size_t at = text.find(url);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(url, at + 1), std::string::npos) << text;
  const size_t lineStart = text.rfind('\n', at) + 1;
  const std::string line = text.substr(lineStart, text.find('\n', at) - lineStart);
  EXPECT_NE(line.find("[RequestToHttpServer] POST " + url), std::string::npos) << line;
  EXPECT_NE(line.find("connect"), std::string::npos) << line;
  EXPECT_EQ(text.find("S1JUX0NMSUVOVDo0MjQy"), std::string::npos) << text;
}

TEST_F(ProxyTest, SilentServerTimesOut) {
  ASSERT_NE(proxy_, nullptr);
  SetProxyTimeoutsForTesting(1000, 300);
  LoopbackSocket silent(true);  // the kernel accepts the connection; nobody ever answers
  _stREQUEST_PARAM param = Param(silent.baseUrl(), "/survey/list");
  EXPECT_EQ(RequestToHttpServer(proxy_, &param), kProxyErrTimeout);
}

TEST_F(ProxyTest, AnswerOverTheLimitIsRefused) {
  ASSERT_NE(proxy_, nullptr);
  constexpr size_t kLimit = 4096;
  SetProxyResponseLimitForTesting(kLimit);
  TestHttpServer server([](const HttpRequest& request) {
    const web::json::value want = web::json::value::parse(request.body);
    HttpReply reply;
    // A JSON string of exactly the size asked for.
    reply.body = "\"" + std::string(want.at("size").as_integer() - 2, 'a') + "\"";
    reply.chunked = want.at("chunked").as_bool();
    return reply;
  });
  const struct {
    size_t size;
    bool chunked;
    uint32_t expected;
  } kCases[] = {
      {kLimit, false, 0},
      {kLimit, true, 0},
      {kLimit + 1, false, kProxyErrTooLarge},  // refused on its announced length
      {kLimit + 1, true, kProxyErrTooLarge},   // refused as it arrives
      {8 * kLimit, true, kProxyErrTooLarge},
  };
  for (const auto& c : kCases) {
    _stREQUEST_PARAM param = Param(server.baseUrl(), "/big");
    param.requestBody["size"] = static_cast<int>(c.size);
    param.requestBody["chunked"] = web::json::value::boolean(c.chunked);
    EXPECT_EQ(RequestToHttpServer(proxy_, &param), c.expected) << c.size << " " << c.chunked;
    if (c.expected == 0) {
      EXPECT_EQ(param.response.body.as_string().size(), c.size - 2);
    }
  }
}

// Network connections of this process that a program it started would inherit.
std::vector<int> InheritedConnections() {
  std::vector<int> inherited;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat st;
    int domain = 0;
    socklen_t length = sizeof domain;
    if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
        ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 &&
        (domain == AF_INET || domain == AF_INET6) && !(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) {
      inherited.push_back(fd);
    }
  }
  return inherited;
}

// A process's requests each make and release a handle: the next handle goes on over the
// connection the last one left open, and a program the process spawns meanwhile (a link opened
// in the browser) inherits none of them.
TEST_F(ProxyTest, AReleasedHandlesConnectionServesTheNextAndIsNotInherited) {
  ASSERT_NE(proxy_, nullptr);
  TestHttpServer server([](const HttpRequest&) { return JsonReply("{}"); });
  for (int handle = 0; handle < 3; ++handle) {
    _stREQUEST_PARAM param = Param(server.baseUrl(), "/survey/list");
    ASSERT_EQ(RequestToHttpServer(proxy_, &param), 0u);
    EXPECT_EQ(InheritedConnections(), std::vector<int>()) << "while the handle is held";
    ReleaseKRTNewInterfaceServerProxy(proxy_);
    EXPECT_EQ(InheritedConnections(), std::vector<int>()) << "while the connection waits";
    proxy_ = CreateKRTNewInterfaceServerProxy();
    ASSERT_NE(proxy_, nullptr);
  }
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ProxyTest, HandlesServeThreadsAtOnce) {
  TestHttpServer server([](const HttpRequest& request) { return JsonReply(request.body); });
  constexpr int kThreads = 2, kRequests = 25;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KRTNewInterfaceServerProxy* proxy = CreateKRTNewInterfaceServerProxy();
      for (int i = 0; i < kRequests && proxy; ++i) {
        _stREQUEST_PARAM param = Param(server.baseUrl(), "/echo");
        param.requestBody["thread"] = t;
        param.requestBody["n"] = i;
        const uint32_t result = RequestToHttpServer(proxy, &param);
        const web::json::value& echo = param.response.body;
        if (result != 0 || echo.serialize() != param.requestBody.serialize()) {
          failures[t] += "request " + std::to_string(i) + ": " + std::to_string(result) + "; ";
        }
      }
      if (!proxy) failures[t] = "no handle";
      ReleaseKRTNewInterfaceServerProxy(proxy);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(kThreads * kRequests));
}

}  // namespace

// The record of one exchange with the agent's local HTTP API: what the server client hands to
// the HTTP proxy, and what the proxy fills in.
#pragma once

#include <cpprest/json.h>

#include <cstdint>
#include <string>

// Where requests go: the agent's local API on the loopback address.
struct ConnectionInfo {
  std::string host;         // "127.0.0.1"
  std::string port;         // decimal text
  std::string baseUrl;      // "http://127.0.0.1:<port>"
  std::string path;         // the path of the current request
  std::string requestPath;  // the path addressed: "/server" + path for an envelope
};

struct RequestHeaders {
  std::string contentType;         // "application/json"
  std::string securityLibraryTag;  // "onzfhxl1"
  std::string authorization;       // "Basic <base64 of KRT_CLIENT:<pid>>"
};

// What the proxy fills in for an exchange that took place.
struct ResponseInfo {
  int32_t nHttpStatusCode = 200;
  uint32_t reserved1 = 0;
  web::json::value body;  // the parsed response document; null when there is none
  std::string reservedText1;
  std::string reservedText2;
  int32_t bRetryRequest = 0;         // 1 when the answer advises one retry
  int32_t nRetryRequestTermSec = 0;  // seconds to wait before it
  uint32_t reserved2 = 0;
  std::string reservedText3;
  std::string reservedStatus = "online";
};

struct _stREQUEST_PARAM {
  std::string contentType;
  std::string securityLibraryTag;
  std::string authorization;
  uint32_t requestKind = 2;
  uint32_t patchFlag = 1;  // 1: the body is an envelope addressed through "/server"
  ResponseInfo response;
  ConnectionInfo connection;
  web::json::value requestBody;
};

// Result codes of the server client. 0 is success; the HTTP proxy's own codes (net/server_proxy.h)
// are passed up unchanged.
#pragma once

#include <cstdint>

inline constexpr uint32_t KRTERR_SUCCESS = 0;
inline constexpr uint32_t KRTERR_INVALID_PARAMETER = 2;          // null record or output
inline constexpr uint32_t KRTERR_UNSUPPORTED_REVISION = 3;       // answer revision unknown here
inline constexpr uint32_t KRTERR_SECURITY_LIBRARY = 1359;        // deciphering failed
inline constexpr uint32_t KRTERR_INVALID_SERVER_TIME = 11001;    // "server_time" not ISO-8601
inline constexpr uint32_t KRTERR_INVALID_RESPONSE_DATA = 11006;  // "response" missing or wrong
inline constexpr uint32_t KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER = 12025;
// The monthly score answer is not the object it should be.
inline constexpr uint32_t KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_RESPONSE_DATA = 12026;
inline constexpr uint32_t KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_JSON = 12027;
inline constexpr uint32_t KRTERR_NOT_FOUND = 12029;         // HTTP 404 on the revision table
inline constexpr uint32_t KRTERR_INVALID_RESPONSE = 12032;  // error_code or revision wrong
inline constexpr uint32_t KRTERR_NO_REVISION = 12034;       // no server revision for the action
// The monthly score answer has a revision this client does not read.
inline constexpr uint32_t KRTERR_NEWINTERFACE_SERVERPROXY_UNSUPPORTED_REVISION = 12036;

// The proxy's own result codes (the range of the agent's proxy library).
inline constexpr uint32_t kProxyErrInvalidHandle = 13001;  // null handle or record
inline constexpr uint32_t kProxyErrNoConnection = 13002;   // connection refused or host unknown
inline constexpr uint32_t kProxyErrTimeout = 13003;        // no complete answer in time
inline constexpr uint32_t kProxyErrTooLarge = 13004;       // answer larger than the limit
inline constexpr uint32_t kProxyErrTransport = 13005;      // any other transport failure
inline constexpr uint32_t kProxyErrBadRequest = 13006;     // the record cannot be sent (no URL)

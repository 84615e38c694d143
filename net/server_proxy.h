// The agent's HTTP proxy: one exchange with the agent's local API per call.
//
// RequestToHttpServer POSTs the record's request body (serialised JSON) to base URL + request
// path with the record's content type and authorization, and the security library's tag in the
// header "X-Tarvik-Security-Library". It returns 0 when an HTTP answer arrived, with the status,
// the parsed body (null when the body is empty or not JSON), and, for a 503 answer, the retry
// advice taken from its Retry-After header. Any other result is one of the proxy's own codes
// (net/server_errors.h); the server client passes them up unchanged.
//
// Bounds, so that a dead or silent agent never holds a UI thread for long: connecting takes at
// most kConnectTimeoutMs, the whole exchange at most kTotalTimeoutMs, an answer larger than
// kMaxResponseBytes is refused, and the advised retry delay is cut to kMaxRetryDelaySec.
//
// The record's response is reset (status 0, null body, no retry advice) before each exchange, so
// a failed call never leaves the previous exchange's answer behind. A header whose value is empty
// is not sent; a header value with a line break makes the record unsendable (kProxyErrBadRequest).
//
// Thread safety: each handle serves one thread at a time; several handles may be used at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/request_param.h"
#include "net/server_errors.h"

inline constexpr long kConnectTimeoutMs = 2000;
inline constexpr long kTotalTimeoutMs = 15000;
inline constexpr size_t kMaxResponseBytes = 8u << 20;
inline constexpr int32_t kMaxRetryDelaySec = 10;
inline constexpr int32_t kDefaultRetryDelaySec = 1;

struct KRTNewInterfaceServerProxy;  // opaque

KRTNewInterfaceServerProxy* CreateKRTNewInterfaceServerProxy();
uint32_t RequestToHttpServer(KRTNewInterfaceServerProxy* handle, _stREQUEST_PARAM* param);
void ReleaseKRTNewInterfaceServerProxy(KRTNewInterfaceServerProxy* handle);

// Tests only: replace the bounds above for every handle of the process, so that a time-out or an
// oversized answer can be shown quickly. A value of 0 (or less) restores the default.
void SetProxyTimeoutsForTesting(long connectMs, long totalMs);
void SetProxyResponseLimitForTesting(size_t maxBytes);

// The pieces every request envelope of the server client is made of, shared by the operation
// files (internal to net/).
#pragma once

#include <cpprest/json.h>

#include <string>
#include <vector>

#include "net/json_util.h"
#include "net/request_param.h"

namespace envelope {

inline constexpr char kTag[] = "CKRTNewInterfaceServerData";
inline constexpr char kInvalidParameter[] = "KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER - ";

// "CKRTNewInterfaceServerData::<routine>", the tag of an operation's messages.
inline std::string TagOf(const char* routine) {
  return std::string(kTag) + "::" + routine;
}

inline web::json::value Text(const std::string& text) {
  return web::json::value::string(text);
}

// {"op":"replace","path":P,"value":V}
inline web::json::value Patch(const char* path, const char* value) {
  web::json::value patch = JsonObject();
  patch["op"] = Text("replace");
  patch["path"] = Text(path);
  patch["value"] = Text(value);
  return patch;
}

// The envelope: "json_patch" first, then "request" with action, revision, params and data.
inline web::json::value Envelope(const char* action, int32_t revision, web::json::value params,
                                 web::json::value data, std::vector<web::json::value> patches) {
  web::json::value request = JsonObject();
  request["action"] = Text(action);
  request["revision"] = web::json::value::number(revision);
  request["params"] = std::move(params);
  request["data"] = std::move(data);
  web::json::value result = JsonObject();
  result["json_patch"] = web::json::value::array(std::move(patches));
  result["request"] = std::move(request);
  return result;
}

// ["$node_id", more...]
inline web::json::value NodeIdParams(std::vector<web::json::value> more = {}) {
  std::vector<web::json::value> params{Text("$node_id")};
  for (web::json::value& value : more)
    params.push_back(std::move(value));
  return web::json::value::array(std::move(params));
}

}  // namespace envelope

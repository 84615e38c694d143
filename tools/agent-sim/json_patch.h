// The agent's patching of a request before it goes to the management server.
//
// The viewer cannot know the machine's node id, so it sends placeholders and a patch list:
//
//   "json_patch": [{"op": "replace", "path": "/params/0", "value": "$node_id"}, ...]
//
// Each entry replaces the value that its JSON Pointer (RFC 6901) names inside "request"
// (RFC 6902 "replace": the value must exist). "$node_id" becomes the node id as a text,
// "$node_id_int" as a number; any other value is put in as it is, except texts beginning with
// "$", which name no value the agent knows and are refused. The entries apply in order, and a
// list with any bad entry changes nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace agent_sim {

// Applies `patch` to `request`. False, with `error` set and `request` unchanged, when the patch
// list is not an array of replace operations whose paths resolve in `request`. `nodeId` is the
// node id, decimal digits.
bool ApplyRequestPatch(const nlohmann::ordered_json& patch, std::string_view nodeId,
                       nlohmann::ordered_json* request, std::string* error);

// The value inside `document` that `pointer` names; null, with `error` set, when it names none.
// The empty pointer (the whole document) is refused: a patch replaces values inside the request.
nlohmann::ordered_json* ResolvePointer(nlohmann::ordered_json* document, std::string_view pointer,
                                       std::string* error);

}  // namespace agent_sim

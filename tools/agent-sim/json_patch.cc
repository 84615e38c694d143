/*
 * Applies the viewer's list of replace operations to a request, filling in node id placeholders.
 * ApplyRequestPatch checks each entry in turn. It finds the entry's target with ResolvePointer,
 * which unescapes each token with Unescape and reads array indexes with ParseIndex, and gets the
 * new value from Replacement. All writes go to a copy, which replaces the request only after every
 * entry has succeeded.
 */
#include "tools/agent-sim/json_patch.h"

#include <charconv>
#include <cstdint>

namespace agent_sim {
namespace {

using Json = nlohmann::ordered_json;

// Placeholders are matched as whole texts, so "$node_id_x" or "$node" counts as an unknown
// placeholder and is refused.
constexpr std::string_view kNodeIdText = "$node_id";
constexpr std::string_view kNodeIdNumber = "$node_id_int";

// One reference token with "~1" and "~0" undone; false when a "~" starts neither.
bool Unescape(std::string_view token, std::string* out) {
  out->clear();
  // For example, "a~1b~0" becomes "a/b~". A "~" at the end, or one followed by any other
  // character, makes the token invalid.
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out->push_back(token[i]);
    } else if (i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out->push_back(token[++i] == '0' ? '~' : '/');
    } else {
      return false;
    }
  }
  return true;
}

// An array index: "0" or digits without a leading zero ("-", past the end, is not a value).
bool ParseIndex(std::string_view token, size_t* index) {
  // "0" passes but "01" does not. The empty token fails here, and "-" or "+1" fail in from_chars
  // because a size_t takes no sign.
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return false;
  const char* end = token.data() + token.size();
  // A number too large for size_t gives result_out_of_range and is refused. Trailing non-digits
  // stop ptr short of end and are refused too.
  const auto [ptr, ec] = std::from_chars(token.data(), end, *index);
  return ec == std::errc() && ptr == end;
}

// The value that replaces, placeholders filled in.
bool Replacement(const Json& value, std::string_view nodeId, Json* out, std::string* error) {
  // Numbers, objects, arrays, null and texts that do not begin with '$' are copied unchanged.
  if (!value.is_string() || !value.get_ref<const std::string&>().starts_with('$')) {
    *out = value;
    return true;
  }
  const std::string& text = value.get_ref<const std::string&>();
  if (text == kNodeIdText) {
    *out = std::string(nodeId);
    return true;
  }
  if (text == kNodeIdNumber) {
    int64_t number = 0;
    // The whole node id must parse as an int64_t. An empty id fails with invalid_argument, and
    // "12a" fails because ptr stops at 'a'.
    const auto [ptr, ec] = std::from_chars(nodeId.data(), nodeId.data() + nodeId.size(), number);
    if (ec != std::errc() || ptr != nodeId.data() + nodeId.size()) {
      *error = "the node id \"" + std::string(nodeId) + "\" is not a number";
      return false;
    }
    *out = number;
    return true;
  }
  *error = "unknown placeholder \"" + text + "\" (the agent fills in $node_id and $node_id_int)";
  return false;
}

}  // namespace

Json* ResolvePointer(Json* document, std::string_view pointer, std::string* error) {
  if (pointer.empty()) {
    *error = "the empty path names the whole request";
    return nullptr;
  }
  if (pointer[0] != '/') {
    *error = "path \"" + std::string(pointer) + "\" does not begin with \"/\"";
    return nullptr;
  }
  Json* value = document;
  // The pointer is split at each '/': "/a/b" yields the tokens "a" and "b". "/" yields one empty
  // token, which names an object member whose key is "".
  std::string_view rest = pointer.substr(1);
  std::string token;
  while (true) {
    // When no '/' is left, substr(0, npos) takes the rest of the text as the last token.
    const size_t slash = rest.find('/');
    if (!Unescape(rest.substr(0, slash), &token)) {
      *error = "path \"" + std::string(pointer) + "\" holds a \"~\" that is not ~0 or ~1";
      return nullptr;
    }
    // Only objects and arrays can be stepped into. A replace needs an existing member or an index
    // below size, so nothing is ever created here.
    if (value->is_object()) {
      const auto member = value->find(token);
      if (member == value->end()) {
        *error = "path \"" + std::string(pointer) + "\": no member \"" + token + "\"";
        return nullptr;
      }
      value = &*member;
    } else if (value->is_array()) {
      size_t index = 0;
      if (!ParseIndex(token, &index) || index >= value->size()) {
        *error = "path \"" + std::string(pointer) + "\": \"" + token +
                 "\" is no index of an array of " + std::to_string(value->size());
        return nullptr;
      }
      value = &(*value)[index];
    } else {
      *error = "path \"" + std::string(pointer) + "\" leads into a " + value->type_name();
      return nullptr;
    }
    // The last token has been consumed, so value is the named element itself.
    if (slash == std::string_view::npos) return value;
    rest = rest.substr(slash + 1);
  }
}

bool ApplyRequestPatch(const Json& patch, std::string_view nodeId, Json* request,
                       std::string* error) {
  if (!patch.is_array()) {
    *error = "json_patch is not an array";
    return false;
  }
  // Working on a copy makes the list all or nothing: any failing entry returns with *request
  // untouched.
  Json patched = *request;
  for (size_t i = 0; i < patch.size(); ++i) {
    const Json& operation = patch[i];
    const std::string where = "json_patch[" + std::to_string(i) + "]: ";
    if (!operation.is_object()) {
      *error = where + "not an object";
      return false;
    }
    // Extra members such as "from" are refused rather than ignored.
    for (const auto& member : operation.items()) {
      const std::string& key = member.key();
      if (key != "op" && key != "path" && key != "value") {
        *error = where + "unknown member \"" + key + "\"";
        return false;
      }
    }
    const auto op = operation.find("op");
    // This compares JSON with a text, so a non-string "op" never equals "replace" and is refused.
    if (op == operation.end() || *op != "replace") {
      *error = where + "\"op\" is not \"replace\"";
      return false;
    }
    const auto path = operation.find("path");
    if (path == operation.end() || !path->is_string()) {
      *error = where + "\"path\" is missing or not a text";
      return false;
    }
    const auto value = operation.find("value");
    if (value == operation.end()) {
      *error = where + "\"value\" is missing";
      return false;
    }
    std::string why;
    Json replacement;
    // Paths resolve against the copy as patched so far. For example, an entry replacing /params
    // with an array lets a later entry replace /params/0.
    Json* target = ResolvePointer(&patched, path->get_ref<const std::string&>(), &why);
    // Replacement runs only when the target was found. Each step writes its own message into why,
    // which is then prefixed with the entry's position.
    if (!target || !Replacement(*value, nodeId, &replacement, &why)) {
      *error = where + why;
      return false;
    }
    *target = std::move(replacement);
  }
  *request = std::move(patched);
  return true;
}

}  // namespace agent_sim

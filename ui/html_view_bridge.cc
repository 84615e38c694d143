/*
 * Turns a survey page's form post into the dialog's action. DecodePostBody makes the posted bytes
 * into valid UTF-8 text with one field per line, and FindPostMarker picks the page's action from
 * those lines. CHtmlViewBridge::OnBeforeNavigate2 stores the text through the pointers Attach
 * gave, asks the user where the action needs it, and closes the dialog through the attached
 * callback. GoURL passes only http and https addresses on to the overridable OpenAddress.
 */
#include "ui/html_view_bridge.h"

#include <cstdint>

#include "platform/log.h"
#include "platform/process_helper.h"
#include "ui/svy_dialog_frame.h"

namespace {

constexpr char kTag[] = "Quorell";
// The routine name that every log line of OnBeforeNavigate2 carries; GoURL names its own.
constexpr char kRoutine[] = "CHtmlViewEx::OnBeforeNavigate2";

// Gives 0 to 15 for a hexadecimal digit in either case and -1 for anything else, which lets
// DecodePostBody leave a malformed escape as it stands.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `bytes` as UTF-8, each invalid sequence as U+FFFD.
void AppendValidUtf8(std::string_view bytes, std::string* out) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // length stays 0 for a continuation byte (10xxxxxx) or a lead above 0xF7, which makes the
    // sequence invalid below.
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
      out->push_back(static_cast<char>(lead));
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      minimum = 0x10000;
    }
    bool valid = length != 0 && i + length <= bytes.size();
    // These are the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For EB 84 A4 that is 0x0B, and the two continuation bytes make it 0xB124.
    uint32_t code = valid ? lead & (0xFF >> (length + 1)) : 0;
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and UTF-16
    // surrogates.
    valid = valid && code >= minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (valid) {
      out->append(bytes.substr(i, length));
      i += length;
    } else {
      out->append("\xEF\xBF\xBD");
      // Only the first byte is skipped, so each bad byte yields its own U+FFFD and decoding
      // resumes at the next. "%FF%C3" gives two: FF has no length, and C3 lacks its second byte.
      ++i;
    }
  }
}

bool IsWebAddress(const std::string& address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

}  // namespace

std::string DecodePostBody(std::string_view body) {
  std::string bytes;
  bytes.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // Separators and '+' are handled before any escape is decoded, so a typed '&' or '+' (sent as
    // %26 or %2B) survives as data.
    if (c == '&') {
      bytes.push_back('\n');
    } else if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < body.size() && HexValue(body[i + 1]) >= 0 &&
               HexValue(body[i + 2]) >= 0) {
      const char decoded = static_cast<char>(HexValue(body[i + 1]) * 16 + HexValue(body[i + 2]));
      // A typed line break stays inside its field: "\r\n" (as browsers send it), "\n" or "\r"
      // become one space.
      if (decoded == '\r' || decoded == '\n') {
        // For "%0D%0A" the second escape is consumed too, so the pair gives one space. With the i
        // += 2 below, i then sits on the last of its six characters.
        if (decoded == '\r' && body.substr(i + 3, 3) == "%0A") i += 3;
        if (decoded == '\r' && body.substr(i + 3, 3) == "%0a") i += 3;
        bytes.push_back(' ');
      } else {
        bytes.push_back(decoded);
      }
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // UTF-8 is checked only after all escapes are decoded, because one multi-byte character spans
  // several %XX escapes.
  std::string text;
  text.reserve(bytes.size());
  AppendValidUtf8(bytes, &text);
  return text;
}

// Each digit's marker is searched through the whole text before the next digit is tried, so the
// lower digit wins wherever it stands: "hidden_action=1\nhidden_action=0" gives kTempSave.
PostMarker FindPostMarker(std::string_view postText) {
  char marker[32];
  static constexpr PostMarker kMarkers[] = {PostMarker::kTempSave, PostMarker::kSubmit,
                                            PostMarker::kIncomplete};
  for (int digit = 0; digit < 3; ++digit) {
    std::snprintf(marker, sizeof marker, "%s=%s", "hidden_action", std::to_string(digit).c_str());
    // Only where a field begins: a typed answer holding the marker's text is not the page's
    // action.
    for (size_t at = postText.find(marker); at != std::string_view::npos;
         at = postText.find(marker, at + 1)) {
      // A hit counts only at the start of the text or just after a line feed, where a field
      // begins. Later hits of the same marker are still tried.
      if (at == 0 || postText[at - 1] == '\n') return kMarkers[digit];
    }
  }
  return PostMarker::kNone;
}

// The pointers are stored, not owned, and must stay valid for every later OnBeforeNavigate2. A
// null pointer or an empty callback only skips that part.
void CHtmlViewBridge::Attach(std::string* postData, int* action,
                             std::function<void()> closeDialog) {
  postData_ = postData;
  action_ = action;
  closeDialog_ = std::move(closeDialog);
}

bool CHtmlViewBridge::OnBeforeNavigate2(std::string_view postedBytes) {
  bool mustClose = false;
  // The first call only sets the flag below: nothing is decoded, stored or asked.
  if (firstNavigationDone_) {
    WriteLog(kLogNormal, kTag, "[%s] Entry - Start OnBeforeNavigate2", kRoutine);
    const std::string postText = DecodePostBody(postedBytes);
    WriteLog(kLogNormal, kTag, "[%s] Post Data = %s", kRoutine, postText.c_str());
    if (postData_) {
      *postData_ = postText;
      switch (FindPostMarker(*postData_)) {
        case PostMarker::kTempSave:
          // Returning here skips the close. firstNavigationDone_ is already true from an earlier
          // call.
          if (ShowMessage(5) == IDCANCEL) return false;  // the page stays
          if (action_) *action_ = ACTION_TEMP_SAVE;
          mustClose = true;
          break;
        case PostMarker::kSubmit:
          if (action_) *action_ = ACTION_SUBMIT;
          mustClose = true;
          break;
        case PostMarker::kIncomplete:
          ShowMessage(6);
          return false;
        case PostMarker::kNone:
          break;
      }
    }
    WriteLog(kLogNormal, kTag, "[%s] Exit - End OnBeforeNavigate2", kRoutine);
  }
  firstNavigationDone_ = true;
  // The action has already been written, so the dialog can read it when it closes.
  if (mustClose && closeDialog_) {
    WriteLog(kLogNormal, kTag, "[%s] Send message to Parent Dlg (WM_CLOSE)", kRoutine);
    closeDialog_();
  }
  return true;
}

void CHtmlViewBridge::GoURL(const std::string& address) {
  if (address.empty()) return;
  if (!IsWebAddress(address)) {
    WriteLog(kLogNormal, kTag, "[%s] only http and https addresses are opened, not (%s)",
             "CHtmlViewEx::GoURL", address.c_str());
    return;
  }
  uint32_t error = 0;
  const bool run = OpenAddress(address, &error);
  WriteLog(kLogNormal, kTag, "processhelper execute (%s) [run: %d][err: %u]", address.c_str(),
           run ? 1 : 0, error);
}

bool CHtmlViewBridge::OpenAddress(const std::string& address, uint32_t* errorCode) {
  return commonlib::processhelper::ProcessHelper::ExecuteWithVerb(
      address.c_str(), "", "open", 0, nullptr, false, nullptr, nullptr, errorCode);
}

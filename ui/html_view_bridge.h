// The page protocol of the survey window, apart from the browser that carries it.
//
// The survey page ends with a form post whose body holds "hidden_action=0" (save for later),
// "hidden_action=1" (submit) or "hidden_action=2" (the page found unanswered questions), with the
// answer fields. The body is decoded as the browser encodes a form: fields joined by "&"
// become lines, "+" is a space, "%XX" a byte, the bytes UTF-8 text. The decoded text is kept for
// the survey thread, and the first marker found, in the order 0, 1, 2, decides:
//
//   0  asks the user to confirm the save (message type 5): OK saves and closes the window,
//      Cancel keeps the page as it is;
//   1  submits and closes the window;
//   2  tells the user that answers are missing (message type 6); the page stays.
//
// The page may also ask for an address to be opened outside the window (GoURL): only absolute
// http and https addresses go to the desktop's default handler.
//
// CHtmlViewEx joins this to WebKitGTK; tests drive it directly.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/survey_ui.h"

// What the page's post did: ACTION_NONE, ACTION_TEMP_SAVE, ACTION_SUBMIT (app/survey_ui.h).

// The posted body as text: "&" separators become line feeds, "+" spaces, "%XX" bytes (a "%"
// without two hexadecimal digits stays as it is); a line break inside a value becomes a space,
// so that every field stays on its own line; invalid UTF-8 becomes U+FFFD.
std::string DecodePostBody(std::string_view body);

enum class PostMarker { kNone, kTempSave, kSubmit, kIncomplete };
// The first of "hidden_action=0", "hidden_action=1", "hidden_action=2" that begins a field of the
// text, in that order of precedence ("hidden_action=10" counts as 1).
PostMarker FindPostMarker(std::string_view postText);

class CHtmlViewBridge {
 public:
  CHtmlViewBridge() = default;
  virtual ~CHtmlViewBridge() = default;
  CHtmlViewBridge(const CHtmlViewBridge&) = delete;
  CHtmlViewBridge& operator=(const CHtmlViewBridge&) = delete;

  // The dialog's post text and action, and how to ask it to close (may be empty: no dialog).
  void Attach(std::string* postData, int* action, std::function<void()> closeDialog);

  // A navigation of the page with its posted bytes. The first navigation (the survey page's own
  // load) is let through without a look. Returns false when the page must stay as it is.
  bool OnBeforeNavigate2(std::string_view postedBytes);

  // Opens `address` outside the window when it is an absolute http or https address.
  void GoURL(const std::string& address);

  bool firstNavigationDone() const { return firstNavigationDone_; }

 protected:
  // Shows a message box of `type` over the window and returns its modal result.
  virtual int ShowMessage(int type) = 0;
  // Hands an address to the desktop; the error code of the start (0 on success).
  virtual bool OpenAddress(const std::string& address, uint32_t* errorCode);

 private:
  bool firstNavigationDone_ = false;
  std::string* postData_ = nullptr;
  int* action_ = nullptr;
  std::function<void()> closeDialog_;
};

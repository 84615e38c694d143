// CQuorellApp: start-up, the single instance and shutdown of the viewer process.
//
// One viewer runs per machine at a time, marked by the named mutex "Global\<instance name>" (text
// 1603 of the language tables); the instance follows the active user session:
//
//   - a later launch in the same session hands its command line to the running instance through
//     the session's mailslot (see CMainFrame) and a UM_MSG_SEND_CMDLINE posted to its frame, and
//     ends;
//   - a later launch in another session asks the running instance, over the pipe
//     "KRTPipeQuorellForMultiSession", to close ("QUORELLClose|<session>"), and takes its place;
//     a launch that stays a forwarder first asks it to sweep expired surveys
//     ("QUORELLCheckExpire|<type>"). The replies are "TRUE" and "FALSE".
//
// The check command (-cmd:check_survey) takes no part in this: it runs its pass at start-up,
// without a display, and ends.
//
// Thread safety: InitInstance, Run and ExitInstance belong to the main thread; the pipe's
// requests arrive on the pipe-serving thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/pipe_server.h"
#include "app/svy_type.h"
#include "platform/krt_helper.h"
#include "platform/mutex.h"
#include "platform/named_mutex.h"
#include "platform/thread_annotations.h"

inline constexpr char kMultiSessionPipe[] = "KRTPipeQuorellForMultiSession";
inline constexpr char kPipeRequestClose[] = "QUORELLClose";
inline constexpr char kPipeRequestCheckExpire[] = "QUORELLCheckExpire";

class CQuorellApp {
 public:
  // `commandLine` is the process's whole command line, program path first. `ui` gives the frame
  // its windows; null runs without any (tests of the start-up alone).
  CQuorellApp(std::string commandLine, CFrameUi* ui);
  // The same with the windows made only when this launch becomes the instance that shows them:
  // `loadUi` is called at most once, then; it returns null (and has logged why) when the
  // presentation layer cannot be loaded.
  using FrameUiLoader = std::function<CFrameUi*()>;
  CQuorellApp(std::string commandLine, FrameUiLoader loadUi);
  ~CQuorellApp();

  // The start-up sequence. True: the main loop is to run. False: the process ends (ExitInstance
  // still runs) with exit code exitCode().
  bool InitInstance();
  // The main loop until the program closes; returns its exit code.
  int Run();
  // What ExitInstance may leave to the process's end.
  enum class Teardown {
    kFreeAll,      // the objects are freed: the process goes on (a test)
    kProcessEnds,  // the process ends right after: a check run leaves its records to it
  };
  // Shutdown; returns the process's exit code.
  int ExitInstance(Teardown teardown = Teardown::kFreeAll);
  // True when the process must end without running destructors: a survey thread or the pipe
  // thread did not end, and destructors would pull the store from under it; or a check run left
  // its records to the process's end.
  bool MustEndAtOnce() const { return endAtOnce_; }
  int exitCode() const { return exitCode_; }

  eSvyType type() const { return type_; }
  const std::vector<std::string>& surveyIds() const { return surveyIds_; }
  CMainFrame* GetMainWnd() const { return mainFrame_.load(); }

  // The single instance.
  static bool IsSameMutex(const std::string& name);
  bool CreateInstanceMutex(const std::string& name);
  void ReleaseInstanceMutex();

  // Forwarding.
  bool SendCmdLine();
  bool SendPipeQuorellForMultiSession(const std::string& mutexName, const std::string& request);

  // The pipe server and its requests.
  bool StartPipeServer();
  bool OnPipeRequest_forMultiSession(platform::LocalChannel* instance, const std::string& request,
                                     std::string* reply);

  // The mailslot message of a command line: UTF-16LE and a NUL; `chars` gets the length in
  // UTF-16 units without the NUL. False when the text is not UTF-8 or too long to forward.
  static bool MakeMailslotMessage(const std::string& commandLine, std::string* message,
                                  size_t* chars);

 private:
  std::string commandLine_;
  CFrameUi* ui_;
  FrameUiLoader loadUi_;
  eSvyType type_ = SVY_TYPE_NONE;
  std::vector<std::string> surveyIds_;
  std::string instanceName_;
  int exitCode_ = 0;
  bool endAtOnce_ = false;
  bool foundInstanceWindow_ = false;  // SendCmdLine found the running viewer's window
  // Kept for the life of the process, as the agent's helper library is.
  std::unique_ptr<platform::CKRTHelper_Import> helper_;
  platform::Mutex instanceMutexLock_;  // the pipe thread releases it on a close request
  std::unique_ptr<platform::NamedMutex> instanceMutex_ GUARDED_BY(instanceMutexLock_);
  CKRTPipeServer pipeServer_;
  std::unique_ptr<CMainFrame> frame_;
  std::atomic<CMainFrame*> mainFrame_ = nullptr;
  std::vector<unsigned> signalSources_;
};

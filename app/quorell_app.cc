#include "app/quorell_app.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "app/exit_code.h"
#include "app/launcher_check.h"
#include "app/svy_helper.h"
#include "app/usage.h"
#include "net/server_calls.h"
#include "platform/cipher.h"
#include "platform/lang_resource.h"
#include "platform/local_socket.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_helper.h"
#include "platform/registry.h"
#include "platform/session.h"
#include "platform/text.h"
#include "platform/trust.h"

namespace {

constexpr char kTag[] = "Quorell";
// The frame's first title, before it is named after the instance.
constexpr char kAppTitle[] = "Quorell";
// How long a launch waits for the pipe to take its connection, and for the reply.
constexpr auto kPipeConnectWait = std::chrono::milliseconds(50);
constexpr auto kPipeReplyWait = std::chrono::milliseconds(15000);
// How long a close request waits for the main thread to give up the window and the mailslot.
constexpr auto kEndpointReleaseWait = std::chrono::milliseconds(2000);
// How long the end of the process waits for the pipe thread and the survey threads.
constexpr auto kThreadEndWait = std::chrono::milliseconds(5000);

// The arguments of a command line, without the program's path (plain or quoted) in front.
std::string ArgumentsOf(const std::string& commandLine, const std::string& programPath) {
  std::string_view rest = commandLine;
  for (const std::string& prefix : {"\"" + programPath + "\"", programPath}) {
    if (!programPath.empty() && rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  return std::string(platform::Trim(rest, " "));
}

}  // namespace

CQuorellApp::CQuorellApp(std::string commandLine, CFrameUi* ui)
    : commandLine_(std::move(commandLine)), ui_(ui) {}

CQuorellApp::CQuorellApp(std::string commandLine, FrameUiLoader loadUi)
    : commandLine_(std::move(commandLine)), ui_(nullptr), loadUi_(std::move(loadUi)) {}

CQuorellApp::~CQuorellApp() = default;

bool CQuorellApp::InitInstance() {
  constexpr char kRoutine[] = "CQuorellApp::InitInstance";
  exitCode_ = 1;
  // A Linux process has no debug privilege to switch on and no common controls to prepare; the
  // steps stay so that the log reads as on every platform.
  commonlib::processhelper::EnableDebugPrivilege();
  WriteLog(kLogDetail, kTag, "[%s] common controls: nothing to initialise on Linux", kRoutine);

  helper_ = std::make_unique<platform::CKRTHelper_Import>();
  InitializeSLog(platform::kKrtAgentKey, helper_->GetPath(platform::kPathLog));
  WriteStartupFrame();
  WriteLog(kLogNormal, kTag, "[%s] [CommandLine] %s", kRoutine, commandLine_.c_str());

  // A launch without a command the viewer knows ends here, whoever started it: a person who ran
  // it by hand learns where the usage is, and nothing else is looked at.
  const bool anyToken = CSvyHelper::Instance().ParseCmdLine(commandLine_, &type_, &surveyIds_);
  if (!anyToken || type_ == SVY_TYPE_NONE) {
    const std::string message = app::BadCommandLineMessage(
        anyToken ? ArgumentsOf(commandLine_, CSvyHelper::Instance().programPath()) : "");
    WriteLog(kLogNormal, kTag, "[%s] [Error] %s: exit %d", kRoutine,
             anyToken ? "the command line names no command that the viewer knows"
                      : "the command line is empty",
             kExitBadCommandLine);
    std::fprintf(stderr, "%s\n", message.c_str());
    exitCode_ = kExitBadCommandLine;
    return false;
  }

  // Only the agent starts the viewer.
  std::string reason;
  const int launcherError =
      CheckLauncher(ReadLauncherInfo(platform::ParentProcessId(static_cast<uint32_t>(::getpid()))),
                    ReadLauncherInfo(static_cast<uint32_t>(::getpid())), &reason);
  if (launcherError != 0) {
    WriteLog(kLogNormal, kTag, "[%s] [Error] launcher verification failed (%d): %s", kRoutine,
             launcherError, reason.c_str());
    exitCode_ = kExitNotAgent;
    return false;
  }
  // A key that cannot be used would make every store file look missing, and surveys look ended:
  // nothing may touch the store without it.
  if (std::string keyError; !platform::CheckMachineKey(&keyError)) {
    WriteLog(kLogNormal, kTag,
             "[%s] [Error] the machine key cannot be used, the store is left as "
             "it is: %s",
             kRoutine, keyError.c_str());
    exitCode_ = kExitMachineKey;
    return false;
  }
  WriteLog(kLogDetail, kTag, "[%s] OLE and COM: nothing to initialise on Linux", kRoutine);

  instanceName_ = platform::CLangResource::Instance().LoadString(kInstanceNameId);
  if (instanceName_.empty()) instanceName_ = kAppTitle;
  const std::string mutexName = std::string("Global\\") + instanceName_;

  if (IsShowCommand(type_)) {
    // The mutex is taken, not only looked at: of two launches at the same moment, one wins.
    bool instance = !IsSameMutex(mutexName) && CreateInstanceMutex(mutexName);
    if (!instance) {
      uint32_t session = 0;
      commonlib::SessionProcess::GetActiveSessionId(&session);
      instance = SendPipeQuorellForMultiSession(
                     mutexName, std::string(kPipeRequestClose) + "|" + std::to_string(session)) &&
                 CreateInstanceMutex(mutexName);
    }
    if (instance) {
      StartPipeServer();
    } else {
      if (SweepsExpiredSurveys(type_)) {
        SendPipeQuorellForMultiSession(mutexName, std::string(kPipeRequestCheckExpire) + "|" +
                                                      std::to_string(static_cast<int>(type_)));
      }
      if (SendCmdLine()) {
        exitCode_ = kExitDone;  // handed on: this launch's work is done
      } else {
        exitCode_ = foundInstanceWindow_ ? kExitNotDelivered : kExitNoInstance;
        WriteLog(kLogNormal, kTag, "[%s] [Error] %s: exit %d", kRoutine,
                 foundInstanceWindow_
                     ? "the command line did not reach the running viewer"
                     : "this launch could neither become the viewer nor find the running one",
                 exitCode_);
      }
      return false;
    }
  }
  // The frame takes messages only from this program and root: the peer check is the filter.
  WriteLog(kLogDetail, kTag, "[%s] message filter: the frame checks every sender instead",
           kRoutine);

  // The check command has no display and needs none. Only now, in the instance that shows
  // windows, is the presentation layer (GTK, WebKit) loaded.
  if (type_ != SVY_TYPE_CHECK_SURVEY && !ui_ && loadUi_) {
    ui_ = loadUi_();
    if (!ui_) {
      WriteLog(kLogNormal, kTag,
               "[%s] [Error] the windows cannot be loaded: the surveys cannot be "
               "shown",
               kRoutine);
      return false;
    }
  }
  if (type_ != SVY_TYPE_CHECK_SURVEY && ui_) {
    // The sweep below asks the server's time at once: the server client's module loads on a
    // thread of its own while the windowing system starts.
    std::thread preload(PreloadServerCalls);
    const bool initialized = ui_->Initialize();
    preload.join();
    if (!initialized) {
      WriteLog(kLogNormal, kTag, "[%s] [Error] no display: the surveys cannot be shown", kRoutine);
      return false;
    }
  }
  frame_ = std::make_unique<CMainFrame>(type_ == SVY_TYPE_CHECK_SURVEY ? nullptr : ui_);
  // Nothing is ever forwarded to a check launch: its frame needs no endpoint, and must not take
  // the name of an instance that is starting beside it.
  if (!frame_->Create(type_ == SVY_TYPE_CHECK_SURVEY ? "" : kAppTitle)) return false;
  mainFrame_ = frame_.get();

  frame_->SetFirstSvyIdList(surveyIds_);
  frame_->CheckAllExpireSurveyAndDelete(type_, surveyIds_);
  if (IsShowCommand(type_)) {
    frame_->SetFirstCmdType(type_);
    if (!frame_->InsertJob(type_, surveyIds_)) return false;
  } else if (type_ == SVY_TYPE_CHECK_SURVEY) {
    frame_->CheckSurvey(type_, surveyIds_);
    exitCode_ = frame_->GetCheckSurveyExitCode();  // the pass is the whole job of this launch
    return false;
  }
  frame_->SetWindowText(instanceName_);
  // The session's end reaches a Linux program as a signal.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    signalSources_.push_back(g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto* frame = static_cast<CMainFrame*>(data);
          frame->PostMessage(WM_QUERYENDSESSION, 0, 0);
          frame->PostMessage(WM_ENDSESSION, 1, 0);
          return G_SOURCE_CONTINUE;
        },
        frame_.get()));
  }
  exitCode_ = 0;
  return true;
}

int CQuorellApp::Run() {
  exitCode_ = app::RunMessageLoop();
  return exitCode_;
}

int CQuorellApp::ExitInstance(Teardown teardown) {
  for (unsigned source : signalSources_)
    g_source_remove(source);
  signalSources_.clear();
  ReleaseInstanceMutex();
  if (!pipeServer_.StopPipeServer(kThreadEndWait)) endAtOnce_ = true;
  if (frame_) {
    mainFrame_ = nullptr;
    frame_->DestroyWindow();
    if (!frame_->EndSurveyThreads(kThreadEndWait)) endAtOnce_ = true;
    // A check run's frame holds no window, no endpoint and no open database, only the records it
    // read: the kernel takes their memory back at once, where freeing tens of thousands of
    // records one at a time takes milliseconds.
    if (teardown == Teardown::kProcessEnds && type_ == SVY_TYPE_CHECK_SURVEY) endAtOnce_ = true;
    // The frame owns the store: it stays, unfreed, when the process is to end at once.
    if (endAtOnce_) {
      frame_.release();
    } else {
      frame_.reset();
    }
  }
  WriteLog(kLogNormal, kTag, "[%s] Exit Survey Viewer (%d)", "CQuorellApp::ExitInstance",
           static_cast<int>(::getpid()));
  return exitCode_;
}

// ---- the single instance ----

bool CQuorellApp::IsSameMutex(const std::string& name) {
  return platform::NamedMutex::IsHeldElsewhere(name);
}

bool CQuorellApp::CreateInstanceMutex(const std::string& name) {
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Open(name);
  if (!mutex || !mutex->TryLock()) return false;
  platform::MutexLock lock(&instanceMutexLock_);
  instanceMutex_ = std::move(mutex);
  return true;
}

void CQuorellApp::ReleaseInstanceMutex() {
  platform::MutexLock lock(&instanceMutexLock_);
  if (instanceMutex_) instanceMutex_->Unlock();
  instanceMutex_.reset();
}

bool CQuorellApp::MakeMailslotMessage(const std::string& commandLine, std::string* message,
                                      size_t* chars) {
  std::string utf16;
  if (!platform::Utf8ToUtf16Le(commandLine, &utf16) || utf16.size() / 2 > kMaxCommandLineChars) {
    return false;
  }
  *chars = utf16.size() / 2;
  utf16.append(2, '\0');
  *message = std::move(utf16);
  return true;
}

bool CQuorellApp::SendCmdLine() {
  constexpr char kRoutine[] = "CQuorellApp::SendCmdLine";
  std::string message;
  size_t chars = 0;
  const bool encoded = MakeMailslotMessage(commandLine_, &message, &chars);
  for (int attempt = 0;;) {
    bool sent = false;
    const std::string window = CFrameWnd::FindWindow(instanceName_);
    if (!window.empty()) foundInstanceWindow_ = true;
    if (window.empty() || commandLine_.empty() || !encoded) {
      WriteLog(kLogNormal, kTag, "[%s][Error] hQuorellUI [%p] strCmdLin [%s]", kRoutine,
               window.empty() ? nullptr : static_cast<const void*>(window.c_str()),
               commandLine_.c_str());
    } else {
      const std::string mailslot = CMainFrame::MailslotPath();
      if (mailslot.empty() || !platform::IsTrustedDatagramEndpoint(mailslot)) {
        WriteLog(kLogNormal, kTag, "[%s][Error] CreateFile(%s) failed", kRoutine, mailslot.c_str());
        WriteLog(kLogNormal, kTag, "[%s][Error] WriteFile failed", kRoutine);
      } else if (int error = 0; !platform::DatagramEndpoint::SendTo(mailslot, message, &error)) {
        WriteLog(kLogNormal, kTag, "[%s][Error] WriteFile failed", kRoutine);
      } else {
        WriteLog(kLogNormal, kTag, "[%s] Send Cmd Line [%s]", kRoutine, commandLine_.c_str());
        if (CFrameWnd::PostMessageTo(window, UM_MSG_SEND_CMDLINE, 1, static_cast<LPARAM>(chars))) {
          sent = true;
        } else {
          WriteLog(kLogNormal, kTag, "[%s] Error Send Cmd Line [%s]", kRoutine,
                   commandLine_.c_str());
        }
      }
    }
    if (sent) return true;
    ++attempt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    WriteLog(kLogDetail, kTag, "[%s][Info] retry (%d)", kRoutine, attempt);
    if (attempt > 3) return false;
  }
}

bool CQuorellApp::SendPipeQuorellForMultiSession(const std::string& mutexName,
                                                 const std::string& request) {
  const std::string path = CKRTPipeServer::PipePath(kMultiSessionPipe);
  // Waiting for an instance of the pipe: a server busy with another client still queues us.
  std::unique_ptr<platform::LocalChannel> pipe;
  const auto deadline = std::chrono::steady_clock::now() + kPipeConnectWait;
  int error = ENOENT;
  while (!path.empty()) {
    pipe = platform::LocalChannel::Connect(path, platform::SocketKind::kSeqPacket, &error);
    if (pipe || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!pipe) {
    WriteLog(kLogNormal, kTag,
             "[CQuorellApp::SendPipeQuorellForMultiSession] WaitNamedPipeW is FALSE");
    return false;
  }
  // The instance must be the agent's (root or its group), not whoever bound the name.
  if (!platform::IsTrustedPeer(pipe->peer())) {
    WriteLog(kLogNormal, kTag,
             "[CQuorellApp::SendPipeQuorellForMultiSession] hPipe is INVALID_HANDLE_VALUE "
             "(process %u of user %u, group %u is not the agent's)",
             pipe->peer().pid, pipe->peer().uid, pipe->peer().gid);
    return false;
  }
  if (!pipe->Send(request)) {
    WriteLog(kLogNormal, kTag, "[CQuorellApp::SendPipeQuorellForMultiSession] WriteFile is FALSE");
    return false;
  }
  std::string reply;
  const platform::ReceiveResult read = pipe->Receive(kMaxPipeReply, kPipeReplyWait, &reply);
  // A hang-up without a reply fails the read as a broken pipe does: the instance may have quit
  // before it could answer.
  if (read != platform::ReceiveResult::kData) {
    WriteLog(kLogNormal, kTag, "[CQuorellApp::SendPipeQuorellForMultiSession] ReadFile is FALSE");
    if (IsSameMutex(mutexName)) {
      WriteLog(kLogNormal, kTag,
               "[CQuorellApp::SendPipeQuorellForMultiSession] IsSameMutex is TRUE");
      return false;
    }
    return true;
  }
  if (reply.empty()) {
    WriteLog(kLogNormal, kTag,
             "[CQuorellApp::SendPipeQuorellForMultiSession] real_bytes_read is 0");
    return false;
  }
  if (platform::EqualsIgnoreCase(reply, "FALSE")) {
    WriteLog(kLogNormal, kTag,
             "[CQuorellApp::SendPipeQuorellForMultiSession] str_msg_buffer is FALSE");
    return false;
  }
  return true;
}

// ---- the pipe server ----

bool CQuorellApp::StartPipeServer() {
  return pipeServer_.StartPipeServer(
      kMultiSessionPipe,
      [this](platform::LocalChannel* instance, const std::string& request, std::string* reply) {
        return OnPipeRequest_forMultiSession(instance, request, reply);
      });
}

bool CQuorellApp::OnPipeRequest_forMultiSession(platform::LocalChannel* instance,
                                                const std::string& request, std::string* reply) {
  constexpr char kRoutine[] = "CQuorellApp::OnPipeRequest_forMultiSession";
  bool result = false;
  bool answered = false;  // the reply went out before the work was done
  *reply = "FALSE";
  WriteLog(kLogNormal, kRoutine, "[Info] Start");
  WriteLog(kLogNormal, kRoutine, "[info] Pipe message = [%s]", request.c_str());
  // Pieces after the first "|"; separators at the start are skipped.
  auto pieces = [&request] {
    std::vector<std::string> list = platform::Split(request, '|', true);
    while (!list.empty() && list.front().empty())
      list.erase(list.begin());
    return list;
  };
  if (request.find(kPipeRequestClose) != std::string::npos) {
    WriteLog(kLogNormal, kRoutine, "[Info] Pipe Request command is DEF_PIPE_REQ_QUORELLCLOSE_W");
    const std::vector<std::string> list = pieces();
    uint32_t current = 0;
    CMainFrame* frame = GetMainWnd();
    if (list.size() < 2) {
      WriteLog(kLogNormal, kRoutine, "[Error] vecList size < 2 (%d)",
               static_cast<int>(list.size()));
    } else if (const uint32_t previous = static_cast<uint32_t>(platform::AtoI(list[1]));
               previous == 0) {
      WriteLog(kLogNormal, kRoutine, "[Error] dwPrevSessionID is 0");
    } else if (!commonlib::SessionProcess::ProcessIdToSessionId(0, &current)) {
      WriteLog(kLogNormal, kRoutine, "[Error] ProcessIdToSessionId is FALSE");
    } else if (previous == current) {
      WriteLog(kLogNormal, kRoutine, "[Info] dwPrevSessionID (%d) == dwCurrentSessionID (%d)",
               static_cast<int>(previous), static_cast<int>(current));
    } else if (!frame || !frame->IsWindow()) {
      WriteLog(kLogNormal, kRoutine, "[Error] GetMainWnd is NULL");
    } else {
      // Every name goes before the answer: the launch that takes over binds them right after it.
      pipeServer_.ReleasePipe();
      if (!frame->ReleaseEndpointsAndWait(kEndpointReleaseWait)) {
        WriteLog(kLogNormal, kRoutine, "[Error] the window and mailslot were not given up in time");
      }
      ReleaseInstanceMutex();
      app::PostQuitMessage(0);
      WriteLog(kLogNormal, kRoutine, "[Info] PostMessage WM_QUIT result[%d]", 1);
      result = true;
    }
  } else if (request.find(kPipeRequestCheckExpire) != std::string::npos) {
    WriteLog(kLogNormal, kRoutine,
             "[Info] Pipe Request command is DEF_PIPE_REQ_QUORELLCHECKEXPIRE_W");
    CMainFrame* frame = GetMainWnd();
    const std::vector<std::string> list = pieces();
    if (!frame || !frame->IsWindow()) {
      WriteLog(kLogNormal, kRoutine, "[Error] GetMainWnd is NULL");
    } else if (list.size() < 2) {
      WriteLog(kLogNormal, kRoutine, "[Error] vecList size < 2 (%d)",
               static_cast<int>(list.size()));
    } else {
      // The reply is TRUE whatever the sweep finds, so the launch gets it first and goes on to
      // forward its command line instead of waiting for the server's time and the store's
      // writes. The frame holds that command until the sweep has ended.
      if (instance) {
        frame->HoldCommandsForSweep();
        answered = instance->Send("TRUE", std::chrono::milliseconds(1000));
      }
      const bool swept =
          frame->CheckAllExpireSurveyAndDelete(static_cast<eSvyType>(platform::AtoI(list[1])), {});
      if (instance) frame->EndSweepHold();
      WriteLog(kLogNormal, kRoutine, "[Info] CheckAllExpireSurveyAndDelete result[%d]",
               swept ? 1 : 0);
      result = true;
    }
  } else {
    WriteLog(kLogNormal, kRoutine, "[Error] Unknown Request Message");
  }
  *reply = answered ? "" : result ? "TRUE" : "FALSE";
  WriteLog(kLogNormal, kRoutine, "[Info] End (%d)", result ? 1 : 0);
  return result;
}

/*
 * Tests ProcessHelper's start, wait and error reporting, platform::Event, and the /proc process
 * lookups. Launch calls ExecuteWithVerb and fills an Outcome whose output fields start at a
 * marker, so each test can tell which outputs the call wrote. KillLeftRunning ends children the
 * call stopped waiting for, and their reaper thread then collects them. UriLauncherReset puts the
 * desktop handler back after a test that replaced it. Programs copied under odd, long or unique
 * names exercise the /proc parsing, the 15-byte kernel-name rule and the zombie check.
 */
#include "platform/process_helper.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/process.h"
#include "tests/test_util.h"

namespace {

using commonlib::processhelper::ProcessHelper;

// Marker for an output the call left alone; a field that still holds it was not written.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// What one ExecuteWithVerb call gave out.
struct Outcome {
  // Has no initialiser because Launch always assigns it.
  bool started;
  uint32_t error = kUntouched;
  uint32_t exitCode = kUntouched;
  uint32_t pid = kUntouched;
};

// The owner window and hidden flag are passed as null and false; ExecuteWithVerb ignores both.
Outcome Launch(const char* file, const char* parameters, const char* verb, uint32_t timeoutMs,
               const platform::Event* event = nullptr) {
  Outcome out;
  out.started = ProcessHelper::ExecuteWithVerb(file, parameters, verb, timeoutMs, nullptr, false,
                                               &out.exitCode, &out.pid, &out.error, event);
  return out;
}

// Ends a child that ExecuteWithVerb left running; its reaper collects it. Only for children
// without an exit code: those were never reaped, so the pid is still theirs.
void KillLeftRunning(const Outcome& outcome) {
  // Only a child that ended within the wait gets an exit code, and only that child has been
  // reaped. A written pid without an exit code belongs to a child still running or waiting for its
  // reaper, so its pid has not been reused yet.
  if (outcome.pid != kUntouched && outcome.exitCode == kUntouched) {
    // SIGKILL cannot be caught, so the sleep ends at once and the detached reaper collects it.
    kill(static_cast<pid_t>(outcome.pid), SIGKILL);
  }
}

// Restores the desktop's handler for addresses at the end of a test.
struct UriLauncherReset {
  // A destructor runs even when an ASSERT returns early, so later tests never see the fake
  // launcher.
  ~UriLauncherReset() { ProcessHelper::SetUriLauncherForTesting(nullptr); }
};

TEST(EventTest, IsManualReset) {
  std::unique_ptr<platform::Event> event = platform::Event::Create();
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->IsSet());
  event->Set();
  // Two Sets then one Reset: the eventfd read takes the whole counter to zero, not one step.
  event->Set();
  EXPECT_TRUE(event->IsSet());
  EXPECT_TRUE(event->IsSet());  // looking does not reset it
  event->Reset();
  EXPECT_FALSE(event->IsSet());
  // The eventfd is non-blocking, so reading an empty counter fails at once instead of hanging.
  event->Reset();  // resetting a reset event neither blocks nor sets it
  EXPECT_FALSE(event->IsSet());
}

TEST(ValidCmdLineTest, AcceptsExistingPathsAndAddresses) {
  struct Case {
    const char* file;
    const char* parameters;
    bool valid;
    const char* outParameters;
  };
  const Case cases[] = {
      {nullptr, "-x", false, "unchanged"},
      {"", "-x", false, "unchanged"},
      {"/no/such/program", "-x", false, "unchanged"},
      {"ftp://example.com/file", "", false, "unchanged"},  // not an address we open, not a path
      {"/bin/sh", "-c true", true, "-c true"},
      {"/bin/sh", nullptr, true, ""},
      {"https://no-such-host.invalid/a b", "x", true, "x"},  // never looked up on disk
      {"HTTP://no-such-host.invalid/", nullptr, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(null)");
    std::string file = "unchanged", parameters = "unchanged";
    EXPECT_EQ(ProcessHelper::ValidCmdLine(c.file, c.parameters, &file, &parameters), c.valid);
    // On failure both outputs keep their old values. On success the file is copied and null
    // parameters become "".
    EXPECT_EQ(file, c.valid ? c.file : "unchanged");
    EXPECT_EQ(parameters, c.outParameters);
  }
}

TEST(ExecuteWithVerbTest, StartsWaitsAndReports) {
  std::unique_ptr<platform::Event> setEvent = platform::Event::Create();
  ASSERT_TRUE(setEvent);
  // The event is set before the launch, so the first poll of the wait already sees it.
  setEvent->Set();
  struct Case {
    const char* name;
    const char* file;
    const char* parameters;
    const char* verb;
    uint32_t timeoutMs;
    const platform::Event* event;
    bool started;
    uint32_t error;
    uint32_t exitCode;
  };
  // Cases with error 2 or 50 fail before any spawn. The verb compare ignores case, so "OPEN" runs.
  // SIGKILL gives 128 + 9 = 137. Blank parameters are an empty-string parse error that counts as
  // no arguments. A time-out of 0 reports 0 with no exit code, while 100 ms reports 46. An open
  // quote gives EINVAL, and a file that is not executable gives posix_spawn's EACCES.
  const Case cases[] = {
      {"missing program", "/no/such/program", "", "open", 5000, nullptr, false, 2, kUntouched},
      {"null program", nullptr, "", "open", 5000, nullptr, false, 2, kUntouched},
      {"empty program", "", "", "open", 5000, nullptr, false, 2, kUntouched},
      {"verb runas", "/bin/true", "", "runas", 5000, nullptr, false, 50, kUntouched},
      {"verb in capitals", "/bin/sh", "-c 'exit 4'", "OPEN", 5000, nullptr, true, 0, 4},
      {"null verb and parameters", "/bin/true", nullptr, nullptr, 5000, nullptr, true, 0, 0},
      {"exit code", "/bin/sh", "-c \"exit 3\"", "open", 5000, nullptr, true, 0, 3},
      {"killed by a signal", "/bin/sh", "-c 'kill -9 $$'", "open", 5000, nullptr, true, 0, 137},
      {"blank parameters", "/bin/true", "   ", "open", 5000, nullptr, true, 0, 0},
      {"time-out 0 does not wait", "/bin/sleep", "5", "open", 0, nullptr, true, 0, kUntouched},
      {"short time-out", "/bin/sleep", "5", "open", 100, nullptr, true, 46, kUntouched},
      {"extra event already set", "/bin/sleep", "5", "open", platform::kInfiniteWait,
       setEvent.get(), true, 102, kUntouched},
      {"open quote", "/bin/echo", "\"abc", "open", 5000, nullptr, false, EINVAL, kUntouched},
      {"not executable", "/etc/passwd", "", "open", 5000, nullptr, false, EACCES, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = Launch(c.file, c.parameters, c.verb, c.timeoutMs, c.event);
    EXPECT_EQ(out.started, c.started);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.exitCode, c.exitCode);
    // A pid is written only after a successful spawn, and none of these cases is an address.
    EXPECT_EQ(out.pid != kUntouched, c.started);
    KillLeftRunning(out);
  }
}

TEST(ExecuteWithVerbTest, TheProgramInheritsOnlyTheStandardDescriptors) {
  // Opened without O_CLOEXEC, so only the close-from-3 spawn action keeps it out of the child.
  const platform::UniqueFd open(::open("/dev/null", O_RDONLY));  // not closed on exec
  ASSERT_TRUE(open.valid());
  // The shell exits 0 only when it has descriptor 2 and lacks the test's descriptor.
  const std::string test =
      "-c '[ -e /proc/self/fd/2 ] && [ ! -e /proc/self/fd/" + std::to_string(open.get()) + " ]'";
  const Outcome out = Launch("/bin/sh", test.c_str(), "open", 5000);
  EXPECT_TRUE(out.started);
  EXPECT_EQ(out.exitCode, 0u) << "the program saw this process's descriptor " << open.get();
}

TEST(ExecuteWithVerbTest, EventSetDuringTheWaitEndsIt) {
  std::unique_ptr<platform::Event> event = platform::Event::Create();
  ASSERT_TRUE(event);
  // The wait is infinite and the sleep runs for 5 s, so only the event, set after 100 ms, can end
  // it, with error 102.
  std::thread setter([&event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    event->Set();
  });
  const Outcome out = Launch("/bin/sleep", "5", "open", platform::kInfiniteWait, event.get());
  // Joined before the checks so the thread is done with the event before the event is destroyed.
  setter.join();
  EXPECT_TRUE(out.started);
  EXPECT_EQ(out.error, 102u);
  KillLeftRunning(out);
}

TEST(ExecuteWithVerbTest, FailedStartLogsTheFourLines) {
  testutil::LogCapture log;
  // /etc/passwd exists, so it passes validation, but spawning it fails with EACCES, which is 13.
  // The null verb is logged as "(null)".
  const Outcome out = Launch("/etc/passwd", "a b", nullptr, 5000);
  EXPECT_FALSE(out.started);
  const std::string prefix =
      "[ProcessHelper]: [commonlib::processhelper::ProcessHelper::ExecuteWithVerb][error] "
      "ShellExecuteEx fail ";
  const std::string text = log.Text();
  for (const std::string line :
       {"[err: 13]", "[lpVerb: (null)]", "[lpFile: /etc/passwd]", "[lpParameters: a b]"}) {
    EXPECT_NE(text.find(prefix + line), std::string::npos) << line;
  }
}

TEST(ExecuteWithVerbTest, ParametersSplitLikeAShellButRunNone) {
  testutil::TempDir dir;
  const std::string argvFile = dir.Join("argv"), marker = dir.Join("ran");
  // The script writes its arguments; "$@" hands them over without evaluating them again.
  const std::string parameters =
      "-c 'printf \"%s|\" \"$@\" > " + argvFile + "' sh \"a b\" '$(touch " + marker + ")' ';'";
  const Outcome out = Launch("/bin/sh", parameters.c_str(), "open", 5000);
  EXPECT_TRUE(out.started);
  EXPECT_EQ(out.exitCode, 0u);
  EXPECT_EQ(testutil::ReadFile(argvFile), "a b|$(touch " + marker + ")|;|");
  EXPECT_FALSE(platform::PathExists(marker));
}

TEST(ExecuteWithVerbTest, AddressesGoToTheUriLauncher) {
  UriLauncherReset reset;
  struct Case {
    const char* address;
    const char* verb;
    bool launcherTakesIt;
    bool started;
    uint32_t error;
    bool launched;
  };
  // A launcher that returns false gives EIO and no start. The verb "runas" is refused with 50
  // before the launcher is ever called. The address's spaces and query reach the launcher
  // unchanged.
  const Case cases[] = {
      {"https://example.com/survey?id=1&x=a b", "open", true, true, 0, true},
      {"HTTP://example.com/", nullptr, true, true, 0, true},
      {"https://example.com/", "open", false, false, EIO, true},
      {"https://example.com/", "runas", true, false, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::vector<std::string> launched;
    // Replaced on each pass, so each case sees only its own launcher and its own record of calls.
    ProcessHelper::SetUriLauncherForTesting([&](const std::string& uri) {
      launched.push_back(uri);
      return c.launcherTakesIt;
    });
    const Outcome out = Launch(c.address, "", c.verb, platform::kInfiniteWait);
    EXPECT_EQ(out.started, c.started);
    EXPECT_EQ(out.error, c.error);
    // Opening an address writes neither a pid nor an exit code.
    EXPECT_EQ(out.pid, kUntouched);  // no process to speak of
    EXPECT_EQ(out.exitCode, kUntouched);
    EXPECT_EQ(launched,
              c.launched ? std::vector<std::string>{c.address} : std::vector<std::string>{});
  }
}

TEST(ExecuteWithVerbTest, ChildLeftRunningIsNotLeftAZombie) {
  // A time-out of 0 returns at once, leaving the sleep running under a reaper thread.
  const Outcome out = Launch("/bin/sleep", "5", "open", 0);
  ASSERT_TRUE(out.started);
  ASSERT_NE(out.pid, kUntouched);
  EXPECT_EQ(platform::ParentProcessId(out.pid), static_cast<uint32_t>(getpid()));
  KillLeftRunning(out);
  // A zombie keeps its /proc entry; a reaped child loses it.
  const std::string entry = "/proc/" + std::to_string(out.pid);
  // Gives the kill and the reaper up to 30 s before the check fails.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (platform::PathExists(entry) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(platform::PathExists(entry));
}

TEST(ProcessTest, FindsThisTestProgramByItsImageName) {
  const uint32_t self = static_cast<uint32_t>(getpid());
  const std::string name = platform::ProcessImageName(self);
  EXPECT_EQ(name, platform::BaseName(platform::ProgramPath()));
  EXPECT_EQ(platform::ProcessExecutablePath(self), platform::ProgramPath());
  const std::vector<uint32_t> found = platform::FindProcessesByName(name);
  EXPECT_THAT(found, testing::Contains(self));
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
  EXPECT_TRUE(platform::IsRunningProcess(name));

  // The empty name takes FindProcessesByName's early return.
  for (const char* unknown : {"no-such-program-7f3a9", ""}) {
    EXPECT_THAT(platform::FindProcessesByName(unknown), testing::IsEmpty()) << unknown;
    EXPECT_FALSE(platform::IsRunningProcess(unknown)) << unknown;
  }
}

// A child that has ended but is not yet collected keeps its /proc entry and its kernel name; it
// does not run any more.
TEST(ProcessTest, AnEndedChildNotYetCollectedIsNotRunning) {
  testutil::TempDir dir;
  const std::string name = "ended-child-3b";
  // A unique name makes sure only this child can match.
  std::filesystem::copy_file("/bin/true", dir.Join(name));
  const std::string path = dir.Join(name);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child uncollected, a zombie. Its 14-byte name fits
  // the kernel's 15 bytes, so comm still gives it in full, while the zombie check keeps it out of
  // the running list.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // not collected
  EXPECT_EQ(platform::ProcessImageName(static_cast<uint32_t>(pid)), name) << "still listed";
  EXPECT_FALSE(platform::IsRunningProcess(name));
  // Collects the child now that the zombie state has been checked.
  waitpid(pid, nullptr, 0);
}

TEST(ProcessTest, ProcessThatDoesNotExist) {
  // Fits in uint32_t but is larger than any pid the kernel hands out, so no /proc entry exists.
  const uint32_t pid = 4000000000u;  // beyond any pid_max
  EXPECT_EQ(platform::ProcessImageName(pid), "");
  EXPECT_EQ(platform::ProcessExecutablePath(pid), "");
  EXPECT_EQ(platform::ParentProcessId(pid), 0u);
}

// Copies of /bin/sleep under names that trip naive /proc parsing: a ')' and spaces in the name
// (/proc/<pid>/stat), and a name longer than the kernel keeps (/proc/<pid>/comm).
TEST(ProcessTest, OddAndLongProgramNames) {
  testutil::TempDir dir;
  // The ')' and spaces test ReadStat's search for the last ')'. The 24-byte long name goes beyond
  // the 15 bytes the kernel keeps.
  const std::string odd = "odd) name 1 2", longName = "a_very_long_program_name";
  for (const std::string& name : {odd, longName}) {
    std::filesystem::copy_file("/bin/sleep", dir.Join(name));
    // Makes both copies executable for posix_spawn.
    ASSERT_EQ(chmod(dir.Join(name).c_str(), 0755), 0);
  }
  // A time-out of 0 leaves all three children running for the lookups below.
  const Outcome oddChild = Launch(dir.Join(odd).c_str(), "5", "open", 0);
  const Outcome longChild1 = Launch(dir.Join(longName).c_str(), "5", "open", 0);
  const Outcome longChild2 = Launch(dir.Join(longName).c_str(), "5", "open", 0);
  for (const Outcome& child : {oddChild, longChild1, longChild2})
    ASSERT_TRUE(child.started);

  EXPECT_EQ(platform::ParentProcessId(oddChild.pid), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(platform::ProcessImageName(oddChild.pid), odd);
  EXPECT_THAT(platform::FindProcessesByName(odd), testing::ElementsAre(oddChild.pid));

  EXPECT_EQ(platform::ProcessImageName(longChild1.pid), longName);
  // Both copies match, and they come back in ascending pid order because the result is sorted.
  EXPECT_THAT(platform::FindProcessesByName(longName),
              testing::ElementsAre(std::min(longChild1.pid, longChild2.pid),
                                   std::max(longChild1.pid, longChild2.pid)));
  // The executable is readable, so its whole name counts, not the kernel's 15 bytes.
  EXPECT_THAT(platform::FindProcessesByName(longName.substr(0, 15)), testing::IsEmpty());

  // Ends all three children, which their reaper threads then collect.
  for (const Outcome& child : {oddChild, longChild1, longChild2})
    KillLeftRunning(child);
}

}  // namespace

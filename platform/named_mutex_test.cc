/*
 * Tests named mutexes across processes and inside one. A forked child takes a mutex and pauses;
 * the parent finds it held, kills the child, then takes it. Other cases check two objects of one
 * name, how names map to files, and the guard. Each case runs inside a PlatformRootFixture.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/file_util.h"
#include "tests/test_util.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Starts a child process that takes the mutex and holds it until killed; returns once it holds.
pid_t StartHolder(const std::string& name) {
  // The pipe makes the parent wait until the child has tried the lock, so the checks never run
  // before the child holds it.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    std::unique_ptr<NamedMutex> mutex = NamedMutex::Open(name);
    const char ok = mutex && mutex->TryLock() ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    // Keeps the child alive and its lock held until SIGKILL.
    pause();
    _exit(0);
  }
  close(ready[1]);
  // Starts as '0', so a failed read or a child that dies before writing gives -1.
  char ok = '0';
  (void)!read(ready[0], &ok, 1);
  close(ready[0]);
  return ok == '1' ? pid : -1;
}

TEST(NamedMutexTest, ExcludesAcrossProcessesAndIsFreedWhenTheHolderDies) {
  testutil::PlatformRootFixture root;
  const std::string name = "Global\\MUTEX_KRTSVYCONTENTSDAT";
  const pid_t holder = StartHolder(name);
  ASSERT_GT(holder, 0);

  EXPECT_TRUE(NamedMutex::IsHeldElsewhere(name));
  std::unique_ptr<NamedMutex> mutex = NamedMutex::Open(name);
  ASSERT_TRUE(mutex);
  EXPECT_FALSE(mutex->TryLock());
  const auto start = Clock::now();
  EXPECT_FALSE(mutex->LockFor(milliseconds(150)));
  // LockFor must spend its whole timeout before it gives up.
  EXPECT_GE(Clock::now() - start, milliseconds(150));

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // Once waitpid returns the child is gone, and the kernel has dropped its lock.
  EXPECT_TRUE(mutex->LockFor(milliseconds(1000)));
  mutex->Unlock();
  EXPECT_FALSE(NamedMutex::IsHeldElsewhere(name));
}

TEST(NamedMutexTest, TwoObjectsInOneProcessExcludeEachOther) {
  testutil::PlatformRootFixture root;
  std::unique_ptr<NamedMutex> first = NamedMutex::Open("Tarvik_Encrypt_Mutex_svyschedule.dat");
  std::unique_ptr<NamedMutex> second = NamedMutex::Open("Tarvik_Encrypt_Mutex_svyschedule.dat");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->TryLock());
  EXPECT_FALSE(second->TryLock());
  // The probe is a third object, so the first object's hold counts as held elsewhere.
  EXPECT_TRUE(NamedMutex::IsHeldElsewhere("Tarvik_Encrypt_Mutex_svyschedule.dat"));

  // A waiter gets the mutex as soon as the holder lets go.
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(50));
    first->Unlock();
  });
  EXPECT_TRUE(second->LockFor(milliseconds(2000)));
  releaser.join();
}

TEST(NamedMutexTest, NamesMapToSafeDistinctFiles) {
  testutil::PlatformRootFixture root;
  EXPECT_EQ(NamedMutex::LockFilePath("Global\\Tarvik Survey"),
            NamedMutex::LockFilePath("Tarvik Survey"));
  // The characters ".", ".", "/", "x", "/", "y" become ".._x_y". The leading dot gets "_" in
  // front, giving "_.._x_y.lock".
  EXPECT_EQ(BaseName(NamedMutex::LockFilePath("../x/y")), "_.._x_y.lock");
  // Both names pass 200 bytes and are cut to the same first 160. Only the hash of the whole name
  // keeps the two paths apart.
  const std::string longA = "Tarvik_Encrypt_Mutex_" + std::string(300, 'a');
  const std::string longB = longA + "b";
  EXPECT_NE(NamedMutex::LockFilePath(longA), NamedMutex::LockFilePath(longB));
  std::unique_ptr<NamedMutex> mutex = NamedMutex::Open(longB);
  ASSERT_TRUE(mutex);
  EXPECT_TRUE(mutex->TryLock());
}

TEST(NamedMutexGuardTest, LockedOnlyWhenTaken) {
  testutil::PlatformRootFixture root;
  NamedMutexGuard first("guarded", milliseconds(100));
  EXPECT_TRUE(first.locked());
  // The first guard still holds the mutex, so this one gives up after 20 ms.
  NamedMutexGuard second("guarded", milliseconds(20));
  EXPECT_FALSE(second.locked());
}

}  // namespace
}  // namespace platform

// The watch reads undocumented process parameters (launch_watch.cc). Here it
// reads them from processes started with values the test chose, so a wrong
// layout shows as a failure here rather than as a wrong verdict on the tool.
// The child is the tool's program, 64-bit or 32-bit as the run is, ended at
// its creation like every launch.
#include <gtest/gtest.h>

#include <string>

#include "launch_watch.h"
#include "run_kestrin.h"
#include "system.h"

namespace e2e {
namespace {

TEST(LaunchWatchTest, ReadsWhatAProcessWasStartedWith) {
  if (!ToolMemoryReadable())
    GTEST_SKIP() << "the " << ToolBits() << "-bit program runs through an "
                 << "emulator here, whose processes' memory cannot be read "
                 << "from outside";
  const struct Case {
    const char* what;
    DWORD flags;
    WORD show;
  } cases[] = {
      {"hidden", STARTF_USESHOWWINDOW, SW_HIDE},
      {"minimized_inactive", STARTF_USESHOWWINDOW, SW_SHOWMINNOACTIVE},
      // Without the flag, wShowWindow means nothing and must not be read.
      {"no_show_flag", 0, SW_SHOWMAXIMIZED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = c.flags;
    startup.wShowWindow = c.show;
    // "/?" would be harmless, were the child ever to run.
    std::string command = "\"" + ToolPath() + "\" /? " + c.what;
    LaunchWatch watch;
    DWORD error = 0;
    // With the tool's token, which lacks the shutdown privileges.
    ASSERT_TRUE(watch.Start(AdminToken(), ToolPath(), command, DETACHED_PROCESS,
                            &startup, SystemDirectory(), &error))
        << "error " << error;
    for (int i = 0; i < 100 && watch.started().image.empty(); ++i) watch.Pump(50);
    watch.Stop();
    const Launch& seen = watch.started();
    EXPECT_EQ("", watch.leftover());
    EXPECT_TRUE(SamePath(ToolPath(), seen.image)) << seen.image;
    EXPECT_EQ(ToolBits(), seen.bits);
    EXPECT_TRUE(seen.parameters_read);
    EXPECT_EQ(command, seen.command_line);
    EXPECT_EQ(c.flags != 0, seen.show_given);
    EXPECT_EQ(c.flags != 0 ? c.show : -1, seen.show);
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// On Windows a launch may be reported after the tool's exit; Stop() waits
// for such late events, and a watch that starts while one is still waiting
// names it (RunKestrin fails that run). Here an event is left waiting on
// purpose, without guessing how long Windows takes to report it: a process
// that never ends by itself (cmd in an endless loop) is attached to with
// DebugActiveProcess, which queues its creation event before it returns.
// The attach is tried until the process is far enough started to allow it
// (Wine refuses one still starting up), for at most 10 s.
TEST(LaunchWatchTest, NamesEventsLeftByAnEarlierRun) {
  if (!ToolMemoryReadable())
    GTEST_SKIP() << "the watch's bookkeeping does not depend on the program's "
                 << "bitness; the 64-bit run checks it";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION left = {};
  const std::string cmd = SystemDirectory() + "\\cmd.exe";
  ASSERT_TRUE(CreateProcessWith(AdminToken(), cmd.c_str(),
                                "\"" + cmd + "\" /c \"for /l %i in (0,0,1) do @rem\"",
                                DETACHED_PROCESS, SystemDirectory().c_str(),
                                &startup, &left));
  Handle process(left.hProcess), thread(left.hThread);
  // However the test ends, the endless cmd does not outlive it.
  struct EndAtExit {
    HANDLE process;
    ~EndAtExit() { TerminateProcess(process, 1); }
  } end_at_exit{process.get()};
  bool attached = false;
  DWORD attach_error = 0;
  for (DWORD start = GetTickCount(); !attached && GetTickCount() - start < 10000;) {
    attached = DebugActiveProcess(left.dwProcessId) != FALSE;
    if (!attached) {
      attach_error = GetLastError();
      Sleep(10);
    }
  }
  ASSERT_TRUE(attached) << "DebugActiveProcess failed, error " << attach_error;

  std::string command = "\"" + ToolPath() + "\" /?";
  LaunchWatch watch;
  DWORD error = 0;
  ASSERT_TRUE(watch.Start(AdminToken(), ToolPath(), command, DETACHED_PROCESS,
                          &startup, SystemDirectory(), &error))
      << "error " << error;
  watch.Pump(5000);
  watch.Stop();
  EXPECT_NE(std::string::npos,
            watch.leftover().find("event 3 of process " +
                                  std::to_string(left.dwProcessId)))
      << watch.leftover();
  // The process it named was ended there.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), 5000));
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(kEndedByWatch, code);
}

}  // namespace
}  // namespace e2e

// The watch reads undocumented process parameters (launch_watch.cc). Here it
// reads them from processes started with values the test chose, so a wrong
// layout shows as a failure here rather than as a wrong verdict on the tool.
// The child is the tool's program, 64-bit or 32-bit as the run is, ended at
// its creation like every launch.
#include <gtest/gtest.h>

#include <string>

#include "launch_watch.h"
#include "run_kestrin.h"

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

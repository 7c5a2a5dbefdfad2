// The test program changes the machine it runs on, so it refuses, touching
// nothing, where that could do harm: without elevation, and where the
// driver's key exists and is not its own. Here it starts itself, as a user
// would, in each of those states.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "environment.h"
#include "key_security.h"
#include "leftovers.h"
#include "registry.h"
#include "run_kestrin.h"
#include "switches.h"
#include "system.h"

namespace e2e {
namespace {

// Sets an environment variable for the programs this one starts, and puts
// the old value back when it goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value)
      : name_(name), old_(EnvOrEmpty(name)) {
    SetEnvironmentVariableA(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    SetEnvironmentVariableA(name_, old_.empty() ? nullptr : old_.c_str());
  }

 private:
  const char* name_;
  std::string old_;
};

// This program, run again with a test to run (so that its set-up runs),
// and with this run's switches. A nested run takes no lock and journals
// nothing, as it runs beside this one; one that is not nested meets this
// run's lock.
std::string RunThisProgram(HANDLE token, DWORD* exit_code,
                           const char* directory = nullptr, bool nested = true,
                           const char* args = "--gtest_filter=LaunchWatchTest.*") {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  return RunAndCapture("\"" + std::string(self, n) + "\"" + SwitchesForChild(nested) +
                           " " + args,
                       token, exit_code, directory);
}

std::string FileText(const std::string& path) {
  Handle f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr));
  if (!f.valid()) return "<missing>";
  char buffer[256];
  DWORD got = 0;
  ReadFile(f.get(), buffer, sizeof buffer, &got, nullptr);
  return std::string(buffer, got);
}

bool MakeFile(const std::string& path, const std::string& text) {
  Handle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                       nullptr));
  DWORD written = 0;
  return f.valid() && WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()),
                                &written, nullptr) != FALSE;
}

// A service key that looks like a driver's to the refusal; the tests'
// removal knows it as theirs.
void ImitateADriversKey() {
  ASSERT_EQ("", MakeImitationDriverKey());
  DieHereIfAsked("foreign-key");
}

// A run that must not go ahead refuses before any test, and leaves the
// driver's key of this run (a key of the tests' own, which a run that went
// ahead would delete at its end) as it was: one without elevation, and a
// second one started beside this one, which meets its lock.
struct Refusal {
  const char* name;
  bool filtered_token;  // not elevated: Administrators for deny only
  bool nested;          // false: takes the lock, as a second kit would
  const char* says;
};

// How a failure names the case.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, TouchesNothing) {
  const Refusal& r = GetParam();
  const Values before = {{"Other", String("this run's")}};
  ASSERT_EQ("", SetDriverKey(DriverKey::kWritable, before));
  DWORD code = 0;
  std::string output = RunThisProgram(r.filtered_token ? FilteredToken() : nullptr,
                                      &code, nullptr, r.nested);
  EXPECT_EQ(static_cast<DWORD>(kRefused), code);
  EXPECT_NE(std::string::npos, output.find(r.says)) << output;
  EXPECT_EQ(std::string::npos, output.find("[ RUN")) << output;
  EXPECT_EQ(before, ReadParameters());
  EXPECT_EQ("", DeleteDriverKey());
}

const Refusal kRefusals[] = {
    {"without_elevation", true, true,
     "kestrin_e2e: not run as administrator (elevated)"},
    {"while_another_run_is_under_way", false, false,
     "another kestrin_e2e (self-test kit) is running on this machine"},
};

std::string RefusalName(const testing::TestParamInfo<Refusal>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(SafetyTest, RefusalTest, testing::ValuesIn(kRefusals),
                         RefusalName);

TEST(SafetyTest, RefusesWhereTheDriversKeyExistsAndLeavesIt) {
  ImitateADriversKey();
  ASSERT_EQ(KeyOwner::kImitation, DriverKeyOwner());
  DWORD code = 0;
  std::string output = RunThisProgram(nullptr, &code);
  EXPECT_EQ(static_cast<DWORD>(kRefused), code);
  EXPECT_NE(std::string::npos,
            output.find("this machine has the ti21sony driver")) << output;
  EXPECT_EQ(std::string::npos, output.find("[ RUN")) << output;
  EXPECT_EQ((Values{{"UseSWMG", Dword(1)}}), ReadParameters());
  EXPECT_EQ(KeyOwner::kImitation, DriverKeyOwner());
  EXPECT_EQ("", DeleteDriverKey());
}

// The tests delete, and give access back to, only a driver's key of their
// own. Once anything the tests do not write is in it (as a driver's
// installer adds it, into a key the tests made), neither the set-up of a
// row nor the removal touches it: they say so, and the key keeps its
// content and its Parameters key's DACL. (Killed here, a run leaves a key
// that the next run refuses, naming it.)
TEST(SafetyTest, DeletesOnlyADriverKeyOfItsOwn) {
  const std::string parameters = std::string(kParametersKey);
  struct Case {
    const char* name;
    KeyOwner owner;     // what the key is once changed
    const char* made;   // HKLM subkey that the change makes, or null
    const char* value;  // value on the service key that it adds, or null
    const char* sddl;   // or the DACL it gives the Parameters key
  };
  const std::string subkey = parameters + "\\Driver";
  const Case cases[] = {
      {"installer's values on the service key", KeyOwner::kSomeoneElse, nullptr,
       "ImagePath", nullptr},
      {"a subkey of Parameters", KeyOwner::kSomeoneElse, subkey.c_str(), nullptr,
       nullptr},
      {"Parameters unreadable", KeyOwner::kUnreadable, nullptr, nullptr,
       "D:P(D;;KR;;;BA)(A;;KA;;;SY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ("", SetDriverKey(DriverKey::kReadOnly, {{"Other", String("a test's")}}));
    ASSERT_EQ(KeyOwner::kTests, DriverKeyOwner());
    // From the first change on, nothing ends the case before the change is
    // undone: a key left like this is one the next run refuses.
    HKEY key;
    if (c.value != nullptr &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
      RegSetValueExA(key, c.value, 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
      RegCloseKey(key);
    }
    if (c.made != nullptr) {
      EXPECT_EQ(ERROR_SUCCESS, SetKeySecurity(kParametersKey, "D:(A;;KA;;;BA)"));
      EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, c.made, 0, nullptr,
                                               0, KEY_READ, nullptr, &key, nullptr));
      RegCloseKey(key);
      EXPECT_EQ(ERROR_SUCCESS, SetKeySecurity(kParametersKey, "D:P(A;;KR;;;WD)"));
    }
    if (c.sddl != nullptr)
      EXPECT_EQ(ERROR_SUCCESS, SetKeySecurity(kParametersKey, c.sddl));
    LONG status = ERROR_SUCCESS;
    const std::string dacl = KeySecurity(kParametersKey, &status);
    EXPECT_EQ(ERROR_SUCCESS, status);

    EXPECT_EQ(c.owner, DriverKeyOwner());
    for (const std::string& said :
         {DeleteDriverKey(), SetDriverKey(DriverKey::kAbsent, {})}) {
      EXPECT_NE(std::string::npos, said.find(": left as it is")) << said;
    }
    EXPECT_EQ(dacl, KeySecurity(kParametersKey, &status));
    if (c.value != nullptr &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0,
                      KEY_SET_VALUE | KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
      EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, c.value, nullptr, nullptr,
                                                nullptr, nullptr));
      RegDeleteValueA(key, c.value);
      RegCloseKey(key);
    }
    EXPECT_EQ(ERROR_SUCCESS, SetKeySecurity(kParametersKey, "D:(A;;KA;;;BA)"));
    if (c.made != nullptr) EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, c.made));
    // Back to the tests' own, it goes.
    EXPECT_EQ(KeyOwner::kTests, DriverKeyOwner());
    EXPECT_EQ("", DeleteDriverKey());
  }
}

// The run takes nothing from the environment, where a wrapper, a CI
// runner's settings or an earlier run may have left anything: a filter left
// there selects nothing, and GoogleTest's other variables change nothing
// either. Each of these once changed the run: GTEST_REPEAT=-1 never ended
// it (here the child's deadline ends it), brief output hid every test,
// reports went where a variable named, and the file that
// TEST_PREMATURE_EXIT_FILE names (a user's, here) was overwritten and
// deleted by the elevated kit.
TEST(SafetyTest, TakesNothingFromTheEnvironment) {
  const std::string work = CurrentSetting().work;
  ASSERT_FALSE(work.empty());
  const std::string users_file = work + "a user's file.txt";
  const std::string reports[] = {work + "gtest-output.xml", work + "xml-output-file.xml"};
  ASSERT_TRUE(MakeFile(users_file, "a user's file"));
  struct Variable {
    const char* name;
    std::string value;
  };
  struct Case {
    const char* name;
    std::vector<Variable> variables;
    const char* args;
    const char* says;  // once
  };
  const Case cases[] = {
      {"a filter", {{"GTEST_FILTER", "LaunchWatchTest.*"}}, "--gtest_list_tests",
       "\nSafetyTest.\n"},
      {"GoogleTest's variables",
       {{"GTEST_REPEAT", "-1"},
        {"GTEST_BRIEF", "1"},
        {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"},
        {"GTEST_OUTPUT", "xml:" + reports[0]},
        {"XML_OUTPUT_FILE", reports[1]},
        {"TEST_PREMATURE_EXIT_FILE", users_file}},
       "--gtest_filter=LaunchWatchTest.*",
       "[ RUN      ] LaunchWatchTest.ReadsWhatAProcessWasStartedWith"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ScopedEnv>> variables;
    for (const Variable& v : c.variables)
      variables.push_back(std::make_unique<ScopedEnv>(v.name, v.value.c_str()));
    DWORD code = 0;
    std::string output = RunThisProgram(nullptr, &code, nullptr, true, c.args);
    // From the start of a line, line ends as "\n".
    output = "\n" + output;
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    EXPECT_EQ(0u, code) << output;
    const std::string says = c.says;
    const size_t at = output.find(says);
    EXPECT_NE(std::string::npos, at) << output;
    if (at != std::string::npos)
      EXPECT_EQ(std::string::npos, output.find(says, at + 1)) << "more than once: " << output;
    EXPECT_EQ(std::string::npos, output.find("Repeating all tests")) << output;
    for (const std::string& report : reports)
      EXPECT_EQ("<missing>", FileText(report)) << report;
    EXPECT_EQ("a user's file", FileText(users_file));
  }
  for (const std::string& report : reports) DeleteFileA(report.c_str());
  EXPECT_TRUE(DeleteFileA(users_file.c_str()));
}

// The program's own switches come from its command line alone; one it
// does not know, or a value it does not take, is refused with one line,
// before any test and any change. (Timeouts like these were once taken
// from the environment: -1 gave a deadline of 49 days, abc and 0 none.)
TEST(SafetyTest, RefusesABadSwitch) {
  const char* const cases[] = {
      "--kestrin-run-timeout=-1", "--kestrin-run-timeout=abc",
      "--kestrin-run-timeout=0", "--kestrin-run-timeout=4294967297",
      "--kestrin-run-timeout=3601", "--kestrin-run-timeout=",
      "--kestrin-run-timeout=15s", "--kestrin-emulated=1",
      "--kestrin-die-at=nowhere", "--kestrin-nested=0", "--kestrin-timeout=15"};
  for (const char* bad : cases) {
    SCOPED_TRACE(bad);
    DWORD code = 0;
    const std::string args = std::string(bad) + " --gtest_filter=LaunchWatchTest.*";
    std::string output = RunThisProgram(nullptr, &code, nullptr, true, args.c_str());
    EXPECT_EQ(static_cast<DWORD>(kBadSwitch), code) << output;
    EXPECT_EQ("kestrin_e2e: " + std::string(bad), output.substr(0, output.find(':', 13)))
        << output;
    EXPECT_EQ(1, std::count(output.begin(), output.end(), '\n')) << output;
    EXPECT_NE(std::string::npos, output.find("; nothing was changed.")) << output;
  }
}

// Every wait of the kit has an end: a program that never ends (here cmd in
// an endless loop) is ended at the deadline, not before, and what it wrote
// is kept. (Were it never ended, the time limit of the run that holds this
// test, ctest's or bats', would name it.)
TEST(SafetyTest, RunAndCaptureEndsAChildThatDoesNotEnd) {
  const DWORD start = GetTickCount();
  DWORD code = 0;
  std::string output = RunAndCapture(
      "\"" + SystemDirectory() + "\\cmd.exe\" /c \"echo started& for /l %i in (0,0,1) do @rem\"",
      nullptr, &code, nullptr, 2000);
  const DWORD took = GetTickCount() - start;
  EXPECT_EQ(kEndedAfterDeadline, code) << output;
  EXPECT_NE(std::string::npos, output.find("started")) << output;
  EXPECT_NE(std::string::npos,
            output.find("[ended by the test: still running after 2000 ms]"))
      << output;
  EXPECT_GE(took + 50, 2000u) << "ended before its deadline";
}

// A run that is given something other than a program to test ends without
// touching a file that is not its own: not files named like its own in its
// current folder, nor a Shutdown.exe in the root of the drive. Nor does a
// run take TEMP from its environment: its folder lies where no standard
// user can reach (work_folder.h), and once it failed where TEMP named no
// folder. The user's folder lies in this run's own, which goes whole.
TEST(SafetyTest, BadSetUpLeavesTheUsersFiles) {
  const std::string user = CurrentSetting().work + "users-folder";
  const char kText[] = "a user's file";
  ASSERT_TRUE(CreateDirectoryA(user.c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(CreateDirectoryA((user + "\\bin").c_str(), nullptr));
  const std::vector<std::string> files = {
      user + "\\stdout.txt", user + "\\stdin.txt", user + "\\notes.txt",
      user + "\\bin\\Shutdown.exe", user + "\\Shutdown.exe"};
  for (const std::string& file : files) ASSERT_TRUE(MakeFile(file, kText));
  // One at the drive's root too, unless there is one already (then it is
  // someone's, and left alone); journalled before it is made, as all the
  // tests make outside their folder.
  const std::string root_shutdown = user.substr(0, 2) + "\\Shutdown.exe";
  ASSERT_TRUE(Journal(Made::kFile, root_shutdown, kText));
  const bool root_made = MakeFile(root_shutdown, kText);
  if (!root_made) Unjournal(root_shutdown);
  DieHereIfAsked("users-folder");

  struct Case {
    const char* name;
    std::string kestrin_exe;  // KESTRIN_EXE for the run
    const char* temp;         // TEMP and TMP for the run, or null
    DWORD exit_code;
    const char* says;
  };
  const Case cases[] = {
      {"a text file as the program", user + "\\notes.txt", nullptr,
       static_cast<DWORD>(kNotAProgram), "is not a Windows program"},
      {"no program named", "", nullptr, static_cast<DWORD>(kNotAProgram),
       "KESTRIN_EXE must name"},
      {"TEMP naming no folder", ToolPath(), "C:\\kestrin-e2e-no-such-folder", 0,
       "[  PASSED  ] 2 tests."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv exe("KESTRIN_EXE", c.kestrin_exe.c_str());
    std::optional<ScopedEnv> tmp, temp_env;
    if (c.temp != nullptr) {
      tmp.emplace("TMP", c.temp);
      temp_env.emplace("TEMP", c.temp);
    }
    DWORD code = 0;
    std::string output = RunThisProgram(nullptr, &code, user.c_str());
    EXPECT_EQ(c.exit_code, code) << output;
    EXPECT_NE(std::string::npos, output.find(c.says)) << output;
    for (const std::string& file : files)
      EXPECT_EQ("a user's file", FileText(file)) << file;
    if (root_made) EXPECT_EQ("a user's file", FileText(root_shutdown));
  }
  if (root_made && DeleteFileA(root_shutdown.c_str())) Unjournal(root_shutdown);
}

}  // namespace
}  // namespace e2e

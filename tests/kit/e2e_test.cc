// End-to-end tests: the real Kestrin.exe against the registry, console and
// process launch of the Windows it runs on (Wine here). One table of
// scenarios: each starts from a known state of the driver's key, runs the
// tool as a process and checks its exit code, its output byte for byte
// (CR LF), the registry through the API, and every process it launched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environment.h"
#include "registry.h"
#include "run_kestrin.h"
#include "system.h"

namespace e2e {
namespace {

const std::string kBanner =
    "Copyright (C) 2006 Vaskori. All rights reserved.\r\n"
    "Vaskori Kestrin_C0 utility , Version 0.10 <2006/10/16>\r\n\r\n";
const std::string kUsage =
    "Kestrin.exe Command option:\r\n"
    "    /h or /? : show this help\r\n"
    "    /r : reboot system after set values successful\r\n"
    "    /n : do not reboot system after set values successful\r\n";
const std::string kPatched = "Found driver information.\r\nSet values OK.\r\n";
const std::string kNotFound = "Driver information not found.\r\n";
const std::string kFault = "Found driver information.\r\nSet value fault!\r\n";
const std::string kPrompt = "Restart system now? (Yes or No) ";
// The same dialogue on the console screen, where the prompt's trailing
// blank is not text.
const std::string kScreenAtQuestion =
    "Copyright (C) 2006 Vaskori. All rights reserved.\n"
    "Vaskori Kestrin_C0 utility , Version 0.10 <2006/10/16>\n"
    "\n"
    "Found driver information.\n"
    "Set values OK.\n"
    "Restart system now? (Yes or No)";

const Values kSeed = {
    {"Other", String("keep me")},
    {"Extra", Dword(0xDEADBEEF)},
};

Values Patched(Values values) {
  values["UseSWMG"] = Dword(1);
  values["MSSlotOnly"] = Dword(0);
  values["UseOneLED"] = Dword(1);
  values["UseMFUNC"] = Dword(32);
  return values;
}

// Values of the four names with other types and data, beside others.
Values MixedSeed() {
  Values seed = kSeed;
  seed["UseSWMG"] = String("1");
  seed["UseOneLED"] = Binary(std::string("\x01\x00\x00\x00\x00", 5));
  seed["UseMFUNC"] = Dword(7);
  seed["usemfunc2"] = Dword(7);
  return seed;
}

// How a run is to end.
constexpr DWORD kStillWaiting = 0xFFFFFFFF;  // ended by the test, not by itself

struct Scenario {
  const char* name;
  bool main_path;  // one of the rows that take each path once (see below)
  DriverKey key;    // the driver's key before the run...
  Values seed;      // ...and the values in its Parameters
  Invocation run;
  DWORD code;          // exit code, or kStillWaiting
  std::string output;  // standard output; the screen for Stdout::kConsole
  bool patched;        // the four values set, all else left as it was
  bool restart;        // the system's Shutdown.exe launched to restart
  bool shutdown_missing = false;  // the system's Shutdown.exe moved aside
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

Invocation Args(const char* args, Keys ahead = {}) {
  Invocation run;
  run.args = args;
  run.ahead = std::move(ahead);
  return run;
}

Invocation Answer(Keys answer, Keys ahead = {}) {
  Invocation run;
  run.answer = std::move(answer);
  run.ahead = std::move(ahead);
  return run;
}

template <typename Field, typename Value>
Invocation With(Invocation run, Field Invocation::*field, const Value& value) {
  run.*field = value;
  return run;
}

// The values are set: the tool is at its question (or past it).
bool ValuesAreSet() { return ReadParameters() == Patched(kSeed); }

// No option, a hidden console: ended 3 seconds after it set the values.
Invocation WaitsAtAHiddenConsole() {
  Invocation run;
  run.console = Console::kHidden;
  run.stop_when = ValuesAreSet;
  run.stop_after_ms = 3000;
  return run;
}

const DWORD kShift = SHIFT_PRESSED;
const DWORD kCtrl = LEFT_CTRL_PRESSED;
const Keys kY = Press('y', 'Y');
const Keys kN = Press('n', 'N');

// The table. Facts that the unit tests prove in full (every key of the key
// table, every option of the option table) are not repeated here: these
// rows are what crosses the process boundary.
const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      // --- Options, as the C runtime splits the command line ---
      // A y waits at the console in the /n and /r rows: with an option
      // there is no question, so it must not be taken as an answer.
      {"help", true, DriverKey::kWritable, kSeed, Args("/?"),
       0, kBanner + kUsage, false, false},
      {"bad_argument", true, DriverKey::kWritable, kSeed, Args("/x"),
       2, kBanner + kUsage, false, false},
      {"no_restart", true, DriverKey::kWritable, kSeed, Args("/n", kY),
       0, kBanner + kPatched, true, false},
      // Programs planted as Shutdown.exe beside the tool and in its current
      // folder: only the system's own may be launched.
      {"restart", true, DriverKey::kWritable, kSeed, Args("/r", kY),
       0, kBanner + kPatched, true, true},
      {"help_ignores_the_rest", false, DriverKey::kWritable, kSeed,
       Args("/? /r"), 0, kBanner + kUsage, false, false},
      {"only_the_first_argument_counts", false, DriverKey::kWritable, kSeed,
       Args("/n /r"), 0, kBanner + kPatched, true, false},
      {"restart_ignores_the_rest", false, DriverKey::kWritable, kSeed,
       Args("/R extra words"), 0, kBanner + kPatched, true, true},
      {"bad_first_argument_before_an_option", false, DriverKey::kWritable,
       kSeed, Args("-h /n"), 2, kBanner + kUsage, false, false},
      {"empty_quoted_argument", false, DriverKey::kWritable, kSeed,
       Args("\"\""), 2, kBanner + kUsage, false, false},
      {"quoted_option_with_trailing_blank", false, DriverKey::kWritable, kSeed,
       Args("\"/r \""), 2, kBanner + kUsage, false, false},
      {"no_wildcard_expansion", false, DriverKey::kWritable, kSeed,
       Args("/* /n"), 2, kBanner + kUsage, false, false},

      // --- The registry, with its access rights ---
      {"key_absent", true, DriverKey::kAbsent, {}, Args("", kY),
       1, kBanner + kNotFound, false, false},
      {"service_key_without_parameters", false, DriverKey::kServiceOnly, {},
       Args("/r"), 1, kBanner + kNotFound, false, false},
      {"refused_write", true, DriverKey::kReadOnly, kSeed, Args("/r"),
       1, kBanner + kFault, false, false},
      {"refused_write_asks_nothing", false, DriverKey::kReadOnly, kSeed,
       Args("", kY), 1, kBanner + kFault, false, false},
      // At a prompt that is not elevated the key opens for reading (with
      // the most access allowed) and every write is refused.
      {"not_elevated", true, DriverKey::kServicesLike, kSeed,
       With(Args("/r"), &Invocation::rights, Rights::kFiltered),
       1, kBanner + kFault, false, false},
      {"elevated_on_a_services_key", false, DriverKey::kServicesLike, kSeed,
       Args("/n"), 0, kBanner + kPatched, true, false},
      {"other_types_become_dwords", false, DriverKey::kWritable, MixedSeed(),
       Args("/n"), 0, kBanner + kPatched, true, false},
      {"values_already_set", false, DriverKey::kWritable, Patched(kSeed),
       Args("/n"), 0, kBanner + kPatched, true, false},

      // --- The question, at the shared console ---
      {"answer_yes", true, DriverKey::kWritable, kSeed, Answer(kY),
       0, kBanner + kPatched + kPrompt, true, true},
      {"answer_shift_Y", false, DriverKey::kWritable, kSeed,
       Answer(Join({KeyDown(0, VK_SHIFT, kShift), Press('Y', 'Y', kShift),
                    KeyUp(0, VK_SHIFT)})),
       0, kBanner + kPatched + kPrompt, true, true},
      {"answer_no_into_a_file", true, DriverKey::kWritable, kSeed,
       With(Answer(kN), &Invocation::out, Stdout::kFile),
       0, kBanner + kPatched + kPrompt, true, false},
      // Ctrl+C in raw mode is a character (3), and interrupts nothing. On a
      // real terminal under Wine the terminal turns Ctrl+C into a signal
      // before Wine sees it; the record is typed into the console input
      // directly, as Windows delivers it.
      {"answer_ctrl_c", false, DriverKey::kWritable, kSeed,
       Answer(Press('\x03', 'C', kCtrl)),
       0, kBanner + kPatched + kPrompt, true, false},
      {"yes_typed_ahead", false, DriverKey::kWritable, kSeed, Args("", kY),
       0, kBanner + kPatched + kPrompt, true, true},
      {"no_typed_ahead", false, DriverKey::kWritable, kSeed, Args("", kN),
       0, kBanner + kPatched + kPrompt, true, false},
      {"enter_release_left_waiting_then_yes", false, DriverKey::kWritable,
       kSeed, Answer(kY, KeyUp('\r', VK_RETURN)),
       0, kBanner + kPatched + kPrompt, true, true},
      // The key comes from the console keyboard, not from standard input.
      {"standard_input_is_not_the_keyboard", false, DriverKey::kWritable,
       kSeed, With(Answer(kN), &Invocation::stdin_text, "y\r\n"),
       0, kBanner + kPatched + kPrompt, true, false},
      // On the console every message is out before the next step: the
      // prompt is on screen while the tool waits, the key is not echoed and
      // nothing follows it.
      {"prompt_on_the_console", false, DriverKey::kWritable, kSeed,
       With(Answer(kY), &Invocation::out, Stdout::kConsole),
       0, kScreenAtQuestion, true, true},

      // --- Without a console to answer at ---
      {"no_console", true, DriverKey::kWritable, kSeed,
       With(Args(""), &Invocation::console, Console::kNone),
       0, kBanner + kPatched + kPrompt, true, false},
      // A console nobody types into, as deployment agents, scheduled tasks
      // and CI steps give a program: without an option the tool waits for
      // ever. Its buffered messages are lost when it is ended.
      {"hidden_console_waits", true, DriverKey::kWritable, kSeed,
       WaitsAtAHiddenConsole(),
       kStillWaiting, "", true, false},
      {"hidden_console_with_an_option", false, DriverKey::kWritable, kSeed,
       With(Args("/n"), &Invocation::console, Console::kHidden),
       0, kBanner + kPatched, true, false},

      // --- Standard output that cannot be written ---
      {"output_closed_restart", false, DriverKey::kWritable, kSeed,
       With(Args("/r"), &Invocation::out, Stdout::kClosed),
       0, "", true, true},
      {"output_read_only_file", false, DriverKey::kWritable, kSeed,
       With(Args("/n"), &Invocation::out, Stdout::kReadOnlyFile),
       0, "", true, false},
      {"output_nul_key_absent", false, DriverKey::kAbsent, {},
       With(Args("/n"), &Invocation::out, Stdout::kNul),
       1, "", false, false},

      // --- The launch fails ---
      // Without the system's Shutdown.exe nothing is launched (not a planted
      // one either), nothing is said about it, and the run succeeds.
      {"shutdown_missing", false, DriverKey::kWritable, kSeed, Args("/r"),
       0, kBanner + kPatched, true, false, /*shutdown_missing=*/true},
  };
  return scenarios;
}

std::vector<Scenario> Rows(bool main_path) {
  std::vector<Scenario> rows;
  for (const Scenario& s : Scenarios())
    if (s.main_path == main_path) rows.push_back(s);
  return rows;
}

// Exactly the system's own Shutdown.exe was launched, hidden, to restart in
// 10 seconds; or nothing at all. For a 32-bit tool on 64-bit Windows the
// command line names system32 but the file system redirects it: SysWOW64's
// 32-bit one is the program that starts.
testing::AssertionResult LaunchesAre(bool restart, const Result& r) {
  if (!restart) {
    if (r.launches.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << r.launches.size() << " launch(es), the first: "
           << r.launches[0].image << " " << r.launches[0].command_line;
  }
  if (r.launches.size() != 1)
    return testing::AssertionFailure() << r.launches.size() << " launches, not 1";
  const Launch& launch = r.launches[0];
  std::string image = ToolSystemDirectory() + "\\shutdown.exe";
  std::string command = "\"" + SystemDirectory() + "\\Shutdown.exe\" /r /t 10";
  if (!launch.parameters_read) {
    if (ToolMemoryReadable())
      return testing::AssertionFailure() << "cannot read how " << launch.image
                                         << " was started";
    // Run through an emulator: only the program is known (see
    // ToolMemoryReadable); the 64-bit run checks the rest.
    if (SamePath(image, launch.image) && launch.bits == ToolBits())
      return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "launched " << launch.image << " (" << launch.bits
           << "-bit), expected " << image << " (" << ToolBits() << "-bit)";
  }
  if (!SamePath(image, launch.image) || launch.bits != ToolBits() ||
      !launch.show_given || launch.show != SW_HIDE ||
      launch.command_line != command)
    return testing::AssertionFailure()
           << "launched " << launch.image << " (" << launch.bits << "-bit), "
           << (launch.show_given ? "show " + std::to_string(launch.show)
                                 : std::string("no show code"))
           << ", command line " << launch.command_line << "\n  expected "
           << image << " (" << ToolBits() << "-bit), show " << SW_HIDE
           << ", command line " << command;
  return testing::AssertionSuccess();
}

// The values as a 64-bit reg.exe shows them, whatever program wrote them.
testing::AssertionResult RegQueryShowsTheValues() {
  std::string shown = RunAndCapture(
      "\"" + SystemDirectory() + "\\reg.exe\" query "
      "HKLM\\System\\CurrentControlSet\\Services\\ti21sony\\Parameters");
  std::string words;  // blanks and line ends folded to one blank
  for (char ch : shown) {
    bool blank = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
    if (!blank) words += ch;
    else if (!words.empty() && words.back() != ' ') words += ' ';
  }
  for (const char* value : {"UseSWMG REG_DWORD 0x1 ", "MSSlotOnly REG_DWORD 0x0 ",
                            "UseOneLED REG_DWORD 0x1 ", "UseMFUNC REG_DWORD 0x20 "})
    if (words.find(value) == std::string::npos)
      return testing::AssertionFailure() << "no " << value << "in: " << shown;
  return testing::AssertionSuccess();
}

class ScenarioTest : public testing::TestWithParam<Scenario> {
 protected:
  // Once the driver's key could not be set up or removed, the rows after
  // would only fail for the same reason: that one failure is reported, and
  // they are skipped.
  static std::string key_stuck_;
};
std::string ScenarioTest::key_stuck_;

TEST_P(ScenarioTest, Run) {
  const Scenario& s = GetParam();
  const Invocation& run = s.run;
  if (s.shutdown_missing && !OnWine()) {
    RecordProperty(kSkippedByDesign, "the README names this skip on Windows");
    GTEST_SKIP() << "moves the system's Shutdown.exe: only done under Wine";
  }
  if (!key_stuck_.empty())
    GTEST_SKIP() << "not run: an earlier row failed on the driver's key: "
                 << key_stuck_;
  key_stuck_ = SetDriverKey(s.key, s.seed);
  ASSERT_EQ("", key_stuck_);
  if (s.shutdown_missing) {
    ASSERT_TRUE(SetSystemShutdownPresent(false));
  }
  DWORD services_before = SubkeyCount(kServicesKey);
  Result r = RunKestrin(run);
  if (s.shutdown_missing) ASSERT_TRUE(SetSystemShutdownPresent(true));
  ASSERT_EQ("", r.start_error);

  // How it ended.
  if (s.code == kStillWaiting) {
    EXPECT_FALSE(r.finished) << "ended by itself with " << r.exit_code;
  } else {
    EXPECT_TRUE(r.finished) << "did not end by itself in time; the test ended it";
    EXPECT_EQ(s.code, r.exit_code);
  }
  if (!run.answer.empty()) {
    EXPECT_EQ("", r.answer_withheld) << "answer not typed: " << r.answer_withheld;
  }

  // What it said.
  if (run.out == Stdout::kConsole) {
    EXPECT_EQ(s.output, r.screen_at_question);
    EXPECT_EQ(s.output, r.screen_after);
    // The key is not echoed and nothing follows the prompt.
    EXPECT_EQ(static_cast<SHORT>(kPrompt.size()), r.cursor_after.X);
  } else {
    EXPECT_EQ(s.output, r.output);
  }
  EXPECT_EQ("", r.errors) << "written to standard error";

  // The registry afterwards.
  if (s.key == DriverKey::kAbsent || s.key == DriverKey::kServiceOnly) {
    EXPECT_EQ(s.key == DriverKey::kServiceOnly, KeyExists(kServiceKey));
    EXPECT_FALSE(KeyExists(kParametersKey));
    EXPECT_EQ(services_before, SubkeyCount(kServicesKey));
  } else {
    EXPECT_EQ(s.patched ? Patched(s.seed) : s.seed, ReadParameters());
    if (s.main_path && s.patched) {
      EXPECT_TRUE(RegQueryShowsTheValues());
    }
  }

  // What it launched.
  EXPECT_TRUE(LaunchesAre(s.restart, r));

  // The console: no key interrupted anything (Wine ends a process
  // interrupted this way with exit code 0, so the exit code alone would not
  // show it); while the tool waited for its key the console was in raw mode
  // and nothing had reached a pipe; afterwards the input mode is back (a
  // batch file's next "set /p" still echoes). Windows' console raises no
  // control event for a Ctrl+C typed with WriteConsoleInput, Wine's does:
  // the first check has teeth under Wine, the raw mode check on both.
  EXPECT_EQ(0, r.control_events);
  EXPECT_EQ(r.input_mode_before, r.input_mode_after);
  if (!run.answer.empty()) {
    EXPECT_EQ(0u, r.input_mode_at_question & kCookedInput)
        << "input mode " << r.input_mode_at_question;
    if (run.out == Stdout::kPipe) {
      EXPECT_EQ(0u, r.piped_at_question);
    }
  }
  key_stuck_ = DeleteDriverKey();
  EXPECT_EQ("", key_stuck_);
}

std::string ScenarioName(const testing::TestParamInfo<Scenario>& info) {
  return info.param.name;
}

// MainPaths: the rows that take each path through the tool once, what a
// slow target (a 32-bit tool run through an emulator) runs on its own;
// EdgeCases: all the others.
INSTANTIATE_TEST_SUITE_P(MainPaths, ScenarioTest,
                         testing::ValuesIn(Rows(true)), ScenarioName);
INSTANTIATE_TEST_SUITE_P(EdgeCases, ScenarioTest, testing::ValuesIn(Rows(false)),
                         ScenarioName);

}  // namespace
}  // namespace e2e

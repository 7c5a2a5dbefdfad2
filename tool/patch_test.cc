/*
 * Checks which values the driver patch writes, in what order, and what it reports. The fake's
 * transcript records each open, write, close and print, so comparing it whole proves the sequence,
 * while its value map shows what is left in the registry afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.h"
#include "kestrin.h"

namespace kestrin {
namespace {

const char kKey[] = "System\\CurrentControlSet\\Services\\ti21sony\\Parameters\\";

TEST(PatchTest, KeyPathIsExact) {
  // Five literal backslashes, one at the end.
  EXPECT_STREQ(kKey, kDriverParametersKey);
}

// After a failed open there is nothing to close, so the exact transcript holds just the open and
// the message.
TEST(PatchTest, AbsentKeyWritesNothingAndReportsNotFound) {
  FakePlatform fake;
  fake.key_exists = false;
  fake.values["Other"] = {"REG_SZ", "keep"};

  EXPECT_EQ(PatchOutcome::kNotFound, PatchDriverParameters(fake));

  EXPECT_EQ("Driver information not found.\n", fake.output);
  EXPECT_EQ(std::vector<std::string>({"open " + std::string(kKey),
                                      "print Driver information not found.\n"}),
            fake.transcript);
  EXPECT_EQ(1u, fake.values.size());
}

TEST(PatchTest, WritesFourValuesInOrderThenClosesThenReports) {
  FakePlatform fake;
  // The explicit length 3 keeps the embedded NUL; without it the string would end after its first
  // byte.
  fake.values["Other"] = {"REG_BINARY", std::string("\x01\x00\x02", 3)};
  fake.values["UseOneLED"] = {"REG_SZ", "yes"};  // replaced whatever its type
  fake.values["UseMFUNC"] = DwordValue(7);

  EXPECT_EQ(PatchOutcome::kOk, PatchDriverParameters(fake));

  // The fake logs data in decimal, so 0x20 appears as 32.
  EXPECT_EQ(std::vector<std::string>({
                "open " + std::string(kKey),
                "print Found driver information.\n",
                "set UseSWMG 1",
                "set MSSlotOnly 0",
                "set UseOneLED 1",
                "set UseMFUNC 32",
                "close",
                "print Set values OK.\n",
            }),
            fake.transcript);
  std::map<std::string, FakeValue> expected = {
      {"Other", {"REG_BINARY", std::string("\x01\x00\x02", 3)}},
      {"UseSWMG", DwordValue(1)},
      {"MSSlotOnly", DwordValue(0)},
      {"UseOneLED", DwordValue(1)},
      {"UseMFUNC", DwordValue(0x20)},
  };
  EXPECT_EQ(expected, fake.values);
}

TEST(PatchTest, SecondRunWritesAgainWithSameResult) {
  FakePlatform fake;
  // Stops here on failure, since the comparisons with a second run would mean nothing.
  ASSERT_EQ(PatchOutcome::kOk, PatchDriverParameters(fake));
  std::map<std::string, FakeValue> after_first = fake.values;
  std::string first_output = fake.output;
  // Only the records are cleared; the values stay, so the second run overwrites existing ones.
  fake.output.clear();
  fake.transcript.clear();

  EXPECT_EQ(PatchOutcome::kOk, PatchDriverParameters(fake));
  EXPECT_EQ(after_first, fake.values);
  EXPECT_EQ(first_output, fake.output);
  // A search limited to position 0 is a prefix test, so "print Set values OK.\n" is not counted.
  EXPECT_EQ(4, std::count_if(fake.transcript.begin(), fake.transcript.end(),
                             [](const std::string& s) { return s.rfind("set ", 0) == 0; }));
}

// Whichever single write is refused, all four are attempted, the key is
// closed before the report, the others stay written and the outcome is fault.
TEST(PatchTest, AnyOneRefusedWriteIsAFault) {
  const char* names[] = {"UseSWMG", "MSSlotOnly", "UseOneLED", "UseMFUNC"};
  for (const char* refused : names) {
    SCOPED_TRACE(refused);
    FakePlatform fake;
    fake.refused_writes = {refused};

    EXPECT_EQ(PatchOutcome::kFault, PatchDriverParameters(fake));

    EXPECT_EQ("Found driver information.\nSet value fault!\n", fake.output);
    // Open, found message, four writes, close and report make eight entries. The assertion also
    // guards the indexes below: the writes are entries 2 to 5. A refused write is counted too,
    // because the fake logs it before refusing.
    ASSERT_EQ(8u, fake.transcript.size());
    EXPECT_EQ("set UseMFUNC 32", fake.transcript[5]);
    EXPECT_EQ("close", fake.transcript[6]);
    EXPECT_EQ("print Set value fault!\n", fake.transcript[7]);
    EXPECT_EQ(3u, fake.values.size());
    EXPECT_EQ(0u, fake.values.count(refused));
  }
}

}  // namespace
}  // namespace kestrin

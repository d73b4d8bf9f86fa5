// The call clock on the deterministic clock: minutes on across midnight and
// past a day, minutes left, and the cursor shape read once.
#include <gtest/gtest.h>

#include <string>

#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "tests/support/door_fixture.h"

namespace {

// Sets a scripted clock and a call start, then checks the minutes used, the minutes left and the
// cursor shape against them. StartAt puts the same time of day into the test clock and into
// StartTime, then advances only the clock, so the gap between the two is the length of the call.
// Two tables feed that gap to MinutesOn and MinutesLeft. The cursor tests use no clock; they need
// a state in which no shape has been saved yet.
class ClockTest : public DoorTest {
 protected:
  // Starts the call at a time of day and lets Elapsed milliseconds pass.
  static void StartAt(int Hour, int Minute, int Second, std::uint64_t Elapsed) {
    // The clock starts at 99 hundredths but StartTime holds whole seconds, so 10 ms more than 59 s
    // already reads 10:01:00 and counts as one minute.
    TestSetTime(Hour, Minute, Second, 99);
    StartTime = TimeOfDay{static_cast<std::uint16_t>(Hour), static_cast<std::uint16_t>(Minute),
                          static_cast<std::uint16_t>(Second)};
    TestAdvance(Elapsed);
  }
};

struct MinutesCase {
  const char* Name;
  int Hour, Minute, Second;  // the start
  std::uint64_t Elapsed;     // milliseconds
  std::int16_t MinutesOn;
};

class MinutesRows : public ClockTest, public testing::WithParamInterface<MinutesCase> {};

TEST_P(MinutesRows, CountWholeMinutes) {
  const MinutesCase& Case = GetParam();
  StartAt(Case.Hour, Case.Minute, Case.Second, Case.Elapsed);
  EXPECT_EQ(MinutesOn(), Case.MinutesOn);
}

// In milliseconds, the unit TestAdvance is given.
constexpr std::uint64_t Second = 1000, Minute = 60 * Second, Hour = 60 * Minute;

// Only times of day are compared. From 23:59:30, 60 s lead to 00:00:30, which is 30 - 86370 +
// 86400 = 60 s, one minute. After 24 h and 3 min just 3 remain, so 1439 is the highest count.
const MinutesCase MinutesCases[] = {
    {"AtTheStart", 10, 0, 0, 0, 0},
    {"FiftyNineSecondsAreNone", 10, 0, 0, 59 * Second, 0},
    {"SixtySecondsAreOne", 10, 0, 0, 60 * Second, 1},
    {"HundredthsOfTheStartAreDropped", 10, 0, 0, 59 * Second + 10, 1},
    {"LongCall", 8, 15, 30, 5 * Hour + 7 * Minute + 59 * Second, 307},
    {"AcrossMidnightShort", 23, 59, 30, 59 * Second, 0},
    {"AcrossMidnightOne", 23, 59, 30, 60 * Second, 1},
    {"AcrossMidnightTwoHours", 23, 0, 0, 2 * Hour, 120},
    {"LastMinuteOfTheDay", 0, 0, 0, 24 * Hour - Second, 1439},
    {"ADayCountsFromNothing", 10, 0, 0, 24 * Hour + 30 * Second, 0},
    {"PastADayCountsAgain", 10, 0, 0, 24 * Hour + 3 * Minute, 3},
};
INSTANTIATE_TEST_SUITE_P(Clock, MinutesRows, testing::ValuesIn(MinutesCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct LeftCase {
  const char* Name;
  std::int16_t Allowed;
  std::uint64_t Elapsed;
  std::int16_t Left;
};

class LeftRows : public ClockTest, public testing::WithParamInterface<LeftCase> {};

TEST_P(LeftRows, AllowedMinusOn) {
  Caller.MinutesAllowed = GetParam().Allowed;
  StartAt(12, 0, 0, GetParam().Elapsed);
  EXPECT_EQ(MinutesLeft(), GetParam().Left);
}

// Whole minutes used are subtracted with no floor at zero: 59:59 counts as 59 and leaves 1, and 5
// allowed less 12 used gives -7.
const LeftCase LeftCases[] = {
    {"Fresh", 60, 0, 60},
    {"AllUsed", 60, 60 * Minute, 0},
    {"LastSecondStillCountsAsOne", 60, 59 * Minute + 59 * Second, 1},
    {"Overdrawn", 5, 12 * Minute, -7},
    {"NegativeAllowance", -5, 0, -5},
};
INSTANTIATE_TEST_SUITE_P(Clock, LeftRows, testing::ValuesIn(LeftCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ClockTest, HideThenShowRestoresTheShape) {
  ConsoleSetCursorShape(0x0D0E);
  HideCursor();
  EXPECT_EQ(ConsoleCursorShape(), 0x2000);
  ShowCursor();
  EXPECT_EQ(ConsoleCursorShape(), 0x0D0E);
}

// The first call reads the shape; later changes are not read again.
TEST_F(ClockTest, TheShapeIsReadOnce) {
  ConsoleSetCursorShape(0x0607);
  ShowCursor();
  EXPECT_EQ(ConsoleCursorShape(), 0x0607) << "a first ShowCursor sets the shape unchanged";
  EXPECT_EQ(SavedCursorShape, 0x0607);
  // Changed behind the door's back: had HideCursor read the shape again, ShowCursor would bring
  // back 0x0007.
  ConsoleSetCursorShape(0x0007);
  HideCursor();
  ShowCursor();
  EXPECT_EQ(ConsoleCursorShape(), 0x0607);
}

}  // namespace

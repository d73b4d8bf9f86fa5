// Key input under the watchdogs, on the deterministic clock: keys waiting
// and keys dropped, the idle periods and their boundaries, midnight, the
// time limit, the endings' messages, and the sysop keys F6, F7, F9, Home.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "tests/support/door_fixture.h"
#include "tests/support/remote_caller.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view F6 = "\0\x40"sv, F7 = "\0\x41"sv, F8 = "\0\x42"sv, F9 = "\0\x43"sv,
                           F10 = "\0\x44"sv, Home = "\0\x47"sv, AltD = "\0\x20"sv, Up = "\0\x48"sv;

constexpr std::uint64_t Second = 1000;
constexpr std::uint64_t TenOClock = 10 * 3600 * Second;

std::string Padded(std::string Text) {
  Text.resize(80, ' ');
  return Text;
}

class InputTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    StartAt(10, 0, 0);
    TextAssign(Caller.UserName, "Jane Doe");
    TextAssign(Caller.DoorName, "Post Office 1.0");
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
    StatusLine(true);
  }

  static void StartAt(int Hour, int Minute, int Sec) {
    TestSetTime(Hour, Minute, Sec);
    StartTime = TimeOfDay{std::uint16_t(Hour), std::uint16_t(Minute), std::uint16_t(Sec)};
  }

  // The watchdog's message stands on row 22 in yellow: it was written on
  // row 23 and its line end scrolled the window.
  static void ExpectEnding(std::string_view Message) {
    EXPECT_EQ(TestScreenRow(22), Padded(std::string(Message)));
    for (std::size_t Column = 1; Column <= Message.size(); ++Column)
      ASSERT_EQ(TestAttrAt(int(Column), 22), 0x0E) << "column " << Column;
    EXPECT_EQ(TestScreenRow(23), Padded(""));
  }
};

TEST_F(InputTest, WaitingKeyIsReturnedAtOnceWithoutTimeTest) {
  Caller.MinutesAllowed = 0;  // the time is up, but a key is already there
  TestPushKeys("A");
  Outcome Result = GetKey();
  EXPECT_FALSE(Result.Halted);
  EXPECT_EQ(Result.Key, 'A');
  EXPECT_EQ(TestNow(), TenOClock);
}

TEST_F(InputTest, KeysWithoutACharacterNeverReachTheCaller) {
  InChat = true;  // F10 is dropped while a chat runs (Alt+D is served: shell_test)
  std::string Keys = std::string(F8) + std::string(Up) + std::string(F10);
  TestPushKeys(Keys + "z");
  Outcome Result = GetKey();
  EXPECT_EQ(Result.Key, 'z');
  EXPECT_EQ(TestKeysLeft(), 0u);
}

struct IdleCase {
  const char* Name;
  int Hour, Minute;
  std::uint64_t KeyAfter;  // from the start of the wait; UINT64_MAX: no key
  std::string_view Key;
  std::uint8_t Returned;    // 0: the wait ends the call
  std::uint64_t EndsAfter;  // from the start of the wait, the 1 s pause included
};
void PrintTo(const IdleCase& Case, std::ostream* Out) { *Out << Case.Name; }

class IdleRows : public InputTest, public testing::WithParamInterface<IdleCase> {};

TEST_P(IdleRows, EndTheCallAtTheThirdPeriodOfMoreThanSixtySeconds) {
  const IdleCase& Case = GetParam();
  StartAt(Case.Hour, Case.Minute, 0);
  std::uint64_t Start = TestNow();
  if (Case.KeyAfter != UINT64_MAX) TestPushKeysAt(Start + Case.KeyAfter, Case.Key);
  Outcome Result = GetKey();
  if (Case.Returned != 0) {
    ASSERT_FALSE(Result.Halted);
    EXPECT_EQ(Result.Key, Case.Returned);
    return;
  }
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(Result.Code, 0);
  EXPECT_EQ(TestNow() - Start, Case.EndsAfter);
  ExpectEnding("Keyboard input time has expired!");
}

const IdleCase IdleCases[] = {
    // Three periods of 61 seconds: the key at 183 s comes on the pass
    // that would have ended the call, and keys are tested first.
    {"KeyAtTheLastMoment", 10, 0, 183 * Second, "k", 'k', 0},
    {"KeyTenMillisecondsLate", 10, 0, 183 * Second + 10, "k", 0, 184 * Second},
    {"NoKey", 10, 0, UINT64_MAX, {}, 0, 184 * Second},
    {"AcrossMidnight", 23, 59, UINT64_MAX, {}, 0, 184 * Second},
    // A key without a character starts the wait over with a new mark.
    {"DroppedKeyStartsTheWaitOver", 10, 0, 120 * Second, F8, 0, (120 + 184) * Second},
    {"SysopKeyStartsTheWaitOver", 10, 0, 120 * Second, F7, 0, (120 + 184) * Second},
};
INSTANTIATE_TEST_SUITE_P(Waits, IdleRows, testing::ValuesIn(IdleCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(InputTest, StatusLinesAreRedrawnAtEachIdlePeriod) {
  ASSERT_TRUE(GetKey().Halted);
  // Drawn at the start (0 minutes on), then at 61, 122 and 183 seconds.
  EXPECT_EQ(TestScreenRow(24).substr(65, 14), "Time On  :   3");
}

TEST_F(InputTest, TimeLimitEndsTheCallAfterAPause) {
  Caller.MinutesAllowed = 2;
  Outcome Result = GetKey();
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(Result.Code, 0);
  EXPECT_EQ(TestNow(), TenOClock + 121 * Second);
  ExpectEnding("Sorry, your time has expired!");
}

TEST_F(InputTest, F6WithLessThanSixMinutesLeftEndsTheCallAtOnce) {
  Caller.MinutesAllowed = 5;
  TestPushKeys(F6);
  Outcome Result = GetKey();
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(Caller.MinutesAllowed, 0);
  EXPECT_EQ(TestNow(), TenOClock + Second);
  ExpectEnding("Sorry, your time has expired!");
}

TEST_F(InputTest, F6AndF7MoveTheAllowanceWithoutBounds) {
  Caller.MinutesAllowed = 60;
  TestPushKeys(std::string(F7) + std::string(F7) + std::string(F6) + "k");
  EXPECT_EQ(GetKey().Key, 'k');
  EXPECT_EQ(Caller.MinutesAllowed, 65);
  EXPECT_EQ(TestScreenRow(25).substr(65, 14), "Time Left : 65");
  Caller.MinutesAllowed = 3;
  TestPushKeys(F6);
  EXPECT_EQ(ReadLocalKey(), 0);
  EXPECT_EQ(Caller.MinutesAllowed, -2);
}

TEST_F(InputTest, F9EndsTheProgramWithoutAMessage) {
  TestPushKeys(std::string(F9) + "k");
  Outcome Result = GetKey();
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(Result.Code, 0);
  EXPECT_EQ(TestKeysLeft(), 1u);
  EXPECT_EQ(TestNow(), TenOClock);
  for (int Row = 1; Row <= 23; ++Row) ASSERT_EQ(TestScreenRow(Row), Padded("")) << Row;
}

TEST_F(InputTest, HomeSwitchesTheStatusDisplayFromBlank) {
  TestPushKeys(std::string(Home) + "k");
  EXPECT_EQ(GetKey().Key, 'k');
  EXPECT_TRUE(HelpShown);
  EXPECT_EQ(TestScreenRow(24).substr(0, 20), " [F6] Take 5 Minutes");
  EXPECT_EQ(TestScreenRow(24).find("Jane"), std::string::npos);
  TestPushKeys(std::string(Home) + "k");
  EXPECT_EQ(GetKey().Key, 'k');
  EXPECT_FALSE(HelpShown);
  EXPECT_EQ(TestScreenRow(24).substr(0, 10), " Jane Doe ");
  EXPECT_EQ(TestScreenRow(24).find("[F6]"), std::string::npos);
}

// A remote caller at 2400 bit/s on COM1.
class RemoteInput : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    ConnectRemoteCaller();
  }
};

TEST_F(RemoteInput, CarrierLostBeforeTheWaitEndsTheCallWithoutPause) {
  TestLineCarrierAt(TestNow(), false);
  std::uint64_t Before = TestNow();
  Outcome Result = GetKey();
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(Result.Code, 0);
  std::string Yellow = "\x1b[0;1;33;40m", Grey = "\x1b[0;37;40m";
  EXPECT_EQ(TestLineTakeSent(), "\x1b[23;1H" + Yellow + Grey + "\r\n" + Yellow +
                                    "Loss of Carrier Detected!  Returning to BBS!" + Grey + "\r\n" +
                                    Yellow);
  // Only the message's own time on the line, about 0.4 s at 2400 bit/s.
  EXPECT_LT(TestNow() - Before, 1000u);
  ExpectEnding("Loss of Carrier Detected!  Returning to BBS!");
}

TEST_F(RemoteInput, CarrierLostDuringTheWaitEndsTheCallThere) {
  TestLineCarrierAt(TestNow() + 1000, false);
  Outcome Result = GetKey();
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(Result.Code, 0);
  // Seen at once, not by the inactivity limit 183 s later.
  EXPECT_LT(TestNow() - TenOClock, 2 * Second);
  ExpectEnding("Loss of Carrier Detected!  Returning to BBS!");
}

TEST_F(RemoteInput, CarrierIsTestedAgainAfterASysopKey) {
  TestLineCarrierAt(TestNow() + 1000, false);
  TestPushKeysAt(TestNow() + 2000, F7);
  Outcome Result = GetKey();
  ASSERT_TRUE(Result.Halted);
  EXPECT_LT(TestNow(), TenOClock + 4 * Second);
  ExpectEnding("Loss of Carrier Detected!  Returning to BBS!");
}

TEST_F(RemoteInput, LocalKeyWinsAndTheCallersByteWaits) {
  TestLineSend("R");
  TestAdvance(10);  // the byte is on the wire long enough to have arrived
  TestPushKeys("L");
  EXPECT_EQ(GetKey().Key, 'L');
  EXPECT_EQ(GetKey().Key, 'R');
}

TEST_F(RemoteInput, CallersBytesComeUntranslated) {
  TestLineSend(std::string_view("\0\x1b[A\n", 5));
  for (int Expected : {0x00, 0x1B, int('['), int('A'), int('\n')}) {
    Outcome Result = GetKey();
    ASSERT_FALSE(Result.Halted);
    EXPECT_EQ(Result.Key, Expected);
  }
}

TEST_F(RemoteInput, LocalModeNeverReadsTheLine) {
  Caller.BaudRate = 0;
  TestLineCarrierAt(TestNow(), false);  // and tests no carrier
  TestLineSend("R");
  TestPushKeysAt(TestNow() + 5000, "L");
  Outcome Result = GetKey();
  ASSERT_FALSE(Result.Halted);
  EXPECT_EQ(Result.Key, 'L');
  EXPECT_EQ(TestLineTakeSent(), "");
}

}  // namespace

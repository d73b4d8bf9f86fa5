// A caller who hangs up while the door waits, on the deterministic
// machine: at a key prompt, at the more prompt, in a probe's wait, in the
// pauses of the opening and closing screens and of a watchdog's ending.
// Each wait notices the lost carrier within a pass (well under 100 ms)
// and ends the call with exit code 0; the waits that end through the
// watchdog leave its carrier message on the local screen. And a caller
// who floods the line does not hold a probe.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "postoffice/postoffice.h"
#include "tests/support/door_fixture.h"
#include "tests/support/remote_caller.h"
#include "tests/support/tempdir.h"

namespace {

// How long the door may take to end after the loss: one pass of a wait,
// the carrier message's time on a line at 38400 bit/s, and the ending.
constexpr std::uint64_t EndWithin = 100;
constexpr std::string_view CarrierMessage = "Loss of Carrier Detected!  Returning to BBS!";

struct HangUpCase {
  const char* Name;
  std::function<void(const TempDir&)> Wait;
  bool CarrierMessageShown;  // the watchdog's ending, else the probe's silent one
  std::uint64_t LossAfter = 1500;  // ms into the call of Wait
};

void PrintTo(const HangUpCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::string Lines(int Count) {
  std::string Text;
  for (int Line = 1; Line <= Count; ++Line) Text += "line " + std::to_string(Line) + "\r\n";
  return Text;
}

const HangUpCase HangUpCases[] = {
    {"KeyWait", [](const TempDir&) { DoorGetKey(); }, true},
    {"MorePrompt",
     [](const TempDir& Dir) { DisplayFile(MakeText(Dir.Write("long.txt", Lines(30))), true); },
     true},
    {"ProbeWait", [](const TempDir&) { DetectRip(); }, false},
    // After the 3 s of the unanswered RIP probe, in the pause after the box.
    {"OpeningPause", [](const TempDir&) { ShowOpeningScreen(); }, true, 3500},
    {"ClosingPause", [](const TempDir&) { ShowReturnScreen(); }, true},
    {"DoorPause", [](const TempDir&) { DoorPause(4000); }, true},
};

class CarrierLossAtEachWait : public DoorTest, public testing::WithParamInterface<HangUpCase> {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    TestSetTime(10, 0, 0);
    StartTime = TimeOfDay{10, 0, 0};
    TextAssign(Caller.UserName, "JANE DOE");
    Caller.MinutesAllowed = 60;
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
    ConnectRemoteCaller(38400);
  }

  TempDir Dir;
};

TEST_P(CarrierLossAtEachWait, EndsTheCallWithinOnePass) {
  const HangUpCase& Case = GetParam();
  std::uint64_t Loss = TestNow() + Case.LossAfter;
  TestLineCarrierAt(Loss, false);
  int Code = -1;
  try {
    Case.Wait(Dir);
  } catch (const TestHalt& Halt) {
    Code = Halt.Code;
  }
  EXPECT_EQ(Code, 0) << "the wait returned instead of ending the call";
  EXPECT_GE(TestNow(), Loss) << "the wait ended before the carrier went";
  EXPECT_LT(TestNow() - Loss, EndWithin) << "noticed " << TestNow() - Loss << " ms after the loss";
  bool Shown = TestScreenText().find(CarrierMessage) != std::string::npos;
  EXPECT_EQ(Shown, Case.CarrierMessageShown);
}

INSTANTIATE_TEST_SUITE_P(Waits, CarrierLossAtEachWait, testing::ValuesIn(HangUpCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class PauseTest : public CarrierLossAtEachWait {};

// A watchdog's message is out before its pause: a hang-up in the pause
// ends the call there, without a second message.
TEST_F(PauseTest, AHangUpInAnEndingsPauseEndsItThere) {
  Caller.MinutesAllowed = 0;
  std::uint64_t Loss = TestNow() + 300;
  TestLineCarrierAt(Loss, false);
  int Code = -1;
  try {
    DoorGetKey();
  } catch (const TestHalt& Halt) {
    Code = Halt.Code;
  }
  EXPECT_EQ(Code, 0);
  EXPECT_LT(TestNow() - Loss, EndWithin);
  std::string Screen = TestScreenText();
  EXPECT_NE(Screen.find("Sorry, your time has expired!"), std::string::npos);
  EXPECT_EQ(Screen.find(CarrierMessage), std::string::npos);
}

// With the carrier kept, the pause runs its full time; in local mode it
// is a plain delay, with no carrier to watch.
TEST_F(PauseTest, RunsItsTimeWhileTheCarrierStays) {
  std::uint64_t Before = TestNow();
  EXPECT_TRUE(PauseUnlessHungUp(4000));
  EXPECT_EQ(TestNow() - Before, 4000u);
  Caller.BaudRate = 0;
  TestLineCarrierAt(TestNow(), false);
  Before = TestNow();
  EXPECT_TRUE(PauseUnlessHungUp(1000));
  EXPECT_EQ(TestNow() - Before, 1000u);
}

// A caller who floods the line cannot hold the probes: the old input
// thrown away and the answer swallowed are at most a ring's worth each, so
// the probe ends while the flood is still on the wire.
class FloodTest : public CarrierLossAtEachWait {};

TEST_F(FloodTest, AFloodDoesNotHoldAProbe) {
  TestLineSend(std::string(40000, 'R'));  // about 10 s of bytes at 38400 bit/s
  TestAdvance(50);
  EXPECT_TRUE(DetectRip());
  EXPECT_NE(TestLineSent().find("\x1b[!"), std::string::npos) << "the query went out";
  EXPECT_GT(TestLineWaiting(), 30000u) << "the probe waited for the flood to end";
}

}  // namespace

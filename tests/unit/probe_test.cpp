// The terminal probes against scripted terminals on the caller's line:
// what is sent, what is decided, how long the wait lasts, and what is
// left in the ring.
#include <gtest/gtest.h>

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

// Runs DetectRip and DetectAnsi on a line whose far end is scripted, and judges them by verdict,
// bytes sent, time on the test clock and bytes left unread. Call opens the port and scripts the
// answers, so it must come before the probe; a dumb terminal gets no script and costs the full
// wait. The table covers the ordinary outcomes, and the single tests cover early typing, a wrong
// answer, a lost carrier and a local logon.
constexpr std::string_view AnsiQuery = "\x1b[6n\b \b\b \b\b \b\b \b";
// Each query is four bytes long, followed by four groups of backspace, blank, backspace, which
// wipe it from a terminal that prints it as text.
constexpr std::string_view RipQuery = "\x1b[!~\b \b\b \b\b \b\b \b";
constexpr std::string_view PositionReport = "\x1b[24;80R";
constexpr std::string_view RipVersion = "RIPSCRIP015400";

enum class Terminal { Rip, Ansi, Dumb };

class ProbeTest : public DoorTest {
 protected:
  void Call(std::int32_t Baud, Terminal Kind) {
    Caller.ComPort = 1;
    Caller.BaudRate = Baud;
    ASSERT_EQ(OpenCallerLine(1, 0), nullptr);
    ComOpen(1);
    ComSetLine(Baud, 8, 0, 1);
    // A RIP terminal answers both queries; an ANSI one only the cursor
    // position request.
    if (Kind != Terminal::Dumb) TestLineAnswer("\x1b[6n", 150, PositionReport);
    if (Kind == Terminal::Rip) TestLineAnswer("\x1b[!", 100, RipVersion);
  }
};

struct ProbeCase {
  const char* Name;
  std::int32_t Baud;
  Terminal Kind;
  bool Rip;  // which probe: DetectRip, else DetectAnsi
  bool Expected;
  // With a tick of about 54.9 ms, 54 changes take up to 2966 ms and, when the wait starts just
  // before a change, at least 2911; 108 changes take 5877 to 5932 ms.
  std::uint64_t MinMs, MaxMs;  // how long the probe takes
};

class ProbeRows : public ProbeTest, public testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeRows, DecidesSendsTheQueryAndSwallowsTheAnswer) {
  const ProbeCase& Case = GetParam();
  Call(Case.Baud, Case.Kind);
  // Discards whatever opening the line sent, so that the comparison below sees the query alone.
  TestLineTakeSent();
  std::uint64_t Start = TestNow();
  bool Answered = Case.Rip ? DetectRip() : DetectAnsi();
  std::uint64_t Took = TestNow() - Start;
  EXPECT_EQ(Answered, Case.Expected);
  EXPECT_EQ(TestLineSent(), Case.Rip ? RipQuery : AnsiQuery);
  EXPECT_GE(Took, Case.MinMs);
  EXPECT_LE(Took, Case.MaxMs);
  EXPECT_FALSE(ComCharWaiting()) << "the whole answer is read";
}

// A matching answer ends after a second without a byte; no answer costs
// the full wait: 54 tick changes at 2400 bit/s, 108 below.
const ProbeCase ProbeCases[] = {
    {"RipTerminalAt2400", 2400, Terminal::Rip, true, true, 1100, 1300},
    {"RipTerminalAt1200", 1200, Terminal::Rip, true, true, 1200, 1400},
    {"AnsiTerminalAnswersPosition", 2400, Terminal::Ansi, false, true, 1150, 1300},
    {"AnsiTerminalIsNoRipAt2400", 2400, Terminal::Ansi, true, false, 2900, 3000},
    {"AnsiTerminalIsNoRipAt1200", 1200, Terminal::Ansi, true, false, 5850, 6000},
    {"DumbTerminalAt2400", 2400, Terminal::Dumb, false, false, 2900, 3000},
    {"DumbTerminalAt1200", 1200, Terminal::Dumb, false, false, 5850, 6000},
    {"DumbTerminalIsNoRip", 9600, Terminal::Dumb, true, false, 2900, 3000},
};
INSTANTIATE_TEST_SUITE_P(Terminals, ProbeRows, testing::ValuesIn(ProbeCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ProbeTest, BytesTypedBeforeTheQueryAreNoAnswer) {
  Call(2400, Terminal::Dumb);
  // The typed bytes contain ESC and R, the first bytes of a position report and of a RIP version,
  // so a probe that kept them would wrongly say yes.
  TestLineSend("\x1bRx");
  RunClockFor(100);
  ASSERT_TRUE(ComCharWaiting());
  EXPECT_FALSE(DetectAnsi());
  EXPECT_FALSE(DetectRip());
}

TEST_F(ProbeTest, TypedBytesAreThrownAwayBeforeAnAnswer) {
  Call(2400, Terminal::Ansi);
  TestLineSend("abc");
  RunClockFor(100);
  EXPECT_TRUE(DetectAnsi());
  EXPECT_FALSE(ComCharWaiting());
}

TEST_F(ProbeTest, AnOtherFirstByteLeavesTheRestInTheRing) {
  Call(2400, Terminal::Dumb);
  TestLineAnswer("\x1b[!", 100, "X12");
  EXPECT_FALSE(DetectRip());
  // Gives the bytes behind the X time to arrive; the probe took only the X.
  RunClockFor(100);
  std::string Rest;
  while (ComCharWaiting()) Rest.push_back(static_cast<char>(ComReadChar()));
  EXPECT_EQ(Rest, "12");
}

TEST_F(ProbeTest, CarrierLostDuringTheWaitEndsTheDoor) {
  Call(2400, Terminal::Dumb);
  TestLineCarrierAt(TestNow() + 1000, false);
  try {
    DetectRip();
    FAIL() << "the probe returned";
  } catch (const TestHalt& Halt) {
    EXPECT_EQ(Halt.Code, 0);
  }
  EXPECT_GE(TestNow(), 1000u);
  EXPECT_LT(TestNow(), 1100u);
}

TEST_F(ProbeTest, CarrierLostDuringTheSwallowEndsTheDoor) {
  Call(2400, Terminal::Ansi);
  // The report is complete before 200 ms, so 500 ms falls in the second of silence that ends an
  // answer.
  TestLineCarrierAt(TestNow() + 500, false);
  EXPECT_THROW(DetectAnsi(), TestHalt);
}

TEST_F(ProbeTest, LocalLogonAnswersAtOnceAndSendsNothing) {
  Caller.BaudRate = 0;
  EXPECT_TRUE(DetectAnsi());
  EXPECT_FALSE(DetectRip());
  EXPECT_EQ(TestNow(), 0u);
  EXPECT_EQ(TestLineSent(), "");
}

TEST_F(ProbeTest, WaitRemoteCharOfZeroSecondsEndsAtTheFirstTickChange) {
  Call(2400, Terminal::Dumb);
  EXPECT_EQ(WaitRemoteChar(0), -1);
  // One tick change comes within 55 ms.
  EXPECT_LE(TestNow(), 60u);
  TestLineSend("q");
  RunClockFor(30);
  // A byte already in the ring is returned even with no time to wait.
  EXPECT_EQ(WaitRemoteChar(0), 'q');
}

}  // namespace

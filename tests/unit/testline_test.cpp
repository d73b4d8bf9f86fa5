// The scripted caller's wire: bytes arrive in order of their time,
// whatever order the test or a scripted answer put them on the script in.
#include <gtest/gtest.h>

#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "tests/support/door_fixture.h"
#include "tests/support/remote_caller.h"

namespace {


class WireOrder : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Caller.ComPort = 1;
    Caller.BaudRate = 2400;
    ASSERT_EQ(OpenCallerLine(1, 0), nullptr);
    ComOpen(1);
    ComSetLine(2400, 8, 0, 1);
  }
};

// A terminal's answer due in 100 ms goes ahead of keys scripted for ten
// seconds later, although the later keys were on the script first and the
// wire had already worked out when their first byte would be complete.
TEST_F(WireOrder, AnAnswerOvertakesLaterScriptedBytes) {
  TestLineSendAt(10000, "later");
  RunClockFor(5);  // the wire looks at its front
  TestLineAnswer("\x1b[!", 100, "RIPSCRIP015400");
  std::uint64_t Start = TestNow();
  EXPECT_TRUE(DetectRip());
  EXPECT_LT(TestNow() - Start, 1500u);
  EXPECT_EQ(TestLineWaiting(), 5u);
  RunClockFor(10100 - TestNow());
  EXPECT_EQ(TakeRing(), "later");
}

// Bytes timed in the past go after the byte that is already on the wire,
// and after the rest of its text, not into it.
TEST_F(WireOrder, BytesTimedEarlierDoNotCutIntoATextOnTheWire) {
  TestLineSendAt(10, "abc");
  RunClockFor(12);  // "a" is on the wire (about 4.2 ms a byte at 2400 bit/s)
  TestLineSendAt(0, "XY");
  RunClockFor(50);
  EXPECT_EQ(TakeRing(), "abcXY");
}

}  // namespace

// Door output as the caller receives it: the exact bytes on the line for
// ANSI and plain callers, and nothing at all in local mode.
// The scripted caller line of the deterministic platform collects what
// the UART sent.
#include <gtest/gtest.h>

#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "tests/support/door_fixture.h"

namespace {

// What the caller's line received since the last call (empties it).
std::string CallerBytes() { return TestLineTakeSent(); }

class RemoteOutputTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // The port is opened and set once for each test. A case that later sets the speed to 0 still
    // has an open line, so its silence comes from the door's own check for local mode.
    Caller.ComPort = 1;
    Caller.BaudRate = 2400;
    ComOpen(Caller.ComPort);
    ComSetLine(Caller.BaudRate, 8, 0, 1);
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
    // The starting colour is part of the expected bytes: an empty DoorWriteLn sends light grey on
    // black twice, once for the line end and once to restore this value.
    TextAttr = 0x07;
    // Drops whatever the set-up sent, so that a case sees only the bytes of its own action.
    CallerBytes();
  }
};

struct RemoteCase {
  const char* Name;
  bool Ansi;
  std::int32_t Baud;
  // A plain function pointer accepts only lambdas without captures, so an action takes its values
  // from literals or from the door's globals.
  void (*Action)();
  std::string_view Bytes;  // what the caller receives
};

class RemoteRows : public RemoteOutputTest, public testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteRows, SendExactly) {
  const RemoteCase& Case = GetParam();
  // Set after SetUp and just before the action, since these two fields decide what is sent: no
  // ANSI means no colours or cursor moves, and speed 0 means no bytes.
  Caller.AnsiGraphics = Case.Ansi;
  Caller.BaudRate = Case.Baud;
  Case.Action();
  EXPECT_EQ(CallerBytes(), Case.Bytes);
}

std::string CaseName(const testing::TestParamInfo<RemoteCase>& Info) { return Info.param.Name; }

// Foregrounds from 8 up add "1" for bright, and backgrounds from 8 up add "5" for blinking and
// lose 8. So (12, 8) becomes blink, bright, red (31) on black (40).
const RemoteCase ColourCases[] = {
    {"YellowOnBlack", true, 2400, [] { DoorSetColor(14, 0); }, "\x1b[0;1;33;40m"},
    {"BlinkLightRed", true, 2400, [] { DoorSetColor(12, 8); }, "\x1b[0;5;1;31;40m"},
    {"LightGreyOnBlack", true, 2400, [] { DoorSetColor(7, 0); }, "\x1b[0;37;40m"},
    {"BlackOnLightGrey", true, 2400, [] { DoorSetColor(0, 7); }, "\x1b[0;30;47m"},
    {"PlainCallerGetsNothing", false, 2400, [] { DoorSetColor(14, 0); }, ""},
    {"LocalModeSendsNothing", true, 0, [] { DoorSetColor(14, 0); }, ""},
    {"LocalColorStaysLocal", true, 2400, [] { LocalColor(14, 0); }, ""},
};
INSTANTIATE_TEST_SUITE_P(Colour, RemoteRows, testing::ValuesIn(ColourCases), CaseName);

// DoorWriteLn restores the colour that the text left behind, not the one before it: "Word"
// switches to light red itself, and light red is sent again after the line end. A plain caller
// gets only the bytes of the text and CR LF.
const RemoteCase LineCases[] = {
    {"WriteAsItIs", true, 2400, [] { DoorWrite("Hello\x1b[1m"); }, "Hello\x1b[1m"},
    {"PlainCallerGetsTheTextsOwnSequences", false, 2400, [] { DoorWrite("\x1b[1mX"); }, "\x1b[1mX"},
    {"EmptyWriteSendsNothing", true, 2400, [] { DoorWrite(""); }, ""},
    {"LocalWriteStaysLocal", true, 2400, [] { LocalWrite(MakeText("abc")); }, ""},
    {"LocalModeWriteSendsNothing", true, 0, [] { DoorWrite("abc"); }, ""},
    {"WriteLnRestoresTheTextsColour", true, 2400, [] { DoorWriteLn("\x1b[0;1;31;40mWord"); },
     "\x1b[0;1;31;40mWord\x1b[0;37;40m\r\n\x1b[0;1;31;40m"},
    {"WriteLnEmpty", true, 2400, [] { DoorWriteLn(""); }, "\x1b[0;37;40m\r\n\x1b[0;37;40m"},
    {"WriteLnBlinkBackground", true, 2400,
     [] {
       // Background 9 is blinking plus blue, hence "5" and "44"; the blink must also come back
       // after the line end.
       DoorSetColor(11, 9);
       DoorWriteLn("x");
     },
     "\x1b[0;5;1;36;44mx\x1b[0;37;40m\r\n\x1b[0;5;1;36;44m"},
    {"WriteLnPlain", false, 2400, [] { DoorWriteLn("Word"); }, "Word\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Line, RemoteRows, testing::ValuesIn(LineCases), CaseName);

// DoorGotoXY takes the column first, but the sequence has the row first, so (33, 11) is sent as
// "11;33". Positions go out without a range check, even a negative one.
const RemoteCase ScreenCases[] = {
    {"ClearAnsi", true, 2400, [] { DoorClearScreen(); }, "\x1b[2J\x1b[H"},
    {"ClearPlainIsFormFeed", false, 2400, [] { DoorClearScreen(); }, "\x0c"},
    {"GotoMiddle", true, 2400, [] { DoorGotoXY(33, 11); }, "\x1b[11;33H"},
    {"GotoLastRow", true, 2400, [] { DoorGotoXY(1, 23); }, "\x1b[23;1H"},
    {"GotoNegativeKeepsTheSign", true, 2400, [] { DoorGotoXY(-1, 3); }, "\x1b[3;-1H"},
    {"GotoPlainSendsNothing", false, 2400, [] { DoorGotoXY(33, 11); }, ""},
    {"StatusLineStaysLocal", true, 2400, [] { StatusLine(true); }, ""},
};
INSTANTIATE_TEST_SUITE_P(Screen, RemoteRows, testing::ValuesIn(ScreenCases), CaseName);

}  // namespace

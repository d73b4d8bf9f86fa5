// Door output as the sysop's screen sees it: colour sequences, line ends,
// clears and cursor moves on the local cells and TextAttr, for ANSI and
// plain callers, local and remote. The bytes the caller receives are
// checked in output_remote_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "tests/support/door_fixture.h"

namespace {

class OutputTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    TextAssign(Caller.UserName, "Jane Doe");
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
    TextAttr = 0x07;
  }
};

struct ColourStringCase {
  const char* Name;
  std::int16_t Attribute;
  std::string_view Sequence;
};

class ColourStrings : public testing::TestWithParam<ColourStringCase> {};

TEST_P(ColourStrings, AreComplete) {
  EXPECT_EQ(TextView(AnsiColorString(GetParam().Attribute)), GetParam().Sequence);
}

const ColourStringCase ColourStringCases[] = {
    {"LightGreyOnBlack", 0x07, "\x1b[0;37;40m"}, {"BlackOnLightGrey", 0x70, "\x1b[0;30;47m"},
    {"YellowOnBlack", 0x0E, "\x1b[0;1;33;40m"},  {"BlinkLightRed", 0x8C, "\x1b[0;5;1;31;40m"},
    {"Longest", 0xFF, "\x1b[0;5;1;37;47m"},      {"BlueOnBrown", 0x61, "\x1b[0;34;43m"},
    {"GreenOnMagenta", 0x52, "\x1b[0;32;45m"},   {"CyanOnRed", 0x43, "\x1b[0;36;41m"},
    {"RedOnCyan", 0x34, "\x1b[0;31;46m"},        {"MagentaOnGreen", 0x25, "\x1b[0;35;42m"},
    {"BrownOnBlue", 0x16, "\x1b[0;33;44m"},      {"OnlyTheLow8BitsCount", 0x1234, "\x1b[0;31;46m"},
};
INSTANTIATE_TEST_SUITE_P(Attribute, ColourStrings, testing::ValuesIn(ColourStringCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct SetColorCase {
  const char* Name;
  bool Ansi;
  std::int32_t Baud;
  std::int16_t Foreground, Background;
  std::uint8_t Attr;  // TextAttr afterwards, from 0x1E
  std::int16_t ForegroundAfter, BackgroundAfter;
};

class SetColorRows : public OutputTest, public testing::WithParamInterface<SetColorCase> {};

TEST_P(SetColorRows, SetsTextAttr) {
  const SetColorCase& Case = GetParam();
  Caller.AnsiGraphics = Case.Ansi;
  Caller.BaudRate = Case.Baud;
  TextAttr = 0x1E;
  DoorSetColor(Case.Foreground, Case.Background);
  EXPECT_EQ(TextAttr, Case.Attr);
  EXPECT_EQ(DoorForeground(), Case.ForegroundAfter);
  EXPECT_EQ(DoorBackground(), Case.BackgroundAfter);
  EXPECT_EQ(TestScreenRow(1), std::string(80, ' ')) << "a colour change writes nothing";
}

const SetColorCase SetColorCases[] = {
    {"YellowOnBlack", true, 0, 14, 0, 0x0E, 14, 0},
    {"BlinkBackground", true, 0, 12, 8, 0x8C, 12, 8},
    {"BlackOnLightGrey", true, 0, 0, 7, 0x70, 0, 7},
    {"RemoteCallerSameLocally", true, 2400, 7, 0, 0x07, 7, 0},
    {"PlainCallerChangesNothing", false, 0, 14, 0, 0x1E, 14, 1},
    {"PlainRemoteCallerChangesNothing", false, 2400, 7, 0, 0x1E, 14, 1},
};
INSTANTIATE_TEST_SUITE_P(Colour, SetColorRows, testing::ValuesIn(SetColorCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// LocalColor is the local half of DoorSetColor and does not test the flag.
TEST_F(OutputTest, LocalColorIgnoresTheFlag) {
  Caller.AnsiGraphics = false;
  LocalColor(11, 1);
  EXPECT_EQ(TextAttr, 0x1B);
}

// A text's own sequences act locally whatever the flag.
TEST_F(OutputTest, TextSequencesPassWithoutAnsi) {
  Caller.AnsiGraphics = false;
  DoorWrite("\x1b[1;31mHi");
  EXPECT_EQ(TextAttr, 0x0C);
  EXPECT_EQ(TestScreenRow(1).substr(0, 3), "Hi ");
  EXPECT_EQ(TestAttrAt(1, 1), 0x0C);
}

// The interpreter's state outlives a text.
TEST_F(OutputTest, SequenceSplitBetweenTexts) {
  DoorWrite("\x1b[1");
  DoorWrite(";31mX");
  EXPECT_EQ(TextAttr, 0x0C);
  EXPECT_EQ(TestScreenRow(1).substr(0, 2), "X ");
}

TEST_F(OutputTest, EmptyTextDoesNothing) {
  ConsoleGotoXY(5, 5);
  std::string Before = TestScreenText();
  DoorWrite("");
  EXPECT_EQ(TestScreenText(), Before);
  EXPECT_EQ(ConsoleWhereX(), 5);
}

// The line end is written in light grey on black, so a scroll at the
// window's bottom opens a black line; the text's colour comes back after.
TEST_F(OutputTest, WriteLnScrollsInLightGreyAndRestoresTheColour) {
  ConsoleGotoXY(1, 23);
  DoorWriteLn("\x1b[0;1;31;44mWord");
  EXPECT_EQ(TextAttr, 0x1C);
  EXPECT_EQ(TestScreenRow(22).substr(0, 5), "Word ");
  EXPECT_EQ(TestAttrAt(1, 22), 0x1C);
  EXPECT_EQ(TestAttrAt(1, 23), 0x07) << "the new line is opened in light grey on black";
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 23);
}

// Without ANSI no colour step happens: the new line takes the colour as it is.
TEST_F(OutputTest, WriteLnWithoutAnsiKeepsTheColour) {
  Caller.AnsiGraphics = false;
  TextAttr = 0x1E;
  ConsoleGotoXY(1, 23);
  DoorWriteLn("");
  EXPECT_EQ(TextAttr, 0x1E);
  EXPECT_EQ(TestAttrAt(1, 23), 0x1E);
  EXPECT_EQ(ConsoleWhereY(), 23);
}

struct ClearCase {
  const char* Name;
  bool Ansi;
};

class ClearRows : public OutputTest, public testing::WithParamInterface<ClearCase> {};

// Both forms clear the door's window and home the cursor; the status rows
// are redrawn over what they hold.
TEST_P(ClearRows, ClearsTheWindowAndRedrawsTheStatus) {
  Caller.AnsiGraphics = GetParam().Ansi;
  DoorWrite("Some text");
  ConsoleGotoXY(10, 10);
  VideoMemory()[ScreenBytes - 2] = '#';  // column 80, row 25: no status text there
  DoorClearScreen();
  EXPECT_EQ(TestScreenRow(1), std::string(80, ' '));
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
  EXPECT_EQ(TestScreenRow(24).substr(0, 10), " Jane Doe ");
  EXPECT_EQ(TestScreenRow(25).back(), '#') << "the status rows are not cleared first";
}

INSTANTIATE_TEST_SUITE_P(Form, ClearRows,
                         testing::Values(ClearCase{"EraseDisplay", true},
                                         ClearCase{"FormFeed", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct GotoCase {
  const char* Name;
  bool Ansi;
  std::int16_t Column, Row;
  int ColumnAfter, RowAfter;  // from column 5, row 5
};

class GotoRows : public OutputTest, public testing::WithParamInterface<GotoCase> {};

TEST_P(GotoRows, MovesTheCursor) {
  const GotoCase& Case = GetParam();
  Caller.AnsiGraphics = Case.Ansi;
  ConsoleGotoXY(5, 5);
  DoorGotoXY(Case.Column, Case.Row);
  EXPECT_EQ(ConsoleWhereX(), Case.ColumnAfter);
  EXPECT_EQ(ConsoleWhereY(), Case.RowAfter);
  EXPECT_EQ(TestScreenRow(5), std::string(80, ' '));
}

const GotoCase GotoCases[] = {
    {"Inside", true, 33, 11, 33, 11},
    {"LastRowOfTheWindow", true, 1, 23, 1, 23},
    {"StatusRowIsOutside", true, 1, 24, 5, 5},
    {"NegativeColumnIsOutside", true, -1, 3, 5, 5},
    {"NegativeRowIsOutside", true, 3, -12, 5, 5},
    {"PlainCallerStays", false, 33, 11, 5, 5},
};
INSTANTIATE_TEST_SUITE_P(Goto, GotoRows, testing::ValuesIn(GotoCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

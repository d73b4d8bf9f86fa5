// The local ANSI interpreter, fed byte by byte on the door's window (rows
// 1 to 23) over a screen of dots, checked by the cells, the cursor and
// TextAttr.
#include <gtest/gtest.h>

#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "tests/support/door_fixture.h"

namespace {

// Works by feeding bytes to AnsiPutChar and then reading back the simulated screen, the cursor and
// TextAttr, so a check sees what the interpreter did and not how it did it. DoorTest's reset runs
// before each test, which is why a saved cursor or a half-read sequence cannot leak from one case
// into the next.
class AnsiTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // Screen memory holds a character byte and then an attribute byte per cell. The step of 2
    // writes the dots only and leaves the attributes as the reset set them; later checks count on
    // finding 0x07 there.
    std::uint8_t* Cells = VideoMemory();
    for (int Index = 0; Index < ScreenBytes; Index += 2) Cells[Index] = '.';
    // Rows 24 and 25 stay outside the window, so they keep their dots and show whether a clear or
    // a move went too far.
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
    TextAttr = 0x07;
  }

  // Makes one call per byte, so an unfinished sequence has to live in EscapeBuffer between calls.
  // The cast keeps bytes above 127 from turning negative where char is signed.
  static void Feed(std::string_view Bytes) {
    for (char Byte : Bytes) AnsiPutChar(static_cast<std::uint8_t>(Byte));
  }
};

// Text is compared with the row the case starts in, even when the cursor ends in another. Bytes is
// a view, so a case can hold a zero byte if it gives its length.
struct AnsiCase {
  const char* Name;
  int Column, Row;         // cursor before
  std::string_view Bytes;  // fed one by one
  std::string_view Text;   // the start of the cursor's first row afterwards
  int ColumnAfter, RowAfter;
  int Attr;  // TextAttr afterwards
};

// Takes the parameter through WithParamInterface because AnsiTest already brings in testing::Test;
// TestWithParam would bring in a second one.
class AnsiRows : public AnsiTest, public testing::WithParamInterface<AnsiCase> {};

TEST_P(AnsiRows, Renders) {
  const AnsiCase& Case = GetParam();
  ConsoleGotoXY(Case.Column, Case.Row);
  Feed(Case.Bytes);
  // Only as many columns as Text has are compared, so a case says nothing about the rest of the
  // row.
  EXPECT_EQ(TestScreenRow(Case.Row).substr(0, Case.Text.size()), Case.Text);
  EXPECT_EQ(ConsoleWhereX(), Case.ColumnAfter);
  EXPECT_EQ(ConsoleWhereY(), Case.RowAfter);
  EXPECT_EQ(TextAttr, Case.Attr);
  // Holds for ignored and malformed sequences as well: a leftover byte here would swallow the text
  // that comes next.
  EXPECT_EQ(EscapeBuffer.Length, 0) << "a sequence is left pending";
}

// Gives the cases readable test names. Names must be unique within a table and consist of letters,
// digits and underscores, as gtest demands.
std::string CaseName(const testing::TestParamInfo<AnsiCase>& Info) { return Info.param.Name; }

// TextAttr has the foreground in bits 0 to 2, bright in bit 3, the background in bits 4 to 6 and
// blink in bit 7. ANSI counts red as 1 and blue as 4, the PC the other way round, so 31;44 gives
// 0x14. In 1;33;44, yellow is 6, bright adds 8 and blue is 1 in the high half: 0x1E. The number
// 65566 wraps to 30, black, which turns 0x07 into 0x00.
const AnsiCase ColourCases[] = {
    {"BrightYellowOnBlue", 1, 1, "\x1b[1;33;44m", "....", 1, 1, 0x1E},
    {"BlinkBrightRedOnBlack", 1, 1, "\x1b[0;5;1;31;40m", "....", 1, 1, 0x8C},
    {"EmptyNumberAfterSeparatorResets", 1, 1, "\x1b[1;33m\x1b[1;m", "....", 1, 1, 0x07},
    {"AnsiOrderToPcOrder", 1, 1, "\x1b[31;44m", "....", 1, 1, 0x14},
    {"GreenOnBrown", 1, 1, "\x1b[32;43m", "....", 1, 1, 0x62},
    {"MagentaOnCyan", 1, 1, "\x1b[35;46m", "....", 1, 1, 0x35},
    {"CyanOnMagentaKeepsBright", 1, 1, "\x1b[1m\x1b[36m\x1b[45m", "....", 1, 1, 0x5B},
    {"BareMIsDropped", 1, 1, "\x1b[1;33;44m\x1b[m", "....", 1, 1, 0x1E},
    {"UnknownParametersChangeNothing", 1, 1, "\x1b[1;33;44m\x1b[22m\x1b[7m\x1b[38m", "....", 1, 1,
     0x1E},
    {"NumberWrapsAt16Bits", 1, 1, "\x1b[65566m", "....", 1, 1, 0x00},
    {"WrittenBytesTakeTheColour", 1, 1, "\x1b[1;31mAB", "AB..", 3, 1, 0x0C},
};
// The six tables run through the same Renders body, so the prefix is what keeps their test names
// apart.
INSTANTIATE_TEST_SUITE_P(Colour, AnsiRows, testing::ValuesIn(ColourCases), CaseName);

// A move that would leave the window is dropped whole and not shortened: three up from row 2 stays
// in row 2. The range check comes after the cut to 8 bits, so row 258 becomes 2 and is accepted. A
// restore with nothing saved goes to 1, 1, which is also how the case of a save with a parameter
// shows that nothing was stored.
const AnsiCase CursorCases[] = {
    {"RowAndColumn", 7, 3, "\x1b[5;10H", "......", 10, 5, 0x07},
    {"RowOnly", 7, 3, "\x1b[5H", "......", 1, 5, 0x07},
    {"RowWithEmptyColumnStays", 7, 3, "\x1b[5;H", "......", 7, 3, 0x07},
    {"HomeH", 7, 3, "\x1b[H", "......", 1, 1, 0x07},
    {"HomeF", 7, 3, "\x1b[F", "......", 1, 1, 0x07},
    {"RowAndColumnWithF", 7, 3, "\x1b[2;4F", "......", 4, 2, 0x07},
    {"ZeroZeroStays", 7, 3, "\x1b[0;0H", "......", 7, 3, 0x07},
    {"ExtraNumbersIgnored", 7, 3, "\x1b[5;10;20H", "......", 10, 5, 0x07},
    {"LeadingSeparatorShowsTheRest", 7, 3, "\x1b[;5H", "......5H..", 9, 3, 0x07},
    {"BelowTheWindowIsNotClamped", 7, 3, "\x1b[24;1H", "......", 7, 3, 0x07},
    {"TargetTakesLow8Bits", 7, 3, "\x1b[258;3H", "......", 3, 2, 0x07},
    {"UpOutOfWindowStays", 7, 2, "\x1b[3A", "......", 7, 2, 0x07},
    {"UpInRowOneStays", 7, 1, "\x1b[A", "......", 7, 1, 0x07},
    {"UpZeroStays", 7, 5, "\x1b[0A", "......", 7, 5, 0x07},
    {"UpTwo", 7, 5, "\x1b[2A", "......", 7, 3, 0x07},
    {"UpOne", 7, 5, "\x1b[A", "......", 7, 4, 0x07},
    {"DownThree", 7, 5, "\x1b[3B", "......", 7, 8, 0x07},
    {"DownOne", 7, 5, "\x1b[B", "......", 7, 6, 0x07},
    {"DownPastTheWindowStays", 7, 22, "\x1b[2B", "......", 7, 22, 0x07},
    {"RightFour", 7, 5, "\x1b[4C", "......", 11, 5, 0x07},
    {"RightOne", 7, 5, "\x1b[C", "......", 8, 5, 0x07},
    {"RightInLastColumnStays", 80, 5, "\x1b[C", "......", 80, 5, 0x07},
    {"LeftTwo", 7, 5, "\x1b[2D", "......", 5, 5, 0x07},
    {"LeftOne", 7, 5, "\x1b[D", "......", 6, 5, 0x07},
    {"LeftPastTheEdgeStays", 3, 5, "\x1b[5D", "......", 3, 5, 0x07},
    {"SaveAndRestore", 10, 4, "\x1b[s\x1b[20;30H\x1b[u", "......", 10, 4, 0x07},
    {"RestoreBeforeSave", 10, 4, "\x1b[u", "......", 1, 1, 0x07},
    {"SaveWithParametersDoesNothing", 10, 4, "\x1b[1s\x1b[u", "......", 1, 1, 0x07},
};
INSTANTIATE_TEST_SUITE_P(Cursor, AnsiRows, testing::ValuesIn(CursorCases), CaseName);

// Only the exact forms 2J and a bare K clear. 2J and the form feed also send the cursor home,
// while K leaves it where it was: from column 5 the four dots to its left survive.
const AnsiCase ClearCases[] = {
    {"ClearWindow", 7, 3, "\x1b[2J", "      ", 1, 1, 0x07},
    {"ClearBelowIsNotCarriedOut", 7, 3, "\x1b[0J\x1b[1J", "......", 7, 3, 0x07},
    {"BareJIsDropped", 7, 3, "\x1b[J", "......", 7, 3, 0x07},
    {"ClearToEndOfLine", 5, 3, "\x1b[K", "....      ", 5, 3, 0x07},
    {"ClearToEndWithParameterDoesNothing", 5, 3, "\x1b[0K", "......", 5, 3, 0x07},
    {"FormFeedClears", 7, 3, "\x0c", "      ", 1, 1, 0x07},
};
INSTANTIATE_TEST_SUITE_P(Clear, AnsiRows, testing::ValuesIn(ClearCases), CaseName);

// The first case writes the escape in octal because a hex escape would take the A after it as
// another digit. In the third case the second escape byte ends the unfinished sequence and is used
// up by that, so [0m appears as plain text and the colour stays 0x0C.
const AnsiCase EscapeCases[] = {
    {"EscapeBeforeLetterIsShown", 1, 1, "\033A", "\033A..", 3, 1, 0x07},
    {"DoubleEscapeShowsOne", 1, 1, "\x1b\x1b[1m", "\x1b..", 2, 1, 0x0F},
    {"EscapeEndsUnfinishedSequence", 1, 1, "\x1b[1;31m\x1b[3\x1b[0m", "[0m.", 4, 1, 0x0C},
    {"CursorReportQueryDoesNothing", 7, 3, "\x1b[6n", "......", 7, 3, 0x07},
    {"RipQueryDoesNothing", 7, 3, "\x1b[!", "......", 7, 3, 0x07},
    {"LowerCaseFDoesNothing", 7, 3, "\x1b[5;5f", "......", 7, 3, 0x07},
};
INSTANTIATE_TEST_SUITE_P(Escape, AnsiRows, testing::ValuesIn(EscapeCases), CaseName);

// Tab stops are at columns 9, 17 and so on, and a tab blanks the cells it crosses: from column 8
// it blanks one cell and X lands in 9. From 77 the next stop would be 81, so the cursor goes to
// the start of the next row. The zero byte case passes its length, since a view made from the bare
// literal would end at the zero.
const AnsiCase ControlCases[] = {
    {"TabInColumnOne", 1, 1, "\tX", "        X.", 10, 1, 0x07},
    {"TabInColumnEight", 8, 1, "\tX", "....... X.", 10, 1, 0x07},
    {"TabInColumnNine", 9, 1, "\t", "........        .", 17, 1, 0x07},
    {"TabNearTheEdgeWraps", 77, 1, "\t", "......", 1, 2, 0x07},
    {"BackspaceInColumnOne", 1, 1, "\b", "....", 1, 1, 0x07},
    {"BackspaceBlanksTheCellLeft", 5, 1, "\b", "... .", 4, 1, 0x07},
    {"DeleteBlanksTheCellLeft", 5, 1, "\x7f", "... .", 4, 1, 0x07},
    {"ZeroByteIgnored", 1, 1, std::string_view("a\0b", 3), "ab..", 3, 1, 0x07},
    {"CarriageReturnLineFeed", 5, 1, "x\r\ny", "....x...", 2, 2, 0x07},
};
INSTANTIATE_TEST_SUITE_P(Control, AnsiRows, testing::ValuesIn(ControlCases), CaseName);

// Every sequence without parameters (its default), with 0 and with 1, and
// every move to the window's edge and one past it, from column 7, row 5.
const AnsiCase DefaultCases[] = {
    {"CuuDefaultIsOne", 7, 5, "\x1b[A", "......", 7, 4, 0x07},
    {"CuuOne", 7, 5, "\x1b[1A", "......", 7, 4, 0x07},
    {"CudZeroStays", 7, 5, "\x1b[0B", "......", 7, 5, 0x07},
    {"CudOne", 7, 5, "\x1b[1B", "......", 7, 6, 0x07},
    {"CufZeroStays", 7, 5, "\x1b[0C", "......", 7, 5, 0x07},
    {"CufOne", 7, 5, "\x1b[1C", "......", 8, 5, 0x07},
    {"CubZeroStays", 7, 5, "\x1b[0D", "......", 7, 5, 0x07},
    {"CubOne", 7, 5, "\x1b[1D", "......", 6, 5, 0x07},
    {"CupRowZeroStays", 7, 5, "\x1b[0H", "......", 7, 5, 0x07},
    {"CupColumnZeroStays", 7, 5, "\x1b[3;0H", "......", 7, 5, 0x07},
    {"CupRowZeroWithColumnStays", 7, 5, "\x1b[0;3H", "......", 7, 5, 0x07},
    {"CupOneOne", 7, 5, "\x1b[1;1H", "......", 1, 1, 0x07},
    {"CupLastCell", 7, 5, "\x1b[23;80H", "......", 80, 23, 0x07},
    {"CupOnePastLastColumnStays", 7, 5, "\x1b[23;81H", "......", 7, 5, 0x07},
    {"CupOnePastLastRowStays", 7, 5, "\x1b[24;80H", "......", 7, 5, 0x07},
    {"CupRowOneOnly", 7, 5, "\x1b[1H", "......", 1, 1, 0x07},
    {"CufToLastColumn", 7, 5, "\x1b[73C", "......", 80, 5, 0x07},
    {"CufOnePastLastColumnStays", 7, 5, "\x1b[74C", "......", 7, 5, 0x07},
    {"CubToFirstColumn", 7, 5, "\x1b[6D", "......", 1, 5, 0x07},
    {"CubOnePastFirstColumnStays", 7, 5, "\x1b[7D", "......", 7, 5, 0x07},
    {"CuuToFirstRow", 7, 5, "\x1b[4A", "......", 7, 1, 0x07},
    {"CuuOnePastFirstRowStays", 7, 5, "\x1b[5A", "......", 7, 5, 0x07},
    {"CudToLastRow", 7, 5, "\x1b[18B", "......", 7, 23, 0x07},
    {"CudOnePastLastRowStays", 7, 5, "\x1b[19B", "......", 7, 5, 0x07},
    {"EdZeroDoesNothing", 7, 5, "\x1b[0J", "......", 7, 5, 0x07},
    {"EdOneDoesNothing", 7, 5, "\x1b[1J", "......", 7, 5, 0x07},
    {"EdThreeDoesNothing", 7, 5, "\x1b[3J", "......", 7, 5, 0x07},
    {"ElOneDoesNothing", 7, 5, "\x1b[1K", "......", 7, 5, 0x07},
    {"SgrZeroResets", 7, 5, "\x1b[1;33;44m\x1b[0m", "......", 7, 5, 0x07},
    {"SgrEmptyMiddleNumberResets", 7, 5, "\x1b[1;33;44m\x1b[0;;32m", "......", 7, 5, 0x02},
    {"RcpWithZeroDoesNothing", 7, 5, "\x1b[s\x1b[1;1H\x1b[0u", "......", 1, 1, 0x07},
    {"ScpWithZeroDoesNothing", 7, 5, "\x1b[0s\x1b[u", "......", 1, 1, 0x07},
};
// The edge pairs are worked out from the start at 7, 5: 73 right reaches column 80 and 74 stays
// put, 18 down reaches row 23 and 19 stays put.
INSTANTIATE_TEST_SUITE_P(Defaults, AnsiRows, testing::ValuesIn(DefaultCases), CaseName);

// A sequence survives between calls, as it does between two texts.
TEST_F(AnsiTest, SequenceSplitAcrossCalls) {
  Feed("\x1b[1");
  // The buffer keeps the escape byte and the bracket too, not just the parameters.
  EXPECT_EQ(TextView(EscapeBuffer), "\x1b[1");
  Feed(";31mX");
  // Both halves count: 1 gives bright (8) and 31 gives red (4), together 0x0C.
  EXPECT_EQ(TextAttr, 0x0C);
  EXPECT_EQ(TestScreenRow(1).substr(0, 2), "X.");
}

// Tab blanks take the colour, as written characters do.
TEST_F(AnsiTest, TabBlanksTakeTheColour) {
  // Blue behind the default grey is 0x17. The tab runs from column 1 to the stop at 9, so columns
  // 1 to 8 are blanked and 9 is untouched.
  Feed("\x1b[44m\t");
  for (int Column = 1; Column <= 8; ++Column) EXPECT_EQ(TestAttrAt(Column, 1), 0x17);
  EXPECT_EQ(TestAttrAt(9, 1), 0x07);
}

// Clears fill with the current colour and stay inside the window.
TEST_F(AnsiTest, ClearsUseTheColourAndTheWindow) {
  // Black on grey is 0 in the low half and 7 in the high half, 0x70, which no cell has before the
  // clear.
  Feed("\x1b[0;30;47m\x1b[2J");
  EXPECT_EQ(TestAttrAt(1, 1), 0x70);
  EXPECT_EQ(TestAttrAt(80, 23), 0x70);
  EXPECT_EQ(TestScreenRow(24).substr(0, 3), "...");
  EXPECT_EQ(TestAttrAt(1, 24), 0x07);
}

// EL clears up to the window's right edge, the last cell included, and
// not past it.
TEST_F(AnsiTest, ClearToEndReachesTheWindowEdge) {
  // In the last column exactly one cell is left to clear, the case an off-by-one would miss.
  ConsoleGotoXY(80, 2);
  Feed("\x1b[K");
  EXPECT_EQ(TestScreenRow(2), std::string(79, '.') + " ");
  // With the right edge at 40, a clear from column 5 blanks 36 cells and must leave columns 41 to
  // 80 alone.
  ConsoleSetWindow(1, 1, 40, 23);
  ConsoleGotoXY(5, 3);
  Feed("\x1b[K");
  EXPECT_EQ(TestScreenRow(3), std::string(4, '.') + std::string(36, ' ') + std::string(40, '.'));
}

// A parameter run longer than the buffer loses its tail and still ends at
// the final byte.
TEST_F(AnsiTest, OverlongParametersAreCut) {
  // The zeros fill the buffer, so 1;44 never gets in and what is left reads as 0, a reset to 0x07.
  // Had the whole run been kept, the colour would be 0x1F.
  Feed("\x1b[" + std::string(300, '0') + "1;44mX");
  EXPECT_EQ(EscapeBuffer.Length, 0);
  EXPECT_EQ(TextAttr, 0x07) << "the digits past the buffer's end are lost";
  EXPECT_EQ(TestScreenRow(1).substr(0, 2), "X.");
}

// The bell rings and writes nothing.
TEST_F(AnsiTest, BellRings) {
  Feed("\a");
  EXPECT_EQ(TestBells(), 1);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(TestScreenRow(1).substr(0, 1), ".");
}

// Rest is what AnsiNumber must leave in the text once it has taken the digits off the front.
struct NumberCase {
  const char* Name;
  std::string_view Text;
  std::uint16_t Number;
  std::string_view Rest;
};

class AnsiNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(AnsiNumbers, ReadsTheFront) {
  // A local copy is needed because AnsiNumber shortens its argument; Rest can be checked only
  // after the call.
  ShortText Text = MakeText(GetParam().Text);
  EXPECT_EQ(AnsiNumber(Text), GetParam().Number);
  EXPECT_EQ(TextView(Text), GetParam().Rest);
}

// The number is kept modulo 65536: 1000000 less 15 times 65536 is 16960. Without digits the result
// is 0 and the text is unchanged, so the number alone does not tell a missing value from a written
// 0.
const NumberCase NumberCases[] = {
    {"DigitsThenSeparator", "123;45m", 123, ";45m"},
    {"LeadingZeros", "0007m", 7, "m"},
    {"NoDigits", ";5m", 0, ";5m"},
    {"Empty", "", 0, ""},
    {"WrapsAt65536", "65536", 0, ""},
    {"WrapsPast65536", "65566m", 30, "m"},
    {"LongRunWraps", "1000000", 16960, ""},
};
INSTANTIATE_TEST_SUITE_P(Number, AnsiNumbers, testing::ValuesIn(NumberCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

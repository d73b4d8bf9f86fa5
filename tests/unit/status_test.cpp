// The status lines on rows 24 and 25: both displays at their columns, the
// 3-column numbers, the last cell of the status window, redraws over what
// the rows hold, and the door's cursor, colour and window put back.
#include <gtest/gtest.h>

#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "tests/support/door_fixture.h"

namespace {

class StatusTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    TestSetTime(14, 0, 0);
    StartTime = TimeOfDay{14, 0, 0};
    TextAssign(Caller.UserName, "Jane Doe");
    TextAssign(Caller.DoorName, "Post Office 1.0");
    Caller.SecurityLevel = 100;
    Caller.BaudRate = 2400;
    Caller.MinutesAllowed = 60;
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
  }

  // A row of blanks with texts laid on it at their columns.
  struct Laid {
    int Column;
    std::string_view Text;
  };
  static std::string Row(std::initializer_list<Laid> Texts) {
    std::string Line(80, ' ');
    for (const Laid& Piece : Texts) Line.replace(Piece.Column - 1, Piece.Text.size(), Piece.Text);
    return Line;
  }
  static std::string Cells(int Row, int Column, int Count) {
    return TestScreenRow(Row).substr(Column - 1, Count);
  }
};

TEST_F(StatusTest, CallerDisplay) {
  TestAdvance(5 * 60 * 1000);
  StatusLine(true);
  EXPECT_EQ(TestScreenRow(24),
            Row({{2, "Jane Doe"}, {33, "Post Office 1.0"}, {66, "Time On  :   5"}}));
  EXPECT_EQ(TestScreenRow(25), Row({{2, "Security Level: 100"},
                                    {33, "[HOME] For Help"},
                                    {52, "(2400)"},
                                    {66, "Time Left : 55"}}));
  for (int Column = 1; Column <= 80; ++Column) {
    ASSERT_EQ(TestAttrAt(Column, 24), 0x70) << "column " << Column;
    ASSERT_EQ(TestAttrAt(Column, 25), 0x70) << "column " << Column;
  }
}

TEST_F(StatusTest, HelpDisplay) {
  HelpShown = true;
  StatusLine(true);
  EXPECT_EQ(
      TestScreenRow(24),
      Row({{2, "[F6] Take 5 Minutes"}, {30, "[ALT]+[D] Drop To DOS"}, {65, "[F9] Quit Door"}}));
  EXPECT_EQ(TestScreenRow(25), Row({{2, "[F7] Give 5 Minutes"}, {30, "[F10] Chat Mode"}}));
  EXPECT_EQ(TestAttrAt(1, 25), 0x70);
}

struct FieldCase {
  const char* Name;
  std::int32_t Baud;
  std::string_view DoorName;
  std::int16_t Allowed;
  int Minutes;  // on the clock
  int Row, Column;
  std::string_view Text;  // at Row, Column
};

class FieldRows : public StatusTest, public testing::WithParamInterface<FieldCase> {};

TEST_P(FieldRows, StandWhereTheyBelong) {
  const FieldCase& Case = GetParam();
  Caller.BaudRate = Case.Baud;
  TextAssign(Caller.DoorName, Case.DoorName);
  Caller.MinutesAllowed = Case.Allowed;
  TestAdvance(Case.Minutes * 60 * 1000ull);
  StatusLine(true);
  EXPECT_EQ(Cells(Case.Row, Case.Column, static_cast<int>(Case.Text.size())), Case.Text);
  EXPECT_EQ(Cells(24, 2, 9), "Jane Doe ") << "the status rows did not scroll";
}

const FieldCase FieldCases[] = {
    {"LocalSpeed", 0, "Post Office 1.0", 60, 0, 25, 51, " (LOCAL) "},
    {"HighSpeed", 115200, "Post Office 1.0", 60, 0, 25, 50, " (115200) "},
    {"OddDoorNameCentres", 2400, "Abc", 60, 0, 24, 38, " Abc "},
    {"TimeOnOneDigit", 2400, "Door", 60, 7, 24, 66, "Time On  :   7 "},
    {"TimeOnThreeDigits", 2400, "Door", 900, 345, 24, 66, "Time On  : 345 "},
    {"TimeOnFourDigitsGrowsRight", 2400, "Door", 2000, 1439, 24, 66, "Time On  : 1439"},
    {"TimeLeftTwoDigits", 2400, "Door", 60, 5, 25, 66, "Time Left : 55 "},
    {"TimeLeftZero", 2400, "Door", 60, 60, 25, 66, "Time Left :  0 "},
    {"TimeLeftNegative", 2400, "Door", 5, 10, 25, 66, "Time Left : -5 "},
    {"TimeLeftNegativeThreeDigits", 2400, "Door", -100, 0, 25, 66, "Time Left :-100"},
    {"TimeLeftFourDigitsFillsTheLastCell", 2400, "Door", 9999, 0, 25, 66, "Time Left :9999"},
    {"TimeLeftFiveDigitsEndsAtTheLastCellWhole", 2400, "Door", 32000, 0, 25, 65,
     "Time Left :32000"},
};
INSTANTIATE_TEST_SUITE_P(Field, FieldRows, testing::ValuesIn(FieldCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The last cell of the status window holds its character in the status
// colour, and nothing above the status rows moved.
TEST_F(StatusTest, LastCellDoesNotScroll) {
  ConsoleGotoXY(1, 23);
  DoorWrite("door text");
  Caller.MinutesAllowed = 1234;
  StatusLine(true);
  EXPECT_EQ(Cells(25, 77, 4), "1234");
  EXPECT_EQ(TestAttrAt(80, 25), 0x70);
  EXPECT_EQ(Cells(24, 66, 14), "Time On  :   0");
  EXPECT_EQ(Cells(23, 1, 9), "door text");
}

// A name long enough to run past row 24 is cut before the door name and
// never reaches row 25.
TEST_F(StatusTest, OverlongNameStopsBeforeTheDoorName) {
  TextAssign(Caller.UserName, std::string(255, 'N'));
  StatusLine(true);
  EXPECT_EQ(Cells(24, 1, 32), " " + std::string(31, 'N'));
  EXPECT_EQ(Cells(24, 33, 15), "Post Office 1.0");
  EXPECT_EQ(Cells(25, 2, 19), "Security Level: 100");
  EXPECT_EQ(Cells(25, 21, 12), std::string(12, ' '));
  EXPECT_EQ(Cells(25, 80, 1), " ");
}

TEST_F(StatusTest, EmptyDoorNameWritesNothing) {
  Caller.DoorName = ShortText{};
  StatusLine(true);
  EXPECT_EQ(TestScreenRow(24), Row({{2, "Jane Doe"}, {66, "Time On  :   0"}}));
}

// A long user name stops where the door name begins.
TEST_F(StatusTest, DoorNameOverwritesALongUserName) {
  TextAssign(Caller.UserName, std::string(40, 'N'));
  StatusLine(true);
  EXPECT_EQ(Cells(24, 30, 20), "NNNPost Office 1.0  ");
}

// Without clearing, a shorter text leaves the tail of a longer one.
TEST_F(StatusTest, RedrawWithoutClearingKeepsOldTails) {
  Caller.SecurityLevel = 1000;
  Caller.MinutesAllowed = 1000;
  StatusLine(true);
  Caller.SecurityLevel = 10;
  Caller.MinutesAllowed = 55;
  StatusLine(false);
  EXPECT_EQ(Cells(25, 2, 20), "Security Level: 1000");
  EXPECT_EQ(Cells(25, 66, 15), "Time Left : 550");
  StatusLine(true);
  EXPECT_EQ(Cells(25, 2, 20), "Security Level: 10  ");
  EXPECT_EQ(Cells(25, 66, 15), "Time Left : 55 ");
}

// The help display is drawn whether or not the rows are cleared first.
TEST_F(StatusTest, RedrawKeepsTheHelpDisplay) {
  HelpShown = true;
  StatusLine(true);
  Caller.MinutesAllowed = 65;
  StatusLine(false);
  EXPECT_EQ(Cells(24, 2, 19), "[F6] Take 5 Minutes");
  EXPECT_EQ(Cells(25, 66, 11), std::string(11, ' '));
}

// The door's cursor, colour, window and cursor shape come back.
TEST_F(StatusTest, PutsTheDoorBack) {
  ConsoleSetWindow(1, 1, ScreenColumns, ScreenRows);  // another window before
  ConsoleGotoXY(10, 5);
  TextAttr = 0x1E;
  ConsoleSetCursorShape(0x0D0E);
  StatusLine(true);
  EXPECT_EQ(ConsoleWhereX(), 10);
  EXPECT_EQ(ConsoleWhereY(), 5);
  EXPECT_EQ(TextAttr, 0x1E);
  EXPECT_EQ(ConsoleCursorShape(), 0x0D0E);
  ConsoleGotoXY(1, 24);
  EXPECT_EQ(ConsoleWhereY(), 5) << "row 24 lies outside the door's window";
  ConsoleGotoXY(1, 23);
  EXPECT_EQ(ConsoleWhereY(), 23);
  ConsoleWriteByte('\n');
  EXPECT_EQ(Cells(24, 2, 9), "Jane Doe ") << "the door's window scrolls above the status rows";
}

}  // namespace

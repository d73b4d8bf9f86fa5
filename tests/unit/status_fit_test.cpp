// Fitting the status lines' fields: a name or a time that fits, one that
// fits exactly, and one a character too long. A number is never cut (the
// field moves left to end at column 80 with all its digits); a name is cut
// right before the next field. Whole rows are compared, so a field that
// strays anywhere else shows.
#include <gtest/gtest.h>

#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "tests/support/door_fixture.h"

namespace {

struct Laid {
  int Column;
  std::string Text;
};

std::string RowOf(std::initializer_list<Laid> Texts) {
  std::string Line(80, ' ');
  for (const Laid& Piece : Texts) Line.replace(Piece.Column - 1, Piece.Text.size(), Piece.Text);
  return Line;
}

struct FitCase {
  const char* Name;
  int NameLength;  // of a user name made of "N"s
  const char* DoorName;
  std::int16_t Allowed;
  int Minutes;  // on the clock
  std::string Row24, Row25;
};

const std::string Door = "Post Office 1.0";  // centred: columns 33 to 47
std::string Ns(int Count) { return std::string(static_cast<std::size_t>(Count), 'N'); }
std::string Row25Left(const std::string& TimeLeft, int Column = 66) {
  return RowOf({{2, "Security Level: 100"}, {33, "[HOME] For Help"}, {52, "(2400)"},
                {Column, TimeLeft}});
}

const FitCase FitCases[] = {
    // The user name before the door name (next field at column 33).
    {"NameFits", 30, "Post Office 1.0", 60, 0,
     RowOf({{2, Ns(30)}, {33, Door}, {66, "Time On  :   0"}}), Row25Left("Time Left : 60")},
    {"NameFitsExactly", 31, "Post Office 1.0", 60, 0,
     RowOf({{2, Ns(31)}, {33, Door}, {66, "Time On  :   0"}}), Row25Left("Time Left : 60")},
    {"NameOnePastIsCut", 32, "Post Office 1.0", 60, 0,
     RowOf({{2, Ns(31)}, {33, Door}, {66, "Time On  :   0"}}), Row25Left("Time Left : 60")},
    // Without a door name the next field is the time on, at column 66.
    {"NameBeforeTimeFitsExactly", 64, "", 60, 0, RowOf({{2, Ns(64)}, {66, "Time On  :   0"}}),
     Row25Left("Time Left : 60")},
    {"NameBeforeTimeOnePastIsCut", 65, "", 60, 0, RowOf({{2, Ns(64)}, {66, "Time On  :   0"}}),
     Row25Left("Time Left : 60")},
    {"LongestNameNeverReachesRow25", 255, "", 60, 0, RowOf({{2, Ns(64)}, {66, "Time On  :   0"}}),
     Row25Left("Time Left : 60")},
    // Times: three digits fit, four fill column 80, five end there whole.
    {"TimeOnFourDigitsFitsExactly", 8, "", 2000, 1439,
     RowOf({{2, Ns(8) + " "}, {66, "Time On  : 1439"}}), Row25Left("Time Left :561")},
    {"TimeLeftFits", 8, "", 999, 0, RowOf({{2, Ns(8)}, {66, "Time On  :   0"}}),
     Row25Left("Time Left :999")},
    {"TimeLeftFitsExactly", 8, "", 9999, 0, RowOf({{2, Ns(8)}, {66, "Time On  :   0"}}),
     Row25Left("Time Left :9999")},
    {"TimeLeftOnePastEndsAtColumn80", 8, "", 10000, 0, RowOf({{2, Ns(8)}, {66, "Time On  :   0"}}),
     Row25Left("Time Left :10000", 65)},
    {"TimeLeftInSecondsShowsAllDigits", 8, "", 15271, 0,
     RowOf({{2, Ns(8)}, {66, "Time On  :   0"}}), Row25Left("Time Left :15271", 65)},
    {"NegativeTimeLeftFitsExactly", 8, "", -999, 0, RowOf({{2, Ns(8)}, {66, "Time On  :   0"}}),
     Row25Left("Time Left :-999")},
    {"NegativeTimeLeftOnePastEndsAtColumn80", 8, "", -1000, 0,
     RowOf({{2, Ns(8)}, {66, "Time On  :   0"}}), Row25Left("Time Left :-1000", 65)},
    {"MostNegativeTimeLeft", 8, "", -32768, 0, RowOf({{2, Ns(8)}, {66, "Time On  :   0"}}),
     Row25Left("Time Left :-32768", 64)},
};

class StatusFit : public DoorTest, public testing::WithParamInterface<FitCase> {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    TestSetTime(0, 0, 0);
    StartTime = TimeOfDay{0, 0, 0};
    Caller.SecurityLevel = 100;
    Caller.BaudRate = 2400;
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
  }
};

TEST_P(StatusFit, FieldsStayWholeOrCutBeforeTheNext) {
  const FitCase& Case = GetParam();
  TextAssign(Caller.UserName, Ns(Case.NameLength));
  TextAssign(Caller.DoorName, Case.DoorName);
  Caller.MinutesAllowed = Case.Allowed;
  TestAdvance(Case.Minutes * 60 * 1000ull);
  ConsoleGotoXY(1, 23);
  DoorWrite("door text");
  StatusLine(true);
  EXPECT_EQ(TestScreenRow(24), Case.Row24);
  EXPECT_EQ(TestScreenRow(25), Case.Row25);
  EXPECT_EQ(TestScreenRow(23).substr(0, 9), "door text") << "the door's window moved";
  EXPECT_EQ(TestAttrAt(80, 25), 0x70);
}

INSTANTIATE_TEST_SUITE_P(Fit, StatusFit, testing::ValuesIn(FitCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

// The file display: its line rules (CR, CR LF, a lone LF, the 255-byte
// cut, 0x1A), a line end after every line, and the more prompt with its
// keys, its colour and its erasure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "tests/support/door_fixture.h"
#include "tests/support/tempdir.h"

namespace {

constexpr std::string_view Prompt = "<S>top, <N>onstop, <ENTER> to continue";

std::string Padded(std::string Text) {
  Text.resize(80, ' ');
  return Text;
}

// Lines "L01" to "Lnn", each ended by CR LF.
std::string Numbered(int Count) {
  std::string Text;
  for (int Line = 1; Line <= Count; ++Line) {
    char Name[8];
    std::snprintf(Name, sizeof Name, "L%02d", Line);
    Text += std::string(Name) + "\r\n";
  }
  return Text;
}

class DisplayTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    TestSetTime(10, 0, 0);
    StartTime = TimeOfDay{10, 0, 0};
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
  }

  // Shows a file of Bytes; returns how many scripted keys it took.
  std::size_t Show(std::string_view Bytes, bool More, std::string_view Keys = {}) {
    std::string Name = Dir.Write("screen.ans", Bytes);
    TestPushKeys(Keys);
    DisplayFile(MakeText(Name), More);
    return Keys.size() - TestKeysLeft();
  }

  std::string Screen() { return TestScreenText(); }
  bool OnScreen(std::string_view Text) { return Screen().find(Text) != std::string::npos; }

  TempDir Dir;
};

struct LineCase {
  const char* Name;
  std::string_view Bytes;
  std::vector<std::string> Rows;  // rows from 1
  int CursorRow;
  int CursorColumn;
};
void PrintTo(const LineCase& Case, std::ostream* Out) { *Out << Case.Name; }

class LineRows : public DisplayTest, public testing::WithParamInterface<LineCase> {};

TEST_P(LineRows, ShowEveryLineWithALineEnd) {
  const LineCase& Case = GetParam();
  Show(Case.Bytes, false);
  for (std::size_t Row = 0; Row < Case.Rows.size(); ++Row)
    EXPECT_EQ(TestScreenRow(int(Row) + 1), Padded(Case.Rows[Row])) << "row " << Row + 1;
  EXPECT_EQ(ConsoleWhereY(), Case.CursorRow);
  EXPECT_EQ(ConsoleWhereX(), Case.CursorColumn);
}

const std::string Long300 = std::string(254, 'a') + "bc" + std::string(44, 'd');

const LineCase LineCases[] = {
    {"CrLfLines", "one\r\ntwo\r\n", {"one", "two", ""}, 3, 1},
    {"LastLineWithoutLineEndStillEndsWithOne", "one\r\ntwo", {"one", "two", ""}, 3, 1},
    {"CrAloneEndsALine", "one\rtwo\r", {"one", "two", ""}, 3, 1},
    {"LoneLfIsAnOrdinaryByte", "ab\ncd\r\n", {"ab", "  cd", ""}, 3, 1},
    {"EmptyLinesCount", "one\r\n\r\ntwo\r\n", {"one", "", "two"}, 4, 1},
    {"EmptyFileShowsOneEmptyLine", "", {""}, 2, 1},
    {"NothingAfterTheEndMark", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw", "", ""}, 3, 1},
    {"EndMarkFirst",
     "\x1A"
     "one\r\n",
     {"", ""},
     2,
     1},
};

INSTANTIATE_TEST_SUITE_P(Files, LineRows, testing::ValuesIn(LineCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DisplayTest, LineOf300BytesShowsItsFirst255) {
  // 255 bytes fill three rows and 15 cells of the fourth; the rest of the
  // line is passed over.
  Show(Long300 + "\r\nnext\r\n", false);
  std::string Shown = TestScreenRow(1) + TestScreenRow(2) + TestScreenRow(3) + TestScreenRow(4);
  EXPECT_EQ(Shown, std::string(254, 'a') + "b" + std::string(65, ' '));
  EXPECT_EQ(TestScreenRow(5), Padded("next"));
}

TEST_F(DisplayTest, MissingFileShowsNothing) {
  ConsoleGotoXY(5, 3);
  DisplayFile(MakeText(Dir / "missing.ans"), true);
  for (int Row = 1; Row <= 23; ++Row) ASSERT_EQ(TestScreenRow(Row), Padded(""));
  EXPECT_EQ(ConsoleWhereX(), 5);
  EXPECT_EQ(ConsoleWhereY(), 3);
}

TEST_F(DisplayTest, WithoutMorePromptAllLinesGoInOneRun) {
  EXPECT_EQ(Show(Numbered(50), false, "x"), 0u);
  EXPECT_FALSE(OnScreen("<S>top"));
  EXPECT_EQ(TestScreenRow(22), Padded("L50"));
}

TEST_F(DisplayTest, PromptAfterTheTwentyFourthLineEvenWhenItIsTheLast) {
  EXPECT_EQ(Show(Numbered(24), true, "\r"), 1u);
  // Enter erased the prompt: the cursor stands where it began.
  EXPECT_EQ(TestScreenRow(23), Padded(""));
  EXPECT_EQ(TestScreenRow(22), Padded("L24"));
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 23);
}

TEST_F(DisplayTest, PromptIsWhiteAndTheColourComesBack) {
  TextAttr = 0x1E;
  Show(Numbered(24), true, "s");
  EXPECT_EQ(TestScreenRow(23), Padded(std::string(Prompt)));
  for (int Column = 1; Column <= int(Prompt.size()); ++Column)
    ASSERT_EQ(TestAttrAt(Column, 23), 0x0F) << "column " << Column;
  EXPECT_EQ(TextAttr, 0x1E);
}

TEST_F(DisplayTest, FiftyLinesPromptAfterLines24And48) {
  // Enter at the first prompt, stop at the second: line 48 stands right
  // above the prompt, and line 49 is never shown.
  EXPECT_EQ(Show(Numbered(50), true, "\rs"), 2u);
  EXPECT_EQ(TestScreenRow(22), Padded("L48"));
  EXPECT_EQ(TestScreenRow(23), Padded(std::string(Prompt)));
  EXPECT_FALSE(OnScreen("L49"));
}

TEST_F(DisplayTest, NonStopShowsTheRestWithoutPrompts) {
  for (std::string_view Key : {"n", "N"}) {
    ConsoleClearWindow();
    EXPECT_EQ(Show(Numbered(50), true, Key), 1u) << Key;
    EXPECT_EQ(TestScreenRow(22), Padded("L50")) << Key;
    EXPECT_FALSE(OnScreen("<S>top")) << Key;
  }
}

TEST_F(DisplayTest, StopInEitherCaseLeavesThePromptStanding) {
  for (std::string_view Key : {"s", "S"}) {
    ConsoleClearWindow();
    EXPECT_EQ(Show(Numbered(30), true, Key), 1u) << Key;
    EXPECT_EQ(TestScreenRow(22), Padded("L24")) << Key;
    EXPECT_EQ(TestScreenRow(23), Padded(std::string(Prompt))) << Key;
    EXPECT_FALSE(OnScreen("L25")) << Key;
  }
}

TEST_F(DisplayTest, OtherKeysAtThePromptDoNothing) {
  // "x", "q", a blank and a line feed are taken and ignored; Enter goes on.
  EXPECT_EQ(Show(Numbered(26), true, "xq \n\r"), 5u);
  EXPECT_EQ(TestScreenRow(21), Padded("L25"));
  EXPECT_EQ(TestScreenRow(22), Padded("L26"));
  EXPECT_FALSE(OnScreen("<S>top"));
  EXPECT_FALSE(OnScreen("xq"));
}

TEST_F(DisplayTest, ReadFailureAfterTheOpenIsARunTimeError) {
  // Reading the process's own memory at offset 0 opens and then fails.
  int Probe = open("/proc/self/mem", O_RDONLY);
  if (Probe < 0) GTEST_SKIP() << "no /proc/self/mem";
  close(Probe);
  try {
    DisplayFile(MakeText("/proc/self/mem"), false);
    FAIL() << "the display returned";
  } catch (const TestHalt& Halt) {
    EXPECT_EQ(Halt.Code, 100);
  }
  EXPECT_NE(TestStandardText().find("Runtime error 100 at "), std::string::npos);
}

}  // namespace

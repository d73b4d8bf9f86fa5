// The post office screens: the opening screen in its plain and ANSI forms
// (cells, colours, waits), the closing screen as the caller receives it,
// centred texts, and caret colour codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "postoffice/postoffice.h"
#include "tests/support/door_fixture.h"
#include "tests/support/tempdir.h"
#include "tests/support/remote_caller.h"

namespace {

// Checks the post office screens from both ends: cells, attributes and cursor on the local screen,
// and the exact bytes on a remote caller's line. The box helpers build the expected pictures
// without calling the code under test. Every test runs inside a fresh temporary directory, so
// OFFICE.ANS and ZUDIDUZ.RIP exist only where a test writes them, and their presence decides part
// of the output. Pauses are measured on the test clock, and tables drive the centred and
// caret-coded texts.
std::string Repeat(char Byte, int Count) {
  return std::string(static_cast<std::size_t>(Count), Byte);
}

// A framed line of a box Inside columns wide: band, side, text filled with
// blanks, side, shadow, band.
std::string Framed(std::string_view Text, int Inside) {
  // Text must not be longer than Inside: Repeat converts its count to an unsigned size, so a
  // negative one would become huge.
  return Repeat('\xB1', 3) + "\xB3" + std::string(Text) + Repeat(' ', Inside - int(Text.size())) +
         "\xB3" + Repeat('\xB0', 2) + Repeat('\xB1', 2);
}

// The eight lines of a box, written out from the tables.
std::vector<std::string> Box(int Inside, std::vector<std::string_view> Texts) {
  // Three of band, two sides, two of shadow and two of band make the 9, so Inside 69 gives lines
  // of 78 columns.
  int Width = Inside + 9;
  std::vector<std::string> Lines = {
      Repeat('\xB1', Width),
      Repeat('\xB1', 3) + "\xDA" + Repeat('\xC4', Inside) + "\xBF" + Repeat('\xB1', 4)};
  // Three texts make the eight lines: two above them and three below.
  for (std::string_view Text : Texts) Lines.push_back(Framed(Text, Inside));
  Lines.push_back(Repeat('\xB1', 3) + "\xC0" + Repeat('\xC4', Inside) + "\xD9" + Repeat('\xB0', 2) +
                  Repeat('\xB1', 2));
  // The lower shadow starts two columns right of the frame and ends two columns beyond it: 5 +
  // (Inside + 2) + 2 is again Inside + 9.
  Lines.push_back(Repeat('\xB1', 5) + Repeat('\xB0', Inside + 2) + Repeat('\xB1', 2));
  Lines.push_back(Repeat('\xB1', Width));
  return Lines;
}

std::vector<std::string> OpeningBox() {
  return Box(69, {" Checking the postoffice for your mailbox.", "", ""});
}
std::vector<std::string> ClosingBox() { return Box(46, {"", "                 Version 1.2", ""}); }

// TestScreenRow gives a whole row of 80 columns, so the blanks added here also prove that nothing
// else stands on it.
std::string Padded(std::string Text) {
  Text.resize(80, ' ');
  return Text;
}

class ScreensTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
    char Here[4096];
    ASSERT_NE(getcwd(Here, sizeof Here), nullptr);
    Home = Here;
    ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
  }
  void TearDown() override {
    DoorTest::TearDown();
    // Leaves the temporary directory before Dir is destroyed.
    ASSERT_EQ(chdir(Home.c_str()), 0);
  }

  std::string Home;
  TempDir Dir;
};

TEST_F(ScreensTest, PlainOpeningScreenIsTheBoxThenAnEmptyLine) {
  Caller.AnsiGraphics = false;
  ConsoleWriteByte('x');  // cleared by the form feed
  std::uint64_t Before = TestNow();
  ShowOpeningScreen();
  EXPECT_EQ(TestNow() - Before, 1000u);
  std::vector<std::string> Lines = OpeningBox();
  for (int Row = 1; Row <= 8; ++Row)
    EXPECT_EQ(TestScreenRow(Row), Padded(Lines[Row - 1])) << "row " << Row;
  EXPECT_EQ(TestScreenRow(9), Padded(""));
  // A centred message without ANSI simply follows at the cursor.
  WriteCentered(1, 7, MakeText("Found"), 4);
  // Row 4 and the colours 1 on 7 were asked for, but without ANSI both are ignored: eight box
  // lines and an empty one left the cursor on row 10, and the attribute stays 0x07.
  EXPECT_EQ(TestScreenRow(10), Padded("Found"));
  EXPECT_EQ(TestAttrAt(1, 10), 0x07);
}

TEST_F(ScreensTest, AnsiOpeningScreenShowsTheFileAndTheSearchingText) {
  Dir.Write("OFFICE.ANS", "\x1b[1;31mTOP\r\nNEXT");
  ConsoleWriteByte('x');
  std::uint64_t Before = TestNow();
  ShowOpeningScreen();
  EXPECT_EQ(TestNow() - Before, 2000u);
  EXPECT_EQ(TestScreenRow(1), Padded("TOP"));
  // ANSI red is 4 in a screen attribute and bold adds 8, giving 0x0C.
  EXPECT_EQ(TestAttrAt(1, 1), 0x0C);
  EXPECT_EQ(TestScreenRow(2), Padded("NEXT"));
  EXPECT_EQ(TestScreenRow(4), Padded(Repeat(' ', 24) + "Searching for your mail box ..."));
  // The text has 31 characters, so it covers columns 25 to 55 and leaves the cursor on 56.
  // Attribute 0x7E is yellow (14) on light grey (7).
  for (int Column = 25; Column <= 55; ++Column) ASSERT_EQ(TestAttrAt(Column, 4), 0x7E);
  EXPECT_EQ(ConsoleWhereX(), 56);
  EXPECT_EQ(ConsoleWhereY(), 4);
}

TEST_F(ScreensTest, AnsiOpeningScreenWithoutItsFileShowsOnlyTheSearchingText) {
  ConsoleWriteByte('x');
  ShowOpeningScreen();
  EXPECT_EQ(TestScreenRow(1), Padded(""));
  EXPECT_EQ(TestScreenRow(4), Padded(Repeat(' ', 24) + "Searching for your mail box ..."));
}

TEST_F(ScreensTest, ReturnScreenStandsFourSecondsAndIsClearedAfter) {
  ConsoleWriteByte('x');
  std::uint64_t Before = TestNow();
  ShowReturnScreen();
  EXPECT_EQ(TestNow() - Before, 4000u);
  EXPECT_EQ(TestScreenRow(1), Padded(""));
  // Row 3 held the RETURNING TO BBS line while the screen stood, so a blank row proves the
  // clearing at the end.
  EXPECT_EQ(TestScreenRow(3), Padded(""));
}

// The screens as a remote caller receives them.
class RemoteScreens : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    ConnectRemoteCaller();
  }
};

constexpr std::string_view RipQuery = "\x1b[!~\b \b\b \b\b \b\b \b";
const std::string Grey = "\x1b[0;37;40m", White = "\x1b[0;1;37;40m";

TEST_F(RemoteScreens, ReturnScreenBytes) {
  for (bool Ansi : {true, false}) {
    Caller.AnsiGraphics = Ansi;
    // Both rounds start from light grey, since the ANSI round leaves white behind.
    TextAttr = 0x07;
    std::string G = Ansi ? Grey : "", W = Ansi ? White : "";
    std::string Clear = Ansi ? "\x1b[2J\x1b[H" : "\x0c";
    // For an ANSI caller each line end is sent in grey and the text colour is set again
    // afterwards. For a plain caller G and W are empty, which leaves the same text and line ends
    // without colour.
    std::string Expected = Clear + G + "\r\n" + G + W + G + "\r\n" + W +
                           "RETURNING TO BBS....Please Wait" + G + "\r\n" + W;
    for (const std::string& Line : ClosingBox()) Expected += Line + G + "\r\n" + W;
    Expected += G + "\r\n" + W + Clear;
    ShowReturnScreen();
    EXPECT_EQ(TestLineTakeSent(), Expected) << "ANSI " << Ansi;
  }
}

TEST_F(RemoteScreens, PlainOpeningScreenBytes) {
  Caller.AnsiGraphics = false;
  // The RIP query goes out even to a caller without ANSI. No answer is scripted here, so the box
  // follows.
  std::string Expected = std::string(RipQuery) + "\x0c";
  for (const std::string& Line : OpeningBox()) Expected += Line + "\r\n";
  Expected += "\r\n";
  ShowOpeningScreen();
  EXPECT_EQ(TestLineTakeSent(), Expected);
}

TEST_F(RemoteScreens, AnsiOpeningScreenBytes) {
  // The byte 0x1A ends the file: the clear-screen sequence behind it must not reach the caller.
  // The bold red set by the file is remembered, and is set again after the grey line end.
  Dir.Write("OFFICE.ANS", "\x1b[1;31mTOP\r\n\x1A\x1b[2J");
  ShowOpeningScreen();
  EXPECT_EQ(TestLineTakeSent(), std::string(RipQuery) + "\x1b[2J\x1b[H" + "\x1b[1;31mTOP" + Grey +
                                    "\r\n\x1b[0;1;31;40m" + "\x1b[4;25H\x1b[0;1;33;47m" +
                                    "Searching for your mail box ...");
}

TEST_F(RemoteScreens, RipOpeningScreenBytes) {
  // Scripted once, the answer serves both rounds of the loop.
  TestLineAnswer(RipQuery, 100, "RIPSCRIP015400");
  for (bool WithFile : {true, false}) {
    if (WithFile)
      Dir.Write("ZUDIDUZ.RIP", "!|header\r\n");
    else
      std::filesystem::remove(Dir / "ZUDIDUZ.RIP");
    ShowOpeningScreen();
    // Only the file's own bytes depend on it; the drawing commands and the searching text are sent
    // in both rounds.
    std::string File = WithFile ? "!|header" + Grey + "\r\n" + Grey : "";
    // No clear screen: the sequence has just cleared it.
    EXPECT_EQ(TestLineTakeSent(),
              std::string(RipQuery) + File + "!|Y03000400|c01|=00000001|W00" + Grey + "\r\n" +
                  Grey + "!|@5K2HSearching for your Mailbox|#|#|#" + Grey + "\r\n" + Grey)
        << "with the file " << WithFile;
  }
}

struct CentredCase {
  const char* Name;
  std::string_view Text;
  int Column;  // where it starts; the cursor ends after it
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// rather than the raw bytes of the struct.
void PrintTo(const CentredCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CentredRows : public ScreensTest, public testing::WithParamInterface<CentredCase> {};

TEST_P(CentredRows, StartAtFortyLessHalfTheLength) {
  const CentredCase& Case = GetParam();
  // Foreground 12 and background 1 combine to 1 * 16 + 12 = 0x1C.
  WriteCentered(12, 1, MakeText(Case.Text), 6);
  EXPECT_EQ(TestScreenRow(6).substr(Case.Column - 1, Case.Text.size()), Case.Text);
  for (std::size_t Index = 0; Index < Case.Text.size(); ++Index)
    ASSERT_EQ(TestAttrAt(Case.Column + int(Index), 6), 0x1C);
  EXPECT_EQ(ConsoleWhereX(), Case.Column + int(Case.Text.size()));
  EXPECT_EQ(ConsoleWhereY(), 6);
  // Nothing may stand left of the text, and an empty text must leave the row blank, for which the
  // search gives npos.
  EXPECT_EQ(TestScreenRow(6).find_first_not_of(' '),
            Case.Text.empty() ? std::string::npos : std::size_t(Case.Column - 1));
}

// The start is 40 less half the length, rounded down: 31 characters give 40 - 15 = 25, and 54 give
// 40 - 27 = 13.
const CentredCase CentredCases[] = {
    {"OneCharacter", "x", 40},
    {"Empty", "", 40},
    {"ThirtyOne", "Searching for your mail box ...", 25},
    {"ThirtyFour", "Thirty-four characters of text ...", 23},
    {"FiftyFour", std::string_view("Your Mail Box was located, Entering Velmora System...!"), 13},
};
INSTANTIATE_TEST_SUITE_P(Texts, CentredRows, testing::ValuesIn(CentredCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct CaretCase {
  const char* Name;
  bool Ansi;
  int StartColumn;
  std::string_view Text;
  std::string_view Cells;  // what stands on the row from StartColumn
  std::string_view Attrs;  // the attribute of each of those cells
  int CursorColumn;
  std::uint8_t AttrAfter;
};
void PrintTo(const CaretCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CaretRows : public ScreensTest, public testing::WithParamInterface<CaretCase> {};

TEST_P(CaretRows, WriteTheTextInItsColours) {
  const CaretCase& Case = GetParam();
  Caller.AnsiGraphics = Case.Ansi;
  ConsoleGotoXY(Case.StartColumn, 5);
  WriteCaretText(MakeText(Case.Text));
  std::string Row = TestScreenRow(5);
  EXPECT_EQ(Row.substr(Case.StartColumn - 1, Case.Cells.size()), Case.Cells);
  // Nothing may follow the expected cells, so a colour code that was printed instead of obeyed
  // would show up.
  EXPECT_EQ(Row.find_first_not_of(' ', Case.StartColumn - 1 + Case.Cells.size()),
            std::string::npos);
  for (std::size_t Index = 0; Index < Case.Attrs.size(); ++Index)
    EXPECT_EQ(TestAttrAt(Case.StartColumn + int(Index), 5), std::uint8_t(Case.Attrs[Index]))
        << "cell " << Index;
  EXPECT_EQ(ConsoleWhereX(), Case.CursorColumn);
  EXPECT_EQ(ConsoleWhereY(), 5);
  // The last code's colour stays in force after the text, for whatever is written next.
  EXPECT_EQ(TextAttr, Case.AttrAfter);
}

// A caret takes the next character as an attribute. Digits and lower case count as their code less
// 48, so '9' is 9 and 'a' is 97 - 48 = 0x31; capitals count as hexadecimal digits, so 'C' is 0x0C.
// With ANSI the final cursor column is counted from 1 wherever the text began: "abc" written at
// column 10 ends with the cursor on 4. Without ANSI the codes are removed and the cursor simply
// advances, 10 + 7 = 17.
const CaretCase CaretCases[] = {
    {"CodesSelectColours", true, 1, "^CJOHN^A, x", "JOHN, x", "\x0C\x0C\x0C\x0C\x0A\x0A\x0A", 8,
     0x0A},
    {"CaretRightAfterACodeIsText", true, 1, "^E^Fx", "^Fx", "\x0E\x0E\x0E", 4, 0x0E},
    {"LowerCaseCodeIsItsCodeLess48", true, 1, "^ax", "x", "\x31", 2, 0x31},
    {"DigitCode", true, 1, "^9ab", "ab", "\x09\x09", 3, 0x09},
    {"CodeAtTheEndOnlySetsTheColour", true, 1, "ab^C", "ab", "\x07\x07", 3, 0x0C},
    {"LoneCaretAtTheEndIsDropped", true, 1, "ab^", "ab", "\x07\x07", 3, 0x07},
    {"CursorCountsFromColumnOne", true, 10, "^Cabc", "abc", "\x0C\x0C\x0C", 4, 0x0C},
    {"PlainCallerGetsTheTextOnly", false, 10, "^CJOHN^A, x", "JOHN, x",
     "\x07\x07\x07\x07\x07\x07\x07", 17, 0x07},
};
INSTANTIATE_TEST_SUITE_P(Texts, CaretRows, testing::ValuesIn(CaretCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

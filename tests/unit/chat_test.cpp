// Chat mode on the deterministic machine, with scripted keys from the
// sysop's keyboard and bytes from the caller's line: the split-screen
// chat's frame, panes, wrap and scroll checked on the cells and the
// caller's exact bytes, the line-by-line chat's own loop, and both endings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "platform/test/testshell.h"
#include "tests/support/door_fixture.h"
#include "tests/support/remote_caller.h"

namespace {

using namespace std::string_view_literals;

// A function key arrives as a zero byte and then its scan code. The sv suffix keeps the length; as
// plain C strings these would be empty.
constexpr std::string_view F6 = "\0\x40"sv, F9 = "\0\x43"sv, F10 = "\0\x44"sv;
// Milliseconds since midnight, the scale on which keys and line bytes are scheduled.
constexpr std::uint64_t TenOClock = 10 * 3600 * 1000ull;
// The cursor report query, then four times backspace, blank, backspace: enough to rub out the
// query's four characters on a terminal that shows them.
constexpr std::string_view AnsiQuery = "\x1b[6n\b \b\b \b\b \b\b \b";

// Fills a row out to the full 80 columns, so that comparing with it also proves nothing else
// stands on the row.
std::string Padded(std::string Text) {
  Text.resize(80, ' ');
  return Text;
}

// The leading 0 resets first, so the colour does not depend on what was set before.
std::string Colour(std::string_view Code) { return "\x1b[0;" + std::string(Code) + "m"; }
// White is the sysop's text and Cyan the caller's, 0x0F and 0x0B on the local screen.
const std::string White = Colour("1;37;40"), Cyan = Colour("1;36;40"), Grey = Colour("37;40");

// The split-screen frame as the caller receives it: ESC[2J clears a
// terminal that takes a form feed for a line feed too.
std::string Frame() {
  // The rule is drawn over the whole of row 11 and the 13 characters of the title are then laid
  // over columns 33 to 45. It ends at the top left in the sysop's colour, so a sysop's first key
  // needs no positioning before it.
  return "\x1b[2J\x1b[H\x1b[11;1H" + Colour("1;33;40") + std::string(80, '\xCD') + "\x1b[11;33H[" +
         Colour("1;32;40") + " Chat Mode " + Colour("1;33;40") + "]\x1b[1;1H" + White;
}

// Halted has to be looked at first: a program that ended with code 0 and a key of 0 would
// otherwise look alike.
struct Outcome {
  bool Halted = false;
  int Code = 0;
  std::uint8_t Key = 0;
};

// Runs a chat inside a single key wait. A test schedules keys and line bytes on the simulated
// clock, then calls Prompt; the F10 queued in SetUp opens the chat, and Prompt comes back once the
// chat has ended with a key or the program has halted. So the whole script must be pushed before
// Prompt is called.
class ChatTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // Clock and StartTime agree, so the caller has used no time yet and the minutes in the tests
    // count from zero.
    TestSetTime(10, 0, 0);
    StartTime = TimeOfDay{10, 0, 0};
    TextAssign(Caller.UserName, "Jane Doe");
    TextAssign(Caller.DoorName, "Post Office 1.0");
    Caller.MinutesAllowed = 60;
    ConsoleSetWindow(1, 1, ScreenColumns, DoorWindowBottom);
    StatusLine(true);
    // Connecting also throws away what was sent so far, so the sent bytes a test reads start with
    // the chat.
    ConnectRemoteCaller(38400);
    Caller.AnsiGraphics = true;
    Sysop(0, F10);  // keys are read in the order pushed: F10 comes first
  }

  // Sysop keys and caller bytes, Milliseconds after ten o'clock.
  static void Sysop(std::uint64_t Milliseconds, std::string_view Keys) {
    TestPushKeysAt(TenOClock + Milliseconds, Keys);
  }
  static void Remote(std::uint64_t Milliseconds, std::string_view Bytes) {
    TestLineSendAt(TenOClock + Milliseconds, Bytes);
  }

  // A prompt's wait in which the sysop presses F10 at once.
  static Outcome Prompt() {
    // The chat runs within DoorGetKey. The sysop's escape ends it and the wait goes on to the next
    // key, while F9 or a lost carrier ends the program, which arrives here as TestHalt.
    try {
      return {false, 0, DoorGetKey()};
    } catch (const TestHalt& Halt) {
      return {true, Halt.Code, 0};
    }
  }

  // The caller's bytes after the split-screen frame.
  static std::string AfterFrame(const std::string& Sent) {
    std::string Start = Frame();
    EXPECT_EQ(Sent.substr(0, Start.size()), Start);
    // The EXPECT above does not stop the test, so the length is checked before cutting; substr
    // throws when it starts past the end.
    return Sent.size() >= Start.size() ? Sent.substr(Start.size()) : "";
  }
};

TEST_F(ChatTest, SplitScreenFrameIsDrawnInItsOrderOnBothScreens) {
  Sysop(100, F9);
  Outcome Result = Prompt();
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(Result.Code, 0);
  EXPECT_EQ(TestLineTakeSent(), Frame());
  // 32 columns of rule, 13 of title and 35 of rule make up the 80.
  EXPECT_EQ(TestScreenRow(11), std::string(32, '\xCD') + "[ Chat Mode ]" + std::string(35, '\xCD'));
  EXPECT_EQ(TestAttrAt(1, 11), 0x0E);
  // The brackets in columns 33 and 45 have the rule's yellow; the green starts with the blank in
  // column 34.
  EXPECT_EQ(TestAttrAt(33, 11), 0x0E);
  EXPECT_EQ(TestAttrAt(34, 11), 0x0A);
  EXPECT_EQ(TestAttrAt(45, 11), 0x0E);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
  // F9 halts from within the chat, so the flag is never taken back.
  EXPECT_TRUE(InChat);
}

// Typing in a pane: what one side types, the pane's rows afterwards (pane
// row from 1, text), and that side's cursor.
struct PaneCase {
  // Pane rows a case does not list are expected to be blank.
  const char* Name;
  std::string Keys;
  std::vector<std::pair<int, std::string>> Rows;
  int Column, PaneRow;
};
// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const PaneCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::string Lines(int From, int To) {
  std::string Keys;
  for (int Line = From; Line <= To; ++Line) Keys += std::to_string(Line) + "\r";
  return Keys;
}

const PaneCase PaneCases[] = {
    {"SeventyNinthCharacterFillsColumn79", std::string(79, 'a'), {{1, std::string(79, 'a')}}, 80, 1},
    {"BlankInColumn79StartsTheNextRow", std::string(78, 'a') + " ", {{1, std::string(78, 'a')}}, 1, 2},
    {"BlankInColumn80StartsTheNextRowEmpty", std::string(79, 'a') + " ", {{1, std::string(79, 'a')}}, 1, 2},
    {"WrapCarriesTheWordAfterTheBlankInColumn30",
     std::string(29, 'a') + " " + std::string(49, 'b') + "c",
     {{1, std::string(29, 'a')}, {2, std::string(49, 'b') + "c"}}, 51, 2},
    {"WrapWithoutABlankCarriesTheKeyAlone", std::string(79, 'a') + "z",
     {{1, std::string(79, 'a')}, {2, "z"}}, 2, 2},
    {"BackspaceInColumn1DoesNothing", "\bab\b", {{1, "a"}}, 2, 1},
    {"FormFeedIsDropped", "a\x0c" "b", {{1, "ab"}}, 3, 1},
    {"TenthRowEndedScrollsThePane", Lines(1, 10),
     {{1, "7"}, {2, "8"}, {3, "9"}, {4, "10"}}, 1, 5},
    {"TenthRowFullScrollsThePaneAndCarries", Lines(1, 9) + std::string(79, 'x') + "y",
     {{1, "7"}, {2, "8"}, {3, "9"}, {4, std::string(79, 'x')}, {5, "y"}}, 2, 5},
};

// The bool picks the side, so both panes must pass the same table.
class PaneTyping : public ChatTest,
                 public testing::WithParamInterface<std::tuple<PaneCase, bool>> {};

TEST_P(PaneTyping, ShowWhatTheSideTyped) {
  const auto& [Case, FromCaller] = GetParam();
  int Top = FromCaller ? ChatCallerTop : ChatSysopTop;
  std::uint8_t Attr = FromCaller ? 0x0B : 0x0F;
  if (FromCaller)
    Remote(100, Case.Keys);
  else
    Sysop(100, Case.Keys);
  // F9 comes late enough for the typed text to be through before the program ends.
  Sysop(5000, F9);
  ASSERT_TRUE(Prompt().Halted);
  for (int PaneRow = 1; PaneRow <= ChatPaneRows; ++PaneRow) {
    std::string Expected;
    // Expected stays empty for an unlisted row, which Padded turns into 80 blanks.
    for (const auto& [Row, Text] : Case.Rows)
      if (Row == PaneRow) Expected = Text;
    ASSERT_EQ(TestScreenRow(Top + PaneRow - 1), Padded(Expected)) << "pane row " << PaneRow;
    for (std::size_t Column = 1; Column <= Expected.size(); ++Column)
      ASSERT_EQ(TestAttrAt(int(Column), Top + PaneRow - 1), Attr) << "pane row " << PaneRow;
  }
  EXPECT_EQ(ConsoleWhereX(), Case.Column);
  // Pane rows count from 1, hence the 1 taken off when they are added to the pane's top.
  EXPECT_EQ(ConsoleWhereY(), Top + Case.PaneRow - 1);
  int Other = FromCaller ? ChatSysopTop : ChatCallerTop;
  EXPECT_EQ(TestScreenRow(Other), Padded("")) << "the other pane stays empty";
}

INSTANTIATE_TEST_SUITE_P(Sides, PaneTyping,
                         testing::Combine(testing::ValuesIn(PaneCases), testing::Bool()),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param).Name) +
                                  (std::get<1>(Info.param) ? "Caller" : "Sysop");
                         });

TEST_F(ChatTest, WrapErasesTheWordAndItsBlankAndWritesTheCarryWithTheKey) {
  Sysop(100, std::string(29, 'a') + " " + std::string(49, 'b') + "c");
  Sysop(5000, F9);
  ASSERT_TRUE(Prompt().Halted);
  std::string Erase;
  // 49 letters and the blank before them make 50 erasures. The c that overflowed is never sent on
  // the first row; it follows the carried word on row 2.
  for (int Count = 0; Count < 50; ++Count) Erase += "\b \b";
  EXPECT_EQ(AfterFrame(TestLineTakeSent()), std::string(29, 'a') + " " + std::string(49, 'b') +
                                                Erase + "\x1b[2;1H" + std::string(49, 'b') + "c");
}

TEST_F(ChatTest, ScrollClearsThePaneOnBothScreensAndWritesItsLastFourRowsInItsColour) {
  Remote(100, Lines(1, 10));
  Sysop(5000, F9);
  ASSERT_TRUE(Prompt().Halted);
  std::string Clear;
  // The ten rows of the pane are cleared one by one, with the line end sent in grey and the pane's
  // colour set again after it.
  for (int Row = 0; Row < 10; ++Row) Clear += "\x1b[K" + Grey + "\r\n" + Cyan;
  // The kept rows are sent at their full 80 columns with no line ends between them, so the
  // terminal's own wrap starts the next row.
  std::string Kept = Padded("7") + Padded("8") + Padded("9") + Padded("10");
  std::string Sent = AfterFrame(TestLineTakeSent());
  std::string Tail = "\x1b[12;1H" + Clear + "\x1b[12;1H" + Cyan + Kept + "\x1b[16;1H";
  // Guards the subtraction below, which is unsigned and would wrap if less had been sent. Only the
  // end is compared, because the echo of the ten lines comes before it.
  ASSERT_GE(Sent.size(), Tail.size());
  EXPECT_EQ(Sent.substr(Sent.size() - Tail.size()), Tail);
}

TEST_F(ChatTest, LocalKeyWinsOverACallerByteWaitingWithIt) {
  Sysop(100, "S");
  Remote(95, "C");  // on the line by the time the sysop's key comes
  Sysop(5000, F9);
  ASSERT_TRUE(Prompt().Halted);
  // The S needs no colour or position because the frame left the cursor in the sysop's pane. The
  // switch to the caller's side then sends both before the C.
  EXPECT_EQ(AfterFrame(TestLineTakeSent()), "S" + Cyan + "\x1b[12;1HC");
}

TEST_F(ChatTest, AfterASysopKeyTheNextKeyOfEitherSideIsTheSysops) {
  Remote(100, "C");
  // F6 counts as a sysop key and takes five minutes off the caller's 60. It shows nothing itself,
  // yet the D that follows lands in the sysop's pane.
  Sysop(200, std::string(F6) + std::string(F10));  // F10 in a chat does nothing
  Remote(300, "D");
  Sysop(5000, F9);
  ASSERT_TRUE(Prompt().Halted);
  EXPECT_EQ(Caller.MinutesAllowed, 55);
  EXPECT_EQ(TestScreenRow(12), Padded("C"));
  EXPECT_EQ(TestScreenRow(1), Padded("D")) << "the caller's key shown as the sysop's";
  EXPECT_EQ(TestAttrAt(1, 1), 0x0F);
  EXPECT_EQ(TestScreenRow(11).substr(32, 13), "[ Chat Mode ]") << "no second chat";
}

TEST_F(ChatTest, CallersEscapeNeverEndsTheChat) {
  Remote(100, "a\x1b");
  Sysop(5000, F9);
  ASSERT_TRUE(Prompt().Halted);
  EXPECT_TRUE(InChat);
  // The caller's escape is echoed like other text; only the sysop's ends the chat.
  EXPECT_EQ(AfterFrame(TestLineTakeSent()), Cyan + "\x1b[12;1Ha\x1b");
}

TEST_F(ChatTest, SplitScreenNoticesALostCarrierAtTheNextKey) {
  TestLineCarrierAt(TenOClock + 100, false);
  // No F9 is scheduled, so the halt can only come from the lost carrier, noticed when this key
  // arrives.
  Sysop(200, "x");
  Outcome Result = Prompt();
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(Result.Code, 0);
  EXPECT_EQ(TestScreenRow(22), Padded("Loss of Carrier Detected!  Returning to BBS!"));
}

// A screen before F10: text in two colours, the cursor in the middle.
void DrawPrompt() {
  DoorSetColor(10, 1);
  DoorWrite("Your choice: ");
  DoorSetColor(14, 0);
  DoorGotoXY(20, 5);
  DoorWrite("here");
  // Discards the drawing's own bytes, leaving only the chat's for the test. The cursor is left at
  // column 24, row 5, after the four letters of "here".
  TestLineTakeSent();
}

TEST_F(ChatTest, SplitScreenEndGivesBothScreensBackAsAtF10) {
  DrawPrompt();
  std::uint8_t Before[ScreenBlockBytes];
  // Taken before Prompt, since the F10 already waiting opens the chat at once.
  SaveScreenBlock(1, 1, 80, 25, Before);
  Sysop(100, "hello\rthere");
  Remote(200, "hi");
  // The escape ends the chat and q then answers the prompt that F10 interrupted.
  Sysop(300, "\x1bq");
  Outcome Result = Prompt();
  ASSERT_FALSE(Result.Halted);
  EXPECT_EQ(Result.Key, 'q');
  EXPECT_FALSE(InChat);
  std::uint8_t After[ScreenBlockBytes];
  SaveScreenBlock(1, 1, 80, 25, After);
  for (int Row = 1; Row <= 22; ++Row)
    ASSERT_EQ(std::string(reinterpret_cast<char*>(After) + (Row - 1) * 160, 160),
              std::string(reinterpret_cast<char*>(Before) + (Row - 1) * 160, 160))
        << "row " << Row;
  EXPECT_EQ(ConsoleWhereX(), 24);
  EXPECT_EQ(ConsoleWhereY(), 5);
  std::string Sent = TestLineTakeSent();
  std::string Yellow = Colour("1;33;40");
  std::string Ending = Yellow + "\x1b[2J\x1b[H" + Colour("1;32;44") + "Your choice: ";
  // Searches from the end, as the repaint is the last thing sent.
  std::size_t At = Sent.rfind(Ending);
  ASSERT_NE(At, std::string::npos);
  std::string Tail = Sent.substr(At + Ending.size());
  // The last bytes are the yellow, a blank with its backspace (2) and the cursor move to row 5,
  // column 24 (7).
  EXPECT_EQ(Tail.substr(Tail.size() - (Yellow.size() + 2 + 7)), Yellow + " \b\x1b[5;24H");
}

// A caller whose drop file says no ANSI but whose terminal answers the
// probe gets the whole split-screen chat, and is a plain caller again
// after it.
TEST_F(ChatTest, PlainCallerWhoseTerminalAnswersGetsTheSplitScreenInColour) {
  Caller.AnsiGraphics = false;
  // The scripted terminal waits for the erasures that close the query, then sends a cursor report
  // 50 ms later, which is what proves it knows ANSI.
  TestLineAnswer("\b \b\b \b\b \b\b \b", 50, "\x1b[1;1R");
  Remote(3000, "hi");
  Sysop(5000, "\x1bq");
  Outcome Result = Prompt();
  ASSERT_FALSE(Result.Halted);
  EXPECT_FALSE(Caller.AnsiGraphics);
  std::string Sent = TestLineTakeSent();
  ASSERT_EQ(Sent.substr(0, AnsiQuery.size()), AnsiQuery);
  Sent = AfterFrame(Sent.substr(AnsiQuery.size()));
  // The 9 is the seven bytes of the cursor move and the two of "hi".
  EXPECT_EQ(Sent.substr(0, Cyan.size() + 9), Cyan + "\x1b[12;1Hhi");
  EXPECT_NE(Sent.find("\x1b[2J"), std::string::npos) << "the repaint clears with ANSI too";
}

// ---------------------------------------------------------------------------
// Line-by-line chat: a caller without ANSI whose terminal does not answer.

class LineChatTest : public ChatTest {
 protected:
  // The base turns ANSI on, so it is turned off only afterwards. The clear puts the cursor in row
  // 1, from which the opening lines lead to row 4, where the typed text starts.
  void SetUp() override {
    ChatTest::SetUp();
    Caller.AnsiGraphics = false;
    DoorClearScreen();
    TestLineTakeSent();
  }
  // The caller's bytes after the probe and the opening lines.
  static std::string AfterOpening(const std::string& Sent) {
    std::string Start = std::string(AnsiQuery) + "\r\nChat mode entered..........\r\n\r\n";
    EXPECT_EQ(Sent.substr(0, Start.size()), Start);
    return Sent.size() >= Start.size() ? Sent.substr(Start.size()) : "";
  }
};

// The caller's bytes are sent half a second after the sysop's keys, so Sent lists the sysop's
// first.
struct LineCase {
  const char* Name;
  std::string Sysop, Caller;  // the caller's bytes come after the sysop's keys
  std::string Sent;           // after the opening
  std::vector<std::pair<int, std::string>> Rows;
};
void PrintTo(const LineCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Enter sends two line ends, so a in row 4 is followed by b in row 6. In the wrap case 40 letters,
// a blank and 38 letters fill 79 columns; the c makes 38 erasures and moves the word to row 5.
// With no blank to break at, no line end is sent and the 81st character runs over by itself.
const LineCase LineCases[] = {
    {"BackspaceInColumn1IsWrittenUnchanged", "\b", "", "\b", {{4, ""}}},
    {"FormFeedIsWrittenAsACharacter", "ab\x0c", "", "ab\x0c", {{1, ""}}},
    {"EnterWritesTwoLineEnds", "a\r", "b\r", "a\r\n\r\nb\r\n\r\n", {{4, "a"}, {6, "b"}, {8, ""}}},
    {"CallersEscapeAndZeroAreWritten", "", std::string("x\0y", 3), std::string("x\0y", 3), {}},
    {"WrapMovesTheWordAfterTheLastBlank", std::string(40, 'a') + " " + std::string(38, 'b') + "c",
     "", std::string(40, 'a') + " " + std::string(38, 'b') + [] {
       std::string Erase;
       for (int Count = 0; Count < 38; ++Count) Erase += "\b \b";
       return Erase;
     }() + " \r\n" + std::string(38, 'b') + "c",
     {{4, std::string(40, 'a') + " "}, {5, std::string(38, 'b') + "c"}}},
    {"WrapWithoutABlankWritesOn", std::string(80, 'a') + "z", "", std::string(80, 'a') + "z",
     {{4, std::string(80, 'a')}, {5, "z"}}},
};

class LineChatRows : public LineChatTest, public testing::WithParamInterface<LineCase> {};

TEST_P(LineChatRows, WriteBothSidesKeys) {
  const LineCase& Case = GetParam();
  // Late enough for the unanswered probe to be over and the opening lines to be out.
  Sysop(3500, Case.Sysop);
  Remote(4000, Case.Caller);
  Sysop(5000, F9);
  ASSERT_TRUE(Prompt().Halted);
  EXPECT_EQ(AfterOpening(TestLineTakeSent()), Case.Sent);
  for (const auto& [Row, Text] : Case.Rows) EXPECT_EQ(TestScreenRow(Row), Padded(Text)) << Row;
}

INSTANTIATE_TEST_SUITE_P(Keys, LineChatRows, testing::ValuesIn(LineCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LineChatTest, LostCarrierEndsTheProgramWithoutAMessage) {
  // No key is scheduled: this chat must notice the loss by itself, and within 100 ms, where the
  // split screen waits for a key.
  TestLineCarrierAt(TenOClock + 3500, false);
  Outcome Result = Prompt();
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(Result.Code, 0);
  EXPECT_EQ(AfterOpening(TestLineTakeSent()), "");
  EXPECT_EQ(TestScreenText().find("Loss of Carrier"), std::string::npos);
  EXPECT_LT(TestNow(), TenOClock + 3600);
}

TEST_F(LineChatTest, StatusLinesAreRedrawnEveryMinute) {
  // 125 seconds are two full minutes, hence the 2 in the status line.
  Sysop(125000, F9);
  ASSERT_TRUE(Prompt().Halted);
  EXPECT_EQ(TestScreenRow(24).substr(65, 14), "Time On  :   2");
}

TEST_F(LineChatTest, EndWaitsASecondAndRepaintsThePlainScreen) {
  DoorWrite("Your choice: ");
  TestLineTakeSent();
  Sysop(3500, "\x1bq");
  Outcome Result = Prompt();
  ASSERT_FALSE(Result.Halted);
  EXPECT_EQ(Result.Key, 'q');
  // The escape comes at 3.5 seconds, so a second's pause puts the end at 4.5 or later.
  EXPECT_GE(TestNow(), TenOClock + 4500);
  // Row 1, then 21 blank rows, then 78 columns of row 23. The last blank and its backspace follow
  // separately and leave the cursor in column 79.
  std::string Screen = Padded("Your choice: ") + std::string(80 * 21 + 78, ' ');
  EXPECT_EQ(AfterOpening(TestLineTakeSent()),
            "\r\nChat mode ended..........\r\n\x0c" + Screen + " \b");
  EXPECT_EQ(ConsoleWhereX(), 79) << "without ANSI the cursor stays where the repaint left it";
  EXPECT_EQ(ConsoleWhereY(), 23);
}

}  // namespace

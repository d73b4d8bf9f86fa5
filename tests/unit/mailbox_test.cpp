// The mailbox lookup and the mail system's launch: matching the caller's
// name, the unopenable list, the menu in its forms and its keys, the mail
// system's directory from the command line, the directory changes with and
// without drives, and a launch that fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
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

using namespace std::string_view_literals;

// The sv suffix keeps the leading zero byte. Taken as a C string, the key would be empty, because
// it would end at that byte.
constexpr std::string_view F9 = "\0\x43"sv;

// Screen rows are compared whole, so the padding also proves that nothing else stands on the row.
// A text longer than 80 characters would be cut without notice.
std::string Padded(std::string Text) {
  Text.resize(80, ' ');
  return Text;
}

// Runs Step; the exit code when it ended the program, -1 when it returned.
template <typename Step>
int HaltCode(Step Action) {
  // The test platform reports the program's end as a thrown TestHalt, so -1 stays free to mean an
  // ordinary return.
  try {
    Action();
    return -1;
  } catch (const TestHalt& Halt) {
    return Halt.Code;
  }
}

class MailboxTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    TestSetTime(10, 0, 0);
    // The same time as the test clock, so that each test begins with no time used.
    StartTime = TimeOfDay{10, 0, 0};
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
    TextAssign(Caller.UserName, "JOHN SMITH");
    TextAssign(Config.BbsName, "The Board");
    // COMSPEC is saved and then removed, so that the launch tests see an empty program name
    // whatever the machine running them has set.
    if (const char* Comspec = std::getenv("COMSPEC")) SavedComspec = Comspec;
    unsetenv("COMSPEC");
    // The old directory has to be read before the change below, since TearDown needs it to find
    // the way back.
    char Here[4096];
    ASSERT_NE(getcwd(Here, sizeof Here), nullptr);
    Home = Here;
    ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
    // Read back from the system instead of taken from Dir.Path(): Here() uses the same call, so
    // both spell the directory alike even if the path holds a symbolic link.
    DoorDirectory = std::filesystem::current_path().string();
  }
  void TearDown() override {
    DoorTest::TearDown();
    // The working directory belongs to the whole test process. Without this step the next test
    // would record this test's temporary directory as its Home, while Dir goes away with the
    // fixture.
    ASSERT_EQ(chdir(Home.c_str()), 0);
    // With nothing saved, a COMSPEC that the test itself set has to go, or it would reach later
    // tests.
    if (SavedComspec.empty())
      unsetenv("COMSPEC");
    else
      setenv("COMSPEC", SavedComspec.c_str(), 1);
  }

  void UseList(std::string_view Bytes) {
    // The bare name works only because SetUp made Dir the current directory.
    TextAssign(PostOffice.MailboxListFile, "mailbox.lst");
    Dir.Write("mailbox.lst", Bytes);
  }

  static std::string Here() { return std::filesystem::current_path().string(); }
  static bool OnScreen(std::string_view Text) {
    return TestScreenText().find(Text) != std::string::npos;
  }

  TempDir Dir;
  std::string Home, DoorDirectory, SavedComspec;
};

struct MatchCase {
  const char* Name;
  std::string_view List;
  std::string_view UserName;
  bool Found;
};
// GoogleTest finds this by the argument's type and prints the case's name in a failure instead of
// the raw bytes of the struct.
void PrintTo(const MatchCase& Case, std::ostream* Out) { *Out << Case.Name; }

class MatchRows : public MailboxTest, public testing::WithParamInterface<MatchCase> {};

TEST_P(MatchRows, FindTheNameExactly) {
  const MatchCase& Case = GetParam();
  UseList(Case.List);
  TextAssign(Caller.UserName, Case.UserName);
  TestPushKeys("2");  // the menu's answer, taken only when a mailbox is found
  std::uint64_t Before = TestNow();
  ASSERT_EQ(HaltCode(FindMailbox), -1);
  EXPECT_EQ(TestKeysLeft(), Case.Found ? 0u : 1u);
  // A found name goes on through the menu, the launch and the closing screen, which other tests
  // cover, so the time and rows below hold only for a miss.
  if (Case.Found) return;
  // Not found: the message, a second's wait, and no closing screen.
  EXPECT_EQ(TestNow() - Before, 1000u);
  std::string Message = "You do not have a Velmora box at the Post Office...";
  // 14 blanks put the message's first letter in column 15, the cell whose colour is checked next:
  // red on light grey.
  EXPECT_EQ(TestScreenRow(4), Padded(std::string(14, ' ') + Message));
  EXPECT_EQ(TestAttrAt(15, 4), 0x74);
}

// A line matches only as a whole, with blanks and case counting, and the line end may be CR LF, LF
// or missing. The two empty-name rows show that an empty line is a line, but that the end of the
// last line does not open another one. In the end mark's row the escape stops at "J"; a name
// starting with A to F would be read as more hex digits.
const MatchCase MatchCases[] = {
    {"ExactName", "SOMEBODY ELSE\r\nJOHN SMITH\r\n", "JOHN SMITH", true},
    {"CaseCounts", "John Smith\r\n", "JOHN SMITH", false},
    {"TrailingBlankCounts", "JOHN SMITH \r\n", "JOHN SMITH", false},
    {"LeadingBlankCounts", " JOHN SMITH\r\n", "JOHN SMITH", false},
    {"FirstOfSeveral", "JOHN SMITH\r\nJOHN SMITH\r\n", "JOHN SMITH", true},
    {"LastLineWithoutLineEnd", "A\r\nJOHN SMITH", "JOHN SMITH", true},
    {"LinuxLineEnds", "A\nJOHN SMITH\n", "JOHN SMITH", true},
    {"NothingAfterTheEndMark", "A\r\n\x1AJOHN SMITH\r\n", "JOHN SMITH", false},
    {"EmptyNameMatchesAnEmptyLine", "A\r\n\r\nB\r\n", "", true},
    {"EmptyNameWithoutEmptyLine", "A\r\nB\r\n", "", false},
    {"EmptyList", "", "JOHN SMITH", false},
};
INSTANTIATE_TEST_SUITE_P(Lists, MatchRows, testing::ValuesIn(MatchCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The program ends before the menu, so the "1" pushed here must still be waiting at the end.
TEST_F(MailboxTest, ListThatCannotBeOpenedEndsWithExitCodeOne) {
  TextAssign(PostOffice.MailboxListFile, "missing.lst");
  TestPushKeys("1");
  EXPECT_EQ(HaltCode(FindMailbox), 1);
  std::string Error = "Error : Can not locate the Mailboxes, halting...";
  EXPECT_EQ(TestScreenRow(3), Padded(std::string(15, ' ') + Error));
  EXPECT_EQ(TestAttrAt(16, 3), 0x7E);
  // 34 blanks in white on light grey cover the searching text on row 4.
  for (int Column = 23; Column <= 56; ++Column) ASSERT_EQ(TestAttrAt(Column, 4), 0x7F) << Column;
  // Columns 23 to 56 are the 34 blanks; the next cell must still have the screen's ordinary
  // colour, which catches a run that is one too long.
  EXPECT_EQ(TestAttrAt(57, 4), 0x07);
  EXPECT_EQ(TestKeysLeft(), 1u);
}

TEST_F(MailboxTest, EmptyListNameIsAListThatCannotBeOpened) {
  // Nothing typed is ever read as the list.
  TestPushKeys("JOHN SMITH\r");
  EXPECT_EQ(HaltCode(FindMailbox), 1);
  // Ten characters of the name and the Enter key make 11, so not one was consumed.
  EXPECT_EQ(TestKeysLeft(), 11u);
  EXPECT_TRUE(OnScreen("Error : Can not locate the Mailboxes, halting..."));
}

TEST_F(MailboxTest, AnsiMenuAfterTheFoundMessage) {
  UseList("JOHN SMITH\r\n");
  TestPushKeys(F9);  // ends the program at the menu, leaving the screen
  EXPECT_EQ(HaltCode(FindMailbox), 0);
  EXPECT_EQ(TestScreenRow(4),
            Padded(std::string(13, ' ') + "Your Mail Box was located, Entering Velmora System..."));
  EXPECT_EQ(TestAttrAt(14, 4), 0x71);
  // The name fills columns 1 to 10 in light red and the comma in column 11 starts the light green
  // part, hence the checks on both sides of that border.
  EXPECT_EQ(TestScreenRow(8), Padded("JOHN SMITH, Choose one of the following options : "));
  EXPECT_EQ(TestAttrAt(1, 8), 0x0C);
  EXPECT_EQ(TestAttrAt(10, 8), 0x0C);
  EXPECT_EQ(TestAttrAt(11, 8), 0x0A);
  EXPECT_EQ(TestScreenRow(9), Padded(""));
  EXPECT_EQ(TestScreenRow(10), Padded("\xFE 1. Velmora Network"));
  // One option line has three colours: the bullet in column 1 yellow, the number from column 3
  // white, the name from column 6 light blue.
  EXPECT_EQ(TestAttrAt(1, 10), 0x0E);
  EXPECT_EQ(TestAttrAt(3, 10), 0x0F);
  EXPECT_EQ(TestAttrAt(6, 10), 0x09);
  EXPECT_EQ(TestScreenRow(11), Padded("\xFE 2. The Board"));
  EXPECT_EQ(TestAttrAt(6, 11), 0x09);
  EXPECT_EQ(TestScreenRow(12), Padded(""));
  EXPECT_EQ(TestScreenRow(13), Padded("Your Choice : "));
  EXPECT_EQ(TestAttrAt(1, 13), 0x0F);
  // The prompt is 14 characters long with its closing blank, so the answer would be echoed in
  // column 15.
  EXPECT_EQ(ConsoleWhereX(), 15);
  EXPECT_EQ(ConsoleWhereY(), 13);
  EXPECT_EQ(TextAttr, 0x07);
}

TEST_F(MailboxTest, PlainMenuFollowsWhereTheCursorStands) {
  Caller.AnsiGraphics = false;
  UseList("JOHN SMITH\r\n");
  TestPushKeys(F9);
  EXPECT_EQ(HaltCode(FindMailbox), 0);
  // The found message at the cursor, three line ends, then the local-only
  // line end of the directory lookup.
  EXPECT_EQ(TestScreenRow(1), Padded("Your Mail Box was located, Entering Velmora System..."));
  // Without ANSI the rows follow from counting line ends: the message is on row 1, three line ends
  // lead to row 4, and the lookup's own line end leads to row 5.
  EXPECT_EQ(TestScreenRow(5), Padded("JOHN SMITH, Choose one of the following options :"));
  EXPECT_EQ(TestScreenRow(6), Padded(""));
  EXPECT_EQ(TestScreenRow(7), Padded("\xFE 1. Velmora Network"));
  EXPECT_EQ(TestScreenRow(8), Padded("\xFE 2. The Board"));
  EXPECT_EQ(TestScreenRow(9), Padded(""));
  EXPECT_EQ(TestScreenRow(10), Padded("Your Choice : "));
  EXPECT_EQ(TestAttrAt(1, 5), 0x07);
}

TEST_F(MailboxTest, MenuTakesOnlyOneOrTwoAndEchoesIt) {
  // "3", "a" and Enter are swallowed without an echo; "2" ends the wait. The result is true for
  // option 1 and false for option 2.
  TestPushKeys("3a\r2");
  EXPECT_FALSE(ChooseOption());
  EXPECT_EQ(TestKeysLeft(), 0u);
  EXPECT_EQ(TestScreenRow(13), Padded("Your Choice : 2"));
  EXPECT_EQ(ConsoleWhereY(), 14);
  TestPushKeys("x1");
  EXPECT_TRUE(ChooseOption());
  // The ANSI form places its heading at a fixed row, so the second menu is drawn over the first
  // and its prompt is on row 13 again.
  EXPECT_EQ(TestScreenRow(13), Padded("Your Choice : 1"));
}

// The menu as a remote caller receives it, answered from the caller's side.
class RemoteMenu : public MailboxTest {
 protected:
  void SetUp() override {
    MailboxTest::SetUp();
    ConnectRemoteCaller();
  }

  // "x" (ignored) and "2" come once the prompt is out, from the caller or
  // from the sysop's keyboard.
  std::string Menu(bool FromCaller = true) {
    // Times are in milliseconds of the test clock. The delay keeps the keys clear of the wait for
    // an answer to the RIP query, which comes first in each of the byte sequences expected below.
    if (FromCaller)
      TestLineSendAt(TestNow() + 10000, "x2");
    else
      TestPushKeysAt(TestNow() + 10000, "x2");
    EXPECT_FALSE(ChooseOption());
    return TestLineTakeSent();
  }
};

// The four backspace-blank-backspace groups wipe the query's four characters, ESC included, from
// the screen of a terminal that prints them instead of answering.
constexpr std::string_view RipQuery = "\x1b[!~\b \b\b \b\b \b\b \b";
// Each sequence starts with a reset (0), so it gives the whole colour and does not depend on the
// one before. These are strings, not views, because the expected texts are joined with "+".
const std::string Grey = "\x1b[0;37;40m", LightBlue = "\x1b[0;1;34;40m",
                  LightGreen = "\x1b[0;1;32;40m", LightRed = "\x1b[0;1;31;40m",
                  Yellow = "\x1b[0;1;33;40m", White = "\x1b[0;1;37;40m";

TEST_F(RemoteMenu, AnsiFormBytes) {
  // Line ends go out in light grey on black and the text's colour is sent again after them, which
  // is why a colour follows each Line below. The cursor moves follow from the lengths: the heading
  // is 10 + 40 characters, so column 51 comes next; the option lines have 21 and 15, giving
  // columns 22 and 16.
  std::string Line = Grey + "\r\n";
  std::string Expected = std::string(RipQuery) + "\x1b[8;1H" + LightRed + "JOHN SMITH" +
                         LightGreen + ", Choose one of the following options : " + "\x1b[8;51H" +
                         Line + LightGreen + Line + LightGreen + Yellow + "\xFE " + White + "1. " +
                         LightBlue + "Velmora Network " + "\x1b[10;22H" + Line + LightBlue +
                         Yellow + "\xFE " + White + "2. " + LightBlue + "The Board " +
                         "\x1b[11;16H" + Line + LightBlue + Line + LightBlue + White +
                         "Your Choice : " + Grey + "2" + Line + Grey;
  EXPECT_EQ(Menu(), Expected);
}

// The query goes to a plain caller too, but no colours or cursor moves do. The heading has no
// blank after its colon here, a difference from the ANSI form that the padded screen rows cannot
// show.
TEST_F(RemoteMenu, PlainFormBytes) {
  Caller.AnsiGraphics = false;
  EXPECT_EQ(Menu(), std::string(RipQuery) +
                        "JOHN SMITH, Choose one of the following options :\r\n\r\n"
                        "\xFE 1. Velmora Network\r\n\xFE 2. The Board\r\n\r\nYour Choice : 2\r\n");
}

TEST_F(RemoteMenu, RipFormBytes) {
  // This scripted answer is what selects the RIP form; without one, the same caller gets the ANSI
  // form.
  TestLineAnswer(RipQuery, 100, "RIPSCRIP015400");
  std::string End = Grey + "\r\n" + Grey;
  // The keys come from the sysop's side, yet the "2" is still echoed to the caller at the end of
  // the bytes.
  EXPECT_EQ(Menu(false),
            std::string(RipQuery) +
                "!|1B0000020QPI030F080F010900020E07000000|Y00000100|1U5R3R6B4B1D00<>1<>1" + End +
                "!|Y06000100|c0F|@6N3OVelmora Network Host|c00|@6M3NVelmora Network Host|#|#|#" +
                End + "!|1B0000020QPI030F080F010900020E07000000|W00" + End +
                "!|Y00000100|1U5R4V6B5F1E00<>2<>2|Y06000100|c0F|@6P4RThe Board|c00" + End +
                "!|@6O4QThe Board|#|#|#" + End + "2" + End);
}

struct DirectoryCase {
  const char* Name;
  std::string_view CommandLine;
  std::string_view Directory;
};
void PrintTo(const DirectoryCase& Case, std::ostream* Out) { *Out << Case.Name; }

class MailDirectoryRows : public MailboxTest, public testing::WithParamInterface<DirectoryCase> {};

TEST_P(MailDirectoryRows, TakeTheTextBeforeTheEightInFrontOfTheFirstBlank) {
  const DirectoryCase& Case = GetParam();
  // Starting away from column 1 makes the line end visible as a move to column 1 of the next row.
  ConsoleGotoXY(7, 3);
  EXPECT_EQ(TextView(MailDirectory(MakeText(Case.CommandLine))), Case.Directory);
  // A line end on standard output: the local console only.
  EXPECT_EQ(TestStandardText(), "\r\n");
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 4);
}

// The directory is the text up to nine characters before the first blank, which fits a separator
// and a seven-character file name. In the first row the blank is character 16, so 16 - 9 = 7
// characters remain: "D:\MAIL". MAILER.EXE has ten characters, the blank moves to 19, and the 10
// characters kept reach into the file name. With the blank at nine, or with none, nothing is left.
const DirectoryCase DirectoryCases[] = {
    {"FullPathOfAnEightThreeName", "D:\\MAIL\\RUN.BAT 1", "D:\\MAIL"},
    {"LongerNameCutsIntoTheDirectory", "D:\\MAIL\\MAILER.EXE -x", "D:\\MAIL\\MA"},
    {"NoBlank", "D:\\MAIL\\RUN.BAT", ""},
    {"FirstBlankAtNine", "ABCDEFGH X", ""},
    {"FirstBlankAtTen", "ABCDEFGHI X", "A"},
    {"HostPath", "/srv/bbs/mail/mail.sh 1", "/srv/bbs/mail"},
    {"Empty", "", ""},
};
INSTANTIATE_TEST_SUITE_P(CommandLines, MailDirectoryRows, testing::ValuesIn(DirectoryCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct ChangeCase {
  const char* Name;
  std::string_view CommandLine;  // "@" stands for the door's directory
  std::string_view RunsIn;       // under the door's directory
  int ExitCode;                  // -1: the menu and the launch follow
};
void PrintTo(const ChangeCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ChangeRows : public MailboxTest, public testing::WithParamInterface<ChangeCase> {};

// Drive C: is the door's directory, D: its subdirectory "drive"; the mail
// system runs where the directory change took the door, and the door is
// back in its own directory for the closing screen.
TEST_P(ChangeRows, RunTheMailSystemInItsDirectory) {
  const ChangeCase& Case = GetParam();
  // The files are empty because nothing is really run; they are there so that their directories
  // exist for the change.
  Dir.Write("drive/MAIL/RUN.BAT", "");
  Dir.Write("mail/mail.sh", "");
  // A null result means that the setting was accepted. The drives must be mapped before
  // FindMailbox, which changes directory by them.
  ASSERT_EQ(PlatformSetting("C:", DoorDirectory.c_str()), nullptr);
  ASSERT_EQ(PlatformSetting("D:", (DoorDirectory + "/drive").c_str()), nullptr);
  UseList("JOHN SMITH\r\n");
  std::string Command(Case.CommandLine);
  if (std::size_t At = Command.find('@'); At != std::string::npos)
    Command.replace(At, 1, DoorDirectory);
  TextAssign(PostOffice.MailCommand, Command);
  TestPushKeys("1");

  int Code = HaltCode(FindMailbox);
  EXPECT_EQ(Code, Case.ExitCode);
  if (Case.ExitCode >= 0) {
    // Ended right after the found message: no menu, no launch.
    EXPECT_EQ(TestKeysLeft(), 1u);
    // A failed directory change must end the program before anything is started in the wrong
    // place.
    EXPECT_EQ(TestLastSpawn().Runs, 0);
    EXPECT_FALSE(OnScreen("Your Choice"));
    return;
  }
  // The door remembers its own directory in drive form; as C: is mapped to that very directory, it
  // is the root of C:.
  EXPECT_EQ(TextView(SavedDirectory), "C:\\");
  ASSERT_EQ(TestLastSpawn().Runs, 1);
  std::string Expected = DoorDirectory;
  if (!Case.RunsIn.empty()) Expected += "/" + std::string(Case.RunsIn);
  // The directory is recorded at the moment of the launch, so it shows the change even though the
  // door has gone back by now.
  EXPECT_EQ(TestLastSpawn().Directory, Expected);
  EXPECT_EQ(TestLastSpawn().Arguments, " /c " + Command);
  EXPECT_EQ(TestLastSpawn().Program, "");
  EXPECT_EQ(Here(), DoorDirectory);
}

// The directory is cut from the command first, so "D:\RUN.BAT 1" leaves just "D:" and "RUN.BAT"
// without a blank leaves nothing, which means no change. Exit codes 15 and 3 are the DOS errors
// for an invalid drive and a path not found; the MAILER.EXE row gets 3 because its directory is
// cut to "D:\MAIL\MA".
const ChangeCase ChangeCases[] = {
    {"MappedDrive", "D:\\MAIL\\RUN.BAT 1", "drive/MAIL", -1},
    {"MappedDriveInLowerCase", "d:\\mail\\RUN.BAT 1", "drive/MAIL", -1},
    {"DriveAlone", "D:\\RUN.BAT 1", "drive", -1},
    {"HostPath", "@/mail/mail.sh 1", "mail", -1},
    {"NoDirectoryRunsInTheDoorsOwn", "RUN.BAT", "", -1},
    {"DriveNotMapped", "Q:\\MAIL\\RUN.BAT 1", "", 15},
    {"MissingDirectory", "D:\\MAIL\\MAILER.EXE -x", "", 3},
    {"MissingHostDirectory", "@/nothere/mail.sh 1", "", 3},
};
INSTANTIATE_TEST_SUITE_P(Directories, ChangeRows, testing::ValuesIn(ChangeCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(MailboxTest, LaunchUsesComspecAndTheRunSwitch) {
  // Set after SetUp has removed it, which shows that the variable is looked up no earlier than the
  // launch; TearDown puts the old value back.
  setenv("COMSPEC", "/bin/bash", 1);
  LaunchMailSystem(MakeText("mail.sh 1"));
  EXPECT_EQ(TestLastSpawn().Program, "/bin/bash");
  EXPECT_EQ(TestLastSpawn().Arguments, " /c mail.sh 1");
}

TEST_F(MailboxTest, ProgramThatRunsAndFailsIsALaunch) {
  // A result of 1 is the program's own exit code, while -1 means that it could not be started.
  // Only the latter may show the error and wait, so the Enter key must stay unread.
  TestSetSpawnResult(1);
  TestPushKeys("\r");
  LaunchMailSystem(MakeText("mail.sh 1"));
  EXPECT_EQ(TestKeysLeft(), 1u);
  EXPECT_FALSE(OnScreen("ERROR"));
  EXPECT_EQ(ConsoleWhereY(), 1);
}

TEST_F(MailboxTest, FailedLaunchWaitsForEnterIgnoringOtherKeys) {
  TestSetSpawnResult(-1);
  // The line feed does not count as Enter: the wait ends at the carriage return, and only the "k"
  // behind it is left.
  TestPushKeys("x 2\n\rk");
  LaunchMailSystem(MakeText("D:\\MAIL\\RUN.BAT 1"));
  EXPECT_EQ(TestKeysLeft(), 1u);
  EXPECT_EQ(TestScreenRow(1), Padded(""));
  EXPECT_EQ(TestScreenRow(2), Padded("ERROR : COULD NOT SPAWN TO, D:\\MAIL\\RUN.BAT 1"));
  EXPECT_EQ(TestScreenRow(3), Padded(""));
  EXPECT_EQ(TestScreenRow(4), Padded("Press ENTER to Return to BBS System"));
  EXPECT_EQ(ConsoleWhereY(), 5);
}

TEST_F(MailboxTest, AfterAFailedLaunchTheDoorCarriesOnAsAfterARun) {
  Dir.Write("mail/mail.sh", "");
  UseList("JOHN SMITH\r\n");
  TextAssign(PostOffice.MailCommand, DoorDirectory + "/mail/mail.sh 1");
  TestSetSpawnResult(-1);
  // "1" answers the menu and the Enter key dismisses the error. Both are there beforehand, so
  // waiting for them adds nothing to the time measured below.
  TestPushKeys("1\r");
  std::uint64_t Before = TestNow();
  EXPECT_EQ(HaltCode(FindMailbox), -1);
  EXPECT_EQ(TestKeysLeft(), 0u);
  EXPECT_EQ(Here(), DoorDirectory);
  // The closing screen stood its four seconds and was cleared.
  EXPECT_EQ(TestNow() - Before, 4000u);
  EXPECT_FALSE(OnScreen("ERROR"));
}

}  // namespace

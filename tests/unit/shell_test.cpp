// The sysop's drop to the command interpreter on the deterministic
// machine, with the recording shell standing in for the interpreter: the
// order of the steps on both screens, the directory given back (and a
// directory gone), an interpreter that cannot be started, the interrupted
// wait starting over, and Alt+D in the middle of a split-screen chat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "platform/test/testshell.h"
#include "tests/support/door_fixture.h"
#include "tests/support/remote_caller.h"
#include "tests/support/tempdir.h"

namespace {

using namespace std::string_view_literals;

// The view literals keep the leading zero byte. Built from a plain C string, each of these keys
// would end at that zero and be empty.
constexpr std::string_view AltD = "\0\x20"sv, F9 = "\0\x43"sv, F10 = "\0\x44"sv;

std::string Colour(std::string_view Code) { return "\x1b[0;" + std::string(Code) + "m"; }
const std::string Yellow = Colour("1;33;40"), Grey = Colour("37;40");

// resize cuts as well as pads, so a text longer than 80 characters loses its tail.
std::string Padded(std::string Text) {
  Text.resize(80, ' ');
  return Text;
}

// What the shell's stand-in saw and did.
std::string SentBeforeShell;
std::string ShellMoveTo;  // the sysop's cd
bool RemoveDoorDirectory = false;
std::string DoorDirectory;
bool ExitProcedureRan = false;

// Runs in place of the interpreter. Taking the sent bytes here splits the line's output in two:
// what the caller got before the shell, and what a later TestLineTakeSent finds from the way back.
// The cd comes before the removal, so with "/" the process has already left the directory that
// disappears.
void SysopInShell() {
  SentBeforeShell = TestLineTakeSent();
  if (!ShellMoveTo.empty() && chdir(ShellMoveTo.c_str()) != 0) ADD_FAILURE() << "cd";
  if (RemoveDoorDirectory) std::filesystem::remove_all(DoorDirectory);
}

class ShellTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // The action and the flags it reads outlive a single test, so each test starts by setting them
    // again.
    TestSetShellAction(SysopInShell);
    SentBeforeShell.clear();
    ShellMoveTo = "/";
    RemoveDoorDirectory = false;
    ExitProcedureRan = false;
    SetExitProcedure([] { ExitProcedureRan = true; });
    char Here[4096];
    Started = getcwd(Here, sizeof Here) != nullptr ? Here : "";
    ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
    // Read back from the system after the chdir rather than copied from Dir, so that symbolic
    // links in the temporary path are resolved the same way as in later current_path comparisons.
    DoorDirectory = std::filesystem::current_path().string();
    setenv("COMSPEC", "/bin/sh", 1);
    TestSetTime(10, 0, 0);
    StartTime = TimeOfDay{10, 0, 0};
    TextAssign(Caller.UserName, "Jane Doe");
    Caller.MinutesAllowed = 60;
    ConsoleSetWindow(1, 1, ScreenColumns, DoorWindowBottom);
    StatusLine(true);
    ConnectRemoteCaller(38400);
    Caller.AnsiGraphics = true;
    DoorSetColor(10, 1);
    DoorWrite("Your choice: ");
    // Drops what the setup itself sent, so the tests see only bytes caused by their own keys.
    TestLineTakeSent();
    SaveScreenBlock(1, 1, 80, 25, Before);
  }
  void TearDown() override {
    DoorTest::TearDown();
    unsetenv("COMSPEC");
    // The fixture's members are destroyed after TearDown, so the process is out of the temporary
    // directory before Dir goes.
    if (chdir(Started.c_str()) != 0) ADD_FAILURE() << "back to " << Started;
  }

  // A row is 80 cells of two bytes, character and colour, so row 22 is bytes 3360 to 3519. A
  // failed ASSERT here ends only this helper; the calling test goes on.
  void ExpectScreenAsBefore() {
    std::uint8_t After[ScreenBlockBytes];
    SaveScreenBlock(1, 1, 80, 25, After);
    for (int Row = 1; Row <= 22; ++Row)
      ASSERT_EQ(std::string(reinterpret_cast<char*>(After) + (Row - 1) * 160, 160),
                std::string(reinterpret_cast<char*>(Before) + (Row - 1) * 160, 160))
          << "row " << Row;
  }

  TempDir Dir;
  std::string Started;
  std::uint8_t Before[ScreenBlockBytes];
};

TEST_F(ShellTest, StepsComeInOrderAndBothScreensComeBack) {
  TestPushKeys(std::string(AltD) + "q");
  Outcome Result = GetKey();
  ASSERT_FALSE(Result.Halted);
  EXPECT_EQ(Result.Key, 'q') << "the interrupted wait started over";

  const TestShellRecord& Shell = TestLastShell();
  EXPECT_EQ(Shell.Runs, 1);
  EXPECT_EQ(Shell.Program, "/bin/sh");
  EXPECT_EQ(Shell.Directory, DoorDirectory);
  // The caller was told before the shell ran; the shell's screen is local.
  EXPECT_EQ(SentBeforeShell, Yellow + Grey + "\r\n" + Yellow + "Your sysop has dropped to DOS....." +
                                 Grey + "\r\n" + Yellow);
  // The recorded screen has 81 characters per row, 80 cells and a separator, so row 2 starts at 81
  // and row 24 at 81 * 23.
  EXPECT_EQ(Shell.Screen.substr(0, 80), Padded("Type EXIT to return to the door....."));
  EXPECT_EQ(Shell.Screen.substr(81, 80), Padded(""));
  EXPECT_EQ(Shell.Screen.substr(81 * 23, 9), " Jane Doe") << "the status lines stay";
  EXPECT_EQ(Shell.Column, 1);
  EXPECT_EQ(Shell.Row, 2);

  // Afterwards: the door's own directory, the screens as before, the
  // colour and the cursor back.
  EXPECT_EQ(std::filesystem::current_path().string(), DoorDirectory);
  ExpectScreenAsBefore();
  EXPECT_EQ(ConsoleWhereX(), 14);
  EXPECT_EQ(ConsoleWhereY(), 1);
  // Colour 10 on 1 is bright (8) plus green (2) on blue. ANSI swaps the red and blue bits, so blue
  // 1 becomes 44.
  std::string Green = Colour("1;32;44");
  // The prompt's 13 characters and 67 blanks fill row 1, 21 full rows follow, and row 23 gets 78
  // blanks.
  std::string Repaint = Green + "Your choice: " + Grey + std::string(67 + 80 * 21 + 78, ' ');
  EXPECT_EQ(TestLineTakeSent(), Green + "\x1b[2J\x1b[H" + Repaint + Green + " \b\x1b[1;14H");
}

TEST_F(ShellTest, MappedDriveAndItsDirectoryComeBack) {
  std::filesystem::create_directories(Dir / "BBS/NODE1");
  ASSERT_EQ(PlatformSetting("C:", Dir.Path().c_str()), nullptr);
  ASSERT_EQ(DosChangeDirectory("C:\\BBS\\NODE1"), DosOk);
  std::string Node = std::filesystem::current_path().string();
  TestPushKeys(std::string(AltD) + "q");
  ASSERT_FALSE(GetKey().Halted);
  EXPECT_EQ(TestLastShell().Directory, Node);
  EXPECT_EQ(std::filesystem::current_path().string(), Node);
  char Directory[256];
  ASSERT_GT(DosCurrentDirectory(Directory, sizeof Directory), 0);
  EXPECT_STREQ(Directory, "C:\\BBS\\NODE1");
}

TEST_F(ShellTest, DirectoryGoneEndsWithPathNotFoundAfterTheExitProcedure) {
  RemoveDoorDirectory = true;
  TestPushKeys(std::string(AltD) + "q");
  Outcome Result = GetKey();
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(Result.Code, DosPathNotFound);
  EXPECT_TRUE(ExitProcedureRan);
}

TEST_F(ShellTest, InterpreterThatCannotStartReturnsAtOnce) {
  TestSetShellResult(-1);
  unsetenv("COMSPEC");
  TestPushKeys(std::string(AltD) + "q");
  std::uint64_t Pressed = TestNow();
  Outcome Result = GetKey();
  ASSERT_FALSE(Result.Halted);
  EXPECT_EQ(Result.Key, 'q');
  EXPECT_EQ(TestLastShell().Program, "") << "no COMSPEC: the platform's own choice";
  // The machine's clock counts milliseconds: less than one second may pass between the key and the
  // return.
  EXPECT_LT(TestNow() - Pressed, 1000u);
  ExpectScreenAsBefore();
  EXPECT_EQ(std::filesystem::current_path().string(), DoorDirectory);
}

// What happened while the sysop was in the shell is acted on at once.
struct MeanwhileCase {
  const char* Name;
  void (*Meanwhile)();
  std::string_view Message;
};

class Meanwhile : public ShellTest, public testing::WithParamInterface<MeanwhileCase> {};

TEST_P(Meanwhile, IsActedOnWhenTheWaitStartsOver) {
  // The shell action is a plain function pointer, so its lambda cannot capture the parameter and
  // reaches it through this static.
  static void (*Action)() = nullptr;
  Action = GetParam().Meanwhile;
  TestSetShellAction([] { Action(); });
  TestPushKeys(AltD);
  TestPushKeysAt(TestNow() + 3 * 3600 * 1000, "q");  // a key already waiting would be taken first
  Outcome Result = GetKey();
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(Result.Code, 0);
  EXPECT_EQ(TestScreenRow(22), Padded(std::string(GetParam().Message)));
  EXPECT_EQ(TestKeysLeft(), 1u) << "the key after the shell was not taken";
}

// Each case is a change made while the shell runs. The second advances 61 minutes against the 60
// allowed from 10:00.
const MeanwhileCase MeanwhileCases[] = {
    {"CarrierLost", [] { TestLineCarrierAt(TestNow(), false); },
     "Loss of Carrier Detected!  Returning to BBS!"},
    {"TimeRanOut", [] { TestAdvance(61 * 60 * 1000); }, "Sorry, your time has expired!"},
};
INSTANTIATE_TEST_SUITE_P(Shell, Meanwhile, testing::ValuesIn(MeanwhileCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ShellTest, AltDInASplitScreenChatGivesTheChatBackAndItGoesOn) {
  TestPushKeys(std::string(F10) + "hi" + std::string(AltD));
  // These keys arrive 100 ms later, after the shell. The x landing right behind "hi" shows that
  // the chat's cursor came back, and F9 then ends the wait with the chat still open.
  TestPushKeysAt(TestNow() + 100, "x" + std::string(F9));
  Outcome Result = GetKey();
  ASSERT_TRUE(Result.Halted);
  EXPECT_EQ(TestLastShell().Runs, 1);
  EXPECT_TRUE(InChat);
  EXPECT_EQ(TestScreenRow(1), Padded("hix"));
  EXPECT_EQ(TestScreenRow(11).substr(32, 13), "[ Chat Mode ]");
}

}  // namespace

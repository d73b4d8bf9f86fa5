// The door's log: the lines of a normal call, of set-up failures (before
// and after the LOG line has been read), of carrier losses, and a log that
// must not be opened. Each line is "YYYY-MM-DD HH:MM:SS node N: event";
// the events are compared whole, the stamp by its form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "postoffice/postoffice.h"
#include "tests/support/door_fixture.h"
#include "tests/support/tempdir.h"

namespace {

using namespace std::literals;

constexpr std::string_view F6 = "\0\x40"sv;

// A DOOR.SYS for JOHN SMITH on COM1 at 2400 bit/s, node 3.
std::string RemoteDoorSys() {
  std::string Lines[] = {"COM1:", "2400", "8", "3", "N", "Y", "Y", "Y", "Y", "JOHN SMITH",
                         "SPRINGFIELD", "555-1234", "555-1234", "SECRET", "50", "3", "01-01-99",
                         "3600", "60", "GR"};
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\r\n";
  return Text;
}

class LogTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    TestSetTime(10, 0, 0);
    Dir.Write("DOOR.SYS", RemoteDoorSys());
    Dir.Write("mailbox.lst", "JOHN SMITH\r\n");
  }

  // The node's configuration: lines 1 to 7, then Settings.
  void Node(const std::string& Line5, const std::string& Settings) {
    std::string Config = "GAP\r\n" + Dir.Path() + "\r\nBoard\r\nx\r\n" + Line5 + "\r\n" +
                         Dir / "mailbox.lst" + "\r\nmail.sh 1\r\n" + Settings;
    Config_ = Dir.Write("node.cfg", Config);
  }
  std::string LogLine() { return "LOG=" + Dir / "door.log" + "\r\n"; }

  int Run(std::initializer_list<const char*> Extra = {}) {
    std::vector<const char*> Args = {Config_.c_str()};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    if (Args.size() == 1)
      TestSetArgs({Args[0]});
    else
      TestSetArgs({Args[0], Args[1]});
    try {
      RunPostOffice();
    } catch (const TestHalt& Halt) {
      return Halt.Code;
    }
    return -2;
  }

  // The log's events, each line's stamp and node checked and taken off.
  std::vector<std::string> Events(int Node) {
    std::vector<std::string> Found;
    std::string Text = ReadFile(Dir / "door.log");
    std::regex Stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node " + std::to_string(Node) +
                     ": (.*)$");
    std::size_t Start = 0;
    while (Start < Text.size()) {
      std::size_t End = Text.find('\n', Start);
      EXPECT_NE(End, std::string::npos) << "every line ends with a line feed";
      if (End == std::string::npos) End = Text.size();
      std::string Line = Text.substr(Start, End - Start);
      std::smatch Match;
      if (std::regex_match(Line, Match, Stamp))
        Found.push_back(Match[1]);
      else
        ADD_FAILURE() << "not a log line: " << Line;
      Start = End + 1;
    }
    return Found;
  }

  TempDir Dir;
  std::string Config_;
};

// Menu: a sysop key, the caller's "1", the mail program, the closing
// screen. The caller's key comes after both probes have given up.
TEST_F(LogTest, NormalCall) {
  Node("0", "COM1=connect:127.0.0.1:2323\r\n" + LogLine());
  TestSetSpawnResult(3);
  TestPushKeys(F6);
  TestLineSendAt(TestNow() + 20000, "1");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Events(3), (std::vector<std::string>{
                           "start: board GAP, caller JOHN SMITH, COM1 at 2400 bit/s, line connect:127.0.0.1:2323",
                           "mailbox found for JOHN SMITH",
                           "sysop key F6 (take 5 minutes)",
                           "mail program started: mail.sh 1",
                           "mail program ended with exit code 3",
                           "exit code 0",
                       }));
}

TEST_F(LogTest, NoMailboxAtALockedSpeed) {
  Dir.Write("mailbox.lst", "SOMEBODY ELSE\r\n");
  Node("19200", LogLine());
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Events(3), (std::vector<std::string>{
                           "start: board GAP, caller JOHN SMITH, COM1 at 2400 bit/s (locked at "
                           "19200), line stdio",
                           "no mailbox for JOHN SMITH",
                           "exit code 0",
                       }));
}

// Every set-up failure is in the log with the console's message (control
// bytes from outside as "?"), also one that comes before the LOG line is
// read.
struct FailureCase {
  const char* Name;
  const char* Line5;
  const char* SettingsBefore;  // settings above the LOG line
  const char* Argument;        // 0: none
  bool DropFile;
  int Node;             // 1 until the drop file has been read
  const char* Message;  // "%" stands for the configuration file's name; "*" any
};

const FailureCase FailureCases[] = {
    {"LineFiveUnreadable", "fast", "", nullptr, true, 1, "Error in configuration file '%'!"},
    {"BadSettingAboveTheLogLine", "0", "COM1=carrier-pigeon\r\n", nullptr, true, 1,
     "ERROR: Line 8 of '%' cannot be used: COM1=carrier-pigeon (not a kind of line the door knows)"},
    {"NoDropFile", "0", "", nullptr, false, 1, "*"},
    {"ControlBytesStayOnOneLine", "0", "COM1=a\tb\x1b[2J\r\n", nullptr, true, 1,
     "ERROR: Line 8 of '%' cannot be used: COM1=a\tb\x1b[2J (not a kind of line the door knows)"},
    {"BadInterruptLine", "0", "", "16", true, 3, "ERROR: Invalid Nonstandard IRQ!"},
};

class LogFailure : public LogTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(LogFailure, IsLoggedWithItsMessage) {
  const FailureCase& Case = GetParam();
  if (!Case.DropFile) unlink((Dir / "DOOR.SYS").c_str());
  Node(Case.Line5, std::string(Case.SettingsBefore) + LogLine());
  EXPECT_EQ(Case.Argument ? Run({Case.Argument}) : Run(), 0);
  std::string Message = Case.Message;
  if (std::size_t At = Message.find('%'); At != std::string::npos)
    Message.replace(At, 1, Config_);
  std::vector<std::string> Logged = Events(Case.Node);
  ASSERT_EQ(Logged.size(), 2u) << ReadFile(Dir / "door.log");
  // The console's message is the log's, without the bells and bullet.
  std::string Console = TestStandardText();
  ASSERT_EQ(Console.substr(0, 4), "\a\a\xFE ");
  Console = Console.substr(4, Console.find("\r\n") - 4);
  std::string Shown = Console;
  for (char& Byte : Shown)
    if (static_cast<unsigned char>(Byte) < 0x20) Byte = '?';
  EXPECT_EQ(Logged[0], "set-up error: " + Shown);
  if (Message != "*") EXPECT_EQ(Console, Message);
  EXPECT_EQ(Logged[1], "exit code 0");
}

INSTANTIATE_TEST_SUITE_P(Setup, LogFailure, testing::ValuesIn(FailureCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A board that names the log on the command line finds there a failure
// that comes before any setting is read; the file's own LOG line is
// overridden.
TEST_F(LogTest, SetupFailureFindsTheLogOfTheCommandLine) {
  Node("fast", "LOG=" + Dir / "other.log" + "\r\n");
  std::string Setting = "LOG=" + Dir / "door.log";
  EXPECT_EQ(Run({Setting.c_str()}), 0);
  std::vector<std::string> Logged = Events(1);
  ASSERT_EQ(Logged.size(), 2u) << ReadFile(Dir / "door.log");
  EXPECT_EQ(Logged[0], "set-up error: Error in configuration file '" + Config_ + "'!");
  EXPECT_FALSE(std::filesystem::exists(Dir / "other.log"));
}

// The carrier drops while the caller sits at the menu: the wait ends the
// call at once, before the sysop's key comes.
TEST_F(LogTest, CarrierLossAtTheMenu) {
  Node("0", LogLine());
  TestLineCarrierAt(TestNow() + 15000, false);
  TestPushKeysAt(TestNow() + 16000, F6);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Events(3), (std::vector<std::string>{
                           "start: board GAP, caller JOHN SMITH, COM1 at 2400 bit/s, line stdio",
                           "mailbox found for JOHN SMITH",
                           "call ended: Loss of Carrier Detected!  Returning to BBS!",
                           "exit code 0",
                       }));
}

// A probe's wait ends the program at once when the carrier drops; the
// shutdown tells it.
TEST_F(LogTest, CarrierLossDuringAProbe) {
  Node("0", LogLine());
  TestLineCarrierAt(TestNow() + 1000, false);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Events(3), (std::vector<std::string>{
                           "start: board GAP, caller JOHN SMITH, COM1 at 2400 bit/s, line stdio",
                           "call ended: carrier lost",
                           "exit code 0",
                       }));
}

// A log that is a symbolic link (one an attacker planted) is not followed:
// the console says so, the door goes on, and the link's target is
// untouched. Without LOG nothing is written.
TEST_F(LogTest, SymbolicLinkIsNotFollowed) {
  Dir.Write("target", "kept\n");
  ASSERT_EQ(symlink((Dir / "target").c_str(), (Dir / "door.log").c_str()), 0);
  Node("0", LogLine());
  TestLineCarrierAt(TestNow() + 1000, false);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ReadFile(Dir / "target"), "kept\n");
  EXPECT_NE(TestStandardText().find("\xFE Log '" + Dir / "door.log" +
                                    "' cannot be opened (it is a symbolic link); going on "
                                    "without a log\r\n"),
            std::string::npos)
      << TestStandardText();
}

TEST_F(LogTest, AppendsAndWritesNothingWithoutTheSetting) {
  Dir.Write("door.log", "an earlier line\n");
  Node("0", "");
  TestLineCarrierAt(TestNow() + 1000, false);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ReadFile(Dir / "door.log"), "an earlier line\n");
  TearDown();
  SetUp();
  Node("0", LogLine());
  TestLineCarrierAt(TestNow() + 1000, false);
  EXPECT_EQ(Run(), 0);
  std::string Text = ReadFile(Dir / "door.log");
  EXPECT_EQ(Text.substr(0, 16), "an earlier line\n");
  EXPECT_NE(Text.find("node 3: exit code 0\n"), std::string::npos) << Text;
}

}  // namespace

// The configuration file, the local logon, the platform settings, and the
// door's start-up and shutdown: what the sysop sees on the local console
// and the exit code.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/common/host.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "tests/support/door_fixture.h"
#include "tests/support/tempdir.h"

namespace {

// Runs the door's start-up, shutdown and number parser against files written to a temporary
// directory, and checks the console text, the exit code and the global records left behind. A test
// writes the configuration and, where needed, a drop file, sets the arguments, queues the keys and
// only then runs the start-up through ExitCodeOf, which turns a halt into a number. Tables cover
// failure messages, path separators, interrupt lines, number forms and command-line settings. Fail
// is what precedes an error message: two bells and the bullet.
const std::string Fail = "\a\a\xFE ";

// A DOOR.SYS for a caller in local mode (port 0), as a board writes it.
std::string LocalDoorSys() {
  std::string Lines[] = {"COM0:", "0", "8", "1", "N", "Y", "Y", "Y", "Y", "JOHN Q SMITH",
                         "SPRINGFIELD", "555-1234", "555-1234", "SECRET", "50", "3", "01-01-99",
                         "3600", "60", "GR"};
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\r\n";
  return Text;
}

class Setup : public DoorTest {
 protected:
  // Runs Procedure and returns the exit code it ended with (-2: it
  // returned).
  template <typename Procedure>
  int ExitCodeOf(Procedure Run) {
    // The test platform ends a program by throwing TestHalt, so the test itself survives the exit.
    // -2 differs from the exit codes expected here, which are 0, 3 and 100.
    try {
      Run();
    } catch (const TestHalt& Halt) {
      return Halt.Code;
    }
    return -2;
  }

  std::string WriteConfig(std::string_view Bytes) { return Dir.Write("node.cfg", Bytes); }

  // A member of the fixture, so each test works in a directory of its own.
  TempDir Dir;
};

struct FailureCase {
  const char* Name;
  const char* Bytes;  // 0: no configuration file at all
  const char* Message;
};

const FailureCase FailureCases[] = {
    {"UnreadableLine5", "GAP\r\nC:\\BBS\r\nBoard\r\nx\r\nfast\r\n",
     "Error in configuration file '%'!"},
    {"UnknownBoardType", "spitfire\r\nC:\\BBS\r\n", "Error in configuration--invalid BBS type 'SPITFIRE'!"},
    {"KeywordWithBlank", "gap \r\nC:\\BBS\r\n", "Error in configuration--invalid BBS type 'GAP '!"},
    {"EmptyFile", "", "Error in configuration--invalid BBS type ''!"},
    {"AbbreviatedKeyword", "ZEL\r\n", "Error in configuration--invalid BBS type 'ZEL'!"},
    {"MissingFile", nullptr, "ERROR: Unable to open file '%'!"},
    {"SettingWithBadPort", "GAP\r\n\\\r\nB\r\nx\r\n0\r\nl\r\nm\r\ncom3 = telnet:x\r\n",
     "ERROR: Line 8 of '%' cannot be used: com3 = telnet:x (a descriptor number is expected)"},
    {"SettingWithMissingDrive", "GAP\r\n\\\r\nB\r\nx\r\n0\r\nl\r\nm\r\nnote\r\nD:=/nonexistent/mail\r\n",
     "ERROR: Line 9 of '%' cannot be used: D:=/nonexistent/mail (no such directory)"},
};

class ConfigFailures : public Setup, public testing::WithParamInterface<FailureCase> {};

TEST_P(ConfigFailures, ShowTheirMessageAndEndWithZero) {
  const FailureCase& Row = GetParam();
  // For the missing file the name is built but nothing is written, as the message still has to
  // show it.
  std::string Name = Row.Bytes != nullptr ? WriteConfig(Row.Bytes) : Dir / "node.cfg";
  TestSetArgs({Name.c_str()});
  EXPECT_EQ(ExitCodeOf(DoorStartUp), 0);
  std::string Expected = Fail + Row.Message + "\r\n";
  // Only the first % is replaced, so a row can hold one at most.
  if (std::size_t Mark = Expected.find('%'); Mark != std::string::npos)
    Expected.replace(Mark, 1, Name);
  EXPECT_EQ(TestStandardText(), Expected);
  // One for each \a in Fail.
  EXPECT_EQ(TestBells(), 2);
  // The shutdown ran: the status rows are blank, the cursor starts row 24.
  EXPECT_EQ(TestScreenRow(24), std::string(80, ' '));
  // The row is counted within the current window, so 1 stands for screen row 24.
  EXPECT_EQ(ConsoleWhereY(), 1);
}

INSTANTIATE_TEST_SUITE_P(Messages, ConfigFailures, testing::ValuesIn(FailureCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(Setup, NoArgumentTouchesNoFile) {
  EXPECT_EQ(ExitCodeOf(DoorStartUp), 0);
  EXPECT_EQ(TestStandardText(), Fail + "ERROR: Config file name not specified on command line!\r\n");
}

// Lines missing after the first are no error, and the locked speed stays 0. "/L" takes the local
// logon, which needs no drop file but waits for a name, hence the queued keys.
TEST_F(Setup, ShortFileWithValidTypeIsNoError) {
  TestSetArgs({WriteConfig("gap\r\n").c_str(), "/L"});
  TestPushKeys("SYSOP\r");
  EXPECT_EQ(ExitCodeOf(DoorStartUp), -2);
  EXPECT_EQ(Config.LockedBaud, 0);
}

TEST_F(Setup, NumberLinesPassOverBlankLinesAndWords) {
  WriteConfig("GAP\r\n\r\nBoard\r\nx\r\n\r\n38400 locked\r\n");
  TestSetArgs({(Dir / "node.cfg").c_str(), "/L"});
  TestPushKeys("SYSOP\r");
  ExitCodeOf(DoorStartUp);
  EXPECT_EQ(Config.LockedBaud, 38400);
  EXPECT_EQ(TextView(Config.BbsName), "Board");
}

TEST_F(Setup, LocalLogonAsksUntilANameIsTyped) {
  TestSetArgs({WriteConfig("not a board\r\nC:\\BBS\r\nBoard\r\nx\r\n19200\r\n").c_str(), "/l"});
  // Two empty entries each bring the prompt back, which makes three prompts. The backspace takes
  // the second S away, so SYS, backspace, SOP gives SYSOP.
  TestPushKeys("\r\rSYS\bSOP\r");
  EXPECT_EQ(ExitCodeOf(DoorStartUp), -2);
  const std::string Prompt = "\xFE Please enter your name: ";
  // The locked speed of 19200 in the configuration brings no message in a local logon, and the
  // unknown board type is not rejected.
  EXPECT_EQ(TestStandardText(), "\xFE Local Logon\r\n" + Prompt + Prompt + Prompt);
  EXPECT_EQ(TextView(Caller.UserName), "SYSOP");
  EXPECT_EQ(TextView(Caller.FirstName), "SYSOP");
  // A local logon keeps the record's starting values and opens no port.
  EXPECT_TRUE(Caller.AnsiGraphics);
  EXPECT_EQ(Caller.MinutesAllowed, 60);
  EXPECT_EQ(Caller.BaudRate, 0);
  EXPECT_EQ(Caller.ComPort, 0);
  EXPECT_EQ(Caller.NodeNumber, 1);
  EXPECT_EQ(TextView(Config.DropFilePath), "C:\\BBS");
  EXPECT_EQ(TestSelectedPort(), 0);
  // The door's window is rows 1 to 23, the attribute light grey.
  EXPECT_EQ(TextAttr, 7);
  EXPECT_EQ(ConsoleWhereX(), 1);
  EXPECT_EQ(ConsoleWhereY(), 1);
}

TEST_F(Setup, LockedSpeedIsReportedAfterTheDropFile) {
  Dir.Write("bbs/DOOR.SYS", LocalDoorSys());
  TestSetArgs({WriteConfig("GAP\r\n" + Dir / "bbs" + "\r\nBoard\r\nx\r\n19200\r\n").c_str()});
  EXPECT_EQ(ExitCodeOf(DoorStartUp), -2);
  EXPECT_EQ(TestStandardText(), "\xFE Serial port locked at: 19200\r\n");
  EXPECT_EQ(TestBells(), 0);
}

struct SeparatorCase {
  const char* Name;
  const char* Line2;
  const char* Expected;
};

// A path written with slashes is closed with a slash, and the others, the empty one included, with
// a backslash. A separator already there is not doubled.
const SeparatorCase SeparatorCases[] = {
    {"DosWithout", "C:\\BBS", "C:\\BBS\\"},
    {"DosWith", "C:\\BBS\\", "C:\\BBS\\"},
    {"Empty", "", "\\"},
    {"HostWithout", "/srv/bbs", "/srv/bbs/"},
    {"HostWith", "/srv/bbs/", "/srv/bbs/"},
    {"RelativeHost", "bbs/node1", "bbs/node1/"},
};

class DropDirectory : public Setup, public testing::WithParamInterface<SeparatorCase> {};

TEST_P(DropDirectory, EndsWithOneSeparator) {
  TestSetArgs({WriteConfig(std::string("GAP\r\n") + GetParam().Line2 + "\r\n").c_str()});
  // Only the configuration is read, not the whole start-up, so the directories named in the table
  // need not exist.
  ExitCodeOf(ReadDoorConfig);
  EXPECT_EQ(TextView(Config.DropFilePath), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Separators, DropDirectory, testing::ValuesIn(SeparatorCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct IrqCase {
  const char* Argument;
  int Exit;  // -2: start-up goes on
  int Irq;
};

// Values from 0 to 15 are accepted. The check comes after the cut to 16 bits, so 65551 - 65536 =
// 15 passes, while $10 is 16 and fails. Text that is no number, such as "7x" or "$", leaves 0 and
// the start-up goes on.
const IrqCase IrqCases[] = {
    {"15", -2, 15}, {"$F", -2, 15}, {"$f", -2, 15}, {" 7", -2, 7}, {"16", 0, 16},
    {"-1", 0, -1},  {"7x", -2, 0},  {"/LX", -2, 0}, {"", -2, 0},   {"$", -2, 0},
    {"65551", -2, 15}, {"+3", -2, 3}, {"-0", -2, 0}, {"$10", 0, 16}, {"-$1", 0, -1},
};

class IrqArgument : public Setup, public testing::WithParamInterface<IrqCase> {};

TEST_P(IrqArgument, ConvertsAndChecksItsRange) {
  Dir.Write("DOOR.SYS", LocalDoorSys());
  TestSetArgs({WriteConfig("GAP\r\n" + Dir.Path() + "\r\nBoard\r\nx\r\n0\r\n").c_str(),
               GetParam().Argument});
  EXPECT_EQ(ExitCodeOf(DoorStartUp), GetParam().Exit);
  // A rejected number is still stored, so this holds for the rows that exit as well.
  EXPECT_EQ(IrqOverride, GetParam().Irq);
  EXPECT_EQ(TestStandardText(), GetParam().Exit == 0 ? Fail + "ERROR: Invalid Nonstandard IRQ!\r\n" : "");
}

// No name function here: arguments such as "$F" or "" are not valid test names, so the rows go by
// their index.
INSTANTIATE_TEST_SUITE_P(Table, IrqArgument, testing::ValuesIn(IrqCases));

// The door's one number parser in each form its callers use: the number
// rule of text files and PCBOARD.SYS (Whole), the drop files' numbers
// with a fraction passed over (Fraction), the interrupt line (Irq).
struct NumberCase {
  const char* Name;
  const char* Text;
  NumberForm Form;
  bool Converts;
  std::int32_t Number;  // when it converts
};

// Low16 keeps the low 16 bits and takes them as signed: 32768 becomes -32768, and -70000 + 65536 =
// -4464. With it a long run of digits converts, where Whole refuses a value outside 32 bits.
constexpr NumberForm Whole{}, Fraction{.Fraction = true},
    Irq{.DollarHex = true, .Low16 = true};

// Blanks are allowed only in front, and a tab is not a blank. A fraction needs digits on both
// sides of the point and is dropped, not rounded, so -0.5 gives 0. A sign goes before the dollar,
// not after it. The smallest value is written as a subtraction because 2147483648 does not fit an
// int before the minus is applied.
const NumberCase NumberCases[] = {
    {"Zero", "0", Whole, true, 0},
    {"MinusZero", "-0", Whole, true, 0},
    {"Negative", "-5", Whole, true, -5},
    {"Largest", "2147483647", Whole, true, 2147483647},
    {"OnePastTheLargest", "2147483648", Whole, false, 0},
    {"Smallest", "-2147483648", Whole, true, -2147483647 - 1},
    {"OnePastTheSmallest", "-2147483649", Whole, false, 0},
    {"ManyDigits", "99999999999999999999", Whole, false, 0},
    {"BlanksInFront", "  42", Whole, true, 42},
    {"BlankAfter", "42 ", Whole, false, 0},
    {"TabInFront", "\t42", Whole, false, 0},
    {"BlankAfterSign", "- 4", Whole, false, 0},
    {"Empty", "", Whole, false, 0},
    {"SignAlone", "-", Whole, false, 0},
    {"NoDollarForm", "$F", Whole, false, 0},
    {"NoFraction", "3.5", Whole, false, 0},
    {"FractionPassedOver", "3540.00", Fraction, true, 3540},
    {"NegativeFraction", "-0.5", Fraction, true, 0},
    {"PointWithoutDigits", "3.", Fraction, false, 0},
    {"FractionWithoutWhole", ".5", Fraction, false, 0},
    {"TwoPoints", "1.2.3", Fraction, false, 0},
    {"FractionPastTheLargest", "2147483648.0", Fraction, false, 0},
    {"IrqDollarCapital", "$F", Irq, true, 15},
    {"IrqDollarSmall", " $a", Irq, true, 10},
    {"IrqSignBeforeDollar", "-$1", Irq, true, -1},
    {"IrqSignAfterDollar", "$-1", Irq, false, 0},
    {"IrqDollarAlone", "$", Irq, false, 0},
    {"IrqHexWithoutDollar", "F", Irq, false, 0},
    {"IrqLow16Bits", "65551", Irq, true, 15},
    {"IrqLow16BitsTakenAsSigned", "32768", Irq, true, -32768},
    {"IrqLow16BitsOfManyDigits", "99999999999", Irq, true, -6145},
    {"IrqLow16BitsOfNegative", "-70000", Irq, true, -4464},
    {"IrqDollarLow16Bits", "$10000", Irq, true, 0},
};

class NumberRows : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberRows, ConvertOrLeaveTheNumber) {
  const NumberCase& Row = GetParam();
  std::int32_t Number = 12345;  // a failed conversion leaves it alone
  EXPECT_EQ(ConvertNumber(Row.Text, Row.Form, Number), Row.Converts);
  // In a row that does not convert, Number is only a filler and is not compared; the 12345 must
  // still be there.
  EXPECT_EQ(Number, Row.Converts ? Row.Number : 12345);
}

INSTANTIATE_TEST_SUITE_P(Forms, NumberRows, testing::ValuesIn(NumberCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(Setup, ALineThatCannotBeOpenedEndsTheStartUpBeforeAnythingIsSent) {
  std::string Lines = LocalDoorSys();
  // Port 0 would mean local mode, where no line is opened, so the drop file is changed to a caller
  // on COM1.
  Lines.replace(0, 5, "COM1:");
  Lines.replace(Lines.find("\r\n0\r\n") + 2, 1, "2400");
  Dir.Write("DOOR.SYS", Lines);
  TestSetArgs({WriteConfig("GAP\r\n" + Dir.Path() + "\r\nBoard\r\nx\r\n0\r\n").c_str()});
  TestLineFailOpen("Cannot open COM1 (/dev/ttyS9): No such file or directory");
  EXPECT_EQ(ExitCodeOf(DoorStartUp), 0);
  EXPECT_EQ(TestStandardText(),
            Fail + "Cannot open COM1 (/dev/ttyS9): No such file or directory\r\n");
  // The failure has to come before any output to the caller, so the message stays on the local
  // console.
  EXPECT_EQ(TestLineSent(), "");
  EXPECT_FALSE(PortOpen);
}

TEST_F(Setup, FirstNameIsTheFirstWord) {
  // The name is cut at its first blank and leading blanks are not skipped, so " JOHN" gives an
  // empty first name.
  struct {
    const char* Name;
    const char* First;
  } Rows[] = {{"JOHN Q SMITH", "JOHN"}, {"JOHN", "JOHN"}, {" JOHN", ""}};
  for (const auto& Row : Rows) {
    // All rows share one test, so the fixture is set up again to clear what the previous start-up
    // left.
    SetUp();
    TestSetArgs({WriteConfig("GAP\r\n").c_str(), "/L"});
    TestPushKeys(std::string(Row.Name) + "\r");
    ExitCodeOf(DoorStartUp);
    EXPECT_EQ(TextView(Caller.FirstName), Row.First) << Row.Name;
  }
}

TEST_F(Setup, PlatformSettingsAreTaken) {
  // Writing a file into it creates the mail directory, which must exist for the drive setting to
  // be accepted.
  std::string Mail = Dir.Write("mail/x", "");
  // Names match in either case and blanks around the equals sign are dropped. The NOTE line and
  // the line without an equals sign are passed over without an error.
  TestSetArgs({WriteConfig("GAP\r\n\r\nB\r\nx\r\n0\r\nl\r\nm\r\nNOTE=kept for another door\r\n"
                      "com2 = /dev/ttyS1\r\nM: = " + Dir.Path() + "/mail\r\nnot a setting\r\n")
                   .c_str(),
               "/L"});
  TestPushKeys("A\r");
  EXPECT_EQ(ExitCodeOf(DoorStartUp), -2);
  EXPECT_STREQ(PortSetting(2), "/dev/ttyS1");
  // A port with no setting of its own keeps "stdio".
  EXPECT_STREQ(PortSetting(1), "stdio");
  ASSERT_NE(DriveMapping('m'), nullptr);
}

// The exit procedure runs exactly once, however the program ends.
class ExitProcedure : public Setup {
 protected:
  // Static because Count is called without an object. It outlives a single test, so SetUp puts it
  // back to 0.
  static int Runs;
  static void Count() { ++Runs; }
  void SetUp() override {
    Setup::SetUp();
    Runs = 0;
    SetExitProcedure(Count);
  }
};
int ExitProcedure::Runs = 0;

TEST_F(ExitProcedure, RunsOnceOnAnExitCode) {
  EXPECT_EQ(ExitCodeOf([] { DosExit(3); }), 3);
  // The second exit still ends with its own code but does not run the procedure again.
  EXPECT_EQ(ExitCodeOf([] { DosExit(0); }), 0);
  EXPECT_EQ(Runs, 1);
}

TEST_F(ExitProcedure, RunsBeforeTheRunTimeErrorReport) {
  // The error number becomes the exit code, and the address is printed as segment and offset with
  // four hex digits each, so 0x0042 shows as 0042.
  EXPECT_EQ(ExitCodeOf([] { RunError(100, 0x1A2B, 0x0042); }), 100);
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(TestStandardText(), "Runtime error 100 at 1A2B:0042.\r\n");
}

TEST_F(ExitProcedure, DoorRunErrorNamesAStablePlace) {
  // One lambda is run twice so that both errors come from the same place in the code. The address
  // itself is not fixed here, only that it repeats.
  auto Fail = [] { DoorRunError(3); };
  ExitCodeOf(Fail);
  std::string First = TestStandardText();
  // Clears the first report; without it the second text would hold both.
  TestReset();
  ExitCodeOf(Fail);
  EXPECT_EQ(TestStandardText(), First);
  // The 21 characters end just before the address. The error number is padded to three digits, so
  // 3 shows as 003.
  EXPECT_EQ(First.substr(0, 21), "Runtime error 003 at ");
}

TEST_F(Setup, ShutdownClearsOnlyTheStatusRows) {
  TestSetArgs({WriteConfig("GAP\r\n").c_str(), "/L"});
  TestPushKeys("A\r");
  ExitCodeOf(DoorStartUp);
  // Start-up leaves the cursor at the top left, so this puts a character on row 1 that a full
  // clear of the screen would wipe out.
  ConsoleWriteByte('Z');
  std::string Row1 = TestScreenRow(1);
  EXPECT_EQ(ExitCodeOf([] { DosExit(0); }), 0);
  EXPECT_EQ(TestScreenRow(1), Row1);
  EXPECT_EQ(TestScreenRow(24), std::string(80, ' '));
  EXPECT_EQ(TestScreenRow(25), std::string(80, ' '));
  EXPECT_EQ(ConsoleWhereX(), 1);
  // Counted within the window as well: the cursor stands on screen row 24.
  EXPECT_EQ(ConsoleWhereY(), 1);
  EXPECT_EQ(TextAttr, 7);
}


// ---------------------------------------------------------------------------
// Settings on the command line: NAME=VALUE arguments after the DOS ones,
// over those of lines 8 on, so that one configuration serves every node.
// "{dir}" stands for the test's directory, "{DIR}" for it in capitals.

struct CommandCase {
  const char* Name;
  std::vector<std::string> Arguments;  // after the configuration's name
  const char* Settings;                // lines 8 on
  int Exit;                            // -2: start-up goes on
  std::string Message;                 // after the bells and the bullet
  int Irq;
  const char* Com2;                    // COM2's far end afterwards
};

// The configuration is argument 1, so a row's first entry is reported as argument 2. Arguments are
// taken in order: in WordAfterASetting COM2 is already set when the 5 after it is refused. The
// over-long argument is shown cut to 60 characters, the 9 of "DROPDIR=/" and 51 of the 300
// letters.
const CommandCase CommandCases[] = {
    {"DropDirOverridesLine2", {"DROPDIR={dir}/node2"}, "", -2, "", 0, "stdio"},
    {"DropDirInSmallLetters", {"dropdir={dir}/node2"}, "", -2, "", 0, "stdio"},
    {"DropDirFromLine8", {}, "DROPDIR={dir}/node2\r\n", -2, "", 0, "stdio"},
    {"WithoutDropDirLine2Stands", {}, "", 0, "ERROR: /NONEXISTENT/DROP/DOOR.SYS not found!", 0,
     "stdio"},
    {"ArgumentOverridesLine8", {"DROPDIR={dir}/node2", "COM2=/dev/ttyS2"}, "COM2=/dev/ttyS1\r\n",
     -2, "", 0, "/dev/ttyS2"},
    {"IrqThenSettings", {"5", "COM2=/dev/ttyS3", "DROPDIR={dir}/node2"}, "", -2, "", 5,
     "/dev/ttyS3"},
    {"BadIrqStillChecked", {"16", "DROPDIR={dir}/node2"}, "", 0,
     "ERROR: Invalid Nonstandard IRQ!", 16, "stdio"},
    {"BadPortValue", {"DROPDIR={dir}/node2", "COM1=telnet:x"}, "", 0,
     "ERROR: Argument 3 cannot be used: COM1=telnet:x (a descriptor number is expected)", 0,
     "stdio"},
    {"WordAfterASetting", {"COM2=/dev/ttyS1", "5"}, "", 0,
     "ERROR: Argument 3 cannot be used: 5 (NAME=VALUE is expected)", 0, "/dev/ttyS1"},
    {"DropFileWithADirectory", {"DROPFILE=../DOOR.SYS"}, "", 0,
     "ERROR: Argument 2 cannot be used: DROPFILE=../DOOR.SYS (a file name without a directory "
     "is expected)",
     0, "stdio"},
    {"OverLongArgument", {"DROPDIR=/" + std::string(300, 'd')}, "", 0,
     "ERROR: Argument 2 cannot be used: DROPDIR=/" + std::string(51, 'd') +
         " (longer than 255 characters)",
     0, "stdio"},
    {"DropFileNamesTheNodesFile", {"DROPDIR={dir}/node2", "DROPFILE=door2.sys"}, "", 0,
     "ERROR: {DIR}/NODE2/DOOR2.SYS not found!", 0, "stdio"},
};

class CommandSettings : public Setup, public testing::WithParamInterface<CommandCase> {
 protected:
  std::string Substituted(std::string Text) {
    // Both marks are five characters long, which the replace below counts on, and each is replaced
    // once in a text. The capital form is needed because the "not found" message shows the path in
    // capitals.
    for (auto [Mark, By] : {std::pair<std::string, std::string>{"{dir}", Dir.Path()},
                            {"{DIR}", std::string(TextView(UpCaseText(MakeText(Dir.Path()))))}})
      if (std::size_t At = Text.find(Mark); At != std::string::npos) Text.replace(At, 5, By);
    return Text;
  }
};

TEST_P(CommandSettings, OverrideTheConfiguration) {
  const CommandCase& Row = GetParam();
  Dir.Write("node2/DOOR.SYS", LocalDoorSys());
  std::string Name = WriteConfig("GAP\r\n/nonexistent/drop\r\nBoard\r\nx\r\n0\r\nmailbox.lst\r\n"
                                 "mail\r\n" + Substituted(Row.Settings));
  std::vector<std::string> Arguments = {Name};
  for (const std::string& Argument : Row.Arguments) Arguments.push_back(Substituted(Argument));
  // The pointers are taken only when Arguments is complete, since a later push_back could move the
  // strings and leave them dangling.
  std::vector<const char*> Pointers;
  for (const std::string& Argument : Arguments) Pointers.push_back(Argument.c_str());
  // A braced list has its length fixed in the source, so each count is written out. The default
  // passes exactly four, the name and three arguments; a row with more needs a case of its own.
  switch (Pointers.size()) {
    case 1: TestSetArgs({Pointers[0]}); break;
    case 2: TestSetArgs({Pointers[0], Pointers[1]}); break;
    case 3: TestSetArgs({Pointers[0], Pointers[1], Pointers[2]}); break;
    default: TestSetArgs({Pointers[0], Pointers[1], Pointers[2], Pointers[3]}); break;
  }
  EXPECT_EQ(ExitCodeOf(DoorStartUp), Row.Exit);
  EXPECT_EQ(TestStandardText(),
            Row.Message.empty() ? "" : Fail + Substituted(Row.Message) + "\r\n");
  // Caller and the drop path are compared only when the start-up went on; the interrupt line and
  // COM2 are compared in failing rows too.
  if (Row.Exit == -2) {
    EXPECT_EQ(TextView(Caller.UserName), "JOHN Q SMITH");
    EXPECT_EQ(TextView(Config.DropFilePath), Dir.Path() + "/node2/");
  }
  EXPECT_EQ(IrqOverride, Row.Irq);
  EXPECT_STREQ(PortSetting(2), Row.Com2);
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandSettings, testing::ValuesIn(CommandCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A local logon with settings after "/L": the switch is still argument 2.
TEST_F(Setup, LocalLogonTakesTheSettingsAfterIt) {
  TestSetArgs({WriteConfig("not a board\r\n").c_str(), "/l", "COM2=/dev/ttyS4"});
  TestPushKeys("SYSOP\r");
  EXPECT_EQ(ExitCodeOf(DoorStartUp), -2);
  EXPECT_EQ(TextView(Caller.UserName), "SYSOP");
  EXPECT_STREQ(PortSetting(2), "/dev/ttyS4");
  // Only the configuration's name and "/l" are counted; the setting after them is not.
  EXPECT_EQ(DoorArgCount(), 2);
}

// DOOR32 is the eighth board type: a local caller's DOOR32.SYS starts the
// door in local mode.
TEST_F(Setup, Door32BoardTypeReadsDoor32Sys) {
  Dir.Write("drop/door32.sys", "0\r\n0\r\n38400\r\nBoard\r\n1\r\nJOHN Q SMITH\r\nJQS\r\n"
                               "20\r\n30\r\n1\r\n2\r\n");
  TestSetArgs({WriteConfig("door32\r\n" + Dir / "drop" + "\r\nBoard\r\nx\r\n0\r\n").c_str()});
  EXPECT_EQ(ExitCodeOf(DoorStartUp), -2);
  EXPECT_EQ(TestStandardText(), "");
  EXPECT_EQ(TextView(Caller.FirstName), "JOHN");
  EXPECT_EQ(Caller.MinutesAllowed, 30);
  EXPECT_EQ(Caller.NodeNumber, 2);
  EXPECT_EQ(Caller.BaudRate, 0);
}

}  // namespace

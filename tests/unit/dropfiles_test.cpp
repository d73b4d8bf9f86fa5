// The eight drop-file readers: one board's file of each format read into the
// caller record field by field, the edge cases of each format, the names
// found whatever their case on disk, and every failure message byte for
// byte. Each test works in a fresh temporary directory that DropFilePath
// names; the fixtures under tests/data/dropfiles have CR LF line ends, as
// the boards write them.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include "door/setup/setup.h"
#include "platform/common/host.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "tests/support/door_fixture.h"

namespace {

// The order of these names is a rule of the code: InfoOf uses each value as an index into its
// table, so a new format goes in at the same place in both lists.
enum class Format { DoorSys, Dorinfo, Callinfo, Sfdoors, Pcboard, Chain, Zelmor, Door32 };

// Ties a format to the code that reads it and the file it expects. The readers take no arguments
// and return nothing, so the tests steer them through Config and the files on disk and look for
// the results in Caller.
struct FormatInfo {
  void (*Reader)();
  const char* Fixture;  // the name in tests/data/dropfiles, and on disk by default
};

const FormatInfo& InfoOf(Format Which) {
  // The rows stand in the order of Format. Being static, the table outlives the call, so callers
  // may keep the reference they get.
  static const FormatInfo Infos[] = {
      {ReadDoorSys, "DOOR.SYS"},         {ReadDorinfoDef, "DORINFO1.DEF"},
      {ReadCallinfoBbs, "CALLINFO.BBS"}, {ReadSfdoorsDat, "SFDOORS.DAT"},
      {ReadPcboardSys, "PCBOARD.SYS"},   {ReadChainTxt, "CHAIN.TXT"},
      {ReadZelmorSys, "ZELMOR.SYS"},     {ReadDoor32Sys, "DOOR32.SYS"},
  };
  // Nothing checks the index: an enumerator added to Format without its row here would read past
  // the end of the table.
  return Infos[static_cast<int>(Which)];
}

// Reads in binary mode so that CR LF, NUL and bytes above 127 reach the test unchanged. A missing
// or empty fixture is a non-fatal failure: it is reported with its name, and the caller goes on
// with an empty string.
std::string FixtureBytes(const std::string& Name) {
  std::ifstream In(std::string(POSTOFFICE_SOURCE_DIR) + "/tests/data/dropfiles/" + Name,
                   std::ios::binary);
  std::ostringstream Bytes;
  Bytes << In.rdbuf();
  EXPECT_FALSE(Bytes.str().empty()) << "fixture " << Name;
  return Bytes.str();
}

// The CR LF lines of a text, and back.
std::vector<std::string> SplitLines(const std::string& Bytes) {
  // A line end closes a line and does not open another: "a\r\nb\r\n" gives "a" and "b", with no
  // empty third line. An empty line between two others is kept, so line numbers in the tables
  // agree with the file.
  std::vector<std::string> Lines;
  std::size_t Start = 0;
  while (Start < Bytes.size()) {
    std::size_t End = Bytes.find("\r\n", Start);
    // A last line without CR LF still counts. Start then becomes Bytes.size() + 2, which ends the
    // loop just as well.
    if (End == std::string::npos) End = Bytes.size();
    Lines.push_back(Bytes.substr(Start, End - Start));
    Start = End + 2;
  }
  return Lines;
}

// Puts End after the last line too, so a file that ends in CR LF comes back from SplitLines and
// JoinLines byte for byte. With "\n" as End the same lines make a file with Linux line ends.
std::string JoinLines(const std::vector<std::string>& Lines, std::string_view End = "\r\n") {
  std::string Bytes;
  for (const std::string& Line : Lines) (Bytes += Line) += End;
  return Bytes;
}

// Changes the letters a to z alone, whatever the locale: 'a', 0x61, becomes 0x41. Digits, path
// separators and bytes above 127 stay as they are. The text is taken by value, so the caller's
// string is not touched.
std::string Upper(std::string Text) {
  for (char& Byte : Text)
    if (Byte >= 'a' && Byte <= 'z') Byte = static_cast<char>(Byte - 0x20);
  return Text;
}

// The fields of the caller record that the readers write.
enum class Field {
  // FieldName indexes its list by these values, so the order here and the order of the names there
  // have to agree.
  UserName, UserAlias, UserLocation, UserPhone, AnsiGraphics, SecurityLevel,
  BaudRate, MinutesAllowed, ErrorCorrected, NodeNumber, ComPort,
};

// Turns a field of any type into text, so that one table column can hold the expected value of a
// name, a number or a flag. Flags come out as "1" or "0", and a negative number keeps its sign.
std::string FieldValue(Field Which) {
  switch (Which) {
    case Field::UserName: return std::string(TextView(Caller.UserName));
    case Field::UserAlias: return std::string(TextView(Caller.UserAlias));
    case Field::UserLocation: return std::string(TextView(Caller.UserLocation));
    case Field::UserPhone: return std::string(TextView(Caller.UserPhone));
    case Field::AnsiGraphics: return std::to_string(Caller.AnsiGraphics);
    case Field::SecurityLevel: return std::to_string(Caller.SecurityLevel);
    case Field::BaudRate: return std::to_string(Caller.BaudRate);
    case Field::MinutesAllowed: return std::to_string(Caller.MinutesAllowed);
    case Field::ErrorCorrected: return std::to_string(Caller.ErrorCorrected);
    case Field::NodeNumber: return std::to_string(Caller.NodeNumber);
    case Field::ComPort: return std::to_string(Caller.ComPort);
  }
  // Reached only with a value that is none of the enumerators, since each case above returns.
  return {};
}

// Serves the failure messages: the loops over Expect compare many fields with the same statement,
// and without the name a failure would not tell which field was wrong.
const char* FieldName(Field Which) {
  static const char* Names[] = {"UserName",      "UserAlias",      "UserLocation",
                                "UserPhone",     "AnsiGraphics",   "SecurityLevel",
                                "BaudRate",      "MinutesAllowed", "ErrorCorrected",
                                "NodeNumber",    "ComPort"};
  return Names[static_cast<int>(Which)];
}

// What a reader left behind once it returned or ended the program. Code stays -1 after a normal
// return, so it cannot be mistaken for the exit code 0 that the readers give with their error
// messages.
struct Outcome {
  bool Halted = false;
  int Code = -1;
  std::string Output;
};

// Gives each test a directory of its own and points the readers at it. A test writes its files
// with Write, calls a reader through Run, then compares the Outcome and the caller record.
class DropFileTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // A writable array and not a pointer to a literal, because mkdtemp puts the name it chose over
    // the six X characters in place.
    char Template[] = "/tmp/dropfiles-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
    // The slash at the end matters: the file name follows DropFilePath directly, as the expected
    // messages show, where {dir} stands for the path with its slash.
    TextAssign(Config.DropFilePath, Dir + "/");
  }
  void TearDown() override {
    DoorTest::TearDown();
    TestReset();  // closes whatever a reader left open
    // With an error_code, remove_all reports a failure there instead of throwing, so trouble in
    // cleaning up does not fail a test that passed.
    std::error_code Ignored;
    std::filesystem::remove_all(Dir, Ignored);
  }

  // Uses Name exactly as given, which lets a test choose the case of the name on disk. A file of
  // that name already there is replaced whole.
  void Write(const std::string& Name, const std::string& Bytes) {
    std::ofstream Out(Dir + "/" + Name, std::ios::binary | std::ios::trunc);
    Out << Bytes;
  }

  // The message as the reader writes it, with {dir} standing for the
  // upper-cased DropFilePath.
  std::string Expected(std::string_view Message) const {
    // Replaces the first {dir} only, which is enough as a message holds at most one. With Dir
    // "/tmp/dropfiles-ab12CD", "{dir}DOOR.SYS" becomes "/TMP/DROPFILES-AB12CD/DOOR.SYS". Messages
    // that spell out their path, such as the DOS one, pass through unchanged.
    std::string Text(Message);
    std::size_t At = Text.find("{dir}");
    if (At != std::string::npos) Text.replace(At, 5, Upper(Dir + "/"));
    // Two bells, the byte 0xFE and a blank come before the text of every expected message. The
    // blank also ends the hex escape, which would otherwise take in a hex digit that followed it.
    return "\a\a\xFE " + Text + "\r\n";
  }

  // The test platform ends the program by throwing TestHalt, which is caught here so that the test
  // goes on. Any other exception passes through and fails the test in the framework.
  static Outcome Run(void (*Reader)()) {
    Outcome Result;
    try {
      Reader();
    } catch (const TestHalt& Halt) {
      Result.Halted = true;
      Result.Code = Halt.Code;
    }
    // Taken after the try block, so that the text is collected on both ways out, including the
    // message written just before a halt.
    Result.Output = TestStandardText();
    return Result;
  }

  std::string Dir;
};

// ---------------------------------------------------------------------------
// One board's file of each format, field by field.

struct GoldenCase {
  // Becomes the last part of the test's name, so it must be unique within its table and made of
  // letters, digits and underscores, as the test framework demands.
  const char* Name;
  Format Which;
  std::string UserName, UserAlias, UserLocation, UserPhone;
  bool AnsiGraphics;
  int SecurityLevel, BaudRate, MinutesAllowed;
  bool ErrorCorrected;
  int NodeNumber, ComPort;
};

// Readers whose row shows no alias of its own give the user name as the alias too. Empty texts,
// false and 0 are expectations like the others: the Dorinfo row demands an empty phone, and the
// Door32 row speed 0 and port 0, the values of a local caller.
const GoldenCase GoldenCases[] = {
    {"DoorSys", Format::DoorSys, "Marta Kowalski", "Mkowal", "Springfield, OR", "541-555-0142",
     true, 50, 19200, 45, true, 3, 2},
    {"DorinfoDef", Format::Dorinfo, "MARTA KOWALSKI", "MARTA KOWALSKI", "SPRINGFIELD, OR", "",
     true, 50, 19200, 45, false, 1, 1},
    {"CallinfoBbs", Format::Callinfo, "MARTA KOWALSKI", "MARTA KOWALSKI", "SPRINGFIELD, OR",
     "541-555-0142", true, 50, 9600, 45, true, 2, 3},
    {"SfdoorsDat", Format::Sfdoors, "MARTA KOWALSKI", "MARTA KOWALSKI", "", "", true, 50, 19200,
     45, true, 3, 2},
    {"PcboardSys", Format::Pcboard, "MARTA KOWALSKI", "MARTA KOWALSKI", "SPRINGFIELD, OR",
     "541-555-0142", true, 50, 19200, 45, true, 3, 2},
    {"ChainTxt", Format::Chain, "Marta Kowalski", "MKOWAL", "", "", true, 50, 19200, 45, false,
     1, 2},
    {"ZelmorSys", Format::Zelmor, "Marta Kowalski", "Mkowal", "", "", true, 50, 19200, 45, true,
     3, 2},
    {"Door32Sys", Format::Door32, "Marta Kowalski", "Mkowal", "", "", true, 50, 0, 45, false, 3,
     0},
};

class GoldenDropFile : public DropFileTest, public testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenDropFile, FillsTheCallerRecord) {
  const GoldenCase& Case = GetParam();
  const FormatInfo& Info = InfoOf(Case.Which);
  Write(Info.Fixture, FixtureBytes(Info.Fixture));
  // PCBOARD.SYS alone is not enough: the location, the phone and the security level come from the
  // caller's record in USERS, and the reader stops with a message when it finds no users file.
  if (Case.Which == Format::Pcboard) Write("USERS", FixtureBytes("USERS"));
  Outcome Result = Run(Info.Reader);
  // Fatal, unlike the checks below, because a halted reader leaves the record half filled and the
  // comparisons would only bury the message printed here.
  ASSERT_FALSE(Result.Halted) << Result.Output;
  EXPECT_EQ(Result.Output, "");
  EXPECT_EQ(TextView(Caller.UserName), Case.UserName);
  EXPECT_EQ(TextView(Caller.UserAlias), Case.UserAlias);
  EXPECT_EQ(TextView(Caller.UserLocation), Case.UserLocation);
  EXPECT_EQ(TextView(Caller.UserPhone), Case.UserPhone);
  EXPECT_EQ(Caller.AnsiGraphics, Case.AnsiGraphics);
  EXPECT_EQ(Caller.SecurityLevel, Case.SecurityLevel);
  EXPECT_EQ(Caller.BaudRate, Case.BaudRate);
  EXPECT_EQ(Caller.MinutesAllowed, Case.MinutesAllowed);
  EXPECT_EQ(Caller.ErrorCorrected, Case.ErrorCorrected);
  EXPECT_EQ(Caller.NodeNumber, Case.NodeNumber);
  EXPECT_EQ(Caller.ComPort, Case.ComPort);
  // Fields no reader writes keep their values.
  EXPECT_EQ(TextView(Caller.FirstName), "");
  EXPECT_EQ(TextView(Caller.DoorName), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, GoldenDropFile, testing::ValuesIn(GoldenCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Edge cases: the fixture with some lines (text formats) or bytes
// (PCBOARD.SYS, USERS) changed, and the fields that must come of it.

struct LineEdit {
  int Line;  // from 1
  // The whole line without its line end. Where digits follow a hex escape the literal has to be
  // split, as in "\x1A" "23": in one piece the escape would swallow the 2 and the 3.
  std::string Text;
};
struct BytePatch {
  bool InUsers;  // USERS rather than PCBOARD.SYS
  // Counted from 0. The patch replaces as many bytes as it brings, so the fields after it keep
  // their places. It has to lie inside the file: a start past the end makes replace throw, and an
  // overhang would lengthen the file.
  int Offset;
  // A text with NUL bytes needs its length given, as in std::string("\x01\x00", 2), or it would
  // end at the first NUL. Numbers are stored low byte first: these two bytes are 1, and "\xFF\xFF"
  // at offset 109 gives -1 minutes.
  std::string Bytes;
};
struct Expectation {
  Field Which;
  // In the form FieldValue gives. The "-16" expected for a blank port byte comes from taking the
  // digit '0' from it: 0x20 - 0x30 = -16.
  std::string Value;
};

struct EdgeCase {
  const char* Name;
  Format Which;
  // Used for the text formats, while Patches serves PCBOARD.SYS and USERS. GivesTheFields looks at
  // one of the two lists according to the format, so an entry in the other has no effect.
  std::vector<LineEdit> Lines;
  std::vector<BytePatch> Patches;
  // The cut is made after the edits, so an edit beyond this line is lost again.
  int KeepLines;  // 0: all
  bool LfOnly;    // lines end in LF alone, as files written on Linux do
  bool Halts;     // a read-error message ends the program
  std::vector<Expectation> Expect;
};

// Exactly as long as the name field at offset 84 of PCBOARD.SYS. This and the next constant stand
// before the table because objects of one file are built from top to bottom, and the table copies
// them while it is built.
const std::string Blanks25(25, ' ');
// Longer than the 255 characters at which the DOOR.SYS reader cuts a name. The test also checks
// the location on the next line, which shows that the rest of the long line is not taken for it.
const std::string Long300(300, 'A');

// A row changes as little as it can, so a failure points at one rule. CALLINFO.BBS speed codes
// pass a blank in front (" 4" gives 19200) but not behind ("4 " gives 2400, as do letters and an
// empty line). USERS records count from 1, so 0 is an error, as is 4, past the end of the fixture.
// CHAIN.TXT seconds become whole minutes: 90 gives 1, 59 gives 0, and 40000, more than a signed
// 16-bit number holds, gives 666.
const EdgeCase EdgeCases[] = {
    // DOOR.SYS
    {"DoorSysPortZeroIsLocal", Format::DoorSys, {{1, "COM0:"}, {2, "19200"}}, {}, 0, false, false,
     {{Field::ComPort, "0"}, {Field::BaudRate, "0"}, {Field::NodeNumber, "3"}}},
    {"DoorSysPortZeroLeavesLineTwoUnread", Format::DoorSys, {{1, "COM0:"}, {2, "LOCAL"}}, {}, 0,
     false, false, {{Field::BaudRate, "0"}, {Field::NodeNumber, "3"}}},
    {"DoorSysPortLineShorterThanFour", Format::DoorSys, {{1, "CO"}}, {}, 0, false, false,
     {{Field::ComPort, "0"}, {Field::BaudRate, "0"}}},
    {"DoorSysGraphicsSmallLetters", Format::DoorSys, {{20, "gr"}}, {}, 0, false, false,
     {{Field::AnsiGraphics, "0"}}},
    {"DoorSysTwentyLines", Format::DoorSys, {}, {}, 20, false, false,
     {{Field::MinutesAllowed, "45"}, {Field::AnsiGraphics, "1"}, {Field::UserAlias, ""},
      {Field::ErrorCorrected, "0"}}},
    {"DoorSysEndMarkEndsTheFile", Format::DoorSys, {{21, "\x1A" "23"}}, {}, 0, false, false,
     {{Field::AnsiGraphics, "1"}, {Field::UserAlias, ""}, {Field::ErrorCorrected, "0"}}},
    {"DoorSysErrorCorrectedSmallLetter", Format::DoorSys, {{38, "y"}}, {}, 0, false, false,
     {{Field::ErrorCorrected, "0"}}},
    {"DoorSysLongNameCutAt255", Format::DoorSys, {{10, Long300}}, {}, 0, false, false,
     {{Field::UserName, std::string(255, 'A')}, {Field::UserLocation, "Springfield, OR"}}},
    {"DoorSysLinuxLineEnds", Format::DoorSys, {}, {}, 0, true, false,
     {{Field::ComPort, "2"}, {Field::UserName, "Marta Kowalski"}, {Field::MinutesAllowed, "45"},
      {Field::UserAlias, "Mkowal"}, {Field::ErrorCorrected, "1"}}},
    {"DoorSysSecurityLevelInLetters", Format::DoorSys, {{15, "fifty"}}, {}, 0, false, true,
     {{Field::ComPort, "2"}, {Field::BaudRate, "19200"}, {Field::NodeNumber, "3"},
      {Field::UserName, "Marta Kowalski"}, {Field::UserPhone, "541-555-0142"},
      {Field::SecurityLevel, "0"}, {Field::MinutesAllowed, "0"}, {Field::AnsiGraphics, "0"},
      {Field::UserAlias, ""}, {Field::ErrorCorrected, "0"}}},
    // DORINFO1.DEF
    {"DorinfoSpeedThenLineSettings", Format::Dorinfo, {{5, "38400 BAUD,N,8,1"}, {6, "junk"}}, {},
     0, false, false, {{Field::BaudRate, "38400"}, {Field::UserName, "MARTA KOWALSKI"}}},
    {"DorinfoSpeedRunIntoCommaIsReadError", Format::Dorinfo, {{5, "19200,N,8,1"}}, {}, 0, false,
     true, {{Field::ComPort, "1"}, {Field::BaudRate, "0"}, {Field::UserName, " "}}},
    {"DorinfoEmptyLastName", Format::Dorinfo, {{8, ""}}, {}, 0, false, false,
     {{Field::UserName, "MARTA "}, {Field::UserAlias, "MARTA "}}},
    {"DorinfoPortColonFourth", Format::Dorinfo, {{4, "COM:2"}}, {}, 0, false, false,
     {{Field::ComPort, "0"}, {Field::BaudRate, "19200"}}},
    {"DorinfoPortBlankFourth", Format::Dorinfo, {{4, "COM 2"}}, {}, 0, false, false,
     {{Field::ComPort, "0"}}},
    // CALLINFO.BBS
    {"CallinfoSpeedEmpty", Format::Callinfo, {{2, ""}}, {}, 0, false, false,
     {{Field::BaudRate, "2400"}}},
    {"CallinfoSpeedLetters", Format::Callinfo, {{2, "FAST"}}, {}, 0, false, false,
     {{Field::BaudRate, "2400"}}},
    {"CallinfoSpeedLeadingBlank", Format::Callinfo, {{2, " 4"}}, {}, 0, false, false,
     {{Field::BaudRate, "19200"}}},
    {"CallinfoSpeedTrailingBlank", Format::Callinfo, {{2, "4 "}}, {}, 0, false, false,
     {{Field::BaudRate, "2400"}}},
    {"CallinfoSpeedLocal", Format::Callinfo, {{2, "5"}}, {}, 0, false, false,
     {{Field::BaudRate, "0"}}},
    {"CallinfoSpeedUnknownCode", Format::Callinfo, {{2, "7"}}, {}, 0, false, false,
     {{Field::BaudRate, "0"}}},
    {"CallinfoNormalConnection", Format::Callinfo, {{33, "Normal Connection"}}, {}, 0, false,
     false, {{Field::ErrorCorrected, "0"}}},
    {"CallinfoNormalConnectionTrailingBlank", Format::Callinfo, {{33, "Normal Connection "}}, {},
     0, false, false, {{Field::ErrorCorrected, "1"}}},
    // SFDOORS.DAT
    {"SfdoorsGraphicsSmallLetters", Format::Sfdoors, {{10, "true"}}, {}, 0, false, false,
     {{Field::AnsiGraphics, "0"}}},
    {"SfdoorsNotErrorCorrected", Format::Sfdoors, {{21, "FALSE"}}, {}, 0, false, false,
     {{Field::ErrorCorrected, "0"}, {Field::NodeNumber, "3"}}},
    // PCBOARD.SYS and USERS
    {"PcboardSpeedLocal", Format::Pcboard, {}, {{false, 18, "Local"}}, 0, false, false,
     {{Field::BaudRate, "0"}}},
    {"PcboardSpeedBlanksAndDigits", Format::Pcboard, {}, {{false, 18, " 9600"}}, 0, false, false,
     {{Field::BaudRate, "9600"}}},
    {"PcboardSpeedDigitsAndBlanks", Format::Pcboard, {}, {{false, 18, "2400 "}}, 0, false, false,
     {{Field::BaudRate, "2400"}}},
    {"PcboardSpeedBlankInside", Format::Pcboard, {}, {{false, 18, "96 00"}}, 0, false, false,
     {{Field::BaudRate, "0"}}},
    {"PcboardPortBlank", Format::Pcboard, {}, {{false, 125, " "}}, 0, false, false,
     {{Field::ComPort, "-16"}}},
    {"PcboardGraphicsSmallY", Format::Pcboard, {}, {{false, 11, "y"}}, 0, false, false,
     {{Field::AnsiGraphics, "0"}}},
    {"PcboardNotErrorCorrected", Format::Pcboard, {}, {{false, 9, " 0"}}, 0, false, false,
     {{Field::ErrorCorrected, "0"}}},
    {"PcboardNameOfBlanks", Format::Pcboard, {}, {{false, 84, Blanks25}}, 0, false, false,
     {{Field::UserName, ""}, {Field::UserAlias, ""}}},
    {"PcboardNameKeepsInnerBlanksAndTab", Format::Pcboard, {},
     {{false, 84, "  MARTA  KOWALSKI\t       "}}, 0, false, false,
     {{Field::UserName, "MARTA  KOWALSKI\t"}, {Field::UserAlias, "MARTA  KOWALSKI\t"}}},
    {"PcboardBytesAbove127", Format::Pcboard, {},
     {{false, 109, "\xFF\xFF"}, {false, 111, "\xFF"}, {true, 800 + 107, "\xC8"}}, 0, false,
     false,
     {{Field::MinutesAllowed, "-1"}, {Field::NodeNumber, "255"}, {Field::SecurityLevel, "200"}}},
    {"PcboardFirstUserRecord", Format::Pcboard, {}, {{false, 23, std::string("\x01\x00", 2)}},
     0, false, false,
     {{Field::UserLocation, "HARBOUR TOWN, OR"}, {Field::UserPhone, "541-555-0100"},
      {Field::SecurityLevel, "110"}}},
    {"PcboardUserRecordZero", Format::Pcboard, {}, {{false, 23, std::string("\x00\x00", 2)}}, 0,
     false, true,
     {{Field::UserName, ""}, {Field::ComPort, "0"}, {Field::BaudRate, "0"},
      {Field::MinutesAllowed, "60"}, {Field::AnsiGraphics, "1"}, {Field::NodeNumber, "1"}}},
    {"PcboardUserRecordPastTheEnd", Format::Pcboard, {}, {{false, 23, std::string("\x04\x00", 2)}},
     0, false, true, {{Field::UserName, ""}, {Field::ComPort, "0"}}},
    // CHAIN.TXT
    {"ChainHourInSeconds", Format::Chain, {{16, "3600"}}, {}, 0, false, false,
     {{Field::MinutesAllowed, "60"}}},
    {"ChainNinetySeconds", Format::Chain, {{16, "90"}}, {}, 0, false, false,
     {{Field::MinutesAllowed, "1"}}},
    {"ChainUnderAMinute", Format::Chain, {{16, "59"}}, {}, 0, false, false,
     {{Field::MinutesAllowed, "0"}}},
    {"ChainManySeconds", Format::Chain, {{16, "40000"}}, {}, 0, false, false,
     {{Field::MinutesAllowed, "666"}, {Field::BaudRate, "19200"}}},
    // Line 15 holds "1" as line 14 does: graphics must come from line 14.
    {"ChainGraphicsOff", Format::Chain, {{14, "0"}}, {}, 0, false, false,
     {{Field::AnsiGraphics, "0"}, {Field::MinutesAllowed, "45"}}},
    // ZELMOR.SYS
    {"ZelmorErrorCorrectedSmallLetter", Format::Zelmor, {{16, "y"}}, {}, 0, false, false,
     {{Field::ErrorCorrected, "0"}, {Field::UserAlias, "Mkowal"}}},
};

class EdgeDropFile : public DropFileTest, public testing::WithParamInterface<EdgeCase> {
 protected:
  // Builds the changed file in a fixed order: edit the lines, cut the file, then join it with the
  // line end the row asks for.
  std::string TextFixture(const EdgeCase& Case) {
    std::vector<std::string> Lines = SplitLines(FixtureBytes(InfoOf(Case.Which).Fixture));
    for (const LineEdit& Edit : Case.Lines) {
      // An edit past the last line first fills the gap with empty lines, so a row may set a line
      // that the fixture does not have.
      if (static_cast<int>(Lines.size()) < Edit.Line) Lines.resize(Edit.Line);
      Lines[Edit.Line - 1] = Edit.Text;
    }
    // Resizing to more lines than there are would add empty ones, so KeepLines shortens the file
    // only while it is below the line count.
    if (Case.KeepLines > 0) Lines.resize(Case.KeepLines);
    return JoinLines(Lines, Case.LfOnly ? "\n" : "\r\n");
  }
};

TEST_P(EdgeDropFile, GivesTheFields) {
  const EdgeCase& Case = GetParam();
  const FormatInfo& Info = InfoOf(Case.Which);
  if (Case.Which == Format::Pcboard) {
    std::string Pcboard = FixtureBytes("PCBOARD.SYS"), Users = FixtureBytes("USERS");
    // Works on copies in memory, so the fixtures stay as they are. Both files are written
    // afterwards even if a patch touches just one, since the reader needs the pair.
    for (const BytePatch& Patch : Case.Patches)
      (Patch.InUsers ? Users : Pcboard).replace(Patch.Offset, Patch.Bytes.size(), Patch.Bytes);
    Write("PCBOARD.SYS", Pcboard);
    Write("USERS", Users);
  } else {
    Write(Info.Fixture, TextFixture(Case));
  }
  Outcome Result = Run(Info.Reader);
  // Not fatal, so that the fields below are compared even when the reader halted, which is the
  // point of the rows that expect a halt.
  EXPECT_EQ(Result.Halted, Case.Halts) << Result.Output;
  if (Result.Halted) {
    // The readers end the program with exit code 0 even after an error message, so the code does
    // not tell a failure from success; the message does.
    EXPECT_EQ(Result.Code, 0);
  }
  for (const Expectation& Expect : Case.Expect)
    EXPECT_EQ(FieldValue(Expect.Which), Expect.Value) << FieldName(Expect.Which);
}

INSTANTIATE_TEST_SUITE_P(Formats, EdgeDropFile, testing::ValuesIn(EdgeCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// The door opens the names in small letters (CHAIN.TXT and ZELMOR.SYS in
// capitals) and finds each file whatever the case of its name on disk.

struct CaseOnDisk {
  const char* Name;
  Format Which;
  // The name the file is stored under. It differs in case from the name the reader asks for,
  // except in the DirectoryInCapitals row, where the directory is what differs.
  const char* OnDisk;
  // Null for the formats that read a single file. The PCBOARD.SYS rows need it, as that reader
  // looks for two.
  const char* UsersOnDisk;
  bool DirectoryInCapitals;  // DropFilePath itself in another case than on disk
};

const CaseOnDisk CasesOnDisk[] = {
    {"DoorSysSmall", Format::DoorSys, "door.sys", nullptr, false},
    {"DoorSysMixed", Format::DoorSys, "Door.Sys", nullptr, false},
    {"DorinfoMixed", Format::Dorinfo, "Dorinfo1.Def", nullptr, false},
    {"CallinfoSmall", Format::Callinfo, "callinfo.bbs", nullptr, false},
    {"SfdoorsSmall", Format::Sfdoors, "sfdoors.dat", nullptr, false},
    {"PcboardSmall", Format::Pcboard, "pcboard.sys", "users", false},
    {"PcboardMixed", Format::Pcboard, "PcBoard.Sys", "Users", false},
    {"ChainSmall", Format::Chain, "chain.txt", nullptr, false},
    {"ZelmorSmall", Format::Zelmor, "zelmor.sys", nullptr, false},
    {"ZelmorMixed", Format::Zelmor, "Zelmor.Sys", nullptr, false},
    {"Door32Small", Format::Door32, "door32.sys", nullptr, false},
    {"DirectoryInCapitals", Format::DoorSys, "DOOR.SYS", nullptr, true},
};

class NameCaseDropFile : public DropFileTest, public testing::WithParamInterface<CaseOnDisk> {};

TEST_P(NameCaseDropFile, FindsTheFile) {
  const CaseOnDisk& Case = GetParam();
  const FormatInfo& Info = InfoOf(Case.Which);
  Write(Case.OnDisk, FixtureBytes(Info.Fixture));
  if (Case.UsersOnDisk != nullptr) Write(Case.UsersOnDisk, FixtureBytes("USERS"));
  // Replaces the path that SetUp stored. Its first part alone, /TMP for /tmp, is already another
  // name on a Linux file system, so the directories have to be matched without regard to case just
  // as the file is.
  if (Case.DirectoryInCapitals) TextAssign(Config.DropFilePath, Upper(Dir) + "/");
  Outcome Result = Run(Info.Reader);
  ASSERT_FALSE(Result.Halted) << Result.Output;
  // The fixtures spell the name in two ways, "Marta Kowalski" and "MARTA KOWALSKI", so the
  // comparison is made in capitals.
  EXPECT_EQ(Upper(std::string(TextView(Caller.UserName))), "MARTA KOWALSKI");
  // The same level in each format's fixture. For PCBOARD.SYS it comes from USERS, so this also
  // proves that the second file was found under its name on disk.
  EXPECT_EQ(Caller.SecurityLevel, 50);
}

INSTANTIATE_TEST_SUITE_P(Names, NameCaseDropFile, testing::ValuesIn(CasesOnDisk),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A drop file that exists but cannot be opened for writing is reported as
// not found, as sysops of these boards know it.
TEST_F(DropFileTest, FileThatCannotBeOpenedForWritingIsNotFound) {
  Write("DOOR.SYS", FixtureBytes("DOOR.SYS"));
  // File permissions do not hold root back, so the read-only file would open normally in a test
  // run as root, as is common in containers.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((Dir + "/DOOR.SYS").c_str(), 0444), 0);
  } else {
    // Root may write a read-only file; a running program may not be opened
    // for writing by anyone, so stand one in for it.
    std::filesystem::remove(Dir + "/DOOR.SYS");
    // The name must be free, hence the removal above, as a symbolic link is not made over an
    // existing file. The link leads to the running test program, so the file exists, yet Linux
    // refuses to open it for writing.
    std::filesystem::create_symlink("/proc/self/exe", Dir + "/DOOR.SYS");
  }
  Outcome Result = Run(ReadDoorSys);
  EXPECT_TRUE(Result.Halted);
  // The text is the "not found" one and not "ERROR opening file", although the file is there: the
  // existence test itself asks for write access.
  EXPECT_EQ(Result.Output, Expected("ERROR: {dir}DOOR.SYS not found!"));
  EXPECT_EQ(TextView(Caller.UserName), "");
}

// ---------------------------------------------------------------------------
// Every failure message of the readers, byte for byte. A file that passes
// the existence test and then cannot be opened is made with the test
// platform's open fault.

enum class Setup {
  Missing,         // no file at all
  DosPathMissing,  // DropFilePath a DOS directory that does not exist
  Unopenable,      // present, but the open after the existence test fails
  BadNumber,       // the fixture with Line replaced by Text
  UsersMissing,    // PCBOARD.SYS present but damaged, USERS missing
  PcboardShort,    // PCBOARD.SYS shorter than one record
  UserRecordZero,  // PCBOARD.SYS names USERS record 0
};

struct MessageCase {
  const char* Name;
  Format Which;
  Setup How;
  // Counts from 1 and is used by BadNumber alone; the other setups leave it at 0.
  int Line;
  // Has two uses: with BadNumber it is the new text of the line, and with Unopenable for
  // PCBOARD.SYS it names which of the two files fails to open. Elsewhere it is empty.
  const char* Text;
  std::string_view Message;
};

// The wording is not uniform, and the differences are part of what is tested. DOOR.SYS says "Could
// not read from file" where the others say "reading from file", the read errors of DOOR.SYS and
// DORINFO1.DEF end without an exclamation mark, and "opening file:" is followed by two blanks.
const MessageCase MessageCases[] = {
    {"DoorSysNotFound", Format::DoorSys, Setup::DosPathMissing, 0, "",
     "ERROR: C:\\BBS\\NODE1\\DOOR.SYS not found!"},
    {"DoorSysCannotOpen", Format::DoorSys, Setup::Unopenable, 0, "",
     "ERROR opening file:  {dir}DOOR.SYS!"},
    {"DoorSysReadError", Format::DoorSys, Setup::BadNumber, 4, "x3",
     "ERROR: Could not read from file: {dir}DOOR.SYS"},
    {"DorinfoNotFound", Format::Dorinfo, Setup::Missing, 0, "",
     "ERROR: {dir}DORINFO1.DEF not found!"},
    {"DorinfoCannotOpen", Format::Dorinfo, Setup::Unopenable, 0, "",
     "ERROR opening file:  {dir}DORINFO1.DEF!"},
    {"DorinfoReadError", Format::Dorinfo, Setup::BadNumber, 11, "high",
     "ERROR reading from file: {dir}DORINFO1.DEF"},
    {"CallinfoNotFound", Format::Callinfo, Setup::Missing, 0, "",
     "ERROR: {dir}CALLINFO.BBS not found!"},
    {"CallinfoCannotOpen", Format::Callinfo, Setup::Unopenable, 0, "",
     "ERROR opening file:  {dir}CALLINFO.BBS!"},
    {"CallinfoReadError", Format::Callinfo, Setup::BadNumber, 35, "node2",
     "ERROR reading from file: {dir}CALLINFO.BBS!"},
    {"SfdoorsNotFound", Format::Sfdoors, Setup::Missing, 0, "",
     "ERROR: {dir}SFDOORS.DAT not found!"},
    {"SfdoorsCannotOpen", Format::Sfdoors, Setup::Unopenable, 0, "",
     "ERROR opening file:  {dir}SFDOORS.DAT!"},
    {"SfdoorsReadError", Format::Sfdoors, Setup::BadNumber, 5, "FAST",
     "ERROR reading from file: {dir}SFDOORS.DAT!"},
    {"PcboardNotFound", Format::Pcboard, Setup::Missing, 0, "",
     "ERROR: {dir}PCBOARD.SYS not found!"},
    {"UsersNotFound", Format::Pcboard, Setup::UsersMissing, 0, "",
     "ERROR: {dir}USERS not found!"},
    {"PcboardReadError", Format::Pcboard, Setup::PcboardShort, 0, "",
     "ERROR reading from file: {dir}PCBOARD.SYS!"},
    {"PcboardCannotOpen", Format::Pcboard, Setup::Unopenable, 0, "PCBOARD.SYS",
     "ERROR opening file:  {dir}PCBOARD.SYS!"},
    {"UsersCannotOpen", Format::Pcboard, Setup::Unopenable, 0, "USERS",
     "ERROR opening file:  {dir}USERS!"},
    {"UsersReadError", Format::Pcboard, Setup::UserRecordZero, 0, "",
     "ERROR reading from file: {dir}USERS!"},
    {"ChainNotFound", Format::Chain, Setup::Missing, 0, "", "ERROR: {dir}CHAIN.TXT not found!"},
    {"ChainCannotOpen", Format::Chain, Setup::Unopenable, 0, "",
     "ERROR opening file:  {dir}CHAIN.TXT!"},
    {"ChainReadError", Format::Chain, Setup::BadNumber, 20, "19200bps",
     "ERROR reading from file: {dir}CHAIN.TXT!"},
    {"ZelmorNotFound", Format::Zelmor, Setup::Missing, 0, "",
     "ERROR: {dir}ZELMOR.SYS not found!"},
    {"ZelmorCannotOpen", Format::Zelmor, Setup::Unopenable, 0, "",
     "ERROR opening file:  {dir}ZELMOR.SYS!"},
    {"ZelmorReadError", Format::Zelmor, Setup::BadNumber, 13, "-",
     "ERROR reading from file: {dir}ZELMOR.SYS!"},
    {"Door32NotFound", Format::Door32, Setup::Missing, 0, "",
     "ERROR: {dir}DOOR32.SYS not found!"},
    {"Door32CannotOpen", Format::Door32, Setup::Unopenable, 0, "",
     "ERROR opening file:  {dir}DOOR32.SYS!"},
    {"Door32ReadError", Format::Door32, Setup::BadNumber, 8, "high",
     "ERROR reading from file: {dir}DOOR32.SYS!"},
};

class MessageDropFile : public DropFileTest, public testing::WithParamInterface<MessageCase> {
 protected:
  // Brings the directory, the path or the open fault into the state the row names, and must run
  // before the reader. The directory is empty at the start, so Missing has nothing to do.
  void Prepare(const MessageCase& Case) {
    const char* Name = InfoOf(Case.Which).Fixture;
    std::string Pcboard = FixtureBytes("PCBOARD.SYS");
    switch (Case.How) {
      case Setup::Missing: break;
      // Given in small letters while the expected message has C:\BBS\NODE1\, so the row also
      // checks that the path is shown in capitals with its DOS separators kept.
      case Setup::DosPathMissing: TextAssign(Config.DropFilePath, "c:\\bbs\\node1\\"); break;
      case Setup::Unopenable:
        // The file is there for the existence test; the open after it
        // fails (of PCBOARD.SYS and USERS, the one the row names).
        if (Case.Which == Format::Pcboard) {
          Write("PCBOARD.SYS", Pcboard);
          Write("USERS", FixtureBytes("USERS"));
          TestFailOpen(Case.Text, 1);
        } else {
          Write(Name, FixtureBytes(Name));
          TestFailOpen(Name, 1);
        }
        break;
      case Setup::BadNumber: {
        std::vector<std::string> Lines = SplitLines(FixtureBytes(Name));
        // The line has to exist in the fixture, as the list is not lengthened here the way
        // TextFixture does it.
        Lines[Case.Line - 1] = Case.Text;
        Write(Name, JoinLines(Lines));
        break;
      }
      // Two things are wrong at once, and the message expected is the one about USERS. This pins
      // the order of the reader's work: it looks for both files before it reads PCBOARD.SYS and
      // finds it too short.
      case Setup::UsersMissing: Write("PCBOARD.SYS", Pcboard.substr(0, 100)); break;
      case Setup::PcboardShort:
        // One byte less than the 128-byte record. The fields patched elsewhere, up to the port at
        // offset 125, are still inside, so it is the length itself that must be noticed. USERS is
        // written too, or its absence would be reported first.
        Write("PCBOARD.SYS", Pcboard.substr(0, 127));
        Write("USERS", FixtureBytes("USERS"));
        break;
      case Setup::UserRecordZero:
        // The record number is the two bytes at offsets 23 and 24. Both are zero here, and records
        // count from 1, so there is no such record to read.
        Pcboard[23] = Pcboard[24] = 0;
        Write("PCBOARD.SYS", Pcboard);
        Write("USERS", FixtureBytes("USERS"));
        break;
    }
  }
};

TEST_P(MessageDropFile, WritesTheMessageAndEnds) {
  const MessageCase& Case = GetParam();
  Prepare(Case);
  Outcome Result = Run(InfoOf(Case.Which).Reader);
  EXPECT_TRUE(Result.Halted);
  EXPECT_EQ(Result.Code, 0);
  // Compares everything the reader wrote, so an extra line or a second message fails as surely as
  // a wrong word.
  EXPECT_EQ(Result.Output, Expected(Case.Message));
}

INSTANTIATE_TEST_SUITE_P(Failures, MessageDropFile, testing::ValuesIn(MessageCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Drop files as today's boards write them: one table per reader, a row per
// writer and per point. The DOS-era rows above read as they always did.

const EdgeCase DoorSysToday[] = {
    {"MinutesWithFraction", Format::DoorSys, {{19, "44.99"}}, {}, 0, false, false,
     {{Field::MinutesAllowed, "44"}, {Field::AnsiGraphics, "1"}}},
    {"PointWithoutDigitsIsReadError", Format::DoorSys, {{19, "45."}}, {}, 0, false, true,
     {{Field::SecurityLevel, "50"}, {Field::MinutesAllowed, "0"}}},
    {"FractionOfLettersIsReadError", Format::DoorSys, {{15, "50.5a"}}, {}, 0, false, true,
     {{Field::UserPhone, "541-555-0142"}, {Field::SecurityLevel, "0"}}},
};

// Graphics are on for a number above zero, so 2 and 10 count as 1 does, while a letter, an empty
// line and " 1" with its blank leave them off. In the speed line the number ends at the blank:
// "38400.00 BAUD,N,8,1" gives 38400, whereas "19200,N,8,1" in the table above is a read error.
const EdgeCase DorinfoToday[] = {
    {"EnigmaGraphicsTwo", Format::Dorinfo, {{10, "2"}}, {}, 0, false, false,
     {{Field::AnsiGraphics, "1"}}},
    {"GraphicsTen", Format::Dorinfo, {{10, "10"}}, {}, 0, false, false,
     {{Field::AnsiGraphics, "1"}}},
    {"GraphicsZero", Format::Dorinfo, {{10, "0"}}, {}, 0, false, false,
     {{Field::AnsiGraphics, "0"}}},
    {"GraphicsLetter", Format::Dorinfo, {{10, "Y"}}, {}, 0, false, false,
     {{Field::AnsiGraphics, "0"}}},
    {"GraphicsWithBlankAsBefore", Format::Dorinfo, {{10, " 1"}}, {}, 0, false, false,
     {{Field::AnsiGraphics, "0"}}},
    {"GraphicsEmpty", Format::Dorinfo, {{10, ""}}, {}, 0, false, false,
     {{Field::AnsiGraphics, "0"}}},
    {"SpeedWithFraction", Format::Dorinfo, {{5, "38400.00 BAUD,N,8,1"}}, {}, 0, false, false,
     {{Field::BaudRate, "38400"}}},
};

// Every speed code, each with its own speed.
const EdgeCase CallinfoToday[] = {
    {"SpeedCode0", Format::Callinfo, {{2, "0"}}, {}, 0, false, false, {{Field::BaudRate, "2400"}}},
    {"SpeedCode1", Format::Callinfo, {{2, "1"}}, {}, 0, false, false, {{Field::BaudRate, "300"}}},
    {"SpeedCode2", Format::Callinfo, {{2, "2"}}, {}, 0, false, false, {{Field::BaudRate, "1200"}}},
    {"SpeedCode3", Format::Callinfo, {{2, "3"}}, {}, 0, false, false, {{Field::BaudRate, "9600"}}},
    {"SpeedCode4", Format::Callinfo, {{2, "4"}}, {}, 0, false, false,
     {{Field::BaudRate, "19200"}}},
    {"SpeedCode5", Format::Callinfo, {{2, "5"}}, {}, 0, false, false, {{Field::BaudRate, "0"}}},
    {"SynchronetSpeedCode6", Format::Callinfo, {{2, "6"}}, {}, 0, false, false,
     {{Field::BaudRate, "38400"}}},
    {"SecurityWithFraction", Format::Callinfo, {{4, "50.0"}}, {}, 0, false, false,
     {{Field::SecurityLevel, "50"}}},
};

// A fraction is dropped and not rounded: 44.50 minutes give 44. The port is checked as well, to
// show that the lines around the changed ones are still read in their places.
const EdgeCase SfdoorsToday[] = {
    {"NumbersWithFractions", Format::Sfdoors, {{5, "19200.00"}, {7, "44.50"}}, {}, 0, false,
     false, {{Field::BaudRate, "19200"}, {Field::MinutesAllowed, "44"}, {Field::ComPort, "2"}}},
};

// Fills "MARTA KOWALSKI", 14 characters, up to the 25 bytes of the name field. It has to be
// defined before the table that uses it.
const std::string Nuls11(11, '\0');

// Texts end at the first NUL and lose their outer blanks after that: "  MARTA \0 KOWALSKI" gives
// "MARTA", and in the other order the blank before the NUL would remain. The speed at offset 18
// has five bytes, so 38400 with a closing NUL arrives as "3840" and must still give 38400. If a
// connection name such as "Telne" stands there, the speed comes from offset 13, and a text there
// that is no number gives 0.
const EdgeCase PcboardToday[] = {
    {"WwivNamePaddedWithNuls", Format::Pcboard, {}, {{false, 84, "MARTA KOWALSKI" + Nuls11}}, 0,
     false, false, {{Field::UserName, "MARTA KOWALSKI"}, {Field::UserAlias, "MARTA KOWALSKI"}}},
    {"NulEndsTheNameThenBlanksGo", Format::Pcboard, {},
     {{false, 84, std::string("  MARTA \0 KOWALSKI", 18)}}, 0, false, false,
     {{Field::UserName, "MARTA"}}},
    {"NulEndsTheUsersCity", Format::Pcboard, {}, {{true, 800 + 25, std::string("EUGENE\0OR", 9)}},
     0, false, false, {{Field::UserLocation, "EUGENE"}}},
    {"SynchronetConnectionName", Format::Pcboard, {}, {{false, 18, "Telne"}}, 0, false, false,
     {{Field::BaudRate, "38400"}}},
    {"WwivSpeedCutByNul", Format::Pcboard, {}, {{false, 18, std::string("3840\0", 5)}}, 0, false,
     false, {{Field::BaudRate, "38400"}}},
    {"DteSpeedEndsAtNul", Format::Pcboard, {},
     {{false, 13, std::string("9600\0", 5)}, {false, 18, "Telne"}}, 0, false, false,
     {{Field::BaudRate, "9600"}}},
    {"DteSpeedNotANumberIsLocal", Format::Pcboard, {}, {{false, 13, "fast!"}, {false, 18, "Telne"}},
     0, false, false, {{Field::BaudRate, "0"}}},
    {"LocalStillLocal", Format::Pcboard, {}, {{false, 18, "Local"}}, 0, false, false,
     {{Field::BaudRate, "0"}}},
};

const EdgeCase ChainToday[] = {
    {"WwivSecondsWithFraction", Format::Chain, {{16, "3540.00"}}, {}, 0, false, false,
     {{Field::MinutesAllowed, "59"}, {Field::BaudRate, "19200"}}},
    {"WwivLocalLogon", Format::Chain, {{20, "KB"}, {21, "0"}}, {}, 0, false, false,
     {{Field::BaudRate, "0"}, {Field::ComPort, "0"}, {Field::MinutesAllowed, "45"}}},
    {"KbInSmallLettersIsReadError", Format::Chain, {{20, "kb"}}, {}, 0, false, true,
     {{Field::MinutesAllowed, "45"}, {Field::BaudRate, "0"}, {Field::ComPort, "0"}}},
};

// The alias is checked beside the speed to show that the fraction does not disturb the reading of
// the other lines.
const EdgeCase ZelmorToday[] = {
    {"SpeedWithFraction", Format::Zelmor, {{13, "19200.00"}}, {}, 0, false, false,
     {{Field::BaudRate, "19200"}, {Field::UserAlias, "Mkowal"}}},
};

const auto EdgeName = [](const auto& Info) { return std::string(Info.param.Name); };
// These tables run through the same test body, GivesTheFields, as the first one. The prefix keeps
// the names apart, so a row name such as SpeedWithFraction may appear in more than one table.
INSTANTIATE_TEST_SUITE_P(DoorSysToday, EdgeDropFile, testing::ValuesIn(DoorSysToday), EdgeName);
INSTANTIATE_TEST_SUITE_P(DorinfoToday, EdgeDropFile, testing::ValuesIn(DorinfoToday), EdgeName);
INSTANTIATE_TEST_SUITE_P(CallinfoToday, EdgeDropFile, testing::ValuesIn(CallinfoToday), EdgeName);
INSTANTIATE_TEST_SUITE_P(SfdoorsToday, EdgeDropFile, testing::ValuesIn(SfdoorsToday), EdgeName);
INSTANTIATE_TEST_SUITE_P(PcboardToday, EdgeDropFile, testing::ValuesIn(PcboardToday), EdgeName);
INSTANTIATE_TEST_SUITE_P(ChainToday, EdgeDropFile, testing::ValuesIn(ChainToday), EdgeName);
INSTANTIATE_TEST_SUITE_P(ZelmorToday, EdgeDropFile, testing::ValuesIn(ZelmorToday), EdgeName);

// ---------------------------------------------------------------------------
// USERS.SYS, which PCBOARD.SYS's boards write in place of USERS: one
// caller's record after a 40-byte header.

struct UsersSysCase {
  const char* Name;
  bool WithUsers;                  // USERS beside it
  std::vector<BytePatch> Patches;  // InUsers: USERS.SYS, offsets from the file's start
  int Size;                        // of USERS.SYS; 0: the fixture's
  // Null when no open is to fail. Otherwise the file is present and readable, and the test
  // platform makes the open fail.
  const char* FailOpen;            // the open that fails after the existence tests
  std::string_view Message;        // empty: the reader returns
  std::vector<Expectation> Expect;
};

const UsersSysCase UsersSysCases[] = {
    {"OneCallersRecord", false, {}, 0, nullptr, "",
     {{Field::UserLocation, "EUGENE, OR"}, {Field::UserPhone, "541-555-0199"},
      {Field::SecurityLevel, "300"}, {Field::UserName, "MARTA KOWALSKI"},
      {Field::BaudRate, "19200"}, {Field::MinutesAllowed, "45"}}},
    {"UsersComesFirst", true, {}, 0, nullptr, "",
     {{Field::UserLocation, "SPRINGFIELD, OR"}, {Field::SecurityLevel, "50"}}},
    {"RecordNumberNotUsed", false, {{false, 23, std::string("\0\0", 2)}}, 0, nullptr, "",
     {{Field::SecurityLevel, "300"}}},
    {"TextsEndAtNulThenBlanksGo", false,
     {{true, 40 + 26, std::string("  EUGENE \0OREGON", 16)}, {true, 40 + 78, "541 555 0199  "}},
     0, nullptr, "", {{Field::UserLocation, "EUGENE"}, {Field::UserPhone, "541 555 0199"}}},
    {"SecurityLevelOfSixteenBits", false, {{true, 40 + 105, "\xFF\x7F"}}, 0, nullptr, "",
     {{Field::SecurityLevel, "32767"}}},
    {"ShortRecordIsReadError", false, {}, 40 + 106, nullptr,
     "ERROR reading from file: {dir}USERS.SYS!", {{Field::UserName, ""}}},
    {"CannotOpen", false, {}, 0, "USERS.SYS", "ERROR opening file:  {dir}USERS.SYS!",
     {{Field::UserName, ""}}},
};

class UsersSysDropFile : public DropFileTest, public testing::WithParamInterface<UsersSysCase> {};

TEST_P(UsersSysDropFile, GivesTheFieldsOfUsers) {
  const UsersSysCase& Case = GetParam();
  std::string Pcboard = FixtureBytes("PCBOARD.SYS"), UsersSys = FixtureBytes("USERS.SYS");
  for (const BytePatch& Patch : Case.Patches)
    (Patch.InUsers ? UsersSys : Pcboard).replace(Patch.Offset, Patch.Bytes.size(), Patch.Bytes);
  // Done after the patches, whose offsets need the full length. Size 0 means no change here, so a
  // row cannot ask for an empty file.
  if (Case.Size > 0) UsersSys.resize(static_cast<std::size_t>(Case.Size));
  Write("PCBOARD.SYS", Pcboard);
  Write("users.sys", UsersSys);  // found whatever its case
  // With both files present USERS has to win. The two fixtures differ in location and level,
  // SPRINGFIELD and 50 against EUGENE and 300, so the fields tell which was read.
  if (Case.WithUsers) Write("USERS", FixtureBytes("USERS"));
  if (Case.FailOpen != nullptr) TestFailOpen(Case.FailOpen, 1);
  Outcome Result = Run(ReadPcboardSys);
  if (Case.Message.empty()) {
    EXPECT_FALSE(Result.Halted) << Result.Output;
    EXPECT_EQ(Result.Output, "");
  } else {
    EXPECT_TRUE(Result.Halted);
    EXPECT_EQ(Result.Code, 0);
    EXPECT_EQ(Result.Output, Expected(Case.Message));
  }
  // Also run after a halt. The failing rows expect an empty UserName, which shows that nothing of
  // the name is stored from PCBOARD.SYS until the users record has been read.
  for (const Expectation& Expect : Case.Expect)
    EXPECT_EQ(FieldValue(Expect.Which), Expect.Value) << FieldName(Expect.Which);
}

INSTANTIATE_TEST_SUITE_P(PcboardToday, UsersSysDropFile, testing::ValuesIn(UsersSysCases),
                         EdgeName);

// ---------------------------------------------------------------------------
// DOOR32.SYS field by field, by comm type. "{fd}" stands for a descriptor
// the test holds open, as a board leaves the caller's socket open.

struct Door32Case {
  const char* Name;
  // The text may hold {fd}, since the descriptor's number is not known when the table is built.
  std::vector<LineEdit> Lines;
  int KeepLines;              // 0: all
  const char* Com1;           // a COM1 setting made before the reader runs
  std::string_view Message;   // empty: the reader returns
  // Checked after a halt too, where "stdio" shows that a refused file has not moved COM1. It may
  // hold {fd} as the lines do.
  std::string Port;           // COM1's far end afterwards
  std::vector<Expectation> Expect;
};

const Door32Case Door32Cases[] = {
    {"LocalCommType0", {{3, "38400"}}, 0, nullptr, "", "stdio",
     {{Field::ComPort, "0"}, {Field::BaudRate, "0"}, {Field::UserName, "Marta Kowalski"}}},
    {"SerialCommType1", {{1, "1"}, {2, "{fd}"}}, 0, nullptr, "", "fd:{fd}",
     {{Field::ComPort, "1"}, {Field::BaudRate, "38400"}, {Field::NodeNumber, "3"}}},
    {"TelnetCommType2", {{1, "2"}, {2, "{fd}"}, {3, "115200"}}, 0, nullptr, "", "telnet:{fd}",
     {{Field::ComPort, "1"}, {Field::BaudRate, "115200"}, {Field::UserAlias, "Mkowal"}}},
    {"Com1SettingNamesTheLine", {{1, "2"}, {2, "{fd}"}}, 0, "connect:127.0.0.1:2323", "",
     "connect:127.0.0.1:2323", {{Field::ComPort, "1"}, {Field::BaudRate, "38400"}}},
    {"RemoteSpeedZeroIsNoLocalMode", {{1, "2"}, {2, "{fd}"}, {3, "0"}}, 0, nullptr, "",
     "telnet:{fd}", {{Field::BaudRate, "38400"}}},
    {"SpeedWithFraction", {{1, "1"}, {2, "{fd}"}, {3, "57600.00"}}, 0, nullptr, "", "fd:{fd}",
     {{Field::BaudRate, "57600"}}},
    {"EmulationAscii", {{10, "0"}}, 0, nullptr, "", "stdio", {{Field::AnsiGraphics, "0"}}},
    {"EmulationAnsi", {{10, "1"}}, 0, nullptr, "", "stdio", {{Field::AnsiGraphics, "1"}}},
    {"EmulationAvatar", {{10, "2"}}, 0, nullptr, "", "stdio", {{Field::AnsiGraphics, "1"}}},
    {"EmulationRip", {{10, "3"}}, 0, nullptr, "", "stdio", {{Field::AnsiGraphics, "1"}}},
    {"EmulationMaxGraphics", {{10, "4"}}, 0, nullptr, "", "stdio", {{Field::AnsiGraphics, "1"}}},
    {"ShortFile", {}, 6, nullptr, "", "stdio",
     {{Field::UserName, "Marta Kowalski"}, {Field::UserAlias, ""}, {Field::SecurityLevel, "0"},
      {Field::MinutesAllowed, "0"}, {Field::AnsiGraphics, "0"}, {Field::NodeNumber, "0"}}},
    {"UnknownCommType", {{1, "3"}}, 0, nullptr, "ERROR reading from file: {dir}DOOR32.SYS!",
     "stdio", {}},
    {"NegativeHandle", {{1, "1"}, {2, "-1"}}, 0, nullptr,
     "ERROR: Comm handle -1 of {dir}DOOR32.SYS cannot be used (a descriptor number is expected)",
     "stdio", {}},
    {"SecurityInLetters", {{8, "high"}}, 0, nullptr, "ERROR reading from file: {dir}DOOR32.SYS!",
     "stdio", {{Field::UserAlias, "Mkowal"}, {Field::SecurityLevel, "0"}}},
};

class Door32DropFile : public DropFileTest, public testing::WithParamInterface<Door32Case> {
 protected:
  void SetUp() override {
    DropFileTest::SetUp();
    // A real open socket, so the number put into the drop file belongs to a descriptor the reader
    // can use. CLOEXEC keeps the pair from passing to a program the test process might start.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  }
  void TearDown() override {
    close(Pair[0]);
    close(Pair[1]);
    DropFileTest::TearDown();
  }
  std::string WithDescriptor(std::string Text) const {
    // Four characters, {fd}, give way to the number of the second socket: with descriptor 7,
    // "telnet:{fd}" becomes "telnet:7". A text without the mark comes back unchanged, so lines and
    // expected ports can all go through here.
    if (std::size_t At = Text.find("{fd}"); At != std::string::npos)
      Text.replace(At, 4, std::to_string(Pair[1]));
    return Text;
  }
  // Starting at -1 lets TearDown run even if socketpair failed: closing -1 is an error without
  // effect, while 0 would close standard input.
  int Pair[2] = {-1, -1};
};

TEST_P(Door32DropFile, GivesTheFieldsAndTheLine) {
  const Door32Case& Case = GetParam();
  std::vector<std::string> Lines = SplitLines(FixtureBytes("DOOR32.SYS"));
  // The edited lines must exist in the fixture, as no empty lines are added here. The file is cut
  // after this, as in TextFixture.
  for (const LineEdit& Edit : Case.Lines) Lines[Edit.Line - 1] = WithDescriptor(Edit.Text);
  if (Case.KeepLines > 0) Lines.resize(Case.KeepLines);
  Write("DOOR32.SYS", JoinLines(Lines));
  if (Case.Com1 != nullptr) {
    // Has to come before the reader runs, which keeps a COM1 line that is already set. A null
    // result means the setting was taken.
    ASSERT_EQ(DoorSetting(MakeText("com1"), MakeText(Case.Com1)), nullptr);
  }
  Outcome Result = Run(ReadDoor32Sys);
  if (Case.Message.empty()) {
    EXPECT_FALSE(Result.Halted) << Result.Output;
    EXPECT_EQ(Result.Output, "");
  } else {
    EXPECT_TRUE(Result.Halted);
    EXPECT_EQ(Result.Code, 0);
    EXPECT_EQ(Result.Output, Expected(Case.Message));
  }
  EXPECT_EQ(PortSetting(1), WithDescriptor(Case.Port));
  for (const Expectation& Expect : Case.Expect)
    EXPECT_EQ(FieldValue(Expect.Which), Expect.Value) << FieldName(Expect.Which);
}

INSTANTIATE_TEST_SUITE_P(CommTypes, Door32DropFile, testing::ValuesIn(Door32Cases), EdgeName);

// DROPFILE names the drop file where the board names it per node; its
// messages show that name.
TEST_F(DropFileTest, DropFileSettingNamesTheFile) {
  // Stored in small letters while the setting below is in capitals, so a name given by DROPFILE is
  // also matched whatever its case on disk. No DORINFO1.DEF exists here, so falling back to the
  // usual name would fail.
  Write("dorinfo2.def", FixtureBytes("DORINFO1.DEF"));
  ASSERT_EQ(DoorSetting(MakeText("DROPFILE"), MakeText("DORINFO2.DEF")), nullptr);
  Outcome Result = Run(ReadDorinfoDef);
  ASSERT_FALSE(Result.Halted) << Result.Output;
  EXPECT_EQ(TextView(Caller.UserName), "MARTA KOWALSKI");

  TestReset();
  // The name of the setting is accepted in mixed case as well as in the capitals used above.
  ASSERT_EQ(DoorSetting(MakeText("DropFile"), MakeText("door3.sys")), nullptr);
  Result = Run(ReadDoorSys);
  EXPECT_TRUE(Result.Halted);
  // The file name was given in small letters and is shown in capitals, as the path is. It also
  // shows that the name in the setting, and not DOOR.SYS, is the one looked for.
  EXPECT_EQ(Result.Output, Expected("ERROR: {dir}DOOR3.SYS not found!"));
}

}  // namespace

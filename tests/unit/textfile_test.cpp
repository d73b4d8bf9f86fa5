// The door's text reading conventions, and the post office's own lines of
// the configuration file that are read by them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/setup/setup.h"
#include "platform/test/testing.h"
#include "postoffice/postoffice.h"
#include "tests/support/door_fixture.h"
#include "tests/support/tempdir.h"

namespace {

// A row: the file's bytes, the reads to make (T text, N number, S skip),
// what they give joined by "|", whether a read error is latched after
// them, and whether the file is at its end then.
struct ReadCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* Name;
  std::string Bytes;
  const char* Reads;
  std::string Expected;
  bool Error;
  // Compared only when Error is false; in a row that latches an error this value has no effect.
  bool AtEnd;
};

// A literal is split after \x1A where the next letter is a hex digit, since the escape would
// otherwise swallow it. Numbers take their whole line: in "19200 baud" the rest is dropped and the
// T read gives "next". Once a number fails, later reads give 0 or empty text, as "first|1|0|0"
// shows.
const ReadCase ReadCases[] = {
    {"CrEndsLine", "a\rb\r", "TT", "a|b", false, true},
    {"CrLfIsOneLineEnd", "a\r\nb\r\n", "TT", "a|b", false, true},
    {"LoneLfEndsLine", "a\nb\n", "TT", "a|b", false, true},
    {"LfCrIsTwoLineEnds", "a\n\rb", "TTT", "a||b", false, true},
    {"CrCrIsAnEmptyLine", "a\r\rb", "TTT", "a||b", false, true},
    {"LastLineWithoutEndIsRead", "a\r\nlast", "TT", "a|last", false, true},
    {"EmptyRemainderIsNoLine", "a\r\n", "T", "a", false, true},
    {"CtrlZEndsTheFile", "a\r\n\x1A" "b\r\n", "TT", "a|", false, true},
    {"CtrlZInsideALine", "ab\x1A" "cd", "T", "ab", false, true},
    {"TextKeeps255Bytes", std::string(300, 'x') + "\r\nnext", "TT",
     std::string(255, 'x') + "|next", false, true},
    {"TextAtEndIsEmpty", "", "TT", "|", false, true},
    {"NumberAcrossBlankLines", "\r\n\r\n  42\r\nnext", "NT", "42|next", false, true},
    {"NumberAcrossLoneLfs", "\n\n\t7\nnext", "NT", "7|next", false, true},
    {"NumberEndsAtBlank", "19200 baud\r\nnext", "NT", "19200|next", false, true},
    {"NegativeNumber", "-5\r\n+6\r\n", "NN", "-5|6", false, true},
    {"NumberAtEndIsZero", "\r\n", "N", "0", false, true},
    {"NumberWithLetters", "12x\r\nnext\r\n", "NT", "0|", true, false},
    {"LetterStartLatches", "abc\r\n7\r\nname\r\n", "NNT", "0|0|", true, false},
    {"ErrorKeepsEarlierReads", "first\r\n1\r\nbad\r\n3\r\n", "TNNN", "first|1|0|0", true, false},
    {"NumberBeyond32Bits", "2147483648\r\n", "N", "0", true, false},
    {"Smallest32BitNumber", "-2147483648\r\n", "N", "-2147483648", false, true},
    {"SignAlone", "-\r\n", "N", "0", true, false},
    {"SkipPassesALine", "a\r\nb\r\nc", "STS", "b", false, true},
};

// DoorTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ReadRows : public DoorTest, public testing::WithParamInterface<ReadCase> {
 protected:
  TempDir Dir;
};

TEST_P(ReadRows, GivesTheExpectedValues) {
  const ReadCase& Row = GetParam();
  ShortText Name = MakeText(Dir.Write("file.txt", Row.Bytes));
  TextFile File;
  ASSERT_EQ(TextOpen(File, Name), 0);
  std::string Got;
  for (const char* Read = Row.Reads; *Read != 0; ++Read) {
    if (*Read == 'S') {
      TextSkipLine(File);
      continue;
    }
    // No bar before the first value, also when a single skip precedes it. "STS" skips "a", adds
    // "b" without a bar, then skips "c", giving "b". Two leading skips would still put a bar in
    // front.
    if (Read != Row.Reads && !(Read == Row.Reads + 1 && Row.Reads[0] == 'S')) Got += "|";
    if (*Read == 'T') {
      ShortText Line;
      TextReadLine(File, Line);
      Got += std::string(TextView(Line));
    } else {
      Got += std::to_string(TextReadNumber(File));
    }
  }
  EXPECT_EQ(Got, Row.Expected);
  EXPECT_EQ(File.Error != 0, Row.Error);
  if (!Row.Error) EXPECT_EQ(TextEof(File), Row.AtEnd);
  // Closing has to report a latched error too, and must return 0 for a row that read without one.
  EXPECT_EQ(TextClose(File) != 0, Row.Error);
}

INSTANTIATE_TEST_SUITE_P(Conventions, ReadRows, testing::ValuesIn(ReadCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class TextFiles : public DoorTest {};

TEST_F(TextFiles, MissingFileAndEmptyNameAreNotFound) {
  TextFile File;
  // Here the directory is missing as well, which gives 3 (path not found); an empty name gives 2
  // (file not found).
  EXPECT_EQ(TextOpen(File, MakeText("/nonexistent/dir/file")), 3);
  EXPECT_EQ(TextOpen(File, MakeText("")), 2);
}

class RecordFiles : public DoorTest {};

// 200 bytes hold one full record of 128 and a rest of 72, so the second read fails. Unlike a text
// file's number error, this does not latch: after a seek to 0 the same read works again. A refused
// negative seek does not make the close fail either.
TEST_F(RecordFiles, ShortRecordIsAReadError) {
  TempDir Dir;
  RecordFile File;
  ASSERT_EQ(RecordOpen(File, MakeText(Dir.Write("rec", std::string(200, 'r'))), 128), 0);
  char Buffer[128];
  EXPECT_EQ(RecordRead(File, Buffer), 0);
  EXPECT_NE(RecordRead(File, Buffer), 0);
  EXPECT_EQ(RecordSeek(File, 0), 0);
  EXPECT_EQ(RecordRead(File, Buffer), 0);
  EXPECT_NE(RecordSeek(File, -1), 0);
  EXPECT_EQ(RecordClose(File), 0);
}

class PostOfficeLines : public DoorTest {
 protected:
  // The configuration's path reaches ReadPostOfficeConfig through the program arguments, so these
  // must be set before the call.
  void Read(std::string_view Bytes) {
    std::string Name = Dir.Write("node.cfg", Bytes);
    TestSetArgs({Name.c_str()});
    ReadPostOfficeConfig();
  }
  TempDir Dir;
};

// The mailbox list is the sixth line and the mail command the seventh; reads past the end give
// empty text, not an error.
TEST_F(PostOfficeLines, FiveLinesLeaveBothEmpty) {
  Read("GAP\r\nC:\\BBS\r\nBoard\r\nx\r\n0\r\n");
  EXPECT_EQ(PostOffice.MailboxListFile.Length, 0);
  EXPECT_EQ(PostOffice.MailCommand.Length, 0);
}

// Blanks around the name stay, and a command of 300 bytes is cut to 255. The eighth line must not
// leak into either field.
TEST_F(PostOfficeLines, LinesAreKeptAsRead) {
  std::string Long(300, 'c');
  Read("GAP\r\nC:\\BBS\r\nBoard\r\nx\r\n0\r\n  list.txt \r\n" + Long + "\r\nCOM1=stdio\r\n");
  EXPECT_EQ(TextView(PostOffice.MailboxListFile), "  list.txt ");
  EXPECT_EQ(TextView(PostOffice.MailCommand), std::string(255, 'c'));
}

TEST_F(PostOfficeLines, NothingAfterCtrlZIsRead) {
  Read("GAP\r\nC:\\BBS\r\nBoard\r\nx\r\n0\r\n\x1A" "list\r\nmail\r\n");
  EXPECT_EQ(PostOffice.MailboxListFile.Length, 0);
}

TEST_F(PostOfficeLines, MissingFileIsARunTimeError) {
  TestSetArgs({(Dir / "gone.cfg").c_str()});
  try {
    ReadPostOfficeConfig();
    // Reached only if the call returns instead of throwing TestHalt.
    FAIL() << "no run-time error";
  } catch (const TestHalt& Halt) {
    EXPECT_EQ(Halt.Code, 2);
    // rfind from position 0 tests for a prefix, so the address after "at" may vary.
    EXPECT_EQ(TestStandardText().rfind("Runtime error 002 at ", 0), 0u);
  }
}

}  // namespace

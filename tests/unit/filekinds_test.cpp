// Outside input that must not hang or trick the door: FIFOs, devices and
// directories under the names of its files, a file larger than any real
// one, and COM settings that name descriptors which cannot carry a
// caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "door/setup/setup.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "tests/support/door_fixture.h"
#include "tests/support/tempdir.h"

namespace {

// ---------------------------------------------------------------------------
// Special files.

struct SpecialCase {
  const char* Name;
  std::function<void(const std::string& Path)> Make;
};

const SpecialCase SpecialCases[] = {
    {"Fifo", [](const std::string& Path) { ASSERT_EQ(mkfifo(Path.c_str(), 0644), 0); }},
    {"DevZero", [](const std::string& Path) { ASSERT_EQ(symlink("/dev/zero", Path.c_str()), 0); }},
    {"DevNull", [](const std::string& Path) { ASSERT_EQ(symlink("/dev/null", Path.c_str()), 0); }},
    {"Directory", [](const std::string& Path) { ASSERT_EQ(mkdir(Path.c_str(), 0755), 0); }},
};

class SpecialFiles : public DoorTest, public testing::WithParamInterface<SpecialCase> {
 protected:
  TempDir Dir;
};

// Neither a text nor a record file opens (access denied), at once, and
// FileExists finds no file there.
TEST_P(SpecialFiles, DoNotOpen) {
  std::string Path = Dir / "special";
  ASSERT_NO_FATAL_FAILURE(GetParam().Make(Path));
  ShortText Name = MakeText(Path);
  TextFile Text;
  EXPECT_EQ(TextOpen(Text, Name), DosAccessDenied);
  RecordFile Record;
  EXPECT_EQ(RecordOpen(Record, Name, 128), DosAccessDenied);
  EXPECT_FALSE(FileExists(Name));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFiles, testing::ValuesIn(SpecialCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class RegularFiles : public DoorTest {};

// A link to a regular file is a regular file.
TEST_F(RegularFiles, OpenThroughALink) {
  TempDir Dir;
  std::string Target = Dir.Write("real.lst", "NAME\r\n");
  ASSERT_EQ(symlink(Target.c_str(), (Dir / "link.lst").c_str()), 0);
  TextFile File;
  ASSERT_EQ(TextOpen(File, MakeText(Dir / "link.lst")), DosOk);
  ShortText Line;
  TextReadLine(File, Line);
  EXPECT_EQ(TextView(Line), "NAME");
  EXPECT_EQ(TextClose(File), DosOk);
}

// A file without a line end that is larger than any real file of a board
// (a sparse one here) is read up to the bound and ends in a read error; a
// file of a few megabytes reads to its end.
TEST_F(RegularFiles, ReadingStopsAtTheBound) {
  TempDir Dir;
  struct Size {
    off_t Bytes;
    int Closing;
  };
  for (Size Case : {Size{4 << 20, DosOk}, Size{off_t{1} << 40, DosReadFault}}) {
    std::string Path = Dir / "huge";
    int Descriptor = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(Descriptor, 0);
    ASSERT_EQ(ftruncate(Descriptor, Case.Bytes), 0);
    close(Descriptor);
    TextFile File;
    ASSERT_EQ(TextOpen(File, MakeText(Path)), DosOk);
    int Lines = 0;
    while (!TextEof(File) && Lines < 1000) {
      ShortText Line;
      TextReadLine(File, Line);
      ++Lines;
    }
    EXPECT_EQ(Lines, 1) << "one line, however long";
    EXPECT_EQ(TextClose(File), Case.Closing) << Case.Bytes << " bytes";
  }
}

// ---------------------------------------------------------------------------
// Descriptor settings.

// A row: the setting's kind ("fd:" or "telnet:"), how to make its
// descriptor (before the start, as a board hands it over, or after), and
// the problem expected, "%d" standing for the number (0: accepted).
struct DescriptorCase {
  const char* Name;
  const char* Kind;
  bool Inherited;
  std::function<int()> Make;
  const char* Problem;
};

int SocketEnd() {
  int Pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, Pair);
  return Pair[0];
}

int TerminalEnd() {
  int Master, Slave;
  openpty(&Master, &Slave, nullptr, nullptr, nullptr);
  return Slave;
}

int RegularFile() {
  static TempDir Dir;
  return open(Dir.Write("plain", "x").c_str(), O_RDWR);
}

int WriteOnlyEnd() {
  int Pipe[2];
  if (pipe(Pipe) != 0) return -1;
  return Pipe[1];
}

const DescriptorCase DescriptorCases[] = {
    {"SocketForRawBytes", "fd:", true, SocketEnd, nullptr},
    {"SocketForTelnet", "telnet:", true, SocketEnd, nullptr},
    {"TerminalForRawBytes", "fd:", true, TerminalEnd, nullptr},
    {"RegularFile", "fd:", true, RegularFile, "descriptor %d is neither a socket nor a terminal"},
    {"DevZero", "fd:", true, [] { return open("/dev/zero", O_RDWR); },
     "descriptor %d is neither a socket nor a terminal"},
    {"WriteOnly", "fd:", true, WriteOnlyEnd, "descriptor %d is not open for reading and writing"},
    {"TerminalForTelnet", "telnet:", true, TerminalEnd, "descriptor %d is not a socket"},
    {"DatagramForTelnet", "telnet:", true, [] { return socket(AF_UNIX, SOCK_DGRAM, 0); },
     "descriptor %d is not a stream socket"},
    {"OpenedAfterTheStart", "fd:", false, [] { return open("/dev/null", O_RDWR); },
     "descriptor %d was not open when the door started"},
    {"NeverOpen", "fd:", true, [] { return 900; },
     "descriptor %d was not open when the door started"},
};

class DescriptorSettings : public DoorTest, public testing::WithParamInterface<DescriptorCase> {};

TEST_P(DescriptorSettings, AreCheckedAgainstWhatTheDoorInherited) {
  const DescriptorCase& Case = GetParam();
  int Descriptor = Case.Inherited ? Case.Make() : -1;
  TestSetArgs({"node.cfg"});  // the start, which records the open descriptors
  if (!Case.Inherited) Descriptor = Case.Make();
  ASSERT_GE(Descriptor, 0);
  std::string Setting = Case.Kind + std::to_string(Descriptor);
  const char* Problem = PlatformSetting("COM2", Setting.c_str());
  if (Case.Problem == nullptr) {
    EXPECT_EQ(Problem, nullptr) << Problem;
  } else {
    char Expected[128];
    std::snprintf(Expected, sizeof Expected, Case.Problem, Descriptor);
    ASSERT_NE(Problem, nullptr);
    EXPECT_STREQ(Problem, Expected);
  }
  if (Descriptor != 900) close(Descriptor);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DescriptorSettings, testing::ValuesIn(DescriptorCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class DescriptorNumbers : public DoorTest {};

// A number past the range of descriptors does not wrap onto a small one.
TEST_F(DescriptorNumbers, TooLargeDoNotWrap) {
  TestSetArgs({"node.cfg"});
  for (const char* Setting : {"fd:4294967299", "telnet:2147483648", "fd:99999999999999999999"})
    EXPECT_STREQ(PlatformSetting("COM1", Setting), "the descriptor number is too large") << Setting;
  EXPECT_STREQ(PlatformSetting("COM1", "fd:"), "a descriptor number is expected");
}

}  // namespace

// The built door against outside input that could hang, trick or jam it:
// a FIFO, a device or a directory in place of each of its files, settings
// that name descriptors it cannot use, a telnet subnegotiation far longer
// than any real one, a flood of keys, and a caller that reads the closing
// screen slowly. (The time a key after a flood takes is measured by the
// flood benchmark.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "tests/e2e/remote_harness.h"

namespace {

using namespace e2e;

// ---------------------------------------------------------------------------
// Special files in each of the door's file roles.

enum class Special { Fifo, Zero, Directory };
enum class Role { Configuration, DropFile, MailboxList, ScreenFile };

struct SpecialCase {
  Role FileRole;
  Special Kind;
};

std::string SpecialName(const testing::TestParamInfo<SpecialCase>& Info) {
  static const char* const Roles[] = {"Configuration", "DropFile", "MailboxList", "ScreenFile"};
  static const char* const Kinds[] = {"Fifo", "DevZero", "Directory"};
  return std::string(Roles[static_cast<int>(Info.param.FileRole)]) +
         Kinds[static_cast<int>(Info.param.Kind)];
}

void MakeSpecial(const std::string& Path, Special Kind) {
  std::remove(Path.c_str());
  switch (Kind) {
    case Special::Fifo: ASSERT_EQ(mkfifo(Path.c_str(), 0644), 0); break;
    case Special::Zero: ASSERT_EQ(symlink("/dev/zero", Path.c_str()), 0); break;
    case Special::Directory: ASSERT_EQ(mkdir(Path.c_str(), 0755), 0); break;
  }
}

// The opening screen of an ANSI caller whose terminal answers no RIP
// query, without a screen file, up to the searching text.
std::size_t OpeningWithoutScreenFile(CallerBytes& Expected) {
  Expected.Clear();
  Expected.Write(RipQuery);
  std::size_t Query = Expected.Bytes.size();
  Expected.Clear();
  Expected.Centered(14, 7, "Searching for your mail box ...", 4);
  return Query;
}

class SpecialFiles : public RemoteCaller, public testing::WithParamInterface<SpecialCase> {};

// A FIFO, /dev/zero or a directory is a file that cannot be opened: the
// set-up message and exit code 0 for the configuration and the drop file,
// the halting message and exit code 1 for the mailbox list, nothing shown
// for a screen file; the door never waits in the open or reads for ever.
TEST_P(SpecialFiles, AreFilesThatCannotBeOpened) {
  const SpecialCase& Case = GetParam();
  WriteNode("fd:3", true, true);
  if (Case.FileRole == Role::ScreenFile)
    Dir.Write("mailbox.lst", "SOMEBODY ELSE\r\n");  // the call ends after the screen file
  const char* Name = Case.FileRole == Role::Configuration ? "special.cfg"
                     : Case.FileRole == Role::DropFile    ? "DOOR.SYS"
                     : Case.FileRole == Role::MailboxList ? "mailbox.lst"
                                                          : "OFFICE.ANS";
  MakeSpecial(Dir / Name, Case.Kind);

  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  std::vector<std::string> CommandLine = {"node.cfg"};
  if (Case.FileRole == Role::Configuration) CommandLine = {"special.cfg"};
  auto Started = Clock::now();
  DoorRun Door(Dir.Path(), {-1, Log(), Log(), Pair[1]}, {}, CommandLine);
  close(Pair[1]);
  CallerEnd Line(Pair[0]);

  if (Case.FileRole == Role::Configuration || Case.FileRole == Role::DropFile) {
    EXPECT_EQ(Door.Wait(3), 0) << Logged();
    EXPECT_LT(SecondsSince(Started), 2.0);
    std::string Message = Case.FileRole == Role::Configuration
                              ? "ERROR: Unable to open file 'special.cfg'!"
                              : "ERROR: .\\DOOR.SYS not found!";
    EXPECT_NE(ReadFile(Dir / "door.log").find(Message), std::string::npos) << Logged();
    Line.ReadToEnd(1);
    EXPECT_EQ(Line.Received, "") << "the port was never opened";
    return;
  }

  CallerBytes Expected;
  std::size_t Query = OpeningWithoutScreenFile(Expected);
  int ExitCode = 0;
  if (Case.FileRole == Role::MailboxList) {
    Expected.Centered(15, 7, std::string(34, ' '), 4);
    Expected.Centered(14, 7, "Error : Can not locate the Mailboxes, halting...", 3);
    ExitCode = 1;
  } else {
    Expected.Centered(4, 7, "You do not have a Velmora box at the Post Office...", 4);
  }
  Expected.SetColor(7, 0);
  ASSERT_TRUE(Line.ReadUntilSize(Query, 5)) << Escaped(Line.Received) << Logged();
  Line.Send("x");  // the answer to the RIP query: not a RIP terminal
  EXPECT_TRUE(Line.ReadToEnd(6));
  EXPECT_EQ(Door.Wait(3), ExitCode) << Logged();
  ExpectSameBytes(Line.Received, Expected.Bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Roles, SpecialFiles,
    testing::ValuesIn(std::vector<SpecialCase>{
        {Role::Configuration, Special::Fifo},  {Role::Configuration, Special::Zero},
        {Role::Configuration, Special::Directory}, {Role::DropFile, Special::Fifo},
        {Role::DropFile, Special::Zero},       {Role::DropFile, Special::Directory},
        {Role::MailboxList, Special::Fifo},    {Role::MailboxList, Special::Zero},
        {Role::MailboxList, Special::Directory}, {Role::ScreenFile, Special::Fifo},
        {Role::ScreenFile, Special::Zero},     {Role::ScreenFile, Special::Directory}}),
    SpecialName);

// ---------------------------------------------------------------------------
// Descriptor settings that depend on what the door inherited.

// fd:3 with no descriptor 3 handed over: the door's own descriptors must
// not stand in for it; the set-up message says which and why.
TEST_F(RemoteCaller, DescriptorThatWasNotInheritedIsRefused) {
  WriteNode("fd:3", true, true);
  DoorRun Door(Dir.Path(), {-1, Log(), Log(), -1});
  EXPECT_EQ(Door.Wait(3), 0) << Logged();
  EXPECT_NE(ReadFile(Dir / "door.log")
                .find("cannot be used: COM1=fd:3 (descriptor 3 was not open when the door started)"),
            std::string::npos)
      << Logged();
}

// fd:0 with the sysop's terminal on standard input would share that
// screen with the caller.
TEST_F(RemoteCaller, DescriptorOfTheSysopsTerminalIsRefused) {
  WriteNode("fd:0", true, false);
  int Master, Slave;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  fcntl(Master, F_SETFD, FD_CLOEXEC);
  DoorRun Door(Dir.Path(), {Slave, Slave, Log(), -1});
  close(Slave);
  CallerEnd Terminal(Master);
  EXPECT_EQ(Door.Wait(3), 0) << Logged();
  EXPECT_NE(ReadFile(Dir / "door.log")
                .find("COM1=fd:0 (descriptor 0 is the sysop's terminal (stdio names a caller there))"),
            std::string::npos)
      << Logged();
}

// ---------------------------------------------------------------------------
// A caller's line that floods or stalls.

// An ANSI caller on a socket handed over as descriptor 3, brought to the
// menu: the expected stream so far, and the line.
class CallAtTheMenu : public RemoteCaller {
 protected:
  void Start(const std::string& Setting, int SendBuffer = 0) {
    WriteNode(Setting, true, true);
    Expected.Clear();
    Expected.Write(RipQuery);
    std::size_t OpeningQuery = Expected.Bytes.size();
    Expected.Clear();
    Expected.Centered(14, 7, "Searching for your mail box ...", 4);
    FoundMessage(Expected);
    Expected.Write(RipQuery);
    std::size_t MenuQuery = Expected.Bytes.size();
    AnsiMenu(Expected);
    std::size_t Menu = Expected.Bytes.size();

    int Pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    if (SendBuffer > 0) setsockopt(Pair[1], SOL_SOCKET, SO_SNDBUF, &SendBuffer, sizeof SendBuffer);
    Door = std::make_unique<DoorRun>(Dir.Path(), std::array<int, 4>{-1, Log(), Log(), Pair[1]});
    close(Pair[1]);
    Line = std::make_unique<CallerEnd>(Pair[0]);
    // A telnet line starts with the door's negotiation.
    std::size_t Lead = Setting.rfind("telnet:", 0) == 0 ? 12 : 0;
    ASSERT_TRUE(Line->ReadUntilSize(Lead + OpeningQuery, 5)) << Escaped(Line->Received) << Logged();
    Line->Send("x");
    ASSERT_TRUE(Line->ReadUntilSize(Lead + MenuQuery, 5)) << Escaped(Line->Received);
    Line->Send("x");
    ASSERT_TRUE(Line->ReadUntilSize(Lead + Menu, 5)) << Escaped(Line->Received);
    Negotiation = Line->Received.substr(0, Lead);
  }

  CallerBytes Expected;
  std::string Negotiation;
  std::unique_ptr<DoorRun> Door;
  std::unique_ptr<CallerEnd> Line;
};

// A subnegotiation of 20,000 bytes is cut and dropped: the "2" right
// after it is answered, and nothing of it reaches the door as keys.
TEST_F(CallAtTheMenu, LongTelnetSubnegotiationLeavesTheKeyAfterIt) {
  ASSERT_NO_FATAL_FAILURE(Start("telnet:3"));
  std::string Long = "\xFF\xFA\x18";  // IAC SB TERMINAL-TYPE
  Long += std::string(20000, 'x');  // as keys, ignored at the menu
  Long += "\xFF\xF0";  // IAC SE
  Line->Send(Long);
  Line->Send("2");
  EchoReturnAndShutdown(Expected);
  EXPECT_TRUE(Line->ReadToEnd(8));
  EXPECT_EQ(Door->Wait(3), 0) << Logged();
  std::string Received = Line->Received.substr(Negotiation.size());
  // Telnet doubles nothing here (no 0xFF in the stream).
  ExpectSameBytes(Received, Expected.Bytes);
}

// The door that this test process started last, by its name.
pid_t DoorProcess() {
  pid_t Found = -1;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc")) {
    std::string Name = Entry.path().filename();
    if (Name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream Stat(Entry.path() / "stat");
    std::string Pid, Command, State;
    pid_t Parent = 0;
    if (Stat >> Pid >> Command >> State >> Parent && Parent == getpid() &&
        Command == "(postoffice)")
      Found = static_cast<pid_t>(std::stol(Pid));
  }
  return Found;
}

// The peak resident size of a process in KiB.
long PeakKib(pid_t Process) {
  std::ifstream Status("/proc/" + std::to_string(Process) + "/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmHWM:", 0) == 0) return std::stol(Line.substr(6));
  return -1;
}

// A flood of keys that the menu ignores is taken as fast as it comes and
// dropped, in bounded memory; the caller hanging up in the middle of it
// ends the door at once.
TEST_F(CallAtTheMenu, FloodIsTakenInBoundedMemory) {
  ASSERT_NO_FATAL_FAILURE(Start("fd:3"));
  pid_t Process = DoorProcess();
  ASSERT_GT(Process, 0);
  std::string Chunk(1 << 20, 'x');
  auto Began = Clock::now();
  for (int Sent = 0; Sent < 16; ++Sent) {
    std::size_t Done = 0;
    while (Done < Chunk.size()) {
      ssize_t Wrote = send(Line->Descriptor(), Chunk.data() + Done, Chunk.size() - Done, MSG_NOSIGNAL);
      ASSERT_GT(Wrote, 0) << "the door stopped taking the flood";
      Done += static_cast<std::size_t>(Wrote);
    }
  }
  EXPECT_LT(SecondsSince(Began), 10.0) << "the flood was taken slowly";
  long Peak = PeakKib(Process);
  EXPECT_GT(Peak, 0);
  EXPECT_LE(Peak, 8 * 1024) << "peak resident size in KiB";
  Line->HangUp();
  auto HungUp = Clock::now();
  EXPECT_EQ(Door->Wait(3), 0) << Logged();
  EXPECT_LT(SecondsSince(HungUp), 1.0);
}

// A caller that reads 100 bytes a second behind a small socket buffer
// still gets the whole closing screen and the shutdown's colour, then the
// end of the line.
TEST_F(CallAtTheMenu, SlowReaderGetsEveryClosingByte) {
  ASSERT_NO_FATAL_FAILURE(Start("fd:3", 1024));
  int Small = 1024;
  setsockopt(Line->Descriptor(), SOL_SOCKET, SO_RCVBUF, &Small, sizeof Small);
  Line->Send("2");
  EchoReturnAndShutdown(Expected);
  auto Deadline = Clock::now() + std::chrono::seconds(20);
  bool Ended = false;
  while (!Ended && Clock::now() < Deadline) {
    char Buffer[10];
    ssize_t Got = recv(Line->Descriptor(), Buffer, sizeof Buffer, 0);
    if (Got <= 0) {
      Ended = Got == 0;
      break;
    }
    Line->Received.append(Buffer, static_cast<std::size_t>(Got));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(Ended) << "the line did not end";
  EXPECT_EQ(Door->Wait(3), 0) << Logged();
  ExpectSameBytes(Line->Received, Expected.Bytes);
}

}  // namespace

// The built door running the mail program for a remote caller: the sample
// mail program on every kind of line (a pty as the door's standard input
// and output, a socket handed over as descriptor 3, the same socket
// speaking telnet, and the socket itself with MAILLINE=raw), and the ends
// of a call while the mail program runs (the caller hanging up, SIGHUP,
// SIGTERM and SIGINT to the door, a program that traps signals and never
// ends, one that leaves a background child), with the sysop's screen in
// tmux.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/remote_harness.h"

namespace {

using namespace e2e;

constexpr const char* Prompt = "Type a line and press ENTER to return to the post office: ";

// The node with the mail program in it, found by its path (the door's
// PATH has no "."), and Settings after the configuration's seventh line.
class MailCaller : public RemoteCaller {
 protected:
  void WriteMailNode(const std::string& Line, const std::string& Settings,
                     const std::string& Program) {
    WriteNode(Line, false, true);
    std::string Config = ReadFile(Dir / "node.cfg");
    Config.replace(Config.find("mail.sh 1"), 9, "./mail.sh 1");
    Dir.Write("node.cfg", Config + Settings);
    Dir.Write("mail.sh", Program);
    std::filesystem::permissions(Dir / "mail.sh", std::filesystem::perms::owner_all);
  }

  // Answers both RIP queries with a key and takes option 1.
  void ChooseMail(CallerEnd& Line) {
    ASSERT_TRUE(Line.ReadUntilText(RipQuery, 1, 5)) << Escaped(Line.Received) << Logged();
    Line.Send("x");
    ASSERT_TRUE(Line.ReadUntilText(RipQuery, 2, 5)) << Escaped(Line.Received);
    Line.Send("x");
    ASSERT_TRUE(Line.ReadUntilText("Your Choice : ", 1, 5)) << Escaped(Line.Received);
    Line.Send("1");
  }

  // What the mail program noted about itself (proof.txt), by name.
  std::string Proof(const std::string& Name) {
    std::string Text = ReadFile(Dir / "proof.txt");
    std::size_t At = Text.find(Name + "=");
    if (At == std::string::npos) return "(none)";
    At += Name.size() + 1;
    return Text.substr(At, Text.find('\n', At) - At);
  }
};

// ---------------------------------------------------------------------------
// The sample mail program on every kind of line.

enum class LineKind { StandardPty, Socket, TelnetSocket, RawSocket };

struct TerminalCase {
  const char* Name;
  LineKind Kind;
  std::string_view Typed;     // the caller's line and its Enter
  std::string_view Echo;      // what the caller then sees before "Goodbye."
  std::string_view LinePath;  // the start of the program's standard input
  std::string_view LineEnd;   // what the program's "\n" is to the caller
};

void PrintTo(const TerminalCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SampleMail : public MailCaller, public testing::WithParamInterface<TerminalCase> {};

// The caller types "hello" and Enter: the line is echoed (not with
// MAILLINE=raw) and reaches the program as a line; on a pty line the
// board's modes are the program's and the door's raw modes come back.
TEST_P(SampleMail, TakesTheCallersLine) {
  const TerminalCase& Case = GetParam();
  bool Pty = Case.Kind == LineKind::StandardPty;
  const char* Setting = Case.Kind == LineKind::TelnetSocket ? "telnet:3" : "fd:3";
  WriteMailNode(Pty ? "" : Setting, Case.Kind == LineKind::RawSocket ? "MAILLINE=raw\r\n" : "",
                ReadFile(POSTOFFICE_SOURCE_DIR "/sample/mail/mail.sh"));

  int TestSide, DoorSide;
  termios Before{};
  if (Pty) {
    ASSERT_EQ(openpty(&TestSide, &DoorSide, nullptr, nullptr, nullptr), 0);
    fcntl(TestSide, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(tcgetattr(DoorSide, &Before), 0);
  } else {
    int Pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    TestSide = Pair[0];
    DoorSide = Pair[1];
  }
  DoorRun Door(Dir.Path(), Pty ? std::array<int, 4>{DoorSide, DoorSide, Log(), -1}
                               : std::array<int, 4>{-1, Log(), Log(), DoorSide});
  close(DoorSide);
  CallerEnd Line(TestSide);

  ChooseMail(Line);
  ASSERT_TRUE(Line.ReadUntilText(Prompt, 1, 5)) << Escaped(Line.Received) << Logged();
  if (Pty) {
    termios During;
    ASSERT_EQ(tcgetattr(TestSide, &During), 0);
    EXPECT_EQ(During.c_lflag, Before.c_lflag) << "the board's line editing and echo";
    EXPECT_EQ(During.c_iflag, Before.c_iflag) << "the board's CR to LF";
  }
  std::size_t Asked = Line.Received.size();
  Line.Send(Case.Typed);
  ASSERT_TRUE(Line.ReadUntilText("Goodbye.", 1, 5)) << Escaped(Line.Received) << Logged();
  std::size_t Bye = Line.Received.find("Goodbye.", Asked) + 8;
  EXPECT_EQ(Escaped(Line.Received.substr(Asked, Bye - Asked)),
            Escaped(std::string(Case.Echo) + std::string(Case.LineEnd) + "  Goodbye."));
  EXPECT_EQ(Proof("typed"), "hello");
  EXPECT_EQ(Proof("line").rfind(Case.LinePath, 0), 0u) << Proof("line");

  ASSERT_TRUE(Line.ReadUntilText("RETURNING TO BBS", 1, 5)) << Escaped(Line.Received);
  if (Pty) {
    termios After;
    ASSERT_EQ(tcgetattr(TestSide, &After), 0);
    EXPECT_EQ(After.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw again for the door";
    EXPECT_TRUE(Line.ReadToEnd(6));
    EXPECT_EQ(Door.Wait(2), 0) << Logged();
    ASSERT_EQ(tcgetattr(TestSide, &After), 0);
    EXPECT_EQ(After.c_lflag, Before.c_lflag);
    EXPECT_EQ(After.c_iflag, Before.c_iflag);
  }
}

const TerminalCase TerminalCases[] = {
    {"PtyAsStandardIo", LineKind::StandardPty, "hello\r", "hello\r\n", "/dev/pts/", "\r\n"},
    {"Socket", LineKind::Socket, "hello\r", "hello\r\n", "/dev/pts/", "\r\n"},
    // CR LF from a telnet client is one Enter.
    {"TelnetSocket", LineKind::TelnetSocket, "hello\r\n", "hello\r\n", "/dev/pts/", "\r\n"},
    // The program has the socket: no echo, and a line ends at LF.
    {"RawLineSetting", LineKind::RawSocket, "hello\n", "", "socket:", "\n"},
};
INSTANTIATE_TEST_SUITE_P(Line, SampleMail, testing::ValuesIn(TerminalCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

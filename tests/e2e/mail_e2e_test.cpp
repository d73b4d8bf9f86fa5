// The built door running the mail program for a remote caller: the sample
// mail program on every kind of line (a pty or a socket as the door's
// standard input and output, a socket handed over as descriptor 3, the
// same socket speaking telnet, and the socket itself with MAILLINE=raw),
// and the ends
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
                     const std::string& Program, bool NoConsole = true) {
    WriteNode(Line, false, NoConsole);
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

enum class LineKind { StandardPty, StandardSocket, Socket, TelnetSocket, RawSocket };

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
  bool Standard = Pty || Case.Kind == LineKind::StandardSocket;
  const char* Setting = Case.Kind == LineKind::TelnetSocket ? "telnet:3" : "fd:3";
  WriteMailNode(Standard ? "" : Setting, Case.Kind == LineKind::RawSocket ? "MAILLINE=raw\r\n" : "",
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
  DoorRun Door(Dir.Path(), Standard ? std::array<int, 4>{DoorSide, DoorSide, Log(), -1}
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
    {"SocketAsStandardIo", LineKind::StandardSocket, "hello\r", "hello\r\n", "/dev/pts/", "\r\n"},
    {"Socket", LineKind::Socket, "hello\r", "hello\r\n", "/dev/pts/", "\r\n"},
    // CR LF from a telnet client is one Enter.
    {"TelnetSocket", LineKind::TelnetSocket, "hello\r\n", "hello\r\n", "/dev/pts/", "\r\n"},
    // The program has the socket: no echo, and a line ends at LF.
    {"RawLineSetting", LineKind::RawSocket, "hello\n", "", "socket:", "\n"},
};
INSTANTIATE_TEST_SUITE_P(Line, SampleMail, testing::ValuesIn(TerminalCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// The ends of a call while the mail program runs, with the sysop's screen
// in tmux.

enum class Caller { Socket, Pty };
enum class Program { Waits, TrapsSignals, LeavesBackgroundChild };
enum class Event { None, HangUp, Sighup, Sigterm, Sigint };

struct EndingCase {
  const char* Name;
  Caller On;
  Program Runs;
  Event Then;
  bool RawLine;
  int ExitCode;
  double Within;  // seconds from the event to the door's end
};

void PrintTo(const EndingCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Every mail program notes its process and leaves the sysop's terminal in
// the alternate screen, with mouse reports on and a title of its own,
// before it says it is ready.
constexpr const char* ProgramStart =
    "#!/bin/sh\n"
    "echo $$ > mail.pid\n"
    "printf '\\033[?1049h\\033[?1000h\\033[?1006h\\033]2;MAILTITLE\\007' >&2\n";

std::string ProgramText(Program Runs) {
  std::string Text = ProgramStart;
  switch (Runs) {
    case Program::Waits: return Text + "printf 'MAILREADY\\n'\nread Line\n";
    case Program::TrapsSignals:
      return Text + "trap '' HUP TERM INT\nprintf 'MAILREADY\\n'\nwhile :; do sleep 1; done\n";
    case Program::LeavesBackgroundChild:
      return Text + "sleep 600 &\necho $! > background.pid\nprintf 'MAILREADY\\n'\nexit 0\n";
  }
  return Text;
}

// The pane's script: the door with the sysop's screen on the pane (the
// caller on a socket, or on the pty CALLER as its standard input and
// output), then what the pane's terminal is left with.
constexpr const char* PaneScript =
    "T=$(tty)\n"
    "printf 'CONSOLE=%s\\r\\n' \"$T\" >> node.cfg\n"
    "stty -g > stty.before\n"
    "tmux display -p '#{pane_title}' > title.before\n"
    "if [ -n \"$CALLER\" ]; then\n"
    "  \"$DOOR\" node.cfg <\"$CALLER\" >\"$CALLER\" 2>\"$T\" &\n"
    "else\n"
    "  \"$DOOR\" node.cfg <\"$T\" >\"$T\" 2>\"$T\" &\n"
    "fi\n"
    "echo $! > door.pid\n"
    "wait $!\n"
    "echo $? > rc\n"
    "stty -g > stty.after\n"
    "tmux display -p '#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag}' > modes.after\n"
    "tmux display -p '#{pane_title}' > title.after\n"
    "touch done\n"
    "exec sleep 600\n";

bool ProcessGone(pid_t Pid) { return kill(Pid, 0) != 0 && errno == ESRCH; }

pid_t PidIn(const std::string& File) {
  return static_cast<pid_t>(std::atoi(ReadFile(File).c_str()));
}

class MailEnding : public MailCaller, public testing::WithParamInterface<EndingCase> {};

// The door ends in time with its exit code, nothing of the call is left
// running, the caller's line reaches its end, and the sysop's terminal is
// as it was.
TEST_P(MailEnding, EndsTheCallAndLeavesNothingBehind) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
  const EndingCase& Case = GetParam();
  int Listening = -1, Port = 0, Master = -1, Slave = -1;
  std::string CallerPty;
  if (Case.On == Caller::Socket) {
    Listening = Listen(Port);
  } else {
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    fcntl(Master, F_SETFD, FD_CLOEXEC);
    fcntl(Slave, F_SETFD, FD_CLOEXEC);
    CallerPty = ttyname(Slave);
  }
  WriteMailNode(Case.On == Caller::Socket ? "connect:127.0.0.1:" + std::to_string(Port) : "",
                Case.RawLine ? "MAILLINE=raw\r\n" : "", ProgramText(Case.Runs), false);
  Dir.Write("pane.sh", PaneScript);
  Tmux Pane("cd " + Tmux::Quote(Dir.Path()) + " && CALLER=" + Tmux::Quote(CallerPty) +
            " DOOR=" + Tmux::Quote(POSTOFFICE_BINARY) + " sh pane.sh");
  int TestSide = Master;
  if (Case.On == Caller::Socket) {
    TestSide = AcceptWithin(Listening, 5);
    close(Listening);
    ASSERT_GE(TestSide, 0) << Pane.Contents();
  }
  CallerEnd Line(TestSide);
  ChooseMail(Line);
  // The door has the pty open by now; the test's own side of it would
  // keep the caller's end from seeing the line's end.
  if (Slave >= 0) close(Slave);
  ASSERT_TRUE(Line.ReadUntilText("MAILREADY", 1, 5)) << Escaped(Line.Received) << Pane.Contents();
  if (Case.Runs != Program::LeavesBackgroundChild)
    ASSERT_TRUE(Pane.WaitUntil([&] { return Pane.Title() == "MAILTITLE\n"; }, 2));
  pid_t Door = PidIn(Dir / "door.pid");
  pid_t Mail = PidIn(Dir / "mail.pid");
  ASSERT_GT(Door, 0);
  ASSERT_GT(Mail, 0);

  auto Start = Clock::now();
  switch (Case.Then) {
    case Event::None: break;
    case Event::HangUp: Line.HangUp(); break;
    case Event::Sighup: kill(Door, SIGHUP); break;
    case Event::Sigterm: kill(Door, SIGTERM); break;
    case Event::Sigint: kill(Door, SIGINT); break;
  }
  ASSERT_TRUE(Pane.WaitUntil([&] { return !ReadFile(Dir / "rc").empty(); }, Case.Within + 3))
      << Pane.Contents();
  double Took = SecondsSince(Start);
  EXPECT_EQ(std::atoi(ReadFile(Dir / "rc").c_str()), Case.ExitCode);
  EXPECT_LT(Took, Case.Within);

  if (Case.Then != Event::HangUp) EXPECT_TRUE(Line.ReadToEnd(1)) << "the caller's line ends";
  std::vector<pid_t> Call = {Door, Mail};
  if (Case.Runs == Program::LeavesBackgroundChild) Call.push_back(PidIn(Dir / "background.pid"));
  for (pid_t Pid : Call)
    EXPECT_TRUE(Pane.WaitUntil([&] { return ProcessGone(Pid); }, 1)) << "process " << Pid;

  ASSERT_TRUE(Pane.WaitUntil([&] { return std::filesystem::exists(Dir / "done"); }, 2));
  EXPECT_EQ(ReadFile(Dir / "stty.after"), ReadFile(Dir / "stty.before"));
  EXPECT_EQ(ReadFile(Dir / "modes.after"), "0 0 0\n") << "alternate screen, mouse, SGR mouse";
  EXPECT_EQ(ReadFile(Dir / "title.after"), ReadFile(Dir / "title.before"));
}

constexpr double Grace = 0.5;  // the door's wait between SIGHUP and SIGKILL
constexpr double ClosingScreen = 4;

const EndingCase EndingCases[] = {
    {"CallerHangsUpOnASocket", Caller::Socket, Program::Waits, Event::HangUp, false, 0, 1 + Grace},
    {"CallerHangsUpOnAPty", Caller::Pty, Program::Waits, Event::HangUp, false, 0, 1 + Grace},
    {"Sighup", Caller::Socket, Program::Waits, Event::Sighup, false, 0, 1 + Grace},
    {"Sigterm", Caller::Socket, Program::Waits, Event::Sigterm, false, 128 + SIGTERM, 1 + Grace},
    {"SigintWithTheCallerOnAPty", Caller::Pty, Program::Waits, Event::Sigint, false, 128 + SIGINT,
     1 + Grace},
    {"ProgramTrapsSignalsAndNeverEnds", Caller::Socket, Program::TrapsSignals, Event::Sigterm,
     false, 128 + SIGTERM, 1 + Grace},
    {"ProgramLeavesABackgroundChildOnTheRawLine", Caller::Socket, Program::LeavesBackgroundChild,
     Event::None, true, 0, ClosingScreen + 1 + Grace},
};
INSTANTIATE_TEST_SUITE_P(Mail, MailEnding, testing::ValuesIn(EndingCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The board's usual way: the caller's pty is the door's controlling
// terminal, and the program runs as its foreground group (the caller's ^C
// is the program's). The caller's hang-up ends the program and the door
// at once.
TEST_F(MailCaller, HangUpOfTheDoorsOwnTerminalEndsTheProgramAndTheCall) {
  WriteMailNode("", "", ProgramText(Program::Waits));
  int Master, Slave;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  fcntl(Master, F_SETFD, FD_CLOEXEC);
  DoorRun Door(Dir.Path(), {Slave, Slave, Log(), -1});
  close(Slave);
  CallerEnd Line(Master);
  ChooseMail(Line);
  ASSERT_TRUE(Line.ReadUntilText("MAILREADY", 1, 5)) << Escaped(Line.Received) << Logged();
  pid_t Mail = PidIn(Dir / "mail.pid");
  ASSERT_GT(Mail, 0);
  EXPECT_EQ(tcgetpgrp(Master), getpgid(Mail)) << "the program is the terminal's foreground";

  Line.HangUp();
  auto Start = Clock::now();
  EXPECT_EQ(Door.Wait(3), 0) << Logged();
  EXPECT_LT(SecondsSince(Start), 1 + Grace);
  auto Deadline = Clock::now() + std::chrono::seconds(1);
  while (!ProcessGone(Mail) && Clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ProcessGone(Mail));
}

}  // namespace

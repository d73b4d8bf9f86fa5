// The built door with a remote caller on a line of the test's own: a
// socket handed over as descriptor 3, a socket the door connects to, a pty
// as the door's standard input and output, and a real telnet client in
// tmux against the door's own listening port. The test plays the caller's
// terminal and compares every byte it receives with the stream that the
// screens, the menu and the door output are made of, built here from
// their definitions (colour sequences, cursor moves, line ends).
//
// The door's waits are real: an unanswered RIP query costs 3 s, an
// answered one a second of quiet after the answer, the opening screen 1 s
// (2 s with ANSI) and the closing screen 4 s. A key that the caller
// presses while a query is out is the terminal's answer (not RIP), which
// spares the tests all but one unanswered wait.
#include <gtest/gtest.h>
#include "tests/e2e/remote_harness.h"

namespace {

using namespace e2e;

// An ANSI caller on a socket that the board hands over as descriptor 3:
// the terminal does not answer the RIP query at the opening screen, the
// caller presses a key while the menu's query is out, then "3" (ignored)
// and "2". Every byte from the first to the last.
TEST_F(RemoteCaller, AnsiCallerOnAHandedOverSocketGetsEveryByteOfTheCall) {
  WriteNode("fd:3", true, true);
  // A screen file whose first line sets its own colour: its line end
  // gives that colour back.
  Dir.Write("OFFICE.ANS", "\x1b[1;33;44mPOST OFFICE\r\nof the test board\r\n");

  CallerBytes Expected;
  Expected.Clear();
  Expected.Write(RipQuery);
  std::size_t OpeningQuery = Expected.Bytes.size();
  Expected.Clear();
  Expected.WriteLn("\x1b[1;33;44mPOST OFFICE", 0x1E);
  Expected.WriteLn("of the test board");
  Expected.Centered(14, 7, "Searching for your mail box ...", 4);
  FoundMessage(Expected);
  Expected.Write(RipQuery);
  std::size_t MenuQuery = Expected.Bytes.size();
  AnsiMenu(Expected);
  std::size_t Menu = Expected.Bytes.size();
  EchoReturnAndShutdown(Expected);

  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  DoorRun Door(Dir.Path(), {-1, Log(), Log(), Pair[1]});
  close(Pair[1]);
  CallerEnd Line(Pair[0]);

  ASSERT_TRUE(Line.ReadUntilSize(OpeningQuery, 5)) << Escaped(Line.Received) << Logged();
  auto Asked = Clock::now();
  ASSERT_TRUE(Line.ReadUntilSize(OpeningQuery + 1, 5)) << Escaped(Line.Received);
  EXPECT_GE(SecondsSince(Asked), 2.8) << "an unanswered RIP query waits three seconds";
  ASSERT_TRUE(Line.ReadUntilSize(MenuQuery, 5)) << Escaped(Line.Received);
  Line.Send("x");
  ASSERT_TRUE(Line.ReadUntilSize(Menu, 5)) << Escaped(Line.Received);
  Line.Send("32");
  EXPECT_TRUE(Line.ReadToEnd(8));
  EXPECT_EQ(Door.Wait(3), 0) << Logged();
  ExpectSameBytes(Line.Received, Expected.Bytes);
}

// A RIP caller whose terminal is the door's standard input and output (a
// pty): the RIP opening screen and menu, "2", every byte; the pty is raw
// while the door waits at the menu and as before once the door has ended.
TEST_F(RemoteCaller, RipCallerOnStandardIoGetsEveryByteAndItsTerminalBack) {
  WriteNode("", true, false);
  Dir.Write("ZUDIDUZ.RIP", "!|*|e\r\n!|c0E|@0A0APOST OFFICE\r\n");

  CallerBytes Expected;
  Expected.Clear();
  Expected.Write(RipQuery);
  std::size_t OpeningQuery = Expected.Bytes.size();
  Expected.WriteLn("!|*|e");
  Expected.WriteLn("!|c0E|@0A0APOST OFFICE");
  Expected.WriteLn("!|Y03000400|c01|=00000001|W00");
  Expected.WriteLn("!|@5K2HSearching for your Mailbox|#|#|#");
  FoundMessage(Expected);
  Expected.Write(RipQuery);
  std::size_t MenuQuery = Expected.Bytes.size();
  RipMenu(Expected);
  std::size_t Menu = Expected.Bytes.size();
  EchoReturnAndShutdown(Expected);

  int Master, Slave;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  fcntl(Master, F_SETFD, FD_CLOEXEC);
  termios Before;
  ASSERT_EQ(tcgetattr(Slave, &Before), 0);
  DoorRun Door(Dir.Path(), {Slave, Slave, Log(), -1});
  close(Slave);
  CallerEnd Line(Master);

  ASSERT_TRUE(Line.ReadUntilSize(OpeningQuery, 5)) << Escaped(Line.Received) << Logged();
  Line.Send(RipAnswer);
  ASSERT_TRUE(Line.ReadUntilSize(MenuQuery, 5)) << Escaped(Line.Received);
  Line.Send(RipAnswer);
  ASSERT_TRUE(Line.ReadUntilSize(Menu, 5)) << Escaped(Line.Received);
  termios During;
  ASSERT_EQ(tcgetattr(Master, &During), 0);
  EXPECT_EQ(During.c_lflag & (ICANON | ECHO | ISIG), 0u) << "line editing, echo and signals off";
  EXPECT_EQ(During.c_oflag & OPOST, 0u) << "bytes go out as they are";
  Line.Send("2");
  EXPECT_TRUE(Line.ReadToEnd(8));
  EXPECT_EQ(Door.Wait(3), 0) << Logged();
  ExpectSameBytes(Line.Received, Expected.Bytes);

  termios After;
  ASSERT_EQ(tcgetattr(Master, &After), 0);
  EXPECT_EQ(After.c_iflag, Before.c_iflag);
  EXPECT_EQ(After.c_oflag, Before.c_oflag);
  EXPECT_EQ(After.c_cflag, Before.c_cflag);
  EXPECT_EQ(After.c_lflag, Before.c_lflag);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(After.c_cc), NCCS),
            std::string(reinterpret_cast<char*>(Before.c_cc), NCCS));
}

// A caller who hangs up ends the door at once with exit code 0: while the
// menu's RIP query waits for an answer (the probe's carrier test), or
// right after the key "1" when the mail system cannot start (the carrier
// test on entry to the wait for Enter).
struct HangUpCase {
  const char* Name;
  bool Connect;   // the door connects to the test's port, else descriptor 3
  bool PressOne;  // hang up after "1" at the menu, else at the menu's query
};

void PrintTo(const HangUpCase& Case, std::ostream* Out) { *Out << Case.Name; }

class HangUp : public RemoteCaller, public testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUp, EndsTheDoorAtOnceWithExitCodeZero) {
  const HangUpCase& Case = GetParam();
  int Port = 0, Listening = -1, DoorSide = -1, TestSide = -1;
  if (Case.Connect) {
    Listening = Listen(Port);
    WriteNode("connect:127.0.0.1:" + std::to_string(Port), false, true);
  } else {
    int Pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    TestSide = Pair[0];
    DoorSide = Pair[1];
    WriteNode("fd:3", false, true);
  }
  DoorRun Door(Dir.Path(), {-1, Log(), Log(), DoorSide}, {"COMSPEC=/nonexistent/sh"});
  if (DoorSide >= 0) close(DoorSide);
  if (Case.Connect) {
    TestSide = AcceptWithin(Listening, 5);
    close(Listening);
    ASSERT_GE(TestSide, 0) << Logged();
  }
  CallerEnd Line(TestSide);

  ASSERT_TRUE(Line.ReadUntilText(RipQuery, 1, 5)) << Escaped(Line.Received) << Logged();
  Line.Send("x");
  ASSERT_TRUE(Line.ReadUntilText(RipQuery, 2, 5)) << Escaped(Line.Received);
  if (Case.PressOne) {
    Line.Send("x");
    ASSERT_TRUE(Line.ReadUntilText("Your Choice : ", 1, 5)) << Escaped(Line.Received);
    Line.Send("1");
  }
  Line.HangUp();
  auto HungUp = Clock::now();
  EXPECT_EQ(Door.Wait(5), 0) << Logged();
  EXPECT_LT(SecondsSince(HungUp), 1.5);
}

const HangUpCase HangUpCases[] = {
    {"WhileTheMenuAsksAboutRip", true, false},
    {"BeforeTheWaitForEnterAfterAFailedStart", false, true},
};
INSTANTIATE_TEST_SUITE_P(Caller, HangUp, testing::ValuesIn(HangUpCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Types Key every quarter second until the pane shows Text.
bool PressUntil(Tmux& Term, const std::string& Key, const std::string& Text, double Seconds) {
  auto Deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(Seconds * 1000));
  while (Clock::now() < Deadline) {
    Term.Type(Key);
    if (Term.WaitFor(Text, 0.25)) return true;
  }
  return false;
}

// A sysop tries the door with a standard telnet client: an ANSI caller on
// the door's listening port, the sysop's screen nowhere. The client runs
// in character mode without echo of its own, so its keys answer the RIP
// queries and choose at the menu. (The terminal shows UTF-8: the CP437
// bullets and boxes are not looked at.)
TEST_F(RemoteCaller, TelnetClientReachesTheMenuAndItsKeysWork) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
  if (std::system("command -v telnet >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "telnet is not installed";
  int Port = FreePort();
  WriteNode("listen:127.0.0.1:" + std::to_string(Port), true, true);
  DoorRun Door(Dir.Path(), {-1, Log(), Log(), -1});
  ASSERT_TRUE(WaitForListener(Port, 5)) << Logged();

  Tmux Term("telnet 127.0.0.1 " + std::to_string(Port));
  // The door's first clear screen takes away the client's three lines of
  // greeting and sends the cursor home (an xterm-like terminal does not
  // go home on ESC[2J alone); the client has gone to character mode
  // before it.
  ASSERT_TRUE(Term.WaitUntil([&] {
    std::string Cursor = Term.CursorPosition();
    std::size_t Comma = Cursor.find(',');
    return Comma != std::string::npos && std::atoi(Cursor.c_str() + Comma + 1) == 0 &&
           Term.Contents().find("Escape character") == std::string::npos;
  })) << Term.Contents() << Logged();
  ASSERT_TRUE(PressUntil(Term, "x", "Searching for your mail box ...", 5)) << Term.Contents();
  ASSERT_TRUE(Term.WaitFor("Your Mail Box was located, Entering Velmora System..."))
      << Term.Contents();
  ASSERT_TRUE(PressUntil(Term, "x", "Your Choice : ", 5)) << Term.Contents();

  std::string Menu = Term.Contents();
  EXPECT_NE(Menu.find(std::string(CallerName) + ", Choose one of the following options : "),
            std::string::npos) << Menu;
  EXPECT_NE(Menu.find("1. Velmora Network"), std::string::npos) << Menu;
  EXPECT_NE(Menu.find(std::string("2. ") + BoardName), std::string::npos) << Menu;
  EXPECT_EQ(Menu.find("Your Choice : x"), std::string::npos) << "other keys are not echoed";

  Term.Type("2");
  ASSERT_TRUE(Term.WaitFor("RETURNING TO BBS....Please Wait")) << Term.Contents();
  EXPECT_TRUE(Term.WaitFor("Version 1.2", 1)) << Term.Contents();
  EXPECT_EQ(Door.Wait(8), 0) << Logged();
  // The client's last line stands at the top, where the door's last clear
  // screen left the cursor; once the client has ended, tmux scrolls it
  // into the pane's history to make room for its notice.
  EXPECT_TRUE(Term.WaitUntil([&] {
    return Term.History().find("Connection closed by foreign host.") != std::string::npos;
  })) << Term.History();
}

}  // namespace

// One configuration for every node: the built door started twice at once
// from the same directory and the same configuration file, each node with
// its own settings on the command line (the port to connect back to, its
// drop-file directory, its drop file's name), as a board substitutes them;
// and a DOOR32.SYS whose comm handle is the caller's socket. Each caller
// gets every byte of the call, compared with the stream built from the
// screens' definitions.
//
// A key sent while a probe's query is out is the terminal's answer (not
// RIP), so no probe waits its three seconds; the two calls run side by
// side, so their waits are spent once.
#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/remote_harness.h"

namespace {

using namespace e2e;

// The stream of a whole call of an ANSI caller who answers both probes
// with a key and then chooses "2"; the offsets tell where the probes ask.
struct CallStream {
  CallerBytes Bytes;
  std::size_t OpeningQuery = 0, MenuQuery = 0, Menu = 0;
};

CallStream AnsiCall() {
  CallStream Call;
  CallerBytes& Expected = Call.Bytes;
  Expected.Clear();
  Expected.Write(RipQuery);
  Call.OpeningQuery = Expected.Bytes.size();
  Expected.Clear();
  Expected.WriteLn("\x1b[1;33;44mPOST OFFICE", 0x1E);
  Expected.WriteLn("of the test board");
  Expected.Centered(14, 7, "Searching for your mail box ...", 4);
  FoundMessage(Expected);
  Expected.Write(RipQuery);
  Call.MenuQuery = Expected.Bytes.size();
  AnsiMenu(Expected);
  Call.Menu = Expected.Bytes.size();
  EchoReturnAndShutdown(Expected);
  return Call;
}

class Nodes : public RemoteCaller {
 protected:
  // The door's directory: one configuration for every node (line 2 names
  // no directory that exists), the screen file and the mailbox list.
  void WriteDoor(const std::string& BoardType) {
    Dir.Write("door.cfg", BoardType + "\r\n/nonexistent/drop\r\n" + BoardName +
                              "\r\nunused\r\n0\r\nmailbox.lst\r\nmail.sh 1\r\nCONSOLE=none\r\n");
    Dir.Write("OFFICE.ANS", "\x1b[1;33;44mPOST OFFICE\r\nof the test board\r\n");
    Dir.Write("mailbox.lst", std::string("SOMEBODY ELSE\r\n") + CallerName + "\r\n");
  }

  // Plays the caller through the whole call of AnsiCall.
  static void PlayCall(CallerEnd& Line, const CallStream& Call, const std::string& Log) {
    ASSERT_TRUE(Line.ReadUntilSize(Call.OpeningQuery, 5)) << Escaped(Line.Received) << Log;
    Line.Send("x");
    ASSERT_TRUE(Line.ReadUntilSize(Call.MenuQuery, 8)) << Escaped(Line.Received) << Log;
    Line.Send("x");
    ASSERT_TRUE(Line.ReadUntilSize(Call.Menu, 5)) << Escaped(Line.Received) << Log;
    Line.Send("2");
  }
};

// Two nodes started at once with one configuration: each connects to its
// own port and reads its own drop file, named per node on node 2.
TEST_F(Nodes, OneConfigurationServesTwoNodesAtOnce) {
  WriteDoor("GAP");
  Dir.Write("node1/DOOR.SYS", DoorSys(true));
  Dir.Write("node2/DOOR2.SYS", DoorSys(true));
  int Ports[2] = {0, 0};
  int Listening[2] = {Listen(Ports[0]), Listen(Ports[1])};
  auto CommandLine = [&](int Node) {
    std::vector<std::string> Arguments = {
        "door.cfg", "COM1=connect:127.0.0.1:" + std::to_string(Ports[Node - 1]),
        "DROPDIR=" + Dir / ("node" + std::to_string(Node))};
    if (Node == 2) Arguments.push_back("DROPFILE=door2.sys");
    return Arguments;
  };
  DoorRun First(Dir.Path(), {-1, Log(), Log(), -1}, {}, CommandLine(1));
  DoorRun Second(Dir.Path(), {-1, Log(), Log(), -1}, {}, CommandLine(2));
  int Accepted[2];
  for (int Node = 0; Node < 2; ++Node) {
    Accepted[Node] = AcceptWithin(Listening[Node], 5);
    close(Listening[Node]);
    ASSERT_GE(Accepted[Node], 0) << "node " << Node + 1 << " " << Logged();
  }
  CallerEnd Lines[2] = {CallerEnd(Accepted[0]), CallerEnd(Accepted[1])};

  // Both callers at once, each on a thread of its own.
  const CallStream Call = AnsiCall();
  const std::string Log = Logged();
  std::thread Callers[2];
  for (int Node = 0; Node < 2; ++Node)
    Callers[Node] = std::thread([&, Node] {
      PlayCall(Lines[Node], Call, Log);
      EXPECT_TRUE(Lines[Node].ReadToEnd(8));
    });
  for (std::thread& Caller : Callers) Caller.join();
  EXPECT_EQ(First.Wait(3), 0) << Logged();
  EXPECT_EQ(Second.Wait(3), 0) << Logged();
  for (CallerEnd& Line : Lines) ExpectSameBytes(Line.Received, Call.Bytes.Bytes);
}

// DOOR32.SYS with comm type 1: the caller's socket is the descriptor that
// the board leaves open (3 here), and no COM setting names another line.
TEST_F(Nodes, Door32CallerOnItsCommHandle) {
  WriteDoor("DOOR32");
  Dir.Write("node3/door32.sys", std::string("1\r\n3\r\n38400\r\n") + BoardName + "\r\n7\r\n" +
                                    CallerName + "\r\nJC\r\n30\r\n60\r\n1\r\n3\r\n");
  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  DoorRun Door(Dir.Path(), {-1, Log(), Log(), Pair[1]}, {},
               {"door.cfg", "DROPDIR=" + Dir / "node3"});
  close(Pair[1]);
  CallerEnd Line(Pair[0]);

  const CallStream Call = AnsiCall();
  PlayCall(Line, Call, Logged());
  EXPECT_TRUE(Line.ReadToEnd(8));
  EXPECT_EQ(Door.Wait(3), 0) << Logged();
  ExpectSameBytes(Line.Received, Call.Bytes.Bytes);
}

}  // namespace

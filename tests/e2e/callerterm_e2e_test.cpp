// The caller's terminal of today: an xterm-like one (tmux here, as a
// Linux terminal with telnet or PuTTY is) with a CP437 character set, fed
// the bytes the door sent to a caller. Two things have to hold there as
// they do on an ANSI-BBS terminal: a clear screen puts the cursor home, so
// the closing screen stands at the top; and the RIP query leaves no
// sequence open, so the plain opening box that follows it is shown whole.
// The screens are compared cell by cell, with the cursor.
#include <gtest/gtest.h>

#include "tests/e2e/remote_harness.h"

namespace {

using namespace e2e;

// CP437 box bytes as the caller's terminal shows them.
std::string Utf8(std::string_view Cp437) {
  std::string Text;
  for (char Byte : Cp437) {
    switch (static_cast<unsigned char>(Byte)) {
      case 0xB0: Text += "\u2591"; break;
      case 0xB1: Text += "\u2592"; break;
      case 0xB3: Text += "\u2502"; break;
      case 0xBF: Text += "\u2510"; break;
      case 0xC0: Text += "\u2514"; break;
      case 0xC4: Text += "\u2500"; break;
      case 0xD9: Text += "\u2518"; break;
      case 0xDA: Text += "\u250C"; break;
      default: Text += Byte;
    }
  }
  return Text;
}

std::string TrimRight(std::string Text) {
  while (!Text.empty() && Text.back() == ' ') Text.pop_back();
  return Text;
}

// The plain opening box, 78 bytes a line.
std::vector<std::string> OpeningBox() {
  const std::string Left = Run('\xB1', 3) + "\xB3";
  const std::string Right = "\xB3" + Run('\xB0', 2) + Run('\xB1', 2);
  const std::string Heading = " Checking the postoffice for your mailbox.";
  return {
      Run('\xB1', 78),
      Run('\xB1', 3) + "\xDA" + Run('\xC4', 69) + "\xBF" + Run('\xB1', 4),
      Left + Heading + Run(' ', 69 - static_cast<int>(Heading.size())) + Right,
      Left + Run(' ', 69) + Right,
      Left + Run(' ', 69) + Right,
      Run('\xB1', 3) + "\xC0" + Run('\xC4', 69) + "\xD9" + Run('\xB0', 2) + Run('\xB1', 2),
      Run('\xB1', 5) + Run('\xB0', 71) + Run('\xB1', 2),
      Run('\xB1', 78),
  };
}

class CallerTerminal : public RemoteCaller {
 protected:
  // A call on a handed-over socket: a key answers each RIP query (not
  // RIP), "2" at the menu when the caller gets that far, then to the end
  // or until Stop has come. The caller's bytes.
  std::string Call(bool Graphics, std::string_view Stop = {}) {
    WriteNode("fd:3", Graphics, true);
    int Pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
    DoorRun Door(Dir.Path(), {-1, Log(), Log(), Pair[1]});
    close(Pair[1]);
    CallerEnd Line(Pair[0]);
    EXPECT_TRUE(Line.ReadUntilText(RipQuery, 1, 5)) << Escaped(Line.Received) << Logged();
    Line.Send("x");
    if (!Stop.empty()) {
      EXPECT_TRUE(Line.ReadUntilText(Stop, 1, 5)) << Escaped(Line.Received);
      return Line.Received;
    }
    EXPECT_TRUE(Line.ReadUntilText(RipQuery, 2, 5)) << Escaped(Line.Received);
    Line.Send("x");
    EXPECT_TRUE(Line.ReadUntilText("Your Choice : ", 1, 5)) << Escaped(Line.Received);
    Line.Send("2");
    EXPECT_TRUE(Line.ReadToEnd(8));
    EXPECT_EQ(Door.Wait(3), 0) << Logged();
    return Line.Received;
  }

  // Shows Bytes on a fresh 80 x 25 tmux pane through a CP437 character set;
  // the pane then stays as the bytes left it.
  std::unique_ptr<Tmux> Show(const std::string& Bytes) {
    Dir.Write("caller.bytes", Bytes);
    auto Term = std::make_unique<Tmux>("stty -opost; iconv -f CP437 -t UTF-8 " +
                                       (Dir / "caller.bytes") + "; touch " +
                                       (Dir / "shown") + "; sleep 60");
    EXPECT_TRUE(Term->WaitUntil([&] { return access((Dir / "shown").c_str(), F_OK) == 0; }));
    return Term;
  }

  // The pane's rows against Expected (row 1 first, the rest blank), and
  // the cursor's place (columns and rows from 0).
  static void ExpectScreen(Tmux& Term, const std::vector<std::string>& Expected,
                           const std::string& Cursor) {
    std::vector<std::string> Rows = Term.Screen();
    for (std::size_t Row = 0; Row < 25; ++Row) {
      std::string Want = Row < Expected.size() ? TrimRight(Utf8(Expected[Row])) : "";
      EXPECT_EQ(TrimRight(Rows[Row]), Want) << "row " << Row + 1 << "\n" << Term.Contents();
    }
    EXPECT_EQ(Term.CursorPosition(), Cursor + "\n");
  }
};

// The closing screen, as the bytes up to the last clear screen leave it:
// at the top, whatever the menu left on the screen before it.
TEST_F(CallerTerminal, ClosingScreenStandsAtTheTop) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string Bytes = Call(true);
  std::size_t LastClear = Bytes.rfind("\x1b[2J\x1b[H");
  ASSERT_NE(LastClear, std::string::npos) << Escaped(Bytes);
  ASSERT_NE(Bytes.find("Your Choice : "), std::string::npos);

  auto Term = Show(Bytes.substr(0, LastClear));
  std::vector<std::string> Expected = {"", "", "RETURNING TO BBS....Please Wait"};
  for (const std::string& Line : ClosingBox()) Expected.push_back(Line);
  ExpectScreen(*Term, Expected, "0,12");

  // The last clear leaves an empty screen with the cursor home.
  auto Last = Show(Bytes);
  ExpectScreen(*Last, {}, "0,0");
}

// The plain form: the sequence's form feed (a line feed to this terminal),
// the RIP query, the opening screen's form feed, then the box in full, its
// first lines included.
TEST_F(CallerTerminal, PlainOpeningBoxIsShownWhole) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string Bytes = Call(false, "Your Mail Box was located");
  std::size_t Found = Bytes.find("Your Mail Box was located");
  ASSERT_EQ(Bytes.substr(0, RipQuery.size() + 2), "\x0c" + std::string(RipQuery) + "\x0c");

  auto Term = Show(Bytes.substr(0, Found));
  std::vector<std::string> Expected = {"", ""};
  for (const std::string& Line : OpeningBox()) Expected.push_back(Line);
  ExpectScreen(*Term, Expected, "0,11");
}

}  // namespace

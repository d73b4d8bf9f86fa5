// The built door started by a board that gives it a pty as its terminal
// and the caller on a socket, and leaves that pty unread and full: the
// sysop's screen must not stall the call. The caller's call goes through
// in its normal time with exit code 0; what the door leaves on the pty,
// fed to a terminal emulator (libvterm), is the door's screen whole, at
// the menu once the pty is read and at the end once the door has ended.
#include <gtest/gtest.h>

#include <algorithm>

#if POSTOFFICE_HAVE_VTERM

extern "C" {
#include <vterm.h>
}

#include "tests/e2e/remote_harness.h"

namespace {

using namespace e2e;

// The sysop's terminal: 80 x 25, UTF-8, as the door's curses draws it.
class SysopScreen {
 public:
  SysopScreen() : Terminal_(vterm_new(25, 80)) {
    vterm_set_utf8(Terminal_, 1);
    Screen_ = vterm_obtain_screen(Terminal_);
    vterm_screen_reset(Screen_, 1);
  }
  ~SysopScreen() { vterm_free(Terminal_); }
  SysopScreen(const SysopScreen&) = delete;
  SysopScreen& operator=(const SysopScreen&) = delete;

  void Feed(const std::string& Bytes) {
    vterm_input_write(Terminal_, Bytes.data(), Bytes.size());
    vterm_screen_flush_damage(Screen_);
  }

  // Row (from 1) as plain ASCII: other glyphs as "#", blanks kept.
  std::string Row(int Number) {
    std::string Text;
    for (int Column = 0; Column < 80; ++Column) {
      VTermScreenCell Cell;
      vterm_screen_get_cell(Screen_, VTermPos{Number - 1, Column}, &Cell);
      std::uint32_t Point = Cell.chars[0];
      Text += Point == 0 ? ' ' : Point < 0x80 ? static_cast<char>(Point) : '#';
    }
    return Text;
  }

 private:
  VTerm* Terminal_;
  VTermScreen* Screen_;
};

// Reads what the pty holds into Screen until Done says so; false after
// Seconds.
template <typename Test>
bool ReadScreenUntil(int Master, SysopScreen& Screen, Test Done, double Seconds) {
  auto Deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(Seconds * 1000));
  char Buffer[65536];
  while (!Done()) {
    if (Clock::now() >= Deadline) return false;
    pollfd Wait = {Master, POLLIN, 0};
    if (poll(&Wait, 1, 20) <= 0) continue;
    ssize_t Got = read(Master, Buffer, sizeof Buffer);
    if (Got <= 0) return false;
    Screen.Feed(std::string(Buffer, static_cast<std::size_t>(Got)));
  }
  return true;
}

// Fills the pty's buffer as a board's earlier output left it, until it
// takes nothing more even after the kernel has moved what it holds on to
// the reading side's queue: what the door then writes finds it full.
void FillWithOldOutput(int Slave) {
  int Flags = fcntl(Slave, F_GETFL);
  fcntl(Slave, F_SETFL, Flags | O_NONBLOCK);
  const std::string Old = "OLD OUTPUT OF THE BOARD\r\n";
  for (int Refused = 0; Refused < 3;) {
    if (write(Slave, Old.data(), Old.size()) > 0) {
      Refused = 0;
    } else {
      ++Refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
  fcntl(Slave, F_SETFL, Flags);
}

struct Rows {
  std::string Text;
  explicit Rows(SysopScreen& Screen) {
    for (int Row = 1; Row <= 25; ++Row) Text += Screen.Row(Row) + "\n";
  }
  bool Has(const std::string& Part) const { return Text.find(Part) != std::string::npos; }
};

// The sysop's pty is full before the door starts and nobody reads it. The
// caller's call goes through (the opening screen, the menu) in its normal
// time; once the pty is read at the menu, the sysop's screen shows the
// menu whole. The pty is then filled again and left unread while the
// caller chooses "2" and the door ends with exit code 0; what the door
// left there is its last screen (the shutdown clears it all) and the
// terminal's settings as they were.
TEST_F(RemoteCaller, AnUnreadSysopTerminalDoesNotStallTheCall) {
  WriteNode("fd:3", true, false);

  int Master, Slave;
  winsize Size{};
  Size.ws_row = 25;
  Size.ws_col = 80;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, &Size), 0);
  fcntl(Master, F_SETFD, FD_CLOEXEC);
  fcntl(Slave, F_SETFD, FD_CLOEXEC);
  termios Before;
  ASSERT_EQ(tcgetattr(Slave, &Before), 0);
  FillWithOldOutput(Slave);
  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  auto Start = Clock::now();
  DoorRun Door(Dir.Path(), {Slave, Slave, Log(), Pair[1]}, {"TERM=xterm-256color"});
  close(Pair[1]);
  CallerEnd Line(Pair[0]);

  // The caller: no answer to the first RIP query, a key at the menu's.
  ASSERT_TRUE(Line.ReadUntilText(RipQuery, 2, 8)) << Escaped(Line.Received) << Logged();
  Line.Send("x");
  ASSERT_TRUE(Line.ReadUntilText("Your Choice : ", 1, 3)) << Escaped(Line.Received);
  // 3 s for the unanswered query, 2 s for the opening screen.
  EXPECT_LT(SecondsSince(Start), 7.0);

  SysopScreen Sysop;
  const std::string Menu = std::string(CallerName) + ", Choose one of the following options : ";
  EXPECT_TRUE(ReadScreenUntil(Master, Sysop, [&] { return Rows(Sysop).Has("Your Choice : "); }, 3))
      << Rows(Sysop).Text;
  Rows AtMenu(Sysop);
  EXPECT_EQ(Sysop.Row(8).substr(0, Menu.size()), Menu) << AtMenu.Text;
  EXPECT_TRUE(AtMenu.Has("Your Mail Box was located")) << AtMenu.Text;
  EXPECT_TRUE(AtMenu.Has(std::string("2. ") + BoardName)) << AtMenu.Text;
  EXPECT_FALSE(AtMenu.Has("OLD OUTPUT")) << AtMenu.Text;

  FillWithOldOutput(Slave);
  auto Chosen = Clock::now();
  Line.Send("2");
  EXPECT_TRUE(Line.ReadToEnd(8));
  EXPECT_EQ(Door.Wait(5), 0) << Logged();
  // 4 s for the closing screen; the end gives the terminal 2 s at most.
  EXPECT_LT(SecondsSince(Chosen), 7.0);
  CallerBytes Ending;
  EchoReturnAndShutdown(Ending);
  EXPECT_EQ(Line.Received.substr(Line.Received.size() - std::min(Line.Received.size(),
                                                                 Ending.Bytes.size())),
            Ending.Bytes);

  ReadScreenUntil(Master, Sysop, [] { return false; }, 0.3);
  Rows AtEnd(Sysop);
  std::string Blank;
  for (int Row = 1; Row <= 25; ++Row) Blank += std::string(80, ' ') + "\n";
  EXPECT_EQ(AtEnd.Text, Blank);

  termios After;
  ASSERT_EQ(tcgetattr(Slave, &After), 0);
  EXPECT_EQ(After.c_lflag, Before.c_lflag);
  EXPECT_EQ(After.c_iflag, Before.c_iflag);
  EXPECT_EQ(After.c_oflag, Before.c_oflag);
  close(Slave);
  close(Master);
}

}  // namespace

#endif  // POSTOFFICE_HAVE_VTERM

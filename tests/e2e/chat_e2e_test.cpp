// The sysop's F10 and Alt+D with the built door: the sysop in a tmux pane
// (the door's terminal), an ANSI caller on a socket the door connects to.
// The caller's bytes go through a terminal emulator (libvterm), and its
// screen is compared with the sysop's pane: the split-screen chat's panes
// while the two type (a wrap, a scroll, a character outside ASCII), and
// rows 1 to 23 as at F10 once the chat is over. Alt+D runs a real shell in
// the pane: a command in it, Ctrl-C, exit, and the door carries on in its
// own directory with both screens back.
#include <gtest/gtest.h>

#if POSTOFFICE_HAVE_VTERM

#include <iconv.h>

#include <filesystem>

extern "C" {
#include <vterm.h>
}

#include "tests/e2e/remote_harness.h"

namespace {

using namespace e2e;

// The caller's terminal: 80 x 25, CP437 bytes shown as their glyphs.
class CallerScreen {
 public:
  CallerScreen() : Terminal_(vterm_new(25, 80)) {
    vterm_set_utf8(Terminal_, 1);
    Screen_ = vterm_obtain_screen(Terminal_);
    vterm_screen_reset(Screen_, 1);
    Converter_ = iconv_open("UTF-8", "IBM437");
  }
  ~CallerScreen() {
    iconv_close(Converter_);
    vterm_free(Terminal_);
  }
  CallerScreen(const CallerScreen&) = delete;
  CallerScreen& operator=(const CallerScreen&) = delete;

  // Feeds what came in since the last feed.
  void Feed(const std::string& Received) {
    for (; Fed_ < Received.size(); ++Fed_) {
      std::string Glyph = Utf8(static_cast<unsigned char>(Received[Fed_]));
      vterm_input_write(Terminal_, Glyph.data(), Glyph.size());
    }
    vterm_screen_flush_damage(Screen_);
  }

  // Row (from 1) as UTF-8, 80 glyphs, the first Columns of them.
  std::string Row(int Number, int Columns = 80) {
    std::string Text;
    for (int Column = 0; Column < Columns; ++Column) {
      VTermScreenCell Cell;
      vterm_screen_get_cell(Screen_, VTermPos{Number - 1, Column}, &Cell);
      Text += Encode(Cell.chars[0] == 0 ? ' ' : Cell.chars[0]);
    }
    return Text;
  }

  std::string Cursor() {
    VTermPos Position;
    vterm_state_get_cursorpos(vterm_obtain_state(Terminal_), &Position);
    return std::to_string(Position.col) + "," + std::to_string(Position.row);
  }

 private:
  std::string Utf8(unsigned char Byte) {
    if (Byte < 0x80) return std::string(1, static_cast<char>(Byte));
    char In[1] = {static_cast<char>(Byte)}, Out[8];
    char *InPtr = In, *OutPtr = Out;
    std::size_t InLeft = 1, OutLeft = sizeof Out;
    if (iconv(Converter_, &InPtr, &InLeft, &OutPtr, &OutLeft) == static_cast<std::size_t>(-1))
      return "?";
    return std::string(Out, static_cast<std::size_t>(OutPtr - Out));
  }
  static std::string Encode(std::uint32_t Point) {
    std::string Text;
    if (Point < 0x80) {
      Text.push_back(static_cast<char>(Point));
    } else if (Point < 0x800) {
      Text.push_back(static_cast<char>(0xC0 | (Point >> 6)));
      Text.push_back(static_cast<char>(0x80 | (Point & 0x3F)));
    } else {
      Text.push_back(static_cast<char>(0xE0 | (Point >> 12)));
      Text.push_back(static_cast<char>(0x80 | ((Point >> 6) & 0x3F)));
      Text.push_back(static_cast<char>(0x80 | (Point & 0x3F)));
    }
    return Text;
  }

  VTerm* Terminal_;
  VTermScreen* Screen_;
  iconv_t Converter_;
  std::size_t Fed_ = 0;
};

// Row (from 1) of the pane, padded to 80 columns of glyphs, the first
// Columns of them.
std::string PaneRow(Tmux& Term, int Number, int Columns = 80) {
  std::string Text = Term.Screen()[static_cast<std::size_t>(Number - 1)];
  std::string Out;
  int Glyphs = 0;
  for (std::size_t At = 0; At < Text.size() && Glyphs < Columns; ++Glyphs) {
    std::size_t Length = 1;
    auto Lead = static_cast<unsigned char>(Text[At]);
    if (Lead >= 0xF0) Length = 4;
    else if (Lead >= 0xE0) Length = 3;
    else if (Lead >= 0xC0) Length = 2;
    Out += Text.substr(At, Length);
    At += Length;
  }
  for (; Glyphs < Columns; ++Glyphs) Out += ' ';
  return Out;
}

// The first Columns glyphs of a padded row.
std::string PaneRowPrefix(const std::string& Row, int Columns) {
  std::size_t At = 0;
  for (int Glyph = 0; Glyph < Columns && At < Row.size(); ++Glyph) {
    auto Lead = static_cast<unsigned char>(Row[At]);
    At += Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
  }
  return Row.substr(0, At);
}

class SysopKeys : public RemoteCaller {
 protected:
  // The door in the pane with the caller's line connected to the test,
  // the caller at the menu.
  void StartAtMenu(const std::string& Environment = "", bool Graphics = true) {
    int Port = 0;
    int Listening = Listen(Port);
    WriteNode("connect:127.0.0.1:" + std::to_string(Port), Graphics, false);
    Term = std::make_unique<Tmux>("cd " + Tmux::Quote(Dir.Path()) + " && echo $$ >door.pid && exec env " +
                                  Environment + " " + POSTOFFICE_BINARY + " node.cfg 2>door.log");
    int Socket = AcceptWithin(Listening, 5);
    close(Listening);
    ASSERT_GE(Socket, 0) << Logged();
    Line = std::make_unique<CallerEnd>(Socket);
    ASSERT_TRUE(Line->ReadUntilText(RipQuery, 1, 5)) << Escaped(Line->Received) << Logged();
    Line->Send("x");
    ASSERT_TRUE(Line->ReadUntilText(RipQuery, 2, 5)) << Escaped(Line->Received);
    Line->Send("x");
    ASSERT_TRUE(Line->ReadUntilText("Your Choice : ", 1, 5)) << Escaped(Line->Received);
    ASSERT_TRUE(Term->WaitFor("Your Choice : ")) << Term->Contents();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pane's last draw
    for (int Row = 1; Row <= 23; ++Row) AtPrompt.push_back(PaneRow(*Term, Row));
    PromptCursor = Cursor();
    Mark = Line->Received.size();
  }

  // The pane's cursor, "column,row" from 0.
  std::string Cursor() {
    std::string Text = Term->CursorPosition();
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.pop_back();
    return Text;
  }

  // Reads the caller's line until Done holds; false after Seconds.
  template <typename Test>
  bool Await(Test Done, double Seconds) {
    auto Deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(Seconds * 1000));
    while (!Done()) {
      if (Clock::now() >= Deadline) return false;
      Line->ReadUntilSize(Line->Received.size() + 1, 0.05);
    }
    return true;
  }

  // Waits until the caller has received Text after the mark.
  bool CallerGets(const std::string& Text, double Seconds = 5) {
    return Await([&] { return Line->Received.find(Text, Mark) != std::string::npos; }, Seconds);
  }

  // Waits until the caller's bytes end with the cursor put back where it
  // was at the prompt (and, with Cleared, a clear screen came before).
  bool CallerCursorBack(bool Cleared) {
    std::size_t Comma = PromptCursor.find(',');
    std::string Back = "\x1b[" + std::to_string(std::stoi(PromptCursor.substr(Comma + 1)) + 1) +
                       ";" + std::to_string(std::stoi(PromptCursor) + 1) + "H";
    return Await(
        [&] {
          const std::string& Got = Line->Received;
          return Got.size() > Back.size() + Mark &&
                 Got.compare(Got.size() - Back.size(), Back.size(), Back) == 0 &&
                 (!Cleared || Got.find("\x1b[2J", Mark) != std::string::npos);
        },
        5);
  }

  // The caller's rows 1 to 23 are the sysop's rows at the prompt (row 23
  // without its last two columns, which are not repainted), and the
  // cursor is back where it was.
  void ExpectPromptBack(CallerScreen& Screen) {
    Screen.Feed(Line->Received);
    for (int Row = 1; Row <= 22; ++Row)
      EXPECT_EQ(Screen.Row(Row), AtPrompt[static_cast<std::size_t>(Row - 1)]) << "row " << Row;
    EXPECT_EQ(Screen.Row(23, 78), PaneRowPrefix(AtPrompt[22], 78));
    EXPECT_EQ(Screen.Cursor(), PromptCursor);
  }

  // The sysop's pane shows the prompt's rows again.
  void ExpectPaneAtPrompt() {
    ASSERT_TRUE(Term->WaitFor("Your Choice : ")) << Term->Contents();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int Row = 1; Row <= 22; ++Row)
      EXPECT_EQ(PaneRow(*Term, Row), AtPrompt[static_cast<std::size_t>(Row - 1)]) << "row " << Row;
  }

  std::unique_ptr<Tmux> Term;
  std::unique_ptr<CallerEnd> Line;
  std::vector<std::string> AtPrompt;
  std::string PromptCursor;
  std::size_t Mark = 0;
};

TEST_F(SysopKeys, SplitScreenChatShowsBothPanesAlikeAndGivesThePromptBack) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
  StartAtMenu();
  CallerScreen Screen;
  Term->Press("F10");
  ASSERT_TRUE(CallerGets(" Chat Mode ")) << Escaped(Line->Received.substr(Mark));
  ASSERT_TRUE(Term->WaitFor(" Chat Mode ")) << Term->Contents();

  // The sysop: ten lines and one more (a scroll), one of them with é.
  for (int Number = 1; Number <= 10; ++Number) {
    if (Number == 8)
      Term->Type("caf\xc3\xa9 au lait");
    else if (Number == 9)  // £ ½ ═ are in CP437, € is not
      Term->Type("9 \xc2\xa3\xc2\xbd\xe2\x95\x90 x\xe2\x82\xacy");
    else
      Term->Type("line " + std::to_string(Number));
    Term->Press("Enter");
  }
  Term->Type("after the scroll");
  ASSERT_TRUE(CallerGets("after the scroll")) << Escaped(Line->Received.substr(Mark));
  EXPECT_NE(Line->Received.find("caf\x82 au lait", Mark), std::string::npos)
      << "é reaches the caller as its CP437 byte";
  EXPECT_NE(Line->Received.find("9 \x9c\xab\xcd xy", Mark), std::string::npos)
      << Escaped(Line->Received.substr(Mark));
  // The caller: a row whose only blank is in column 30, and the key after.
  std::string Long = std::string(29, 'a') + " " + std::string(49, 'b') + "c";
  Line->Send(Long + "\r" + "hi sysop");
  ASSERT_TRUE(CallerGets("hi sysop")) << Escaped(Line->Received.substr(Mark));
  ASSERT_TRUE(Term->WaitFor("hi sysop")) << Term->Contents();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  Screen.Feed(Line->Received);
  for (int Row = 1; Row <= 21; ++Row)
    EXPECT_EQ(Screen.Row(Row), PaneRow(*Term, Row)) << "row " << Row;
  EXPECT_EQ(PaneRow(*Term, 1), "line 7" + std::string(74, ' '));
  EXPECT_EQ(PaneRow(*Term, 2), "caf\xc3\xa9 au lait" + std::string(68, ' '));
  EXPECT_EQ(PaneRow(*Term, 5), "after the scroll" + std::string(64, ' '));
  EXPECT_EQ(PaneRow(*Term, 12), std::string(29, 'a') + std::string(51, ' '));
  EXPECT_EQ(PaneRow(*Term, 13), std::string(49, 'b') + "c" + std::string(30, ' '));
  EXPECT_EQ(Screen.Cursor(), Cursor());

  Term->Press("Escape");
  ASSERT_TRUE(CallerCursorBack(true)) << Escaped(Line->Received.substr(Mark));
  ExpectPromptBack(Screen);
  ExpectPaneAtPrompt();
}

// The drop file says no ANSI, but the caller's terminal answers the ANSI
// probe at F10: the caller gets the split-screen chat in full, and the
// screen as the sysop saw it at F10 afterwards.
TEST_F(SysopKeys, PlainCallerWhoseTerminalAnswersTheProbeGetsTheSplitScreen) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
  StartAtMenu("", false);
  CallerScreen Screen;
  Term->Press("F10");
  ASSERT_TRUE(CallerGets("\x1b[6n")) << Escaped(Line->Received.substr(Mark));
  Line->Send("\x1b[1;1R");
  ASSERT_TRUE(CallerGets(" Chat Mode ")) << Escaped(Line->Received.substr(Mark));
  ASSERT_TRUE(Term->WaitFor(" Chat Mode ")) << Term->Contents();
  Term->Type("hello caller");
  ASSERT_TRUE(CallerGets("hello caller")) << Escaped(Line->Received.substr(Mark));
  Line->Send("hi");
  ASSERT_TRUE(CallerGets("hi")) << Escaped(Line->Received.substr(Mark));
  ASSERT_TRUE(Term->WaitFor("hi")) << Term->Contents();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Screen.Feed(Line->Received);
  for (int Row = 1; Row <= 21; ++Row)
    EXPECT_EQ(Screen.Row(Row), PaneRow(*Term, Row)) << "row " << Row;
  EXPECT_EQ(Screen.Cursor(), Cursor());

  Term->Press("Escape");
  ASSERT_TRUE(CallerCursorBack(true)) << Escaped(Line->Received.substr(Mark));
  ExpectPromptBack(Screen);
  ExpectPaneAtPrompt();
}

TEST_F(SysopKeys, AltDRunsARealShellAndTheDoorComesBack) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
  StartAtMenu("-u COMSPEC SHELL=/bin/sh PS1=shell$");
  CallerScreen Screen;
  Term->Press("M-d");
  ASSERT_TRUE(Term->WaitFor("shell$")) << Term->Contents();
  EXPECT_EQ(PaneRow(*Term, 1), "Type EXIT to return to the door....." + std::string(44, ' '));
  std::string Told = "\x1b[0;1;33;40m\x1b[0;37;40m\r\n\x1b[0;1;33;40mYour sysop has dropped to "
                     "DOS.....\x1b[0;37;40m\r\n\x1b[0;1;33;40m";
  ASSERT_TRUE(CallerGets(Told)) << Escaped(Line->Received.substr(Mark));
  EXPECT_EQ(Line->Received.substr(Mark), Told) << "nothing else while the shell runs";
  std::size_t Repaint = Line->Received.size();

  std::string Where = Dir / "where.txt", Descriptors = Dir / "fds.txt";
  Term->Type("ls -l /proc/$$/fd >" + Descriptors + "; cd / && pwd >" + Where);
  Term->Press("Enter");
  Term->Type("sleep 30");
  Term->Press("Enter");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Term->Press("C-c");
  Term->Type("echo still$((40+2))");
  Term->Press("Enter");
  ASSERT_TRUE(Term->WaitFor("still42", 3)) << "Ctrl-C ended the sleep, not the shell\n"
                                           << Term->Contents();
  EXPECT_EQ(ReadFile(Where), "/\n");
  std::string Open = ReadFile(Descriptors);
  EXPECT_NE(Open.find(" 0 -> /dev/pts"), std::string::npos) << Open;
  EXPECT_EQ(Open.find("socket:"), std::string::npos) << "the caller's line is not the shell's\n"
                                                      << Open;
  Line->Send("typed meanwhile");
  Term->Type("exit");
  Term->Press("Enter");

  ASSERT_TRUE(CallerCursorBack(true)) << Escaped(Line->Received.substr(Mark)) << Logged();
  // The remembered colour, the clear screen, the repaint from the top.
  std::string Restart = "\x1b[0;37;40m\x1b[2J\x1b[H";
  EXPECT_EQ(Line->Received.substr(Repaint, Restart.size()), Restart)
      << Escaped(Line->Received.substr(Repaint, 40));
  ExpectPromptBack(Screen);
  ExpectPaneAtPrompt();

  // The door runs on in its own directory; what the caller typed meanwhile
  // waited in the ring (the menu drops keys it does not know).
  std::string Pid = ReadFile(Dir / "door.pid");
  std::error_code Error;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + Pid.substr(0, Pid.find('\n')) + "/cwd", Error),
            std::filesystem::path(Dir.Path()));
  Line->Send("2");
  EXPECT_TRUE(CallerGets("RETURNING TO BBS", 5)) << Escaped(Line->Received.substr(Mark));
}

}  // namespace

#endif  // POSTOFFICE_HAVE_VTERM

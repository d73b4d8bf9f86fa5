// The sysop's screen in a real terminal: the screen probe shows the
// console's cells through it in a tmux pane, and the tests read the pane
// back: the glyphs of all 256 bytes, the colours, the keys as the PC
// reports them, escape sequences in the cells shown as glyphs, a child
// program, and the terminal given back as it was without an alternate
// screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tempdir.h"

namespace {

template <typename Test>
bool WaitUntil(Test Done, double Seconds = 3) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(Seconds * 1000));
  while (std::chrono::steady_clock::now() < Deadline) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Done();
}

std::string Quote(const std::string& Text) {
  std::string Quoted = "'";
  for (char Byte : Text) Quoted += Byte == '\'' ? std::string("'\\''") : std::string(1, Byte);
  return Quoted + "'";
}

// One tmux server of the test's own with one 80 x 25 pane.
class Pane {
 public:
  explicit Pane(const std::string& Command) {
    static int Count = 0;
    Socket_ = "screen-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++Count);
    Run("new-session -d -x 80 -y 25 -s probe " + Quote(Command));
    SocketPath_ = Query("#{socket_path}");
  }
  ~Pane() {
    Run("kill-server");
    if (!SocketPath_.empty()) unlink(SocketPath_.c_str());
  }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  void Press(const std::string& Keys) { Run("send-keys -t probe " + Keys); }
  void Type(const std::string& Text) { Run("send-keys -t probe -l " + Quote(Text)); }

  // A tmux format about the pane ("#{cursor_x}"), without its line end.
  std::string Query(const std::string& Format) {
    std::string Text = Output("display -p -t probe " + Quote(Format));
    if (!Text.empty() && Text.back() == '\n') Text.pop_back();
    return Text;
  }

  // The pane's 25 rows, trailing blanks left out, with colours as escape
  // sequences when asked.
  std::vector<std::string> Rows(bool WithColours = false) {
    std::string Text = Output(std::string("capture-pane -p -t probe") + (WithColours ? " -e" : ""));
    std::vector<std::string> Lines;
    std::stringstream Stream(Text);
    for (std::string Line; std::getline(Stream, Line);) Lines.push_back(Line);
    Lines.resize(25);
    return Lines;
  }

 private:
  std::string Command(const std::string& Arguments) {
    return "tmux -u -f /dev/null -L " + Socket_ + " " + Arguments;
  }
  void Run(const std::string& Arguments) {
    int Ignored = std::system((Command(Arguments) + " >/dev/null 2>&1").c_str());
    (void)Ignored;
  }
  std::string Output(const std::string& Arguments) {
    std::string Text;
    if (FILE* Pipe = popen((Command(Arguments) + " 2>/dev/null").c_str(), "r")) {
      char Buffer[4096];
      std::size_t Got;
      while ((Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Text.append(Buffer, Got);
      pclose(Pipe);
    }
    return Text;
  }

  std::string Socket_, SocketPath_;
};

class Screen : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "tmux is not installed";
  }

  // Runs the probe in a pane; the shell around it keeps the terminal's
  // settings before and after, and the exit code. Before runs first in
  // the pane.
  void Start(const std::string& Mode, const std::string& Term = "tmux-256color",
             const std::string& Before = "echo BEFORE THE PROBE") {
    std::string Command = "cd " + Quote(Dir.Path()) + " && " + Before +
                          " && stty -g > before; TERM=" + Term + " " SCREEN_PROBE_BINARY " " +
                          Mode + " report; echo $? > rc; stty -g > after; exec sleep 60";
    Term_ = std::make_unique<Pane>(Command);
    ASSERT_TRUE(WaitUntil([&] { return Report().rfind("ready\n", 0) == 0; })) << Report();
  }

  // Waits until row Number (from 1) shows Text, as the probe draws it.
  bool WaitForRow(int Number, const std::string& Text, bool WithColours = false) {
    return WaitUntil(
        [&] { return Term_->Rows(WithColours)[static_cast<std::size_t>(Number - 1)] == Text; });
  }

  // Expects a tmux format to show Value, once the pane has caught up.
  void ExpectSoon(const std::string& Format, const std::string& Value) {
    WaitUntil([&] { return Term_->Query(Format) == Value; }, 1);
    EXPECT_EQ(Term_->Query(Format), Value);
  }

  std::string Report() { return ReadFile(Dir / "report"); }
  // The key bytes taken so far.
  std::string Keys() { return Report().substr(std::string("ready\n").size()); }

  // Ends the probe with "q" and waits for the shell after it.
  void Finish() {
    Term_->Press("q");
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(Dir / "after").empty(); })) << Report();
  }

  // The terminal after the probe: settings as before, rows 24 and 25
  // blank, the cursor at the start of row 24, no alternate screen.
  void ExpectGivenBack(const std::string& Cursor = "0,23") {
    EXPECT_EQ(ReadFile(Dir / "rc"), "0\n");
    EXPECT_EQ(ReadFile(Dir / "before"), ReadFile(Dir / "after"));
    std::vector<std::string> Rows = Term_->Rows();
    EXPECT_EQ(Rows[23], "");
    EXPECT_EQ(Rows[24], "");
    ExpectSoon("#{cursor_x},#{cursor_y}", Cursor);
    ExpectSoon("#{alternate_on}", "0");
  }

  TempDir Dir;
  std::unique_ptr<Pane> Term_;
};

// The glyphs of the bytes 0x00 to 0xFF, 64 to a row, as the probe shows
// them, each row closed by "|".
const char* const GlyphRows[4] = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼ !\"#$%&'()*+,-./0123456789:;<=>?|",
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~⌂|",
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐|",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ |",
};

TEST_F(Screen, ShowsTheGlyphOfEveryByteAndKeepsTheScreenAfterTheEnd) {
  Start("glyphs");
  WaitForRow(5, GlyphRows[3]);
  std::vector<std::string> Rows = Term_->Rows();
  EXPECT_EQ(Rows[0], "GLYPHS");
  for (int Row = 0; Row < 4; ++Row) EXPECT_EQ(Rows[1 + Row], GlyphRows[Row]) << "row " << Row + 2;
  ExpectSoon("#{alternate_on}", "0");
  ExpectSoon("#{cursor_x},#{cursor_y},#{cursor_flag}", "0,6,1");
  Finish();
  // What stood before the probe is gone for good: the picture stays.
  Rows = Term_->Rows();
  EXPECT_EQ(Rows[0], "GLYPHS");
  for (int Row = 0; Row < 4; ++Row) EXPECT_EQ(Rows[1 + Row], GlyphRows[Row]) << "row " << Row + 2;
  ExpectGivenBack();
}

// A terminal's view of a cell: its text and the colours tmux reports.
struct Cell {
  std::string Text;
  int Foreground = -1, Background = -1;
  bool Bold = false, Blink = false;
};

// Applies the codes of one SGR sequence ("ESC [ ... m") to Style.
void ApplySgr(const std::vector<int>& Codes, Cell& Style) {
  for (std::size_t Index = 0; Index < Codes.size(); ++Index) {
    int Code = Codes[Index];
    if (Code == 0) Style = Cell{};
    if (Code == 1 || Code == 22) Style.Bold = Code == 1;
    if (Code == 5 || Code == 25) Style.Blink = Code == 5;
    if (Code >= 30 && Code <= 37) Style.Foreground = Code - 30;
    if (Code >= 90 && Code <= 97) Style.Foreground = Code - 90 + 8;
    if (Code >= 40 && Code <= 47) Style.Background = Code - 40;
    if (Code >= 100 && Code <= 107) Style.Background = Code - 100 + 8;
    if (Code == 39) Style.Foreground = -1;
    if (Code == 49) Style.Background = -1;
    if ((Code == 38 || Code == 48) && Index + 2 < Codes.size() && Codes[Index + 1] == 5) {
      (Code == 38 ? Style.Foreground : Style.Background) = Codes[Index + 2];
      Index += 2;
    }
  }
}

// Reads a row captured with its escape sequences (SGR only); tmux sends
// only the changes, so the style carries over from the rows before.
std::vector<Cell> ParseRow(const std::string& Row, Cell& Style) {
  std::vector<Cell> Cells;
  for (std::size_t At = 0; At < Row.size();) {
    if (Row.compare(At, 2, "\x1B[") == 0) {
      std::size_t End = Row.find('m', At);
      std::vector<int> Codes;
      std::stringstream Parameters(Row.substr(At + 2, End - At - 2));
      for (std::string Code; std::getline(Parameters, Code, ';');)
        Codes.push_back(Code.empty() ? 0 : std::stoi(Code));
      ApplySgr(Codes, Style);
      At = End + 1;
      continue;
    }
    std::size_t Length = 1;
    while (At + Length < Row.size() && (Row[At + Length] & 0xC0) == 0x80) ++Length;
    Cell Next = Style;
    Next.Text = Row.substr(At, Length);
    Cells.push_back(Next);
    At += Length;
  }
  return Cells;
}

// The terminal colour of a PC colour: the PC counts blue, green, red.
int TerminalColour(int Pc) {
  constexpr int Order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return Order[Pc & 7] + (Pc & 8);
}

struct ColourCase {
  const char* Name;
  const char* Term;
  bool SixteenColours;  // else bright foregrounds show in bold
};

class ScreenColours : public Screen, public testing::WithParamInterface<ColourCase> {};

TEST_P(ScreenColours, ShowTheSixteenPcColoursAndBlink) {
  const ColourCase& Case = GetParam();
  Start("colours", Case.Term);
  ASSERT_TRUE(WaitUntil([&] { return Term_->Rows()[3] == "Z"; }));
  std::vector<std::string> Rows = Term_->Rows(true);
  Cell Style;
  std::vector<Cell> Title = ParseRow(Rows[0], Style), Foregrounds = ParseRow(Rows[1], Style),
                    Backgrounds = ParseRow(Rows[2], Style), Blinking = ParseRow(Rows[3], Style);
  ASSERT_GE(Foregrounds.size(), 16u) << Rows[1];
  for (int Pc = 0; Pc < 16; ++Pc) {
    // Black and dark grey on black need 16 colours.
    if ((Pc == 0 || Pc == 8) && !Case.SixteenColours) continue;
    const Cell& Shown = Foregrounds[static_cast<std::size_t>(Pc)];
    EXPECT_EQ(Shown.Text, "X") << "colour " << Pc;
    EXPECT_EQ(Shown.Background, 0) << "colour " << Pc;
    if (Case.SixteenColours) {
      EXPECT_EQ(Shown.Foreground, TerminalColour(Pc)) << "colour " << Pc;
    } else {
      EXPECT_EQ(Shown.Foreground, TerminalColour(Pc & 7)) << "colour " << Pc;
      EXPECT_EQ(Shown.Bold, Pc >= 8) << "colour " << Pc;
    }
  }
  ASSERT_GE(Backgrounds.size(), 8u) << Rows[2];
  for (int Pc = 0; Pc < 8; ++Pc) {
    EXPECT_EQ(Backgrounds[static_cast<std::size_t>(Pc)].Text, "Y");
    EXPECT_EQ(Backgrounds[static_cast<std::size_t>(Pc)].Background, TerminalColour(Pc))
        << "colour " << Pc;
  }
  ASSERT_GE(Blinking.size(), 1u) << Rows[3];
  EXPECT_TRUE(Blinking[0].Blink);
  EXPECT_FALSE(Title[0].Blink);
  // The probe's cursor shape has the cursor off.
  ExpectSoon("#{cursor_flag}", "0");
  Finish();
  ExpectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Terminals, ScreenColours,
                         testing::Values(ColourCase{"SixteenColours", "tmux-256color", true},
                                         ColourCase{"EightColours", "screen", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(Screen, DeliversKeysAsThePcKeyboardReportsThem) {
  Start("keys");
  Term_->Press("F6 F7 F9 F10 Home M-d");
  ASSERT_TRUE(WaitUntil([&] { return Keys() == "0 64 0 65 0 67 0 68 0 71 0 32 "; })) << Keys();
  // Esc alone arrives on its own, without waiting for a key after it.
  Term_->Press("Escape");
  ASSERT_TRUE(WaitUntil([&] { return Keys() == "0 64 0 65 0 67 0 68 0 71 0 32 27 "; }, 0.5))
      << Keys();
  Term_->Press("Enter BSpace Up PgDn DC F1 F11 F12 S-F1 M-q C-a Tab");
  // Typed characters come as their CP437 bytes; one without is dropped.
  Term_->Type("aé€ß");
  Finish();
  EXPECT_EQ(Keys(),
            "0 64 0 65 0 67 0 68 0 71 0 32 27 "
            "13 8 0 72 0 81 0 83 0 59 0 133 0 134 0 84 0 16 1 9 "
            "97 130 225 113 ");
  ExpectGivenBack();
}

TEST_F(Screen, ShowsEscapeSequencesInTheCellsAsGlyphs) {
  Start("escapes");
  WaitForRow(3, "←[2J←]0;title•←[?1049h←c←[6n←[8;10;40t");
  std::vector<std::string> Rows = Term_->Rows();
  EXPECT_EQ(Rows[0], "MARK");
  EXPECT_EQ(Rows[2], "←[2J←]0;title•←[?1049h←c←[6n←[8;10;40t");
  EXPECT_NE(Term_->Query("#{pane_title}"), "title");
  ExpectSoon("#{alternate_on},#{pane_width}x#{pane_height}", "0,80x25");
  ExpectSoon("#{cursor_x},#{cursor_y}", "9,4");
  Finish();
  // The status report that ESC [ 6 n would ask for never came back as keys.
  EXPECT_EQ(Keys(), "113 ");
  EXPECT_EQ(Term_->Rows()[2], "←[2J←]0;title•←[?1049h←c←[6n←[8;10;40t");
  ExpectGivenBack();
}

TEST_F(Screen, HandsTheTerminalToAChildAndTakesItBack) {
  Start("keys");
  Term_->Press("c");
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(Dir / "during").empty(); })) << Report();
  // The child had the terminal's settings from before; afterwards the
  // screen is drawn again over what the child wrote, and keys still come.
  EXPECT_EQ(ReadFile(Dir / "during"), ReadFile(Dir / "before"));
  ASSERT_TRUE(WaitUntil([&] { return Term_->Rows()[0] == "KEYS"; })) << Term_->Rows()[0];
  Term_->Press("F6");
  ASSERT_TRUE(WaitUntil([&] { return Keys() == "99 0 64 "; })) << Keys();
  Finish();
  for (const std::string& Row : Term_->Rows()) EXPECT_EQ(Row.find("CHILD"), std::string::npos);
  ExpectGivenBack();
}

// The first Count characters of a UTF-8 text.
std::string FirstGlyphs(const std::string& Text, int Count) {
  std::size_t End = 0;
  for (int Glyph = 0; Glyph < Count && End < Text.size(); ++Glyph)
    for (++End; End < Text.size() && (Text[End] & 0xC0) == 0x80;) ++End;
  return Text.substr(0, End);
}

TEST_F(Screen, DrawsWhatFitsOnASmallTerminal) {
  Start("glyphs", "tmux-256color", "stty rows 10 cols 40");
  WaitForRow(5, FirstGlyphs(GlyphRows[3], 40));
  std::vector<std::string> Rows = Term_->Rows();
  EXPECT_EQ(Rows[0], "GLYPHS");
  EXPECT_EQ(Rows[1], FirstGlyphs(GlyphRows[0], 40));
  EXPECT_EQ(Rows[10], "");
  Finish();
  EXPECT_EQ(ReadFile(Dir / "before"), ReadFile(Dir / "after"));
  // The cursor stops at the terminal's last row.
  ExpectSoon("#{cursor_x},#{cursor_y},#{alternate_on}", "0,9,0");
}

TEST_F(Screen, AFatalSignalGivesTheTerminalSettingsBack) {
  Start("keys");
  Term_->Press("k");
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(Dir / "after").empty(); })) << Report();
  EXPECT_EQ(ReadFile(Dir / "rc"), "134\n");  // 128 + SIGABRT
  EXPECT_EQ(ReadFile(Dir / "before"), ReadFile(Dir / "after"));
  ExpectSoon("#{cursor_flag}", "1");
}

}  // namespace

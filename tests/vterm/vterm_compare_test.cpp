// ANSI screen files rendered through the local interpreter and through a
// real terminal emulator (libvterm), compared cell by cell: character,
// foreground, background and blink, and the cursor at the end.
//
// Both render on the door's window, 80 columns by 23 rows. The terminal
// gets the file with its CP437 bytes above 0x7F turned into UTF-8 (by
// iconv, so the check does not lean on the platform's own table), and with
// ESC[s and ESC[u as ESC 7 and ESC 8: libvterm reads CSI s as DECSLRM and
// has no CSI u, and its DECSC and DECRC are the same save and restore.
//
// The files keep to what both must agree on. Left out, because the door
// does them differently on purpose: moves past the window's edge (ignored
// here, clamped by a terminal), a character in column 80 followed by a
// line end (the console wraps at once, a terminal holds the wrap), ED and
// EL with parameters, ESC[F, tabs, backspace and form feed (blanks, erase,
// clear here), a lone ESC (shown here), and a colour change between ESC[s
// and ESC[u (a terminal's save takes the colour along).
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

extern "C" {
#include <vterm.h>
}

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"

namespace {

constexpr int Rows = 23;
constexpr int Columns = 80;

// ANSI colour order (red first) to PC colour order (blue first).
constexpr std::uint8_t PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string ReadScreenFile(const std::string& Name) {
  std::ifstream File(std::string(POSTOFFICE_SOURCE_DIR) + "/tests/data/ansi/" + Name,
                     std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// One CP437 byte as a Unicode code point.
std::uint32_t Cp437CodePoint(std::uint8_t Byte) {
  if (Byte < 0x80) return Byte;
  iconv_t Converter = iconv_open("UTF-32LE", "IBM437");
  char In[1] = {static_cast<char>(Byte)};
  std::uint32_t Out = 0;
  char* InPtr = In;
  char* OutPtr = reinterpret_cast<char*>(&Out);
  std::size_t InLeft = 1, OutLeft = sizeof Out;
  std::size_t Done = iconv(Converter, &InPtr, &InLeft, &OutPtr, &OutLeft);
  iconv_close(Converter);
  return Done == static_cast<std::size_t>(-1) ? 0xFFFD : Out;
}

// The file's bytes for a UTF-8 terminal that saves the cursor with DECSC.
std::string ForTerminal(const std::string& Bytes) {
  std::string Text;
  for (std::size_t At = 0; At < Bytes.size(); ++At) {
    std::string_view Rest = std::string_view(Bytes).substr(At);
    if (Rest.starts_with("\x1b[s") || Rest.starts_with("\x1b[u")) {
      Text += Rest[2] == 's' ? "\x1b"
                               "7"
                             : "\x1b"
                               "8";
      At += 2;
      continue;
    }
    char Byte = Bytes[At];
    std::uint32_t Point = Cp437CodePoint(static_cast<std::uint8_t>(Byte));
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
  }
  return Text;
}

// A terminal cell's colours as a PC attribute.
std::uint8_t AttributeOf(const VTermScreenCell& Cell) {
  int Foreground = 7, Background = 0;
  if (!VTERM_COLOR_IS_DEFAULT_FG(&Cell.fg) && VTERM_COLOR_IS_INDEXED(&Cell.fg))
    Foreground = PcColour[Cell.fg.indexed.idx & 7] | (Cell.fg.indexed.idx >= 8 ? 8 : 0);
  if (!VTERM_COLOR_IS_DEFAULT_BG(&Cell.bg) && VTERM_COLOR_IS_INDEXED(&Cell.bg))
    Background = PcColour[Cell.bg.indexed.idx & 7];
  if (Cell.attrs.bold) Foreground |= 8;
  return static_cast<std::uint8_t>(Foreground | Background << 4 | (Cell.attrs.blink ? 0x80 : 0));
}

class VtermCompare : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    TestReset();
    ResetSetupRecords();
    ResetAnsi();
    ResetSupervision();
    ConsoleSetWindow(1, 1, Columns, Rows);
    Terminal = vterm_new(Rows, Columns);
    vterm_set_utf8(Terminal, 1);
    Screen = vterm_obtain_screen(Terminal);
    vterm_screen_reset(Screen, 1);
  }
  void TearDown() override { vterm_free(Terminal); }

  VTerm* Terminal = nullptr;
  VTermScreen* Screen = nullptr;
};

TEST_P(VtermCompare, CellsAgree) {
  std::string Bytes = ReadScreenFile(GetParam());
  ASSERT_FALSE(Bytes.empty()) << GetParam();

  for (std::size_t At = 0; At < Bytes.size(); At += ShortTextCapacity)
    LocalWrite(MakeText(std::string_view(Bytes).substr(At, ShortTextCapacity)));
  std::string TerminalBytes = ForTerminal(Bytes);
  vterm_input_write(Terminal, TerminalBytes.data(), TerminalBytes.size());
  vterm_screen_flush_damage(Screen);

  int Mismatches = 0;
  for (int Row = 1; Row <= Rows; ++Row) {
    for (int Column = 1; Column <= Columns; ++Column) {
      VTermScreenCell Cell;
      vterm_screen_get_cell(Screen, VTermPos{Row - 1, Column - 1}, &Cell);
      std::uint32_t Shown = Cell.chars[0] == 0 ? ' ' : Cell.chars[0];
      std::uint8_t Byte = VideoMemory()[((Row - 1) * ScreenColumns + Column - 1) * 2];
      std::uint32_t Local = Cp437CodePoint(Byte);
      std::uint8_t Attribute = AttributeOf(Cell);
      if ((Local != Shown || TestAttrAt(Column, Row) != Attribute) && ++Mismatches <= 10)
        ADD_FAILURE() << GetParam() << " row " << Row << " column " << Column << ": local U+"
                      << std::hex << Local << " attribute " << int(TestAttrAt(Column, Row))
                      << ", terminal U+" << Shown << " attribute " << int(Attribute);
    }
  }
  EXPECT_EQ(Mismatches, 0);

  VTermPos Cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(Terminal), &Cursor);
  EXPECT_EQ(ConsoleWhereY(), Cursor.row + 1);
  EXPECT_EQ(ConsoleWhereX(), Cursor.col + 1);
}

INSTANTIATE_TEST_SUITE_P(Screens, VtermCompare,
                         testing::Values("panel.ans", "chart.ans", "moves.ans", "listing.ans"),
                         [](const auto& Info) {
                           std::string Name = Info.param;
                           return Name.substr(0, Name.find('.'));
                         });

}  // namespace

// The text console: 80 x 25 cells held as text video memory holds them,
// with a window, a cursor and the current attribute, written the way the
// PC's console output writes.
//
// Bytes 7, 8, 10 and 13 are acted on; every other byte is stored as its
// character. Past the window's right edge the cursor goes to the first
// column of the next line; below the window's last line the window
// scrolls up one line, the new line blank in the current attribute.
// Showing the cells on a terminal is the implementation's business
// (ConsoleRefresh); nothing here draws.
// Debug builds assert that the window stays inside the screen and the
// cursor inside the window.
#include <cassert>
#include <cstring>

#include "platform/common/host.h"
#include "platform/platform.h"

std::uint8_t TextAttr = 0x07;

namespace {

std::uint8_t Cells[ScreenBytes];

// The window in screen coordinates, from 1, and the cursor in the same.
int WindowLeft = 1, WindowTop = 1, WindowRight = ScreenColumns, WindowBottom = ScreenRows;
int CursorColumn = 1, CursorRow = 1;
std::uint16_t CursorShape = 0x0607;
unsigned Written = 0;

// True while the console holds what it lives by: the window inside the
// screen and the cursor inside the window.
[[maybe_unused]] bool ConsoleConsistent() {
  return 1 <= WindowLeft && WindowLeft <= WindowRight && WindowRight <= ScreenColumns &&
         1 <= WindowTop && WindowTop <= WindowBottom && WindowBottom <= ScreenRows &&
         WindowLeft <= CursorColumn && CursorColumn <= WindowRight && WindowTop <= CursorRow &&
         CursorRow <= WindowBottom;
}

std::uint8_t* CellAt(int Column, int Row) {
  assert(1 <= Column && Column <= ScreenColumns && 1 <= Row && Row <= ScreenRows);
  return Cells + (Row - 1) * ScreenColumns * 2 + (Column - 1) * 2;
}

void BlankRun(int Column, int Row, int Count) {
  assert(Count >= 0 && Column + Count - 1 <= ScreenColumns);
  std::uint8_t* Cell = CellAt(Column, Row);
  for (int Index = 0; Index < Count; ++Index) {
    Cell[Index * 2] = ' ';
    Cell[Index * 2 + 1] = TextAttr;
  }
}

// Scrolls the window up by one line.
void ScrollWindow() {
  int Width = WindowRight - WindowLeft + 1;
  for (int Row = WindowTop; Row < WindowBottom; ++Row)
    std::memmove(CellAt(WindowLeft, Row), CellAt(WindowLeft, Row + 1), Width * 2);
  BlankRun(WindowLeft, WindowBottom, Width);
}

void LineFeed() {
  if (CursorRow < WindowBottom)
    ++CursorRow;
  else
    ScrollWindow();
}

}  // namespace

std::uint8_t* VideoMemory() { return Cells; }

namespace {

bool OnScreen(int Left, int Top, int Right, int Bottom) {
  return Left >= 1 && Top >= 1 && Right <= ScreenColumns && Bottom <= ScreenRows &&
         Left <= Right && Top <= Bottom;
}

}  // namespace

void ConsoleReadCells(int Left, int Top, int Right, int Bottom, std::uint8_t* Block) {
  if (!OnScreen(Left, Top, Right, Bottom)) return;
  std::size_t RowBytes = static_cast<std::size_t>(Right - Left + 1) * 2;
  for (int Row = Top; Row <= Bottom; ++Row, Block += RowBytes)
    std::memcpy(Block, CellAt(Left, Row), RowBytes);
}

void ConsoleWriteCells(int Left, int Top, int Right, int Bottom, const std::uint8_t* Block) {
  if (!OnScreen(Left, Top, Right, Bottom)) return;
  std::size_t RowBytes = static_cast<std::size_t>(Right - Left + 1) * 2;
  for (int Row = Top; Row <= Bottom; ++Row, Block += RowBytes)
    std::memcpy(CellAt(Left, Row), Block, RowBytes);
}

void ConsoleWriteByte(std::uint8_t Byte) {
  switch (Byte) {
    case 7:
      HostBell();
      return;
    case 8:
      if (CursorColumn > WindowLeft) --CursorColumn;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      CursorColumn = WindowLeft;
      return;
    default:
      break;
  }
  if ((++Written & 1023) == 0) HostOutputTick();
  std::uint8_t* Cell = CellAt(CursorColumn, CursorRow);
  Cell[0] = Byte;
  Cell[1] = TextAttr;
  if (++CursorColumn > WindowRight) {
    CursorColumn = WindowLeft;
    LineFeed();
  }
  assert(ConsoleConsistent());
}

void ConsoleWriteStandard(const char* Bytes, std::size_t Count) {
  for (std::size_t Index = 0; Index < Count; ++Index)
    ConsoleWriteByte(static_cast<std::uint8_t>(Bytes[Index]));
  HostStandardText(Bytes, Count);
}

int ConsoleWhereX() { return CursorColumn - WindowLeft + 1; }
int ConsoleWhereY() { return CursorRow - WindowTop + 1; }

void ConsoleGotoXY(int Column, int Row) {
  int ScreenColumn = WindowLeft + Column - 1;
  int ScreenRow = WindowTop + Row - 1;
  if (Column < 1 || Row < 1 || ScreenColumn > WindowRight || ScreenRow > WindowBottom) return;
  CursorColumn = ScreenColumn;
  CursorRow = ScreenRow;
  assert(ConsoleConsistent());
}

void ConsoleSetWindow(int Left, int Top, int Right, int Bottom) {
  if (Left < 1 || Top < 1 || Right > ScreenColumns || Bottom > ScreenRows || Left > Right ||
      Top > Bottom)
    return;
  WindowLeft = Left;
  WindowTop = Top;
  WindowRight = Right;
  WindowBottom = Bottom;
  CursorColumn = Left;
  CursorRow = Top;
  assert(ConsoleConsistent());
}

void ConsoleClearWindow() {
  for (int Row = WindowTop; Row <= WindowBottom; ++Row)
    BlankRun(WindowLeft, Row, WindowRight - WindowLeft + 1);
  CursorColumn = WindowLeft;
  CursorRow = WindowTop;
  assert(ConsoleConsistent());
}

void ConsoleClearToEol() {
  assert(ConsoleConsistent());
  BlankRun(CursorColumn, CursorRow, WindowRight - CursorColumn + 1);
}

void ConsoleSetRetraceWait(bool) {}

std::uint16_t ConsoleCursorShape() { return CursorShape; }
void ConsoleSetCursorShape(std::uint16_t Shape) { CursorShape = Shape; }

void ResetConsoleModel() {
  for (int Index = 0; Index < ScreenBytes; Index += 2) {
    Cells[Index] = ' ';
    Cells[Index + 1] = 0x07;
  }
  TextAttr = 0x07;
  WindowLeft = 1;
  WindowTop = 1;
  WindowRight = ScreenColumns;
  WindowBottom = ScreenRows;
  CursorColumn = 1;
  CursorRow = 1;
  CursorShape = 0x0607;
}

// Screen position of the cursor, for the implementation that draws it.
void ConsoleCursorOnScreen(int& Column, int& Row) {
  Column = CursorColumn;
  Row = CursorRow;
}

// The console's line input: keys echoed, Backspace takes the last one
// back, Enter ends the line; a key without a character is passed over.
int ConsoleEditLine(char* Line, int Limit) {
  int Length = 0;
  for (;;) {
    std::uint8_t Key = ReadKey();
    if (Key == 13) break;
    if (Key == 0) {
      ReadKey();
      continue;
    }
    if (Key == 8) {
      if (Length == 0) continue;
      --Length;
      ConsoleWriteByte(8);
      ConsoleWriteByte(' ');
      ConsoleWriteByte(8);
    } else if (Length < Limit) {
      Line[Length++] = static_cast<char>(Key);
      ConsoleWriteByte(Key);
    } else {
      continue;
    }
    ConsoleRefresh();
  }
  ConsoleWriteByte(13);
  ConsoleWriteByte(10);
  return Length;
}

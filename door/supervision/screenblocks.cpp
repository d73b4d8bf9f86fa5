// Screen blocks: copies of rectangles of the local screen's cells, and the
// repaint of the caller's screen (and the local one) from a saved copy of
// the whole screen, through the door output.
//
// A block holds its rows one after another from the top, each row its
// cells from the left, two bytes a cell (character, attribute), nothing
// between rows. Coordinates are on the whole screen, from 1.
//
// Deliberate differences from the PC:
//  - the cells are copied through the console's cell interface, not
//    straight in video memory, and the CGA snow-avoidance steps around each
//    copy (retrace wait, display off and on) fall away: no display snows;
#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"

// Copies the rectangle from the local screen into Buffer; the caller sees
// that it lies on the screen and that Buffer holds it.
void SaveScreenBlock(std::int16_t Left, std::int16_t Top, std::int16_t Right, std::int16_t Bottom,
                     std::uint8_t* Buffer) {
  ConsoleReadCells(Left, Top, Right, Bottom, Buffer);
}

// Copies Buffer back into the rectangle of the local screen.
void RestoreScreenBlock(std::int16_t Left, std::int16_t Top, std::int16_t Right,
                        std::int16_t Bottom, const std::uint8_t* Buffer) {
  ConsoleWriteCells(Left, Top, Right, Bottom, Buffer);
}

// Sends rows 1 to 23 of a whole-screen block (in row 23 columns 1 to 78)
// one character per DoorWrite, with a colour sequence before a cell whose
// attribute byte differs from the last one sent, for ANSI callers only.
// The rows follow one another by the cursor's wrap; no line ends are sent.
void RepaintCallerScreen(const std::uint8_t* Screen) {
  std::uint8_t Previous = 0;
  for (int Row = 1; Row <= DoorWindowBottom; ++Row) {
    int Columns = Row == DoorWindowBottom ? RepaintLastRowColumns : ScreenColumns;
    const std::uint8_t* Cell = Screen + (Row - 1) * ScreenBlockRowBytes;
    for (int Column = 1; Column <= Columns; ++Column, Cell += 2) {
      if (Caller.AnsiGraphics && Cell[1] != Previous) {
        Previous = Cell[1];
        DoorWrite(AnsiColorString(Previous));
      }
      ShortText Character;
      TextAppendChar(Character, static_cast<char>(Cell[0]));
      DoorWrite(Character);
    }
  }
}

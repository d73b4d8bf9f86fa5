// The sysop's status lines on screen rows 24 and 25: who is on, at what
// speed, the security level, minutes on and left, or the sysop keys.
//
// They are written straight to the local console in black on light grey,
// never to the caller. The cursor, TextAttr and the door's window (rows 1
// to 23) are put back after drawing. A redraw without clearing writes over
// what the rows hold, so a shorter text leaves the tail of a longer one.
//
// Deliberate difference from the console's plain write: the last cell of
// the status window (column 80, row 25) is stored straight into video
// memory, because the console's wrap rule would scroll the two status rows
// up there and garble them. Drop files do carry four-digit times left
// (seconds where minutes belong), and those end exactly in that cell;
// whatever a text holds beyond it has no cell to go to and is left out.
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"

bool HelpShown = false;

namespace {

constexpr std::uint8_t StatusAttr = 0x70;
constexpr int StatusTop = 24;
constexpr int DoorBottom = 23;

// Writes a text at a column of a status row (1 or 2) in TextAttr.
void StatusText(int Column, int Row, std::string_view Text) {
  ConsoleGotoXY(Column, Row);
  for (char Byte : Text) {
    if (ConsoleWhereX() == ScreenColumns && ConsoleWhereY() == 2) {
      std::uint8_t* Last = VideoMemory() + ScreenBytes - 2;
      Last[0] = static_cast<std::uint8_t>(Byte);
      Last[1] = TextAttr;
      return;
    }
    ConsoleWriteByte(static_cast<std::uint8_t>(Byte));
  }
}

// A label followed by a number right-aligned in 3 columns; a wider number
// takes the characters it needs, to the right.
void StatusNumber(int Column, int Row, std::string_view Label, std::int16_t Number) {
  ShortText Text = MakeText(Label);
  ShortText Digits;
  TextAppendNumber(Digits, Number);
  for (int Pad = Digits.Length; Pad < 3; ++Pad) TextAppendChar(Text, ' ');
  TextAppend(Text, TextView(Digits));
  StatusText(Column, Row, TextView(Text));
}

// Column at which a text is centred on Centre.
int CentredAt(int Centre, const ShortText& Text) { return Centre - Text.Length / 2; }

// Who is on, the door, the speed, the security level and the two times.
void CallerDisplay() {
  ShortText Name = Caller.UserName;
  TextAppendChar(Name, ' ');
  StatusText(2, 1, TextView(Name));
  StatusText(CentredAt(40, Caller.DoorName), 1, TextView(Caller.DoorName));
  StatusNumber(66, 1, "Time On  : ", MinutesOn());

  ShortText Security = MakeText("Security Level: ");
  TextAppendNumber(Security, Caller.SecurityLevel);
  StatusText(2, 2, TextView(Security));
  StatusText(33, 2, "[HOME] For Help");
  ShortText Speed = MakeText("(");
  if (Caller.BaudRate == 0) {
    TextAppend(Speed, "LOCAL");
  } else {
    TextAppendNumber(Speed, Caller.BaudRate);
  }
  TextAppendChar(Speed, ')');
  StatusText(CentredAt(55, Speed), 2, TextView(Speed));
  StatusNumber(66, 2,
               "Time Left :", static_cast<std::int16_t>(Caller.MinutesAllowed - MinutesOn()));
}

// The sysop keys the door serves (Home is named on the caller display).
void HelpDisplay() {
  StatusText(2, 1, "[F6] Take 5 Minutes");
  StatusText(30, 1, "[ALT]+[D] Drop To DOS");
  StatusText(65, 1, "[F9] Quit Door");
  StatusText(2, 2, "[F7] Give 5 Minutes");
  StatusText(30, 2, "[F10] Chat Mode");
}

}  // namespace

// Draws the display HelpShown chooses on rows 24 and 25, cleared first or
// over what they hold, and gives the door back its window, cursor and colour.
void StatusLine(bool ClearFirst) {
  HideCursor();
  int Column = ConsoleWhereX(), Row = ConsoleWhereY();
  std::uint8_t Attr = TextAttr;
  ConsoleSetWindow(1, StatusTop, ScreenColumns, ScreenRows);
  TextAttr = StatusAttr;
  if (ClearFirst) ConsoleClearWindow();
  if (HelpShown)
    HelpDisplay();
  else
    CallerDisplay();
  ConsoleSetWindow(1, 1, ScreenColumns, DoorBottom);
  ConsoleGotoXY(Column, Row);
  TextAttr = Attr;
  ShowCursor();
}

// The sysop's status lines on screen rows 24 and 25: who is on, at what
// speed, the security level, minutes on and left, or the sysop keys.
//
// They are written straight to the local console in black on light grey,
// never to the caller. The cursor, TextAttr and the door's window (rows 1
// to 23) are put back after drawing. A redraw without clearing writes over
// what the rows hold, so a shorter text leaves the tail of a longer one.
//
// Deliberate differences from the console's plain write:
//  - the texts are stored straight into the status rows' cells, byte for
//    byte, so nothing wraps or scrolls the two rows and a control byte in
//    a name shows as its glyph instead of moving the cursor;
//  - every field fits its row: a number is never cut (drop files do carry
//    seconds where minutes belong, so a time left of 15271 happens), and
//    a field whose number reaches past column 80 moves left to end there
//    with all its digits; a name that would run into the next field is cut
//    right before it.
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"

bool HelpShown = false;

namespace {

constexpr std::uint8_t StatusAttr = 0x70;

// Stores a text into the cells of a status row (1 or 2) from Column on, in
// TextAttr; what would stand left of column 1 or right of column 80 is
// left out (the callers fit their fields so that nothing is).
void StatusText(int Column, int Row, std::string_view Text) {
  std::uint8_t* RowCells = VideoMemory() + (DoorStatusTop - 2 + Row) * ScreenColumns * 2;
  for (char Byte : Text) {
    if (Column > ScreenColumns) return;
    if (Column >= 1) {
      RowCells[(Column - 1) * 2] = static_cast<std::uint8_t>(Byte);
      RowCells[(Column - 1) * 2 + 1] = TextAttr;
    }
    ++Column;
  }
}

// A label followed by a number right-aligned in 3 columns; a wider number
// takes the characters it needs, to the right, and when the field would
// then reach past column 80 it starts further left, so that it ends there.
ShortText NumberField(std::string_view Label, std::int16_t Number) {
  ShortText Text = MakeText(Label);
  ShortText Digits;
  TextAppendNumber(Digits, Number);
  for (int Pad = Digits.Length; Pad < 3; ++Pad) TextAppendChar(Text, ' ');
  TextAppend(Text, TextView(Digits));
  return Text;
}

int NumberFieldAt(int Column, const ShortText& Field) {
  return Field.Length > ScreenColumns - Column + 1 ? ScreenColumns - Field.Length + 1 : Column;
}

// A name from Column on, cut so that it ends before the next field at
// Next; with Blank, a blank follows it where there is room for one.
void StatusName(int Column, int Row, const ShortText& Name, int Next, bool Blank) {
  int Room = Next - Column;
  if (Room < 1) return;
  ShortText Field = Name;
  if (Field.Length > Room) Field.Length = static_cast<std::uint8_t>(Room);
  if (Blank && Field.Length < Room) TextAppendChar(Field, ' ');
  StatusText(Column, Row, TextView(Field));
}

// Column at which a text is centred on Centre.
int CentredAt(int Centre, const ShortText& Text) { return Centre - Text.Length / 2; }

// Who is on, the door, the speed, the security level and the two times.
void CallerDisplay() {
  ShortText TimeOn = NumberField("Time On  : ", MinutesOn());
  int TimeOnAt = NumberFieldAt(66, TimeOn);
  int DoorAt = CentredAt(40, Caller.DoorName);
  bool HasDoorName = Caller.DoorName.Length > 0;
  StatusName(2, 1, Caller.UserName, HasDoorName ? DoorAt : TimeOnAt, true);
  // The door's own name is the program's; it still stops before the time.
  if (HasDoorName) StatusName(DoorAt, 1, Caller.DoorName, TimeOnAt, false);
  StatusText(TimeOnAt, 1, TextView(TimeOn));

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
  ShortText TimeLeft =
      NumberField("Time Left :", static_cast<std::int16_t>(Caller.MinutesAllowed - MinutesOn()));
  StatusText(NumberFieldAt(66, TimeLeft), 2, TextView(TimeLeft));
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
  ConsoleSetWindow(1, DoorStatusTop, ScreenColumns, ScreenRows);
  TextAttr = StatusAttr;
  if (ClearFirst) ConsoleClearWindow();
  if (HelpShown)
    HelpDisplay();
  else
    CallerDisplay();
  ConsoleSetWindow(1, 1, ScreenColumns, DoorWindowBottom);
  ConsoleGotoXY(Column, Row);
  TextAttr = Attr;
  ShowCursor();
}

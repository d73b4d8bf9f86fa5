// The post office's screens and its two text routines: the opening screen
// that stands while the mailbox is looked up (RIP, ANSI or plain, chosen
// by the caller's terminal), the closing screen before the return to the
// board, centred messages, and texts with caret colour codes.
//
// Everything goes through the door output, so the caller and the sysop see
// the same bytes. Boxes are CP437 shade and frame characters, sent as they
// are. Deliberate choices:
//  - the closing box has an empty framed line above its version line, so
//    it is eight lines like the opening box, its frame standing around an
//    empty line, the version and another empty line;
//  - a caret as the very last character of a text is dropped and changes
//    no colour (there is no code character after it to select one);
//  - the screens' pauses watch the caller's carrier (DoorPause): a caller
//    who hangs up there ends the call at once, as the key waits do.
#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "postoffice/postoffice.h"

namespace {

// CP437 box characters.
constexpr char Shade = '\xB1';       // medium shade
constexpr char LightShade = '\xB0';  // light shade: the shadow
constexpr char TopLeft = '\xDA';
constexpr char TopRight = '\xBF';
constexpr char BottomLeft = '\xC0';
constexpr char BottomRight = '\xD9';
constexpr char Horizontal = '\xC4';
constexpr char Vertical = '\xB3';

constexpr int CaretCodeOffset = 48;    // "0" selects colour 0
constexpr int CaretLetterColour = 10;  // "A" selects colour 10

void AppendRun(ShortText& Line, char Byte, int Count) {
  for (int Index = 0; Index < Count; ++Index) TextAppendChar(Line, Byte);
}

// One line of a box frame: the shaded band, a corner or side, the inside,
// the other corner or side, then the shadow to the right (none beside the
// top line, which stands in the band).
ShortText FrameLine(char Left, std::string_view Inside, char Fill, int Width, char Right,
                    bool Shadow) {
  ShortText Line;
  AppendRun(Line, Shade, 3);
  TextAppendChar(Line, Left);
  TextAppend(Line, Inside);
  AppendRun(Line, Fill, Width - static_cast<int>(Inside.size()));
  TextAppendChar(Line, Right);
  if (Shadow) AppendRun(Line, LightShade, 2);
  AppendRun(Line, Shade, Shadow ? 2 : 4);
  return Line;
}

// A shaded band with a framed box of Width inside columns holding the
// given lines (each filled up with blanks), and its light shadow.
void WriteBox(int Width, std::initializer_list<std::string_view> Lines) {
  int Total = Width + 9;
  ShortText Band;
  AppendRun(Band, Shade, Total);
  DoorWriteLn(Band);
  DoorWriteLn(FrameLine(TopLeft, {}, Horizontal, Width, TopRight, false));
  for (std::string_view Inside : Lines)
    DoorWriteLn(FrameLine(Vertical, Inside, ' ', Width, Vertical, true));
  DoorWriteLn(FrameLine(BottomLeft, {}, Horizontal, Width, BottomRight, true));
  ShortText Shadow;
  AppendRun(Shadow, Shade, 5);
  AppendRun(Shadow, LightShade, Width + 2);
  AppendRun(Shadow, Shade, 2);
  DoorWriteLn(Shadow);
  DoorWriteLn(Band);
}

// The foreground a caret code selects: "A" to "F" are 10 to 15, any other
// byte its code minus 48 (so "0" to "9" are 0 to 9).
std::int16_t CaretColour(std::uint8_t Code) {
  if (Code >= 'A' && Code <= 'F') return static_cast<std::int16_t>(Code - 'A' + CaretLetterColour);
  return static_cast<std::int16_t>(Code - CaretCodeOffset);
}

// Removes the byte at Index (from 0) of Text.
void RemoveAt(ShortText& Text, int Index) {
  for (int Next = Index; Next + 1 < Text.Length; ++Next) Text.Text[Next] = Text.Text[Next + 1];
  --Text.Length;
  Text.Text[Text.Length] = 0;
}

}  // namespace

// The screen that stands while the caller's mailbox is looked up.
void ShowOpeningScreen() {
  if (DetectRip()) {
    DisplayFile(MakeText("ZUDIDUZ.RIP"), false);
    DoorWriteLn("!|Y03000400|c01|=00000001|W00");
    DoorWriteLn("!|@5K2HSearching for your Mailbox|#|#|#");
  } else if (Caller.AnsiGraphics) {
    DoorClearScreen();
    DisplayFile(MakeText("OFFICE.ANS"), false);
    WriteCentered(14, 7, MakeText("Searching for your mail box ..."), 4);
    DoorPause(1000);
  } else {
    DoorClearScreen();
    WriteBox(69, {" Checking the postoffice for your mailbox.", "", ""});
    DoorWriteLn("");
  }
  DoorPause(1000);
}

// The closing screen, four seconds in white on black, then a clear screen.
void ShowReturnScreen() {
  DoorClearScreen();
  DoorWriteLn("");
  DoorSetColor(15, 0);
  DoorWriteLn("");
  DoorWriteLn("RETURNING TO BBS....Please Wait");
  WriteBox(46, {"", "                 Version 1.2", ""});
  DoorWriteLn("");
  DoorPause(4000);
  DoorClearScreen();
}

// A text centred on column 40 of Row, in the given colour, no line end.
void WriteCentered(std::uint8_t Foreground, std::uint8_t Background, const ShortText& Text,
                   std::int16_t Row) {
  DoorGotoXY(static_cast<std::int16_t>(40 - Text.Length / 2), Row);
  DoorSetColor(Foreground, Background);
  DoorWrite(Text);
}

// Writes a text in which "^" and a code character select the foreground
// (on black), then puts the cursor right after the written characters,
// counted from column 1 of the cursor's row.
void WriteCaretText(const ShortText& Text) {
  ShortText Copy = Text;
  int Index = 0;
  while (Index < Copy.Length) {
    if (Copy.Text[Index] == '^') {
      RemoveAt(Copy, Index);
      if (Index < Copy.Length) {
        DoorSetColor(CaretColour(static_cast<std::uint8_t>(Copy.Text[Index])), 0);
        RemoveAt(Copy, Index);
      }
    }
    // The byte after a code is written whatever it is, a caret included.
    if (Index < Copy.Length) DoorWrite(std::string_view(Copy.Text + Index, 1));
    ++Index;
  }
  DoorGotoXY(static_cast<std::int16_t>(Copy.Length + 1),
             static_cast<std::int16_t>(ConsoleWhereY()));
}

// Door output: every text for the caller goes first to the sysop's screen
// through the local ANSI interpreter, then, when the caller is remote
// (BaudRate not 0), byte by byte to the serial driver.
//
// Colour, cursor and clear operations become ANSI sequences (ECMA-48 SGR,
// CUP, ED) for callers with AnsiGraphics and have no effect for the
// others; a text's own sequences pass whatever the flag. The door keeps no
// colour of its own: TextAttr, which the interpreter sets from every colour
// sequence that passes through it, is the record of the caller's colour.
// Colour sequences are always complete (reset, then both colours), never
// shortened from what was sent before.
#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"

namespace {

// Indexed by the low three bits of a PC colour (blue first); the texts
// are the ANSI numbers (red first).
constexpr std::string_view ForegroundText[8] = {";30", ";34", ";32", ";36",
                                                ";31", ";35", ";33", ";37"};
constexpr std::string_view BackgroundText[8] = {";40", ";44", ";42", ";46",
                                                ";41", ";45", ";43", ";47"};

// The attribute of a foreground and background pair, in 16 bits as the
// callers pass them; only the low 8 bits count.
std::int16_t AttributeOf(std::int16_t Foreground, std::int16_t Background) {
  return static_cast<std::int16_t>(Foreground | (Background << 4));
}

}  // namespace

// Hands each byte to the local interpreter; nothing goes to the port.
void LocalWrite(const ShortText& Text) {
  for (int Index = 0; Index < Text.Length; ++Index)
    AnsiPutChar(static_cast<std::uint8_t>(Text.Text[Index]));
}

// Sends each byte to the caller; the callers test BaudRate and AnsiGraphics.
void RemoteWrite(const ShortText& Text) {
  for (int Index = 0; Index < Text.Length; ++Index)
    ComSendChar(static_cast<std::uint8_t>(Text.Text[Index]));
}

// The text on the local screen, then to a remote caller.
void DoorWrite(const ShortText& Text) {
  LocalWrite(Text);
  if (Caller.BaudRate != 0) RemoteWrite(Text);
}

// The text, a line end in light grey on black, then the colour the text
// left behind again, so a caller's screen never scrolls in a coloured line.
void DoorWriteLn(const ShortText& Text) {
  DoorWrite(Text);
  std::uint8_t Remembered = TextAttr;
  DoorSetColor(7, 0);
  static constexpr std::string_view LineEnd = "\r\n";
  LocalWrite(MakeText(LineEnd));
  if (Caller.BaudRate != 0) RemoteWrite(MakeText(LineEnd));
  DoorSetColor(Remembered & 0x0F, Remembered >> 4);
}

// Sets the colour on both sides, for ANSI callers only.
void DoorSetColor(std::int16_t Foreground, std::int16_t Background) {
  if (!Caller.AnsiGraphics) return;
  LocalColor(Foreground, Background);
  if (Caller.BaudRate != 0) RemoteWrite(AnsiColorString(AttributeOf(Foreground, Background)));
}

// The current foreground colour, 0 to 15.
std::int16_t DoorForeground() { return TextAttr & 0x0F; }

// The current background colour: 8 to 15 when blink is on.
std::int16_t DoorBackground() { return TextAttr >> 4; }

// Clears both screens (ESC[2J, or a form feed for a plain terminal) and
// redraws the status lines over what the rows hold. ESC[2J homes the
// cursor on an ANSI-BBS terminal but not on an xterm-like one, so ESC[H
// follows it.
void DoorClearScreen() {
  if (Caller.AnsiGraphics)
    DoorWrite(std::string_view("\x1b[2J\x1b[H"));
  else
    DoorWrite(std::string_view("\x0c"));
  StatusLine(false);
}

// Moves the cursor on both sides, for ANSI callers only; locally a place
// outside the window leaves the cursor where it is. A negative number goes
// to the caller with its minus sign, but not through the interpreter: the
// "-" would end the sequence there and show the digits after it as text.
void DoorGotoXY(std::int16_t Column, std::int16_t Row) {
  if (!Caller.AnsiGraphics) return;
  ShortText Sequence = MakeText("\x1b[");
  TextAppendNumber(Sequence, Row);
  TextAppendChar(Sequence, ';');
  TextAppendNumber(Sequence, Column);
  TextAppendChar(Sequence, 'H');
  if (Column >= 0 && Row >= 0)
    DoorWrite(Sequence);
  else if (Caller.BaudRate != 0)
    RemoteWrite(Sequence);
}

// The colour on the local screen only.
void LocalColor(std::int16_t Foreground, std::int16_t Background) {
  LocalWrite(AnsiColorString(AttributeOf(Foreground, Background)));
}

// The complete colour sequence for an attribute: ESC[0, ";5" for blink,
// ";1" for a bright foreground, the foreground and background numbers, "m".
// At most 14 bytes (ESC[0;5;1;37;47m).
ShortText AnsiColorString(std::int16_t Attribute) {
  ShortText Sequence = MakeText("\x1b[0");
  if (Attribute & 0x80) TextAppend(Sequence, ";5");
  if (Attribute & 0x08) TextAppend(Sequence, ";1");
  TextAppend(Sequence, ForegroundText[Attribute & 0x07]);
  TextAppend(Sequence, BackgroundText[(Attribute >> 4) & 0x07]);
  TextAppendChar(Sequence, 'm');
  return Sequence;
}

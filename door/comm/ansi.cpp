// The local ANSI interpreter: the byte state machine that shows on the
// sysop's screen what the caller's terminal shows.
//
// Bytes come one at a time from LocalWrite. The escape sequence received
// so far is kept in EscapeBuffer, whose content is the state (Idle: empty,
// Escape: ESC, Bracket: ESC[, Parameters: ESC[ and parameter bytes), so a
// sequence split between two texts is still understood. Cells, cursor,
// window and wrapping are the console's; this file only decides what to
// write or where to move. It follows the subset of ECMA-48 that ANSI BBS
// screens use (CUU, CUD, CUF, CUB, CUP, ED 2, EL, SGR, SCOSC, SCORC).
//
// Deliberate differences from a terminal, which the door relies on:
//  - cursor targets are worked out in 16 bits and handed to the console as
//    their low 8 bits; a target outside the window leaves the cursor where
//    it is, nothing is clamped to the window's edge;
//  - ESC[J and ESC[K without parameters: J is dropped, K clears to the end
//    of the line; with parameters only ED 2 is carried out, EL never;
//  - ESC[H and ESC[F without parameters both go home; ";" right after ESC[
//    drops the sequence and the bytes after it are shown as text;
//  - ESC not followed by "[" is shown as its CP437 glyph with the next byte;
//  - tab writes blanks, backspace and 0x7F erase, form feed clears.
#include "door/comm/comm.h"
#include "platform/platform.h"

ShortText EscapeBuffer;
std::int16_t SavedRow = 1;
std::int16_t SavedColumn = 1;

namespace {

// Back to the idle state. The first byte is cleared as well, so the
// buffer stays a closed text.
void EmptyEscapeBuffer() {
  EscapeBuffer.Length = 0;
  EscapeBuffer.Text[0] = 0;
}

constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint8_t Backspace = 0x08;
constexpr std::uint8_t Delete = 0x7F;
constexpr std::uint8_t Tab = 0x09;
constexpr std::uint8_t FormFeed = 0x0C;

// ANSI colour order (red first) to PC colour order (blue first).
constexpr std::uint8_t PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Moves the cursor to a target worked out in 16 bits; the console takes
// bytes and ignores a place outside the window.
void MoveTo(int Column, int Row) {
  ConsoleGotoXY(static_cast<std::uint8_t>(Column), static_cast<std::uint8_t>(Row));
}

// Blanks the character left of the cursor and moves onto it.
void EraseLeft() {
  if (ConsoleWhereX() == 1) return;
  ConsoleWriteByte(Backspace);
  ConsoleWriteByte(' ');
  ConsoleWriteByte(Backspace);
}

// Writes blanks up to the next tab stop (columns 1, 9, 17, ...).
void TabForward() {
  do ConsoleWriteByte(' ');
  while ((ConsoleWhereX() - 1) % 8 != 0);
}

// A byte outside any sequence.
void IdleByte(std::uint8_t Byte) {
  switch (Byte) {
    case Esc:
      TextAppendChar(EscapeBuffer, static_cast<char>(Esc));
      return;
    case 0x00:
      return;
    case Backspace:
    case Delete:
      EraseLeft();
      return;
    case Tab:
      TabForward();
      return;
    case FormFeed:
      ConsoleClearWindow();
      return;
    default:
      ConsoleWriteByte(Byte);
  }
}

// A byte after a lone ESC.
void EscapeByte(std::uint8_t Byte) {
  if (Byte == '[') {
    TextAppendChar(EscapeBuffer, '[');
    return;
  }
  ConsoleWriteByte(Esc);
  if (Byte == Esc) return;  // the new ESC stays pending
  ConsoleWriteByte(Byte);
  EmptyEscapeBuffer();
}

// A byte right after ESC[: the sequences without parameters.
void BracketByte(std::uint8_t Byte) {
  if (IsDigit(Byte)) {
    TextAppendChar(EscapeBuffer, static_cast<char>(Byte));
    return;
  }
  EmptyEscapeBuffer();
  int Column = ConsoleWhereX(), Row = ConsoleWhereY();
  switch (Byte) {
    case 's':
      SavedRow = static_cast<std::int16_t>(Row);
      SavedColumn = static_cast<std::int16_t>(Column);
      return;
    case 'u':
      MoveTo(SavedColumn, SavedRow);
      return;
    case 'K':
      ConsoleClearToEol();
      return;
    case 'H':
    case 'F':
      MoveTo(1, 1);
      return;
    case 'A':
      MoveTo(Column, Row - 1);
      return;
    case 'B':
      MoveTo(Column, Row + 1);
      return;
    case 'C':
      MoveTo(Column + 1, Row);
      return;
    case 'D':
      MoveTo(Column - 1, Row);
      return;
    default:
      return;  // dropped: ";", "J", "m", ESC and the rest
  }
}

// The number at the front of Rest, which loses its digits (AnsiNumber on
// a view, so a sequence is carried out where it stands in the buffer).
std::uint16_t TakeNumber(std::string_view& Rest) {
  std::uint16_t Number = 0;
  std::size_t Count = 0;
  while (Count < Rest.size() && IsDigit(static_cast<std::uint8_t>(Rest[Count]))) {
    Number = static_cast<std::uint16_t>(Number * 10 + (Rest[Count] - '0'));
    ++Count;
  }
  Rest.remove_prefix(Count);
  return Number;
}

// Removes a ";" at the front of the parameters; true when there was one.
bool TakeSeparator(std::string_view& Rest) {
  if (Rest.empty() || Rest.front() != ';') return false;
  Rest.remove_prefix(1);
  return true;
}

// Applies one colour parameter to TextAttr.
void ApplyColour(std::uint16_t Number) {
  if (Number == 0)
    TextAttr = 0x07;
  else if (Number == 1)
    TextAttr |= 0x08;
  else if (Number == 5)
    TextAttr |= 0x80;
  else if (Number >= 30 && Number <= 37)
    TextAttr = static_cast<std::uint8_t>((TextAttr & ~0x07) | PcColour[Number - 30]);
  else if (Number >= 40 && Number <= 47)
    TextAttr = static_cast<std::uint8_t>((TextAttr & ~0x70) | (PcColour[Number - 40] << 4));
}

// CUP: row, then a column only when a digit follows the ";".
void CursorPosition(std::string_view Rest) {
  std::uint16_t Row = TakeNumber(Rest);
  if (!TakeSeparator(Rest)) {
    MoveTo(1, Row);
    return;
  }
  if (Rest.empty() || !IsDigit(static_cast<std::uint8_t>(Rest.front()))) return;
  MoveTo(TakeNumber(Rest), Row);
}

// Carries out ESC[ parameters final. Parameters holds digits and ";" only;
// where it ends, the final byte stands.
void CarryOut(std::string_view Parameters, std::uint8_t Final) {
  int Column = ConsoleWhereX(), Row = ConsoleWhereY();
  switch (Final) {
    case 'H':
    case 'F':
      CursorPosition(Parameters);
      return;
    case 'A':
      MoveTo(Column, static_cast<std::uint16_t>(Row - TakeNumber(Parameters)));
      return;
    case 'B':
      MoveTo(Column, static_cast<std::uint16_t>(Row + TakeNumber(Parameters)));
      return;
    case 'C':
      MoveTo(static_cast<std::uint16_t>(Column + TakeNumber(Parameters)), Row);
      return;
    case 'D':
      MoveTo(static_cast<std::uint16_t>(Column - TakeNumber(Parameters)), Row);
      return;
    case 'J':
      if (TakeNumber(Parameters) == 2) ConsoleClearWindow();
      return;
    case 'm':
      do ApplyColour(TakeNumber(Parameters));
      while (TakeSeparator(Parameters));
      return;
    default:
      return;  // "K", "s", "u", "n", "f", ESC and the rest: nothing
  }
}

// A byte after ESC[ and at least one parameter byte.
void ParameterByte(std::uint8_t Byte) {
  if (IsDigit(Byte) || Byte == ';') {
    TextAppendChar(EscapeBuffer, static_cast<char>(Byte));  // lost once 255 are held
    return;
  }
  std::string_view Parameters = TextView(EscapeBuffer).substr(2);
  EmptyEscapeBuffer();  // the parameter bytes stay in place while they are read
  CarryOut(Parameters, Byte);
}

}  // namespace

// Feeds one byte to the state machine.
void AnsiPutChar(std::uint8_t Byte) {
  // The two paths nearly every byte of a screen file takes, kept short: a
  // character outside a sequence, and a parameter byte inside one.
  std::uint8_t Length = EscapeBuffer.Length;
  if (Length == 0 && Byte > FormFeed && Byte != Esc && Byte != Delete) {
    ConsoleWriteByte(Byte);
    return;
  }
  if (Length > 2 && Length < ShortTextCapacity && (IsDigit(Byte) || Byte == ';')) {
    EscapeBuffer.Text[Length] = static_cast<char>(Byte);
    EscapeBuffer.Text[Length + 1] = 0;
    EscapeBuffer.Length = static_cast<std::uint8_t>(Length + 1);
    return;
  }
  switch (Length) {
    case 0:
      IdleByte(Byte);
      return;
    case 1:
      EscapeByte(Byte);
      return;
    case 2:
      BracketByte(Byte);
      return;
    default:
      ParameterByte(Byte);
  }
}

// The number made of the digits at the front of Text, number x 10 + digit
// wrapping in 16 bits; Text loses those digits.
std::uint16_t AnsiNumber(ShortText& Text) {
  std::string_view Rest = TextView(Text);
  std::uint16_t Number = TakeNumber(Rest);
  if (Rest.size() != Text.Length) TextAssign(Text, Rest);
  return Number;
}

// True for the bytes "0" to "9".
bool IsDigit(std::uint8_t Byte) { return Byte >= '0' && Byte <= '9'; }

// Back to the state at program start: no sequence pending, saved place 1, 1.
void ResetAnsi() {
  EscapeBuffer = ShortText{};
  SavedRow = 1;
  SavedColumn = 1;
}

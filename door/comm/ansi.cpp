// The local ANSI interpreter: the byte state machine that shows on the
// sysop's screen what the caller's terminal shows.
//
// Bytes come one at a time from LocalWrite. The parser has four states,
// named after what EscapeBuffer holds: Idle (empty), Escape (ESC), Bracket
// (ESC[) and Parameters (ESC[ and parameter bytes), so a sequence split
// between two texts is still understood. Each state has a table of byte
// ranges, each range an action and the state that follows; a final byte
// is looked up in one table of sequences, each carried out by a procedure
// of its own. Cells, cursor, window and wrapping are the console's; this
// file only decides what to write or where to move. It follows the subset
// of ECMA-48 that ANSI BBS screens use (CUU, CUD, CUF, CUB, CUP, ED 2, EL,
// SGR, SCOSC, SCORC).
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
#include <array>
#include <cassert>
#include <initializer_list>

#include "door/comm/comm.h"
#include "platform/platform.h"

ShortText EscapeBuffer;
std::int16_t SavedRow = 1;
std::int16_t SavedColumn = 1;

namespace {

constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint8_t Backspace = 0x08;
constexpr std::uint8_t Delete = 0x7F;
constexpr std::uint8_t Tab = 0x09;
constexpr std::uint8_t FormFeed = 0x0C;

// The escape sequence's introducer, ESC[, at the front of the buffer.
constexpr int IntroducerLength = 2;

// ANSI colour order (red first) to PC colour order (blue first).
constexpr std::uint8_t PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

enum class AnsiState : std::uint8_t { Idle, Escape, Bracket, Parameters };

// The state that EscapeBuffer's content stands for.
AnsiState CurrentState() {
  constexpr int Longest = static_cast<int>(AnsiState::Parameters);
  int Length = EscapeBuffer.Length;
  return static_cast<AnsiState>(Length < Longest ? Length : Longest);
}

// True when EscapeBuffer holds what its state says: ESC, then "[", then
// digits and ";" only, closed by a zero byte.
[[maybe_unused]] bool BufferWellFormed() {
  std::string_view Held = TextView(EscapeBuffer);
  if (EscapeBuffer.Text[Held.size()] != 0) return false;
  if (!Held.empty() && Held[0] != static_cast<char>(Esc)) return false;
  if (Held.size() >= IntroducerLength && Held[1] != '[') return false;
  if (Held.size() > IntroducerLength && !IsDigit(static_cast<std::uint8_t>(Held[2]))) return false;
  for (std::size_t At = IntroducerLength; At < Held.size(); ++At)
    if (!IsDigit(static_cast<std::uint8_t>(Held[At])) && Held[At] != ';') return false;
  return true;
}

// Back to the idle state. The first byte is cleared as well, so the
// buffer stays a closed text.
void EmptyEscapeBuffer() {
  EscapeBuffer.Length = 0;
  EscapeBuffer.Text[0] = 0;
}

// Moves the cursor to a target worked out in 16 bits; the console takes
// bytes and ignores a place outside the window.
void MoveTo(int Column, int Row) {
  ConsoleGotoXY(static_cast<std::uint8_t>(Column), static_cast<std::uint8_t>(Row));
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

// The count of a cursor move: 1 without parameters, else the first number
// (0 included, which does not move).
std::uint16_t MoveCount(std::string_view Parameters) {
  if (Parameters.empty()) return 1;
  return TakeNumber(Parameters);
}

// ---------------------------------------------------------------------------
// The sequences, one procedure each, given the parameter bytes between
// ESC[ and the final byte.

// CUU, cursor up.
void AnsiCuu(std::string_view Parameters) {
  MoveTo(ConsoleWhereX(), ConsoleWhereY() - MoveCount(Parameters));
}

// CUD, cursor down.
void AnsiCud(std::string_view Parameters) {
  MoveTo(ConsoleWhereX(), ConsoleWhereY() + MoveCount(Parameters));
}

// CUF, cursor forward (right).
void AnsiCuf(std::string_view Parameters) {
  MoveTo(ConsoleWhereX() + MoveCount(Parameters), ConsoleWhereY());
}

// CUB, cursor back (left).
void AnsiCub(std::string_view Parameters) {
  MoveTo(ConsoleWhereX() - MoveCount(Parameters), ConsoleWhereY());
}

// CUP, cursor position: home without parameters; else the row, then a
// column only when a digit follows the ";".
void AnsiCup(std::string_view Parameters) {
  if (Parameters.empty()) {
    MoveTo(1, 1);
    return;
  }
  std::uint16_t Row = TakeNumber(Parameters);
  if (!TakeSeparator(Parameters)) {
    MoveTo(1, Row);
    return;
  }
  if (Parameters.empty() || !IsDigit(static_cast<std::uint8_t>(Parameters.front()))) return;
  MoveTo(TakeNumber(Parameters), Row);
}

// ED, erase in display: only 2, the whole window, is carried out.
void AnsiEd(std::string_view Parameters) {
  if (TakeNumber(Parameters) == 2) ConsoleClearWindow();
}

// EL, erase in line: from the cursor to the window's right edge.
void AnsiEl(std::string_view) { ConsoleClearToEol(); }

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

// SGR, select graphic rendition: each number in turn, as long as a ";"
// follows the one just read.
void AnsiSgr(std::string_view Parameters) {
  do ApplyColour(TakeNumber(Parameters));
  while (TakeSeparator(Parameters));
}

// SCOSC, save the cursor's place.
void AnsiScp(std::string_view) {
  SavedRow = static_cast<std::int16_t>(ConsoleWhereY());
  SavedColumn = static_cast<std::int16_t>(ConsoleWhereX());
}

// SCORC, back to the saved place.
void AnsiRcp(std::string_view) { MoveTo(SavedColumn, SavedRow); }

// Whether a sequence is carried out without parameters, with them, or both.
enum class AnsiTakes : std::uint8_t { None, Some, Either };

struct AnsiSequence {
  std::uint8_t Final;
  AnsiTakes Takes;
  void (*Procedure)(std::string_view Parameters);
};

// Every sequence carried out; any other final byte ends the sequence
// with no effect.
constexpr AnsiSequence AnsiSequences[] = {
    {'A', AnsiTakes::Either, AnsiCuu}, {'B', AnsiTakes::Either, AnsiCud},
    {'C', AnsiTakes::Either, AnsiCuf}, {'D', AnsiTakes::Either, AnsiCub},
    {'F', AnsiTakes::Either, AnsiCup}, {'H', AnsiTakes::Either, AnsiCup},
    {'J', AnsiTakes::Some, AnsiEd},    {'K', AnsiTakes::None, AnsiEl},
    {'m', AnsiTakes::Some, AnsiSgr},   {'s', AnsiTakes::None, AnsiScp},
    {'u', AnsiTakes::None, AnsiRcp},
};

// ---------------------------------------------------------------------------
// What the actions of the state tables call.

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

// The sequences by final byte, for the lookup of CarryOut: 0 where no
// sequence ends, else the place in AnsiSequences plus one.
consteval std::array<std::uint8_t, 256> IndexSequences() {
  std::array<std::uint8_t, 256> Index{};
  for (std::size_t At = 0; At < std::size(AnsiSequences); ++At) {
    if (Index[AnsiSequences[At].Final] != 0) throw "a final byte named twice";
    Index[AnsiSequences[At].Final] = static_cast<std::uint8_t>(At + 1);
  }
  return Index;
}

constexpr std::array<std::uint8_t, 256> SequenceIndex = IndexSequences();

// Ends the sequence at its final byte and carries it out, from the
// parameters held after ESC[.
void CarryOut(std::uint8_t Final) {
  std::string_view Parameters = TextView(EscapeBuffer).substr(IntroducerLength);
  EmptyEscapeBuffer();  // the parameter bytes stay in place while they are read
  std::uint8_t Place = SequenceIndex[Final];
  if (Place == 0) return;
  const AnsiSequence& Sequence = AnsiSequences[Place - 1];
  bool Carried = Sequence.Takes == AnsiTakes::Either ||
                 (Sequence.Takes == AnsiTakes::Some) == !Parameters.empty();
  if (Carried) Sequence.Procedure(Parameters);
}

// ---------------------------------------------------------------------------
// The state tables.

// What a byte does in a state.
enum class AnsiAction : std::uint8_t {
  Print,              // write the byte at the cursor
  Ignore,             // nothing: a zero byte
  Collect,            // add the byte to the sequence; once the buffer is full it is lost
  Erase,              // backspace and 0x7F: blank the cell left of the cursor
  ToTabStop,          // tab: blanks up to the next tab stop
  Clear,              // form feed: clear the window
  ShowEscape,         // show the pending ESC; a new ESC takes its place
  ShowEscapeAndByte,  // show the pending ESC and the byte after it; the sequence ends
  Dispatch,           // a final byte: the sequence ends and is carried out
};

struct AnsiRange {
  std::uint8_t First, Last;
  AnsiAction Action;
  AnsiState Next;
};

struct AnsiTransition {
  AnsiAction Action = AnsiAction::Ignore;
  AnsiState Next = AnsiState::Idle;
};

using AnsiTable = std::array<AnsiTransition, 256>;

// A state's ranges, which must run from 0x00 to 0xFF in order with no gap
// or overlap, spread out to one transition per byte.
consteval AnsiTable SpreadRanges(std::initializer_list<AnsiRange> Ranges) {
  AnsiTable Table{};
  int Expected = 0;
  for (const AnsiRange& Range : Ranges) {
    if (Range.First != Expected || Range.Last < Range.First) throw "ranges out of order";
    for (int Byte = Range.First; Byte <= Range.Last; ++Byte)
      Table[Byte] = {Range.Action, Range.Next};
    Expected = Range.Last + 1;
  }
  if (Expected != 256) throw "ranges do not reach 0xFF";
  return Table;
}

using enum AnsiAction;

// Indexed by AnsiState, then by the byte.
constexpr AnsiTable AnsiTables[] = {
    // Idle
    SpreadRanges({
        {0x00, 0x00, Ignore, AnsiState::Idle},
        {0x01, 0x07, Print, AnsiState::Idle},
        {Backspace, Backspace, Erase, AnsiState::Idle},
        {Tab, Tab, ToTabStop, AnsiState::Idle},
        {0x0A, 0x0B, Print, AnsiState::Idle},
        {FormFeed, FormFeed, Clear, AnsiState::Idle},
        {0x0D, 0x1A, Print, AnsiState::Idle},
        {Esc, Esc, Collect, AnsiState::Escape},
        {0x1C, 0x7E, Print, AnsiState::Idle},
        {Delete, Delete, Erase, AnsiState::Idle},
        {0x80, 0xFF, Print, AnsiState::Idle},
    }),
    // Escape
    SpreadRanges({
        {0x00, 0x1A, ShowEscapeAndByte, AnsiState::Idle},
        {Esc, Esc, ShowEscape, AnsiState::Escape},
        {0x1C, 0x5A, ShowEscapeAndByte, AnsiState::Idle},
        {'[', '[', Collect, AnsiState::Bracket},
        {0x5C, 0xFF, ShowEscapeAndByte, AnsiState::Idle},
    }),
    // Bracket: ";" is a final byte like any other here, and drops the
    // sequence.
    SpreadRanges({
        {0x00, 0x2F, Dispatch, AnsiState::Idle},
        {'0', '9', Collect, AnsiState::Parameters},
        {0x3A, 0xFF, Dispatch, AnsiState::Idle},
    }),
    // Parameters
    SpreadRanges({
        {0x00, 0x2F, Dispatch, AnsiState::Idle},
        {'0', '9', Collect, AnsiState::Parameters},
        {0x3A, 0x3A, Dispatch, AnsiState::Idle},
        {';', ';', Collect, AnsiState::Parameters},
        {0x3C, 0xFF, Dispatch, AnsiState::Idle},
    }),
};

// Adds the byte to the sequence; once the buffer holds 255 bytes the rest
// is lost.
void CollectByte(std::uint8_t Byte) { TextAppendChar(EscapeBuffer, static_cast<char>(Byte)); }

// Does one action of a state table; out of line, so that the three common
// actions of AnsiPutChar need no stack frame.
[[gnu::noinline]] void Act(AnsiAction Action, std::uint8_t Byte) {
  switch (Action) {
    case Print:
      ConsoleWriteByte(Byte);
      return;
    case Ignore:
      return;
    case Collect:
      CollectByte(Byte);
      return;
    case Erase:
      EraseLeft();
      return;
    case ToTabStop:
      TabForward();
      return;
    case Clear:
      ConsoleClearWindow();
      return;
    case ShowEscape:
      ConsoleWriteByte(Esc);
      return;
    case ShowEscapeAndByte:
      ConsoleWriteByte(Esc);
      ConsoleWriteByte(Byte);
      EmptyEscapeBuffer();
      return;
    case Dispatch:
      CarryOut(Byte);
      return;
  }
}

}  // namespace

// Feeds one byte to the state machine: the current state's transition for
// the byte does its action, which leaves the buffer in the next state.
// Nearly every byte of a screen file is printed, collected or ends a
// sequence, so those three are tested for before the other actions.
void AnsiPutChar(std::uint8_t Byte) {
  const AnsiTransition Step = AnsiTables[static_cast<int>(CurrentState())][Byte];
  if (Step.Action == Collect)
    CollectByte(Byte);
  else if (Step.Action == Print)
    ConsoleWriteByte(Byte);
  else if (Step.Action == Dispatch)
    CarryOut(Byte);
  else
    Act(Step.Action, Byte);
  assert(CurrentState() == Step.Next);
  assert(BufferWellFormed());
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

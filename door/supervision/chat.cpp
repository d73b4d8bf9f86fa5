// Chat mode (F10): the sysop and the caller type to each other until the
// sysop presses ESC, and then both screens are given back as they were.
//
// Callers with ANSI graphics get the split-screen chat: the sysop's pane
// in white above the title bar, the caller's in light cyan below, word
// wrap and pane scroll done by the door from what the local screen's cells
// show. Every key is taken through DoorGetKey, so the status lines, the
// carrier test and the sysop keys work as at any prompt. Other callers get
// the line-by-line chat, which reads the keyboard and the serial driver
// itself and tests the carrier at every pass.
//
// Deliberate differences from the PC:
//  - a pass that finds no key does not spin: it waits in the platform's
//    key test, as DoorGetKey's wait does, until a key, a caller's byte or
//    at most 10 ms;
//  - the split-screen frame clears the screens with DoorClearScreen, which
//    sends ESC[2J to the caller, not a bare form feed: a terminal that
//    follows ECMA-48 takes a form feed for a line feed and would keep the
//    old screen under the panes (the local screen clears either way);
//  - a caller without ANSI graphics whose terminal answers the ANSI probe
//    (and every local logon) gets the split-screen chat in full: the door
//    treats the caller as an ANSI caller until the chat's screen is given
//    back, so the panes, their colours and the cursor moves reach both
//    screens, and the repaint puts the caller's screen and cursor back as
//    the local screen shows them.
#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"

std::uint8_t ChatScreenSave[ScreenBlockBytes];
std::uint8_t ChatRowBuffer[ChatKeptRows * ScreenBlockRowBytes];

namespace {

constexpr std::uint8_t KeyBackspace = 8;
constexpr std::uint8_t KeyFormFeed = 12;
constexpr std::uint8_t KeyReturn = 13;
constexpr std::uint8_t KeyEscape = 27;
constexpr std::uint8_t KeyBlank = ' ';
constexpr std::uint8_t BarCharacter = 0xCD;
constexpr int TitleColumn = 33;
constexpr std::int32_t SecondsPerDay = 86400;
constexpr std::int32_t StatusRedrawSeconds = 60;
constexpr unsigned EndingPauseMilliseconds = 1000;

// One side of the split-screen chat: its colour, pane and position.
struct ChatSide {
  std::int16_t Colour;
  int Limit, Continue;
  int Column, Row;
};

// What the chat gives back at its end.
struct ChatReturn {
  int Column, Row;
  std::int16_t Foreground, Background;
};

// The line-by-line chat's last status line redraw, in seconds of the day.
std::int32_t RedrawTime = 0;

ShortText OneCharacter(std::uint8_t Character) {
  ShortText Text;
  TextAppendChar(Text, static_cast<char>(Character));
  return Text;
}

// Both screens as they were at F10: the saved screen repainted, the colour
// and the cursor put back.
void GiveScreenBack(const ChatReturn& Back) {
  DoorSetColor(Back.Foreground, Back.Background);
  DoorClearScreen();
  RepaintCallerScreen(ChatScreenSave);
  DoorSetColor(Back.Foreground, Back.Background);
  DoorWrite(" \b");
  DoorGotoXY(static_cast<std::int16_t>(Back.Column), static_cast<std::int16_t>(Back.Row));
}

// ---------------------------------------------------------------------------
// Split-screen chat

void DrawChatFrame() {
  DoorClearScreen();
  DoorGotoXY(1, ChatBarRow);
  DoorSetColor(14, 0);
  for (int Column = 1; Column <= ScreenColumns; ++Column) DoorWrite(OneCharacter(BarCharacter));
  DoorGotoXY(TitleColumn, ChatBarRow);
  DoorWrite("[");
  DoorSetColor(10, 0);
  DoorWrite(" Chat Mode ");
  DoorSetColor(14, 0);
  DoorWrite("]");
  DoorGotoXY(1, ChatSysopTop);
  DoorSetColor(ChatSysopColour, 0);
}

// The next row of a side's pane, scrolled when the limit row is reached.
void ChatNewLine(ChatSide& Side) {
  ++Side.Row;
  Side.Column = 1;
  if (Side.Row == Side.Limit) {
    ScrollChatPane(Side.Colour);
    Side.Row = Side.Continue;
  }
  DoorGotoXY(static_cast<std::int16_t>(Side.Column), static_cast<std::int16_t>(Side.Row));
}

// A key typed in column 80: the row's last word moves to the next row.
void ChatWrapRow(ChatSide& Side, std::uint8_t Key) {
  SaveScreenBlock(1, static_cast<std::int16_t>(Side.Row), ScreenColumns,
                  static_cast<std::int16_t>(Side.Row), ChatRowBuffer);
  ShortText Line, Carry;
  for (int Column = 0; Column < ChatLastColumn; ++Column)
    TextAppendChar(Line, static_cast<char>(ChatRowBuffer[Column * 2]));
  WrapChatWord(Line, Carry, Key);
  ChatNewLine(Side);
  DoorWrite(Carry);
  Side.Column = Carry.Length + 1;
}

// Handles one key for a side; true when it ends the chat (the sysop's ESC).
bool ChatHandleKey(ChatSide& Side, bool Sysop, bool& SysopTypedLast, std::uint8_t Key) {
  if (Key == KeyFormFeed || (Sysop && Key == 0)) return false;
  if (SysopTypedLast != Sysop) {
    SysopTypedLast = Sysop;
    DoorSetColor(Side.Colour, 0);
    DoorGotoXY(static_cast<std::int16_t>(Side.Column), static_cast<std::int16_t>(Side.Row));
  }
  if (Sysop && Key == KeyEscape) return true;
  if (Key == KeyReturn || (Key == KeyBlank && Side.Column == ChatLastColumn)) {
    ChatNewLine(Side);
  } else if (Key == KeyBackspace) {
    if (Side.Column != 1) {
      DoorWrite("\b \b");
      --Side.Column;
    }
  } else if (Side.Column < ScreenColumns) {
    DoorWrite(OneCharacter(Key));
    ++Side.Column;
  } else {
    ChatWrapRow(Side, Key);
  }
  return false;
}

void SplitScreenChat() {
  DrawChatFrame();
  ChatSide Sysop{ChatSysopColour, ChatSysopLimit, ChatSysopContinue, 1, ChatSysopTop};
  ChatSide Remote{ChatCallerColour, ChatCallerLimit, ChatCallerContinue, 1, ChatCallerTop};
  bool SysopTypedLast = true;
  bool HasCaller = Caller.BaudRate != 0;
  for (;;) {
    if (KeyPressed()) {
      if (ChatHandleKey(Sysop, true, SysopTypedLast, DoorGetKey())) return;
    } else if (HasCaller && ComCharWaiting()) {
      ChatHandleKey(Remote, false, SysopTypedLast, DoorGetKey());
    } else if (HasCaller && !CarrierDetected()) {
      DoorCarrierLost();  // no key will come to the key wait that would see it
    } else {
      IdleHalt();
    }
  }
}

// ---------------------------------------------------------------------------
// Line-by-line chat

std::int32_t SecondsSince(std::int32_t Mark) {
  std::int32_t Now = SecondsOfDay();
  if (Now < Mark) Now += SecondsPerDay;
  return Now - Mark;
}

void TwoLineEnds() {
  DoorWriteLn("");
  DoorWriteLn("");
}

// Writes a key of either side: line ends for Enter, blank and backspace as
// they are, everything else through the word wrap.
void LineChatWrite(std::uint8_t Key) {
  if (Key == KeyReturn)
    TwoLineEnds();
  else if (Key == KeyBlank || Key == KeyBackspace)
    DoorWrite(OneCharacter(Key));
  else
    ChatPutChar(Key);
}

void LineByLineChat() {
  DoorSetColor(13, 0);
  DoorWriteLn("");
  DoorWriteLn("Chat mode entered..........");
  DoorWriteLn("");
  bool HasCaller = Caller.BaudRate != 0;
  for (;;) {
    if (HasCaller && !CarrierDetected()) DosExit(0);
    if (SecondsSince(RedrawTime) > StatusRedrawSeconds) {
      StatusLine(false);
      RedrawTime = SecondsOfDay();
    }
    bool Found = false;
    if (KeyPressed()) {
      Found = true;
      DoorSetColor(ChatSysopColour, 0);
      std::uint8_t Key = ReadLocalKey();
      if (Key == KeyEscape) return;
      if (Key != 0) LineChatWrite(Key);
    }
    if (HasCaller && ComCharWaiting()) {
      Found = true;
      DoorSetColor(ChatCallerColour, 0);
      LineChatWrite(ComReadChar());
    }
    if (!Found) IdleHalt();
  }
}

void EndLineByLineChat() {
  DoorSetColor(13, 0);
  DoorWriteLn("");
  DoorWriteLn("Chat mode ended..........");
  DoorPause(EndingPauseMilliseconds);
}

}  // namespace

// The sysop's chat with the caller, from F10 to the sysop's ESC.
void ChatMode() {
  InChat = true;
  RedrawTime = SecondsOfDay();
  ChatReturn Back{ConsoleWhereX(), ConsoleWhereY(), DoorForeground(), DoorBackground()};
  SaveScreenBlock(1, 1, ScreenColumns, ScreenRows, ChatScreenSave);
  bool Graphics = Caller.AnsiGraphics;
  if (Graphics || DetectAnsi()) {
    Caller.AnsiGraphics = true;
    SplitScreenChat();
    InChat = false;
    GiveScreenBack(Back);
    Caller.AnsiGraphics = Graphics;
  } else {
    LineByLineChat();
    InChat = false;
    EndLineByLineChat();
    GiveScreenBack(Back);
  }
}

// Scrolls a pane of the split-screen chat: its last four rows come back as
// its first four, in the pane's colour, and the rest is cleared.
void ScrollChatPane(std::int16_t Colour) {
  int Top = Colour == ChatSysopColour ? ChatSysopTop : ChatCallerTop;
  int Kept = Top + ChatPaneRows - ChatKeptRows;
  SaveScreenBlock(1, static_cast<std::int16_t>(Kept), ScreenColumns,
                  static_cast<std::int16_t>(Kept + ChatKeptRows - 1), ChatRowBuffer);
  DoorGotoXY(1, static_cast<std::int16_t>(Top));
  for (int Row = 0; Row < ChatPaneRows; ++Row) DoorWriteLn("\x1b[K");
  DoorGotoXY(1, static_cast<std::int16_t>(Top));
  DoorSetColor(Colour, 0);
  for (int Cell = 0; Cell < ChatKeptRows * ScreenColumns; ++Cell)
    DoorWrite(OneCharacter(ChatRowBuffer[Cell * 2]));
}

// The split-screen chat's word wrap, with the cursor in column 80: the
// row's last word and the blank before it are erased and carried, with the
// key after them, to the next row; a row without a blank stays as typed
// and only the key is carried; a blank carries nothing.
void WrapChatWord(ShortText& Line, ShortText& Carry, std::uint8_t Key) {
  Carry = ShortText{};
  if (Key == KeyBlank) return;
  int LastBlank = 0;
  for (int Position = Line.Length; Position >= 1; --Position)
    if (Line.Text[Position - 1] == ' ') {
      LastBlank = Position;
      break;
    }
  if (LastBlank == 0) {
    DoorWriteLn("");
    TextAppendChar(Carry, static_cast<char>(Key));
    return;
  }
  for (int Erased = Line.Length - LastBlank + 1; Erased > 0; --Erased) DoorWrite("\b \b");
  TextAppend(Carry, TextView(Line).substr(static_cast<std::size_t>(LastBlank)));
  TextAppendChar(Carry, static_cast<char>(Key));
}

// One character of the line-by-line chat: in column 80 the row's last
// word (after a blank in columns 2 to 79) moves to the next line first.
void ChatPutChar(std::uint8_t Character) {
  if (ConsoleWhereX() != ScreenColumns) {
    DoorWrite(OneCharacter(Character));
    return;
  }
  std::uint8_t Row[ChatLastColumn * 2];
  auto ScreenRow = static_cast<std::int16_t>(ConsoleWhereY());
  SaveScreenBlock(1, ScreenRow, ChatLastColumn, ScreenRow, Row);
  int Blank = 0;
  for (int Column = ChatLastColumn; Column >= 2 && Blank == 0; --Column)
    if (Row[(Column - 1) * 2] == ' ') Blank = Column;
  if (Blank == 0) {
    DoorWrite(OneCharacter(Character));
    return;
  }
  for (int Erased = ChatLastColumn - Blank; Erased > 0; --Erased) DoorWrite("\b \b");
  DoorWriteLn(" ");
  for (int Column = Blank + 1; Column <= ChatLastColumn; ++Column)
    DoorWrite(OneCharacter(Row[(Column - 1) * 2]));
  DoorWrite(OneCharacter(Character));
}

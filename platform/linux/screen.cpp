// The sysop's screen on a terminal: the console's 80 x 25 cells drawn with
// curses (wide-character ncurses), and the sysop's keys read from the same
// terminal as the PC keyboard reports them.
//
// Every cell is drawn as the Unicode glyph of its CP437 byte, so no byte of
// the local screen reaches the terminal as a control: a caller's name made
// of escape sequences shows as arrows and brackets and changes nothing.
// Colours are the PC's 16 foreground and 8 background colours with blink;
// a terminal with only 8 colours shows the bright foregrounds in bold.
// Only the cells that changed since the last draw are handed to curses.
//
// Curses never writes to the terminal itself: its output descriptor is a
// pipe of the screen's own, and what a draw put there is copied to the
// terminal only as far as the terminal takes it (a write that does not
// block). While the terminal has not taken a frame, later frames are not
// drawn; once it has, the next draw shows the cells as they are then, so a
// terminal that nobody reads never stalls the door. The terminal's modes
// and size are handled here, on the terminal's descriptor, since curses'
// own descriptor is the pipe.
//
// Deliberate deviations from what curses does by itself:
//  - no alternate screen: the entry's smcup and rmcup are emptied once it is
//    loaded, so the terminal keeps the door's last screen after the end, as
//    a PC's screen does;
//  - Esc is told from Alt+letter after 25 ms (curses waits a second);
//  - typed characters without a CP437 byte, and the glyphs of the bytes
//    below 0x20, are dropped: those bytes are keys (Enter, Esc) to the door.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/common/host.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace {

// The cursor shape's start line with this bit set turns the cursor off.
constexpr std::uint16_t CursorShapeOff = 0x2000;
// A PC cell's attribute byte.
constexpr std::uint8_t AttrForeground = 0x0F;
constexpr std::uint8_t AttrBackground = 0x70;
constexpr std::uint8_t AttrBlink = 0x80;

// How long an Esc waits for the rest of a key's sequence, in milliseconds.
constexpr int EscapeWait = 25;

SCREEN* Screen = nullptr;
FILE* Stream = nullptr;     // curses' input: the terminal
FILE* OutStream = nullptr;  // curses' output: the pipe once the screen is set up
int Descriptor = -1;
// The terminal's descriptor shares its open file with others (no name to
// open it again by): it is made non-blocking only for the screen's writes.
bool SharedDescription = false;
int CursesOutput = -1;
int PipeRead = -1;
termios ProgramModes;
bool Suspended = false;
volatile std::sig_atomic_t Open = 0;
termios SavedModes;

// What the cursor-visible string is, for the emergency path.
char ShowCursorText[64];
std::size_t ShowCursorLength = 0;

// The cells as last drawn, and what the terminal's cursor shows.
std::uint8_t Shadow[ScreenBytes];
bool ShadowValid = false;
bool RefreshNeeded = false;
int ShownColumn = -1, ShownRow = -1, ShownVisible = -1;

// The glyph of every CP437 byte.
wchar_t Glyphs[256];

enum class Colours { None, Basic, Full };
Colours ColourMode = Colours::None;

// Curses colour numbers of the PC's colours 0 to 7 (the PC counts blue,
// green, red; ANSI counts red, green, blue).
constexpr short PcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Keys queued for the door, as the PC keyboard reports them.
constexpr int KeyRingSize = 64;
std::uint8_t KeyRing[KeyRingSize];
int KeyHead = 0, KeyCount = 0;
// The last look found the terminal empty: curses holds nothing either, so
// until the terminal is readable again there is nothing to read.
bool InputDrained = false;

// ---------------------------------------------------------------------------
// Bytes on their way to the terminal

// What curses and the screen wrote and the terminal has not taken yet: at
// most a frame or two, since nothing is drawn while it holds any. Bytes
// beyond it are dropped (Overflowed) and the whole screen drawn again.
constexpr std::size_t OutgoingSize = 1 << 17;
char Outgoing[OutgoingSize];
std::size_t OutgoingStart = 0, OutgoingEnd = 0;
bool Overflowed = false;

// How long the end and the hand-over to a child wait for the terminal to
// take what is left, in milliseconds.
constexpr int FinalWait = 1000;
// Cancels an escape sequence that a terminal may be left inside when what
// it had not taken was discarded (ECMA-48 CAN).
constexpr char Cancel[] = "\x18";

void Queue(const char* Bytes, std::size_t Count) {
  if (OutgoingStart == OutgoingEnd) OutgoingStart = OutgoingEnd = 0;
  if (Count > OutgoingSize - OutgoingEnd && OutgoingStart > 0) {
    std::memmove(Outgoing, Outgoing + OutgoingStart, OutgoingEnd - OutgoingStart);
    OutgoingEnd -= OutgoingStart;
    OutgoingStart = 0;
  }
  std::size_t Taken = std::min(Count, OutgoingSize - OutgoingEnd);
  std::memcpy(Outgoing + OutgoingEnd, Bytes, Taken);
  OutgoingEnd += Taken;
  if (Taken < Count) Overflowed = true;
}

// Takes what curses wrote into the pipe.
void CollectCursesOutput() {
  if (PipeRead < 0) return;
  char Bytes[16384];
  for (;;) {
    ssize_t Got = read(PipeRead, Bytes, sizeof Bytes);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) return;
    Queue(Bytes, static_cast<std::size_t>(Got));
    if (static_cast<std::size_t>(Got) < sizeof Bytes) return;
  }
}

// Writes to the terminal what it takes without waiting; true when nothing
// is left.
bool SendOutgoing() {
  if (OutgoingStart == OutgoingEnd) return true;
  int Flags = 0;
  if (SharedDescription) {
    Flags = fcntl(Descriptor, F_GETFL);
    fcntl(Descriptor, F_SETFL, Flags | O_NONBLOCK);
  }
  while (OutgoingStart < OutgoingEnd) {
    ssize_t Written = write(Descriptor, Outgoing + OutgoingStart, OutgoingEnd - OutgoingStart);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) break;
    OutgoingStart += static_cast<std::size_t>(Written);
  }
  if (SharedDescription) fcntl(Descriptor, F_SETFL, Flags);
  return OutgoingStart == OutgoingEnd;
}

// After a curses call that may have written.
void SendCursesOutput() {
  CollectCursesOutput();
  SendOutgoing();
}

// Sends what is left, waiting for the terminal at most Milliseconds in
// all; true when it took everything.
bool SendWithin(int Milliseconds) {
  timespec Start;
  clock_gettime(CLOCK_MONOTONIC, &Start);
  while (!SendOutgoing()) {
    timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    long Spent = (Now.tv_sec - Start.tv_sec) * 1000 + (Now.tv_nsec - Start.tv_nsec) / 1000000;
    if (Spent >= Milliseconds) return false;
    pollfd Wait = {Descriptor, POLLOUT, 0};
    if (poll(&Wait, 1, static_cast<int>(Milliseconds - Spent)) < 0 && errno != EINTR) return false;
    if (Wait.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
  }
  return true;
}

// What the terminal has not taken is given up, there and here.
void DiscardOutgoing() {
  tcflush(Descriptor, TCOFLUSH);
  OutgoingStart = OutgoingEnd = 0;
}

// Queues bytes of the screen's own after what curses wrote so far, and
// sends what the terminal takes.
void QueueAfterCurses(const char* Bytes, std::size_t Count) {
  CollectCursesOutput();
  Queue(Bytes, Count);
  SendOutgoing();
}

bool Present(const char* Capability) {
  return Capability != nullptr && Capability != reinterpret_cast<char*>(-1) && *Capability != 0;
}

// The end of a padding mark ("$<5>", "$<2.5*/>") at Text, or 0.
const char* PaddingEnd(const char* Text) {
  if (Text[0] != '$' || Text[1] != '<') return nullptr;
  const char* End = Text + 2;
  while (std::isdigit(static_cast<unsigned char>(*End)) || std::strchr(".*/", *End) != nullptr) {
    if (*End == 0) return nullptr;
    ++End;
  }
  return *End == '>' ? End : nullptr;
}

// Copies a terminfo string without its padding; 0 when it is absent or
// does not fit.
std::size_t CopyCapability(const char* Text, char* Out, std::size_t Capacity) {
  std::size_t Used = 0;
  if (!Present(Text)) return 0;
  for (const char* Byte = Text; *Byte != 0; ++Byte) {
    if (const char* End = PaddingEnd(Byte)) {
      Byte = End;
      continue;
    }
    if (Used + 1 >= Capacity) return 0;
    Out[Used++] = *Byte;
  }
  Out[Used] = 0;
  return Used;
}

void WriteCapability(const char* Text) {
  char Bytes[256];
  std::size_t Length = CopyCapability(Text, Bytes, sizeof Bytes);
  QueueAfterCurses(Bytes, Length);
}

// Puts the terminal's cursor where the console's cursor stands, once curses
// has let go of the terminal.
void PlaceCursorAfterCurses() {
  int Column, Row;
  ConsoleCursorOnScreen(Column, Row);
  Row = std::clamp(Row, 1, std::max(1, std::min(LINES, ScreenRows)));
  Column = std::clamp(Column, 1, std::max(1, std::min(COLS, ScreenColumns)));
  const char* Move = tigetstr("cup");
  if (Present(Move)) WriteCapability(tiparm(Move, Row - 1, Column - 1));
}

// ---------------------------------------------------------------------------
// Opening

// The characters must be handled as UTF-8 whatever the environment's
// locale says, since the glyphs are Unicode; only the character type
// category changes.
void UseUtf8Characters() {
  const char* Chosen = std::setlocale(LC_CTYPE, "");
  if (Chosen == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Decodes the UTF-8 glyph of each CP437 byte into one character.
void LoadGlyphs() {
  for (int Byte = 0; Byte < 256; ++Byte) {
    const auto* Text =
        reinterpret_cast<const unsigned char*>(Cp437Utf8(static_cast<std::uint8_t>(Byte)));
    wchar_t Code;
    if (Text[0] < 0x80)
      Code = Text[0];
    else if (Text[0] < 0xE0)
      Code = ((Text[0] & 0x1F) << 6) | (Text[1] & 0x3F);
    else
      Code = ((Text[0] & 0x0F) << 12) | ((Text[1] & 0x3F) << 6) | (Text[2] & 0x3F);
    Glyphs[Byte] = Code >= 0x20 ? Code : L' ';
  }
}

// Descriptors of our own for the terminal, open for reading and writing:
// the screen's, on an open file of its own that does not block when the
// terminal has a name to open it by, and curses' (Output), which blocks
// (curses retries a write that would block at once, without end) and is
// the terminal only until curses has set it up.
int OwnDescriptor(int Terminal, int& Output) {
  char Name[256];
  SharedDescription = false;
  Output = -1;
  if (ttyname_r(Terminal, Name, sizeof Name) == 0) {
    int Own = open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (Own >= 0) {
      Output = open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (Output >= 0) return Own;
      close(Own);
    }
  }
  int Flags = fcntl(Terminal, F_GETFL);
  if (Flags < 0 || (Flags & O_ACCMODE) != O_RDWR) return -1;
  SharedDescription = true;
  Output = fcntl(Terminal, F_DUPFD_CLOEXEC, 3);
  return Output < 0 ? -1 : fcntl(Terminal, F_DUPFD_CLOEXEC, 3);
}

// Curses' output descriptor becomes the pipe, once curses has read the
// terminal's size and set its modes through it. The pipe holds more than
// any frame, so curses never waits on it.
bool DivertCursesOutput() {
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) return false;
  fcntl(Pipe[0], F_SETPIPE_SZ, 1 << 20);
  fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
  std::fflush(OutStream);
  bool Moved = dup3(Pipe[1], CursesOutput, O_CLOEXEC) >= 0;
  close(Pipe[1]);
  if (!Moved) {
    close(Pipe[0]);
    return false;
  }
  PipeRead = Pipe[0];
  return true;
}

// Curses sized its screen from its own descriptor, the pipe; the
// terminal's size is what counts.
void TakeTerminalSize() {
  winsize Size{};
  if (ioctl(Descriptor, TIOCGWINSZ, &Size) == 0 && Size.ws_row > 0 && Size.ws_col > 0)
    resize_term(Size.ws_row, Size.ws_col);
}

// Curses sends the entry's smcup (the alternate screen on most terminals)
// while it starts, and its rmcup at every end. Both are emptied in the
// loaded entry, and the rmcup that undoes the smcup already queued is sent
// once that has gone out (FinishLeavingAlternateScreen).
char LeaveAlternate[256];

void SuppressAlternateScreen() {
  LeaveAlternate[0] = 0;
  char* Enter = tigetstr("smcup");
  char* Leave = tigetstr("rmcup");
  if (Present(Enter) && Present(Leave))
    CopyCapability(Leave, LeaveAlternate, sizeof LeaveAlternate);
  if (Present(Enter)) Enter[0] = 0;
  if (Present(Leave)) Leave[0] = 0;
}

void FinishLeavingAlternateScreen() {
  refresh();  // sends what curses queued at its start, the smcup among it
  WriteCapability(LeaveAlternate);
  clearok(curscr, TRUE);  // the terminal is not what curses just drew
}

void SetUpColours() {
  ColourMode = Colours::None;
  if (!has_colors() || start_color() != OK) return;
  // Pair 0 stays the terminal's own colours (no cell uses it), so that the
  // end does not paint the terminal's last row over in it.
  use_default_colors();
  if (COLORS >= 16 && COLOR_PAIRS > 8 * 16) {
    ColourMode = Colours::Full;
    for (int Background = 0; Background < 8; ++Background)
      for (int Foreground = 0; Foreground < 16; ++Foreground)
        init_pair(static_cast<short>(1 + Background * 16 + Foreground),
                  static_cast<short>(PcToCurses[Foreground & 7] + (Foreground & 8)),
                  PcToCurses[Background]);
  } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
    // Pair 0 cannot be set: black on black (invisible) borrows pair 7.
    ColourMode = Colours::Basic;
    for (int Pair = 1; Pair < 8 * 8; ++Pair)
      init_pair(static_cast<short>(Pair), PcToCurses[Pair & 7], PcToCurses[Pair >> 3]);
  }
}

void SaveShowCursor() {
  ShowCursorLength = CopyCapability(tigetstr("cnorm"), ShowCursorText, sizeof ShowCursorText);
}

// Closes what the screen opened.
void CloseStreams() {
  if (Screen != nullptr) delscreen(Screen);
  if (OutStream != nullptr) std::fclose(OutStream);
  if (Stream != nullptr) std::fclose(Stream);
  if (PipeRead >= 0) close(PipeRead);
  Screen = nullptr;
  Stream = OutStream = nullptr;
  Descriptor = CursesOutput = PipeRead = -1;
  OutgoingStart = OutgoingEnd = 0;
  Overflowed = false;
}

// Lets go of a screen that could not be used.
void Abandon() {
  endwin();
  SendCursesOutput();
  tcsetattr(Descriptor, TCSADRAIN, &SavedModes);
  CloseStreams();
}

// ---------------------------------------------------------------------------
// Drawing

// The curses form of one cell.
void BuildCell(std::uint8_t Character, std::uint8_t Attribute, cchar_t& Cell) {
  int Foreground = Attribute & AttrForeground;
  int Background = (Attribute & AttrBackground) >> 4;
  wchar_t Text[2] = {Glyphs[Character], 0};
  attr_t Style = (Attribute & AttrBlink) ? A_BLINK : A_NORMAL;
  short Pair = 0;
  switch (ColourMode) {
    case Colours::Full:
      Pair = static_cast<short>(1 + Background * 16 + Foreground);
      break;
    case Colours::Basic:
      Pair = static_cast<short>(Background * 8 + (Foreground & 7));
      if (Pair == 0) {
        Pair = 7;
        if (Foreground < 8) Text[0] = L' ';
      } else if (Foreground & 8) {
        Style |= A_BOLD;
      }
      break;
    case Colours::None:
      if (Background != 0) Style |= A_REVERSE;
      if (Foreground & 8) Style |= A_BOLD;
      break;
  }
  setcchar(&Cell, Text, Style, Pair, nullptr);
}

// Hands the changed stretch of one row to curses; true when there was one.
bool DrawRow(const std::uint8_t* Cells, int Row, int Columns) {
  const std::uint8_t* Line = Cells + Row * ScreenColumns * 2;
  std::uint8_t* Seen = Shadow + Row * ScreenColumns * 2;
  int First = 0, Last = Columns - 1;
  if (ShadowValid) {
    while (First < Columns && std::memcmp(Line + First * 2, Seen + First * 2, 2) == 0) ++First;
    if (First == Columns) return false;
    while (std::memcmp(Line + Last * 2, Seen + Last * 2, 2) == 0) --Last;
  }
  cchar_t Stretch[ScreenColumns];
  for (int Column = First; Column <= Last; ++Column)
    BuildCell(Line[Column * 2], Line[Column * 2 + 1], Stretch[Column - First]);
  mvadd_wchnstr(Row, First, Stretch, Last - First + 1);
  std::memcpy(Seen + First * 2, Line + First * 2, static_cast<std::size_t>(Last - First + 1) * 2);
  return true;
}

// Puts the cursor where the console's cursor stands, shown or hidden as its
// shape says; true when that changed. Curses is not told anything when
// nothing changed and no cell was drawn (Drawn): a move alone would make
// its next key read refresh the screen.
bool PlaceCursor(int Rows, int Columns, bool Drawn) {
  int Column, Row;
  ConsoleCursorOnScreen(Column, Row);
  int Visible = (ConsoleCursorShape() & CursorShapeOff) == 0 && Row <= Rows && Column <= Columns;
  bool Changed = Visible != ShownVisible || (Visible && (Column != ShownColumn || Row != ShownRow));
  if (Visible != ShownVisible) curs_set(Visible);
  if (Visible && (Changed || Drawn)) move(Row - 1, Column - 1);
  ShownVisible = Visible;
  ShownColumn = Column;
  ShownRow = Row;
  return Changed;
}

// Starts the next draw from nothing: after a resize or a child program.
void RedrawEverything() {
  ShadowValid = false;
  ShownVisible = -1;
  RefreshNeeded = true;
  clearok(curscr, TRUE);
}

// ---------------------------------------------------------------------------
// Keys

void QueueKey(std::uint8_t Key) {
  KeyRing[(KeyHead + KeyCount) % KeyRingSize] = Key;
  ++KeyCount;
}

void QueueScanCode(std::uint8_t Scan) {
  QueueKey(0);
  QueueKey(Scan);
}

// PC scan codes of the letters with Alt, from a to z, and of the digits
// with Alt, by digit (Alt+0 is 129, Alt+1 to Alt+9 are 120 to 128).
constexpr std::uint8_t AltLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                         49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr std::uint8_t AltDigits[10] = {129, 120, 121, 122, 123, 124, 125, 126, 127, 128};

// Function keys come from the terminal as F1 to F12, with Shift as F13 to
// F24, with Ctrl as F25 to F36, with Alt as F49 to F60; the PC has its own
// codes for each group (0: none).
constexpr std::uint8_t FunctionFirst[5] = {59, 84, 94, 0, 104};  // F1 of the group
constexpr std::uint8_t FunctionEleven[5] = {133, 135, 137, 0, 139};

struct CursorKey {
  int Code;
  std::uint8_t Scan;
};
constexpr CursorKey CursorKeys[] = {
    {KEY_HOME, 71}, {KEY_UP, 72},   {KEY_PPAGE, 73}, {KEY_LEFT, 75}, {KEY_RIGHT, 77},
    {KEY_END, 79},  {KEY_DOWN, 80}, {KEY_NPAGE, 81}, {KEY_IC, 82},   {KEY_DC, 83},
    {KEY_A1, 71},   {KEY_A3, 73},   {KEY_C1, 79},    {KEY_C3, 81},   {KEY_BTAB, 15},
};

// The scan code of a key without a character, or 0 when the PC has none.
std::uint8_t ScanCode(int Code) {
  if (Code >= KEY_F(1) && Code <= KEY_F(60)) {
    int Group = (Code - KEY_F(1)) / 12, Index = (Code - KEY_F(1)) % 12;
    if (FunctionFirst[Group] == 0) return 0;
    return Index < 10 ? static_cast<std::uint8_t>(FunctionFirst[Group] + Index)
                      : static_cast<std::uint8_t>(FunctionEleven[Group] + Index - 10);
  }
  for (const CursorKey& Key : CursorKeys)
    if (Key.Code == Code) return Key.Scan;
  return 0;
}

// The CP437 byte of a typed character, or -1 when it has none.
int Cp437Byte(wint_t Character) {
  if (Character < 0x80) return static_cast<int>(Character);
  for (int Byte = 0x7F; Byte < 0x100; ++Byte)
    if (Glyphs[Byte] == static_cast<wchar_t>(Character) && Byte != 0xFF) return Byte;
  return -1;
}

void QueueCharacter(wint_t Character) {
  switch (Character) {
    case 0:
      QueueScanCode(3);  // Ctrl+@ as the PC reports it
      return;
    case 127:
      QueueKey(8);  // what terminals send for Backspace
      return;
    default:
      break;
  }
  int Byte = Cp437Byte(Character);
  if (Byte >= 0) QueueKey(static_cast<std::uint8_t>(Byte));
}

void QueueFunctionKey(int Code) {
  switch (Code) {
    case KEY_RESIZE:
      TakeTerminalSize();
      RedrawEverything();
      return;
    case KEY_ENTER:
      QueueKey(13);
      return;
    case KEY_BACKSPACE:
      QueueKey(8);
      return;
    default:
      break;
  }
  if (std::uint8_t Scan = ScanCode(Code)) QueueScanCode(Scan);
}

// An Esc that curses could not make part of a key: Alt with the next
// character when one came with it, else the Esc key itself.
void QueueEscape() {
  wint_t Next;
  int Kind = get_wch(&Next);
  if (Kind == OK && Next < 0x80 && std::isalpha(static_cast<int>(Next))) {
    QueueScanCode(AltLetters[std::tolower(static_cast<int>(Next)) - 'a']);
    return;
  }
  if (Kind == OK && Next >= '0' && Next <= '9') {
    QueueScanCode(AltDigits[Next - '0']);
    return;
  }
  QueueKey(27);
  if (Kind == OK)
    unget_wch(static_cast<wchar_t>(Next));
  else if (Kind == KEY_CODE_YES)
    ungetch(static_cast<int>(Next));
}

// Takes one thing the terminal sent; false when nothing was waiting.
bool TakeInput() {
  wint_t Code;
  int Kind = get_wch(&Code);
  if (Kind == ERR) return false;
  if (Kind == KEY_CODE_YES)
    QueueFunctionKey(static_cast<int>(Code));
  else if (Code == 27)
    QueueEscape();
  else
    QueueCharacter(Code);
  return true;
}

}  // namespace

bool ScreenOpen(int Terminal) {
  if (Open) return true;
  if (!isatty(Terminal)) return false;
  Descriptor = OwnDescriptor(Terminal, CursesOutput);
  if (Descriptor < 0) {
    if (CursesOutput >= 0) close(CursesOutput);
    CursesOutput = -1;
    return false;
  }
  if (tcgetattr(Descriptor, &SavedModes) != 0 || CursesOutput < 0 ||
      (Stream = fdopen(Descriptor, "r")) == nullptr ||
      (OutStream = fdopen(CursesOutput, "w")) == nullptr) {
    if (Stream == nullptr) close(Descriptor);
    if (OutStream == nullptr && CursesOutput >= 0) close(CursesOutput);
    CloseStreams();
    return false;
  }
  UseUtf8Characters();
  LoadGlyphs();
  Screen = newterm(nullptr, OutStream, Stream);
  if (Screen == nullptr) {
    tcsetattr(Descriptor, TCSADRAIN, &SavedModes);
    CloseStreams();
    return false;
  }
  SuppressAlternateScreen();
  if (!Present(tigetstr("cup"))) {
    Abandon();
    return false;
  }
  raw();
  intrflush(stdscr, FALSE);
  // From here curses' modes are the terminal's; its later writes (keypad
  // writes at once) go to the pipe.
  tcgetattr(Descriptor, &ProgramModes);
  if (!DivertCursesOutput()) {
    Abandon();
    return false;
  }
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  typeahead(-1);  // a key waiting must not cut a draw short
  set_escdelay(EscapeWait);
  SetUpColours();
  SaveShowCursor();
  FinishLeavingAlternateScreen();
  SendCursesOutput();
  KeyHead = KeyCount = 0;
  InputDrained = false;
  Suspended = false;
  RedrawEverything();
  Open = 1;
  return true;
}

void ScreenDraw() {
  if (!Open || Suspended) return;
  // The terminal has not taken the last frame: this one is passed over.
  if (!SendOutgoing()) return;
  if (Overflowed) {
    // Some of a frame was dropped: the terminal shows something else.
    Overflowed = false;
    Queue(Cancel, sizeof Cancel - 1);
    RedrawEverything();
  }
  int Rows = std::min(LINES, ScreenRows), Columns = std::min(COLS, ScreenColumns);
  const std::uint8_t* Cells = VideoMemory();
  bool Changed = RefreshNeeded;
  for (int Row = 0; Row < Rows; ++Row) Changed |= DrawRow(Cells, Row, Columns);
  ShadowValid = true;
  Changed |= PlaceCursor(Rows, Columns, Changed);
  if (Changed) refresh();
  RefreshNeeded = false;
  SendCursesOutput();
}

bool ScreenOutputPending() { return Open && !Suspended && OutgoingStart != OutgoingEnd; }

bool ScreenKeyReady() {
  if (!Open || Suspended) return false;
  // An Esc and the key after it take three places at most.
  InputDrained = false;
  while (KeyRingSize - KeyCount >= 3) {
    if (!TakeInput()) {
      InputDrained = true;
      break;
    }
  }
  CollectCursesOutput();  // a key read refreshes a screen that curses saw change
  if (RefreshNeeded) ScreenDraw();
  return KeyCount > 0;
}

bool ScreenInputDrained() { return !Open || Suspended || (InputDrained && KeyCount == 0); }

std::uint8_t ScreenTakeKey() {
  if (KeyCount == 0 && !ScreenKeyReady()) return 0;
  std::uint8_t Key = KeyRing[KeyHead];
  KeyHead = (KeyHead + 1) % KeyRingSize;
  --KeyCount;
  return Key;
}

int ScreenDescriptor() { return Open && !Suspended ? Descriptor : -1; }

void ScreenBell() {
  if (!Open || Suspended) return;
  beep();
  SendCursesOutput();
}

namespace {

// Modes a child program may have set on the terminal, all off: mouse
// reports (X10, highlight, button, any motion, UTF-8, SGR, urxvt), focus
// reports and bracketed paste; terminals that lack them ignore them.
constexpr char ChildModesOff[] =
    "\x1b[?9l\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l"
    "\x1b[?1015l\x1b[?1004l\x1b[?2004l";
// The window title kept on the terminal's title stack while a child runs,
// and taken back (xterm's window operations 22 and 23).
constexpr char PushTitle[] = "\x1b[22;0t";
constexpr char PopTitle[] = "\x1b[23;0t";

// Undoes what a child left set: the alternate screen (the terminal's own
// rmcup), the modes above, and its title.
void ResetChildModes() {
  WriteCapability(LeaveAlternate);
  QueueAfterCurses(ChildModesOff, sizeof ChildModesOff - 1);
  QueueAfterCurses(PopTitle, sizeof PopTitle - 1);
}

}  // namespace

// Draws the last frame and lets curses go (its output, the end of its
// modes, goes through the pipe: the terminal's own settings are given
// back by the caller). A terminal that does not take the last frame in
// time has what it did not take discarded and is drawn whole again.
void LeaveCurses() {
  ScreenDraw();
  if (!SendWithin(FinalWait)) {
    DiscardOutgoing();
    Overflowed = true;
    ScreenDraw();
  }
  endwin();
  CollectCursesOutput();
  PlaceCursorAfterCurses();
}

// Gives the terminal its own settings back once what is left went out, or
// at once when the terminal does not take it in time.
void RestoreModes() {
  bool Taken = SendWithin(FinalWait);
  if (!Taken) DiscardOutgoing();
  tcsetattr(Descriptor, Taken ? TCSADRAIN : TCSANOW, &SavedModes);
}

void ScreenSuspend() {
  if (!Open || Suspended) return;
  LeaveCurses();
  QueueAfterCurses(PushTitle, sizeof PushTitle - 1);
  RestoreModes();
  Suspended = true;
}

void ScreenResume() {
  if (!Open || !Suspended) return;
  ResetChildModes();
  tcsetattr(Descriptor, TCSANOW, &ProgramModes);
  TakeTerminalSize();
  Suspended = false;
  InputDrained = false;
  RedrawEverything();
  ScreenDraw();  // the first refresh after endwin takes the terminal back
}

void ScreenClose() {
  if (!Open) return;
  if (Suspended) {
    ResetChildModes();
    PlaceCursorAfterCurses();
  } else {
    LeaveCurses();
  }
  RestoreModes();
  Open = 0;
  CloseStreams();
  Suspended = false;
}

// The terminal hung up: nothing is drawn or restored there any more (its
// writes would fail), and curses' state is left as it is.
void ScreenLost() { Open = 0; }

void ScreenEmergencyRestore() {
  if (!Open) return;
  tcsetattr(Descriptor, TCSANOW, &SavedModes);
  if (ShowCursorLength > 0) {
    ssize_t Ignored = write(Descriptor, ShowCursorText, ShowCursorLength);
    (void)Ignored;
  }
}

// A small program for the screen tests: it fills the console's cells with
// one of a few pictures, shows them on the terminal of its standard input
// through the sysop's screen, and writes every key byte it takes to a
// report file, until it takes "q" or five seconds have passed. At the end
// it clears rows 24 and 25 as the door's shutdown does and gives the
// terminal back.
//
//   screen_probe glyphs|colours|escapes|keys REPORT
//
// The report starts with "ready" once the first picture is drawn; each key
// byte follows as a decimal number and a blank. Two keys do more: "c" hands
// the terminal to a child program (which keeps the terminal's settings in
// the file "during") and takes it back; "k" ends the program with SIGABRT
// through a handler that restores the terminal as the door's does.
#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/linux/linux.h"
#include "platform/platform.h"

namespace {

void PutCell(int Column, int Row, std::uint8_t Character, std::uint8_t Attribute) {
  std::uint8_t* Cell = VideoMemory() + ((Row - 1) * ScreenColumns + (Column - 1)) * 2;
  Cell[0] = Character;
  Cell[1] = Attribute;
}

void PutText(int Column, int Row, std::string_view Text, std::uint8_t Attribute = 0x07) {
  for (char Byte : Text) PutCell(Column++, Row, static_cast<std::uint8_t>(Byte), Attribute);
}

// All 256 bytes, 64 to a row on rows 2 to 5, each row closed by "|".
void DrawGlyphs() {
  PutText(1, 1, "GLYPHS");
  for (int Byte = 0; Byte < 256; ++Byte)
    PutCell(1 + Byte % 64, 2 + Byte / 64, static_cast<std::uint8_t>(Byte), 0x07);
  for (int Row = 2; Row <= 5; ++Row) PutCell(65, Row, '|', 0x07);
  ConsoleGotoXY(1, 7);
}

// Row 2: the 16 foregrounds on black; row 3: bright white on the 8
// backgrounds; row 4: a blinking cell. The cursor is hidden.
void DrawColours() {
  PutText(1, 1, "COLOURS");
  for (int Foreground = 0; Foreground < 16; ++Foreground)
    PutCell(1 + Foreground, 2, 'X', static_cast<std::uint8_t>(Foreground));
  for (int Background = 0; Background < 8; ++Background)
    PutCell(1 + Background, 3, 'Y', static_cast<std::uint8_t>(Background << 4 | 0x0F));
  PutCell(1, 4, 'Z', 0x8E);
  ConsoleSetCursorShape(0x2000);
}

// A caller's name made of escape sequences, stored as characters.
void DrawEscapes() {
  PutText(1, 1, "MARK");
  PutText(1, 3,
          "\x1B[2J\x1B]0;title\x07\x1B[?1049h\x1B"
          "c\x1B[6n\x1B[8;10;40t");
  ConsoleGotoXY(10, 5);
}

void RunChild() {
  ScreenSuspend();
  int Ignored = std::system("stty -g > during; echo CHILD OUTPUT");
  (void)Ignored;
  ScreenResume();
}

void OnAbort(int Signal) {
  ScreenEmergencyRestore();
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

void Report(FILE* File, const char* Text) {
  std::fputs(Text, File);
  std::fflush(File);
}

}  // namespace

int main(int Count, char** Arguments) {
  if (Count != 3) return 2;
  std::string_view Mode = Arguments[1];
  FILE* File = std::fopen(Arguments[2], "w");
  if (File == nullptr) return 2;
  if (Mode == "glyphs")
    DrawGlyphs();
  else if (Mode == "colours")
    DrawColours();
  else if (Mode == "escapes")
    DrawEscapes();
  else
    PutText(1, 1, "KEYS");
  if (!ScreenOpen(0)) return 3;
  ScreenDraw();
  Report(File, "ready\n");

  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool Prefix = false, Done = false;
  while (!Done && std::chrono::steady_clock::now() < Deadline) {
    pollfd Wait = {ScreenDescriptor(), POLLIN, 0};
    poll(&Wait, 1, 20);
    while (!Done && ScreenKeyReady()) {
      std::uint8_t Key = ScreenTakeKey();
      char Number[8];
      std::snprintf(Number, sizeof Number, "%u ", Key);
      Report(File, Number);
      Done = !Prefix && Key == 'q';
      if (!Prefix && Key == 'c') RunChild();
      if (!Prefix && Key == 'k') {
        ConsoleSetCursorShape(0x2000);
        ScreenDraw();
        std::signal(SIGABRT, OnAbort);
        std::abort();
      }
      Prefix = !Prefix && Key == 0;
    }
    ScreenDraw();
  }
  ConsoleSetCursorShape(0x0607);
  ConsoleSetWindow(1, 24, 80, 25);
  ConsoleClearWindow();
  ScreenDraw();
  ScreenClose();
  std::fclose(File);
  return Done ? 0 : 1;
}

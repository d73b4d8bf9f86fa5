// File display: a text, ANSI or RIP screen file shown line by line on both
// screens, optionally with a more prompt after every 24 lines.
//
// Lines follow the run-time's text files: a CR ends a line and an LF right
// after it belongs to the line end, 0x1A ends the file, a line keeps 255
// bytes. Unlike the door's other text files, an LF that follows no CR is
// an ordinary byte of its line: ANSI screens use it to move down a row
// without going back to the first column. Each line reaches the caller
// unchanged, its own sequences included, and ends with a line end, the
// last line too. A file that cannot be opened shows nothing.
#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"

namespace {

constexpr int LinesPerPage = 24;
constexpr std::string_view MorePrompt = "<S>top, <N>onstop, <ENTER> to continue";
constexpr std::string_view EraseOne = "\b \b";
constexpr std::uint8_t CarriageReturn = 13;

enum class MoreAnswer { Stop, NonStop, Continue };

// Shows the prompt in white, takes "S", "N" or Enter (other keys do
// nothing), and erases the prompt again unless the answer is "S".
MoreAnswer AskMore() {
  std::int16_t Foreground = DoorForeground(), Background = DoorBackground();
  DoorSetColor(15, 0);
  DoorWrite(MorePrompt);
  DoorSetColor(Foreground, Background);
  std::uint8_t Key;
  do Key = static_cast<std::uint8_t>(UpCaseChar(static_cast<char>(DoorGetKey())));
  while (Key != 'S' && Key != 'N' && Key != CarriageReturn);
  if (Key == 'S') return MoreAnswer::Stop;
  for (std::size_t Count = 0; Count < MorePrompt.size(); ++Count) DoorWrite(EraseOne);
  return Key == 'N' ? MoreAnswer::NonStop : MoreAnswer::Continue;
}

// A read failure after the open is not the display's to handle.
void CheckRead(TextFile& File) {
  if (File.Error != 0) DoorRunError(File.Error);
}

}  // namespace

void DisplayFile(const ShortText& Name, bool WithMorePrompt) {
  TextFile File;
  if (TextOpen(File, Name, false) != DosOk) return;
  int LineCount = 0;
  bool NonStop = false;
  do {
    ShortText Line;
    TextReadLine(File, Line);
    CheckRead(File);
    DoorWriteLn(Line);
    if (++LineCount >= LinesPerPage && WithMorePrompt && !NonStop) {
      LineCount = 0;
      MoreAnswer Answer = AskMore();
      if (Answer == MoreAnswer::Stop) break;
      if (Answer == MoreAnswer::NonStop) NonStop = true;
    }
  } while (!TextEof(File));
  if (int Error = TextClose(File); Error != DosOk) DoorRunError(Error);
}

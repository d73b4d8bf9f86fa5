// Writes the benchmarks' 1 MiB screen file with LocalWrite on the Linux
// platform, with the sysop's screen shown on this terminal ("terminal") or
// kept in memory only ("headless"), and writes the nanoseconds it took,
// the last refresh of the terminal included, to the file named second.
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bench/screen_file.h"
#include "door/comm/comm.h"
#include "door/shorttext.h"
#include "platform/platform.h"

int main(int ArgCount, char** Args) {
  if (ArgCount < 3) return 2;
  PlatformStart(ArgCount, Args);
  if (std::string(Args[1]) == "headless") PlatformSetting("CONSOLE", "none");
  ConsoleSelect(0);
  ConsoleSetWindow(1, 1, ScreenColumns, 23);
  std::string File = MakeScreenFile();
  std::vector<ShortText> Texts;
  for (std::size_t At = 0; At < File.size(); At += ShortTextCapacity)
    Texts.push_back(MakeText(std::string_view(File).substr(At, ShortTextCapacity)));
  auto Start = std::chrono::steady_clock::now();
  for (const ShortText& Text : Texts) LocalWrite(Text);
  ConsoleRefresh();
  auto Took = std::chrono::steady_clock::now() - Start;
  std::ofstream(Args[2]) << std::chrono::duration_cast<std::chrono::nanoseconds>(Took).count();
  DosExit(0);
}

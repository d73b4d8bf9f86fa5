// A 1 MiB screen file in the style of BBS art, the same in every
// benchmark that writes one: short runs of text and CP437 blocks in
// changing colours, cursor positioning and relative moves, line ends.
#pragma once

#include <cstring>
#include <string>

inline constexpr std::size_t FileSize = 1 << 20;

inline std::string MakeScreenFile() {
  static constexpr const char* Runs[] = {"Mail",     "\xdb\xdb\xb2", " box ", "\xc4\xc4\xc4\xc4",
                                         "\xb1\xb0", "Post",         " ... ", "\xcd\xcd\xbb"};
  std::string File;
  unsigned Seed = 1;
  auto Next = [&Seed] { return Seed = Seed * 1103515245u + 12345u, (Seed >> 16) & 0x7FFF; };
  while (File.size() < FileSize) {
    File += "\x1b[" + std::to_string(1 + Next() % 23) + ";" + std::to_string(1 + Next() % 10) + "H";
    int Width = 0;
    while (Width < 60) {
      File += "\x1b[0;" + std::string(Next() % 2 ? "1;" : "") + std::to_string(30 + Next() % 8) +
              ";" + std::to_string(40 + Next() % 8) + "m";
      const char* Run = Runs[Next() % 8];
      File += Run;
      Width += static_cast<int>(std::strlen(Run));
      if (Next() % 16 == 0) File += "\x1b[2C";
    }
    File += Next() % 4 == 0 ? "\x1b[A\x1b[0m\r\n" : "\x1b[0m\r\n";
  }
  File.resize(FileSize);
  return File;
}


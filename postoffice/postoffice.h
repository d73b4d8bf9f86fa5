// The post office: the program's sequence, its screens, the mailbox
// lookup and the launch of the mail system.
#pragma once

#include <cstdint>

#include "door/shorttext.h"

// ---------------------------------------------------------------------------
// sequence.cpp: the program's sequence.

struct PostOfficeConfig {
  ShortText MailboxListFile;
  ShortText MailCommand;
};

extern PostOfficeConfig PostOffice;

void ReadPostOfficeConfig();
// Steps 2 to 8 of the program's sequence; ends the program.
[[noreturn]] void RunPostOffice();

// ---------------------------------------------------------------------------
// screens.cpp: the opening and closing screens and the text routines.

void ShowOpeningScreen();
void ShowReturnScreen();
void WriteCentered(std::uint8_t Foreground, std::uint8_t Background, const ShortText& Text,
                   std::int16_t Row);
void WriteCaretText(const ShortText& Text);

// ---------------------------------------------------------------------------
// mailbox.cpp: mailbox lookup and mail-system launch.

extern ShortText SavedDirectory;

void FindMailbox();
ShortText MailDirectory(const ShortText& CommandLine);
bool ChooseOption();
void LaunchMailSystem(const ShortText& CommandLine);
// Changes drive and directory by the post office's rules; a failure ends
// the program as a run-time error (3 or 15).
void ChangeDirectoryTo(const ShortText& Directory);

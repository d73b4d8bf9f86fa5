// What the shared parts of the platform need from the implementation they
// are linked with (the Linux one or the deterministic test one). The door
// never includes this header; the platform's own tests do (tests/linux, and
// the unit tests of paths, glyphs and settings).
#pragma once

#include <cstddef>
#include <cstdint>

// Sounds the sysop's bell.
void HostBell();

// Takes text written to the run-time's standard output (plain CP437
// bytes), for the implementation to mirror where the sysop's screen is not
// shown.
void HostStandardText(const char* Bytes, std::size_t Count);

// Runs the exit procedure if it has not run yet, with Code as the exit
// code it can ask for (platform/common/dos.cpp).
void RunExitProcedureOnce(int Code);

// Resets the shared parts to their state at program start: console cells,
// window, cursor and attribute, open files, settings, drive map, exit
// procedure. Used by the test implementation between cases.
void ResetSharedPlatform();

// The value of a COM port's far-end setting ("stdio" unless set).
const char* PortSetting(int Port);
// The CONSOLE setting ("" unless set).
const char* ConsoleSetting();
// The host directory of a mapped drive, or 0.
const char* DriveMapping(char Letter);

// Translates a DOS or host file name into a host path: drive letters
// through the drive map, "\" as "/", each part matched without regard to
// case when the exact name does not exist. Returns a DOS error code.
int HostPath(const char* Name, char* Path, std::size_t Capacity);

// The CP437 glyph of a byte as UTF-8 (at most 3 bytes and a 0).
const char* Cp437Utf8(std::uint8_t Byte);

// The console's line input from ReadKey, at most Limit characters.
int ConsoleEditLine(char* Line, int Limit);

// The console model's own reset, and the cursor's place on the whole
// screen (for the implementation that draws it).
void ResetConsoleModel();
void ConsoleCursorOnScreen(int& Column, int& Row);

// Converts milliseconds since midnight to the BIOS tick count (1193182 Hz
// divided by 65536, wrapping at 16 bits).
inline std::uint16_t TicksFromMilliseconds(std::uint64_t Milliseconds) {
  return static_cast<std::uint16_t>(Milliseconds * 1193182ull / 65536000ull);
}

// Called by PlatformStart before anything else (signals, terminal state).
void HostStart();
// Called by the console every 1024 bytes written, so that long output
// reaches the sysop's screen while it is being written.
void HostOutputTick();

// A check of the test implementation that may fail an open on purpose:
// given the host path, a DOS error code, or 0 to let the open go on.
void SetOpenFault(int (*Check)(const char* Path));

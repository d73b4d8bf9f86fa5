// The PC, its console and DOS, as the door sees them.
//
// This is the one header through which the door reaches the machine. It
// declares free functions only and names no host type (no termios, curses or
// socket type), so that the Linux implementation and the deterministic test
// implementation both sit behind it. The groups below follow the machine:
// the text console (cells kept as text video memory keeps them), the
// keyboard, DOS services (arguments, files, drives, time, programs, exit),
// and the hardware seam (I/O ports, interrupt vectors, the tick counter).
//
// Deviations from the PC, on purpose:
//  - the screen is always 80 x 25 colour text, reached through the cells of
//    its video memory and the cell rectangles, never through a segment, so
//    the door asks for no video mode;
//  - file names take "\" and "/" alike, match each part without regard to
//    case when the exact name does not exist, and reach DOS drive letters
//    through the drive map of the platform settings;
//  - a pass of one of the program's waits that finds nothing ends with
//    IdleHalt, which halts the processor until something the program reads
//    can have changed, so a waiting door costs no processor time.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Start and settings (platform/common/settings.cpp)

// Hands the command line to the platform; called once by main.
void PlatformStart(int ArgCount, char** Args);

// Takes one platform setting of the configuration file (NAME=VALUE, from
// line 8 on). Returns 0 when it is taken or not a platform setting at all;
// otherwise a text that says why the value cannot be used.
const char* PlatformSetting(const char* Name, const char* Value);

// Which COM port carries the caller (0: none, a local logon or local mode).
// The console chooses here where the sysop's screen is; the first call
// decides and later calls change nothing.
void ConsoleSelect(int CallerPort);

// ---------------------------------------------------------------------------
// Text console (platform/common/console.cpp)

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 25;
inline constexpr int ScreenBytes = ScreenColumns * ScreenRows * 2;

// The console's current text attribute: bits 0-3 foreground, 4-6
// background, 7 blink. Every byte written takes it.
extern std::uint8_t TextAttr;

// Text video memory: 80 x 25 cells, each the character byte then the
// attribute byte, row after row. Writes to it show on the sysop's screen
// at the next refresh.
std::uint8_t* VideoMemory();

// Writes one byte at the cursor in TextAttr and moves the cursor on,
// wrapping at the window's right edge and scrolling the window at its
// bottom. 7 sounds the bell, 8 moves left (not past the first column), 10
// moves down keeping the column, 13 goes to the first column.
void ConsoleWriteByte(std::uint8_t Byte);

// Writes bytes as the run-time's standard output does: to the console and,
// while the sysop's screen is headless or not chosen yet, to standard
// error as plain text as well (set-up messages must reach the board's log).
void ConsoleWriteStandard(const char* Bytes, std::size_t Count);

// Cursor column and row within the current window, from 1.
int ConsoleWhereX();
int ConsoleWhereY();

// Moves the cursor within the window; a place outside it is ignored.
void ConsoleGotoXY(int Column, int Row);

// Sets the window in screen coordinates (from 1) and puts the cursor at
// its top left corner. Invalid coordinates are ignored.
void ConsoleSetWindow(int Left, int Top, int Right, int Bottom);

// Clears the window in TextAttr and puts the cursor at its top left.
void ConsoleClearWindow();

// Clears from the cursor to the window's right edge in TextAttr.
void ConsoleClearToEol();


// Switches the wait for the display's retrace around video writes.
void ConsoleSetRetraceWait(bool On);

// The cursor shape as the video BIOS keeps it: start scan line in the high
// byte (bit 5 set: cursor off), end scan line in the low byte.
std::uint16_t ConsoleCursorShape();
void ConsoleSetCursorShape(std::uint16_t Shape);

// Copies the cells of a rectangle (screen coordinates from 1, edges
// included) out of video memory into Block, or from Block into video
// memory: rows one after another from the top, two bytes a cell, nothing
// between rows. A rectangle that does not lie on the screen copies nothing.
void ConsoleReadCells(int Left, int Top, int Right, int Bottom, std::uint8_t* Block);
void ConsoleWriteCells(int Left, int Top, int Right, int Bottom, const std::uint8_t* Block);

// Shows what changed in video memory on the sysop's terminal now. The
// platform also refreshes by itself whenever the program waits (IdleHalt, a
// delay) and at most every 20 ms while it writes, so the door never needs
// to call this.
void ConsoleRefresh();

// ---------------------------------------------------------------------------
// Keyboard

// True when a key is waiting; never waits.
bool KeyPressed();
// A pass of a polling wait found nothing to do: halts until a local key,
// news on a caller's line (a byte, a carrier change, room to send), a
// signal, or the next value of a clock the program read since the last
// halt (the time of day's next second, the tick counter's next tick).
// Returns at once when any of them came since the last halt.
void IdleHalt();

// Reads one key, waiting for it. A key without a character comes as 0,
// and the next ReadKey gives its PC scan code.
std::uint8_t ReadKey();

// Reads a typed line into Line (at most Capacity characters, never more
// than 126): keys are echoed, Backspace removes the last one, Enter ends.
// Returns the length.
int ConsoleReadLine(char* Line, int Capacity);

// Waits Milliseconds.
void Delay(unsigned Milliseconds);

// ---------------------------------------------------------------------------
// DOS services

int ArgCount();                 // arguments after the program's name
const char* ArgText(int Index); // 1 to ArgCount; "" otherwise

// DOS error codes that the door tells apart.
inline constexpr int DosOk = 0;
inline constexpr int DosFileNotFound = 2;
inline constexpr int DosPathNotFound = 3;
inline constexpr int DosTooManyFiles = 4;
inline constexpr int DosAccessDenied = 5;
inline constexpr int DosInvalidDrive = 15;
inline constexpr int DosReadFault = 100;

// Open modes.
inline constexpr int DosOpenRead = 0;
inline constexpr int DosOpenReadWrite = 2;

// Opens a file; on success Handle names it. An empty name is not found.
int DosOpen(const char* Name, int Mode, int& Handle);
// Reads up to Count bytes; Got is the number read (0 at the end).
int DosRead(int Handle, void* Buffer, unsigned Count, unsigned& Got);
// Positions at a byte offset from the start.
int DosSeek(int Handle, std::uint32_t Offset);
int DosClose(int Handle);
// Opens a file for appending records to it (the door's log), creating it
// when it is missing; never through a symbolic link, and only a regular
// file. On failure Problem says why, in words.
int DosOpenAppend(const char* Name, int& Handle, const char*& Problem);
// Writes Count bytes at the end of a file opened for appending, in one
// write, so that the records of programs sharing the file never mix.
int DosWrite(int Handle, const void* Buffer, unsigned Count);

// The date (Month and Day from 1).
void DosGetDate(std::uint16_t& Year, std::uint16_t& Month, std::uint16_t& Day);

// The time of day.
void DosGetTime(std::uint16_t& Hour, std::uint16_t& Minute, std::uint16_t& Second,
                std::uint16_t& Hundredths);

// The current drive (letter, upper case) and directory. The directory is
// written in DOS form ("C:\BBS\DOORS") when it lies in a mapped drive, as
// the host's path otherwise. Returns the length, 0 on failure.
int DosCurrentDirectory(char* Path, int Capacity);
// Makes a drive current: 0, or 15 when the drive is not mapped.
int DosSetDrive(char Letter);
// Changes the current directory: 0, 3 (no such directory) or 15.
int DosChangeDirectory(const char* Path);

// The value of an environment variable, or 0.
const char* DosGetEnv(const char* Name);

// Runs a program through the swap-and-spawn service and waits for it. The
// set-up comes first; Run returns a negative number when the program could
// not be run, else its exit code.
void SpawnSetup(const char* SwapPlaces, std::uint16_t SwapKinds, std::uint16_t MinimumResident,
                std::uint16_t StackSize);
std::int16_t SpawnRun(const char* Program, const char* ArgumentText, std::uint16_t Environment);

// Runs the command interpreter Program (empty: the platform's own choice)
// for the sysop, with an empty command tail, in the current directory and
// environment, on the sysop's terminal, and waits for it to end. The
// caller's line stays with the door: its bytes keep arriving, nothing of
// the shell reaches it. Returns the interpreter's exit code, or a negative
// number when it could not be started (no sysop's terminal, no program).
int DosShell(const char* Program);

// Arranges for Procedure to run exactly once when the program ends, before
// it returns to the system.
void SetExitProcedure(void (*Procedure)());

// Ends the program with an exit code, from anywhere: the exit procedure
// runs first.
[[noreturn]] void DosExit(int Code);
// The exit code the program is ending with, for the exit procedure.
int DosExitCode();

// Ends the program with a run-time error: the exit procedure runs, then
// "Runtime error NNN at SSSS:OOOO." is shown, and the exit code is Code.
[[noreturn]] void RunError(int Code, std::uint16_t Segment, std::uint16_t Offset);

// ---------------------------------------------------------------------------
// Hardware seam (platform/common/machine.cpp)

std::uint8_t PortIn(std::uint16_t Port);
void PortOut(std::uint16_t Port, std::uint8_t Value);

using InterruptHandler = void (*)();
InterruptHandler GetInterruptVector(std::uint8_t Vector);
void SetInterruptVector(std::uint8_t Vector, InterruptHandler Handler);

void DisableInterrupts();
void EnableInterrupts();

// Connects the far end of COM Port (1-4) to its UART, as the platform
// settings name it, and jumpers the UART to InterruptLine (0: the port's
// standard line, 4 for COM1 and COM3, 3 for COM2 and COM4; 1-15: that
// line). Returns 0, or a text naming the port and why its far end cannot
// be opened. Any other port number does nothing and returns 0. The door's
// start-up calls it once, before ComOpen, for a remote caller.
const char* OpenCallerLine(int Port, int InterruptLine);

// The BIOS tick counter at 0040:006C: counts about 18.2 times a second and
// wraps.
std::uint16_t BiosTicks();

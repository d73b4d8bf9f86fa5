// The PC on Linux: where the sysop's screen is, the keyboard, the clock,
// waits, signals and the end of the program.
//
// The sysop's screen is chosen once, when the door knows which port
// carries the caller (ConsoleSelect): the door's terminal in a local
// logon or when the caller's line is not the door's standard input and
// output; headless when it is (the usual way a board starts a native
// door), when CONSOLE=none, or when there is no terminal. CONSOLE= a
// terminal device shows the screen there. Headless keeps the cells, draws
// nothing, has no local keys, and copies the run-time's standard output
// (the set-up messages) to standard error as plain text. Until the choice
// is made, that text is held, and written to standard error if the
// program ends first.
//
// The door's waits poll, as on the PC; each pass that finds nothing ends
// with IdleHalt, which sleeps in one poll until a local key, news on a
// caller's line (the lines' threads call HostWake), a signal, the sysop's
// terminal taking output again after it held back a frame, or the next
// value of a clock that the door read since the last halt: the next second
// of the time of day, the next tick of the BIOS counter. Nothing wakes the
// door on a fixed period. A sysop terminal that hangs up (its window
// closed) is no keyboard from then on: the door goes on headless.
// SIGTERM and SIGINT end the program through its exit procedure with exit
// code 128 plus the signal's number; so does SIGHUP, except that with a
// caller on the line it means the board hung up: the carrier drops and the
// door ends as it does on carrier loss. The handler writes the wake
// descriptor, so a signal ends every sleep.
#include <climits>
#include <initializer_list>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"

namespace {

enum class ConsoleMode { Undecided, Terminal, Headless };

ConsoleMode Mode = ConsoleMode::Undecided;
int WakeDescriptor = -1;
// The terminal may hold a key: not seen empty since it was last readable.
bool TerminalMayHaveKey = true;
// The clocks the door read since the last halt.
bool ReadTimeOfDay = false;
bool ReadTicks = false;
// The tick counter as the door last saw it, and whether it is catching up
// with the real one after a halt that slept through several ticks.
std::uint16_t ShownTicks = 0;
bool TicksBehind = false;
constexpr std::uint64_t TicksPerHalt = 10;
constexpr std::uint64_t TickNanos = 54925494;  // 65536 / 1193182 s
std::uint64_t LastDraw = 0;
bool Finishing = false;
bool EndingBySignal = false;
volatile std::sig_atomic_t PendingSignal = 0;
volatile std::sig_atomic_t ScreenIsControllingTerminal = 0;

// Standard output held until the sysop's screen is chosen.
char Pending[16384];
std::size_t PendingLength = 0;

constexpr std::uint64_t NanosPerMilli = 1000000;
constexpr std::uint64_t NanosPerSecond = 1000000000;
constexpr std::uint64_t NoDeadline = UINT64_MAX;

std::uint64_t MonotonicNanos() {
  timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<std::uint64_t>(Now.tv_sec) * NanosPerSecond +
         static_cast<std::uint64_t>(Now.tv_nsec);
}

std::uint64_t MonotonicMilliseconds() { return MonotonicNanos() / NanosPerMilli; }

// Nanoseconds from now to the time of day's next whole second.
std::uint64_t UntilNextSecond() {
  timespec Now;
  clock_gettime(CLOCK_REALTIME, &Now);
  return NanosPerSecond - static_cast<std::uint64_t>(Now.tv_nsec);
}

std::uint16_t RealTicks() { return TicksFromMilliseconds(MonotonicMilliseconds()); }

// Nanoseconds from now to the tick counter's next change.
std::uint64_t UntilNextTick() {
  std::uint64_t Now = MonotonicNanos();
  std::uint64_t Ticks = Now / NanosPerMilli * 1193182ull / 65536000ull;
  // The first whole millisecond that TicksFromMilliseconds maps to the
  // next tick.
  std::uint64_t Boundary = ((Ticks + 1) * 65536000ull + 1193181ull) / 1193182ull;
  std::uint64_t At = Boundary * NanosPerMilli;
  return At > Now ? At - Now : 0;
}

void WriteAll(int Descriptor, const char* Bytes, std::size_t Count) {
  while (Count > 0) {
    ssize_t Written = write(Descriptor, Bytes, Count);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) return;
    Bytes += Written;
    Count -= static_cast<std::size_t>(Written);
  }
}

// CP437 text as plain UTF-8 lines: bells and carriage returns dropped.
void WritePlain(const char* Bytes, std::size_t Count) {
  char Out[4096];
  std::size_t Used = 0;
  for (std::size_t Index = 0; Index < Count; ++Index) {
    auto Byte = static_cast<std::uint8_t>(Bytes[Index]);
    const char* Glyph;
    char Single[2] = {static_cast<char>(Byte), 0};
    if (Byte == '\n')
      Glyph = "\n";
    else if (Byte < 0x20)
      continue;
    else if (Byte < 0x7F)
      Glyph = Single;
    else
      Glyph = Cp437Utf8(Byte);
    std::size_t Length = std::strlen(Glyph);
    if (Used + Length > sizeof Out) {
      WriteAll(2, Out, Used);
      Used = 0;
    }
    std::memcpy(Out + Used, Glyph, Length);
    Used += Length;
  }
  WriteAll(2, Out, Used);
}

void Draw() {
  if (Mode != ConsoleMode::Terminal) return;
  ScreenDraw();
  LastDraw = MonotonicMilliseconds();
}

void MaybeDraw() {
  if (Mode == ConsoleMode::Terminal && MonotonicMilliseconds() - LastDraw >= 20) Draw();
}

void CheckSignals() {
  if (PendingSignal == 0 || Finishing) return;
  int Signal = PendingSignal;
  PendingSignal = 0;
  EndingBySignal = true;
  DosExit(128 + Signal);
}

// The kernel's SIGHUP when the sysop's screen is the controlling
// terminal means that terminal hung up, not the caller: the wait finds the
// terminal gone and the door goes on headless.
void OnEndingSignal(int Signal, siginfo_t* Info, void*) {
  if (Signal == SIGHUP && Info != nullptr && Info->si_code == SI_KERNEL &&
      ScreenIsControllingTerminal)
    return;
  if (Signal == SIGHUP && LineHangUp()) return;
  PendingSignal = Signal;
  if (WakeDescriptor >= 0) {
    std::uint64_t One = 1;
    ssize_t Ignored = write(WakeDescriptor, &One, sizeof One);
    (void)Ignored;
  }
}

void OnFatalSignal(int Signal) {
  ScreenEmergencyRestore();
  LineEmergencyRestore();
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

void DrainWake() {
  std::uint64_t Drained;
  ssize_t Ignored = read(WakeDescriptor, &Drained, sizeof Drained);
  (void)Ignored;
}

// The sysop's terminal hung up: no keyboard and no screen from then on.
void TerminalGone() {
  ScreenLost();
  Mode = ConsoleMode::Headless;
  TerminalMayHaveKey = false;
}

// The one sleep of the door: until the wake descriptor (news on a line, a
// signal), the terminal when it was seen empty and Terminal is set, or
// Nanoseconds (NoDeadline: no limit). While the sysop's terminal has not
// taken the last frame, it becoming writable ends the sleep too, and the
// rest of the frame goes out at once.
void Sleep(std::uint64_t Nanoseconds, bool Terminal) {
  pollfd Waits[2];
  nfds_t Count = 0;
  int TerminalIndex = -1;
  if (WakeDescriptor >= 0) Waits[Count++] = {WakeDescriptor, POLLIN, 0};
  short TerminalEvents = 0;
  if (Mode == ConsoleMode::Terminal && ScreenDescriptor() >= 0) {
    if (Terminal && !TerminalMayHaveKey) TerminalEvents |= POLLIN;
    if (ScreenOutputPending()) TerminalEvents |= POLLOUT;
  }
  if (TerminalEvents != 0) {
    TerminalIndex = static_cast<int>(Count);
    Waits[Count++] = {ScreenDescriptor(), TerminalEvents, 0};
  }
  timespec Timeout{};
  if (Nanoseconds != NoDeadline) {
    Timeout.tv_sec = static_cast<time_t>(Nanoseconds / NanosPerSecond);
    Timeout.tv_nsec = static_cast<long>(Nanoseconds % NanosPerSecond);
  }
  int Ready = ppoll(Waits, Count, Nanoseconds == NoDeadline ? nullptr : &Timeout, nullptr);
  if (Ready < 0) {
    // A signal: a resize among them, which curses reports as a key.
    if (Mode == ConsoleMode::Terminal) TerminalMayHaveKey = true;
  } else if (Ready > 0) {
    if (WakeDescriptor >= 0 && (Waits[0].revents & POLLIN)) DrainWake();
    if (TerminalIndex >= 0) {
      short Events = Waits[TerminalIndex].revents;
      if (Events & (POLLHUP | POLLERR | POLLNVAL)) {
        TerminalGone();
      } else {
        if (Events & POLLIN) TerminalMayHaveKey = true;
        if (Events & POLLOUT) Draw();
      }
    }
  }
  CheckSignals();
}

// Looks at the terminal when it may hold a key; a look that finds it
// empty is the last until the terminal is readable again.
bool LocalKeyReady() {
  if (Mode != ConsoleMode::Terminal || !TerminalMayHaveKey) return false;
  if (ScreenKeyReady()) return true;
  if (ScreenInputDrained()) TerminalMayHaveKey = false;
  return false;
}

// The caller's line is standard input and output.
bool CallerOnStandardStreams(int CallerPort) {
  return CallerPort >= 1 && CallerPort <= 4 && std::strcmp(PortSetting(CallerPort), "stdio") == 0;
}

// Reads a line from standard input (headless local logon); the end of the
// input ends the program, since nobody is left to type a name.
int ReadStandardLine(char* Line, int Limit) {
  // No name is longer: input without a line end this far (a device that
  // gives endless bytes) ends the line here.
  constexpr int MostBytesPerLine = 4096;
  int Length = 0;
  for (int Seen = 0; Seen < MostBytesPerLine; ++Seen) {
    // The signal handler writes the wake descriptor, so a signal that
    // comes just before the wait still ends it.
    CheckSignals();
    pollfd Waits[2] = {{0, POLLIN, 0}, {WakeDescriptor, POLLIN, 0}};
    if (poll(Waits, WakeDescriptor >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) DosExit(0);
    if (Waits[1].revents & POLLIN) {
      std::uint64_t Drained;
      ssize_t Ignored = read(WakeDescriptor, &Drained, sizeof Drained);
      (void)Ignored;
    }
    if (!(Waits[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char Byte;
    ssize_t Got = read(0, &Byte, 1);
    if (Got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (Got <= 0) {
      if (Length > 0) break;
      DosExit(0);
    }
    if (Byte == '\n') break;
    if (Byte == '\r') continue;
    if (Length < Limit) {
      Line[Length++] = Byte;
      ConsoleWriteByte(static_cast<std::uint8_t>(Byte));
    }
  }
  ConsoleWriteByte(13);
  ConsoleWriteByte(10);
  return Length;
}

}  // namespace

void HostWake() {
  if (WakeDescriptor >= 0) {
    std::uint64_t One = 1;
    ssize_t Ignored = write(WakeDescriptor, &One, sizeof One);
    (void)Ignored;
  }
}

void HostStart() {
  WakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction Action {};
  Action.sa_sigaction = OnEndingSignal;
  Action.sa_flags = SA_SIGINFO;
  sigemptyset(&Action.sa_mask);
  for (int Signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(Signal, &Action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction Fatal {};
  Fatal.sa_handler = OnFatalSignal;
  sigemptyset(&Fatal.sa_mask);
  for (int Signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(Signal, &Fatal, nullptr);
}

void HostBell() {
  if (Mode == ConsoleMode::Terminal) ScreenBell();
}

void HostStandardText(const char* Bytes, std::size_t Count) {
  if (Mode == ConsoleMode::Headless) {
    WritePlain(Bytes, Count);
  } else if (Mode == ConsoleMode::Undecided) {
    std::size_t Room = sizeof Pending - PendingLength;
    std::size_t Taken = Count < Room ? Count : Room;
    std::memcpy(Pending + PendingLength, Bytes, Taken);
    PendingLength += Taken;
  }
}

void HostOutputTick() { MaybeDraw(); }

void ConsoleSelect(int CallerPort) {
  if (Mode != ConsoleMode::Undecided) return;
  const char* Setting = ConsoleSetting();
  bool Shown = false;
  if (std::strcmp(Setting, "none") == 0) {
    Shown = false;
  } else if (Setting[0] != 0) {
    int Descriptor = open(Setting, O_RDWR | O_NOCTTY | O_CLOEXEC);
    Shown = Descriptor >= 0 && ScreenOpen(Descriptor);
    if (!Shown && Descriptor >= 0) close(Descriptor);
  } else if (!CallerOnStandardStreams(CallerPort) && isatty(0) && isatty(1)) {
    Shown = ScreenOpen(0);
  }
  Mode = Shown ? ConsoleMode::Terminal : ConsoleMode::Headless;
  pid_t Session = 0;
  if (Shown && ioctl(ScreenDescriptor(), TIOCGSID, &Session) == 0 && Session == getsid(0))
    ScreenIsControllingTerminal = 1;
  if (Shown)
    Draw();
  else
    WritePlain(Pending, PendingLength);
  PendingLength = 0;
}


void ConsoleRefresh() { Draw(); }

// No system call while the terminal was seen empty and has not become
// readable since: typed-ahead bytes of the caller are passed over at the
// speed the door reads its ring.
bool KeyPressed() {
  CheckSignals();
  MaybeDraw();
  return LocalKeyReady();
}

// A pass found nothing: sleeps until the next value of the clocks it read,
// or until news, a key or a signal.
//
// A wait that reads only the tick counter sleeps through several ticks at
// once (TicksPerHalt, about 0.55 s) and the counter then catches up one
// tick a read without sleeping, as a virtual machine's timer catches up on
// the ticks of a halted processor: a wait that counts ticks counts every
// one of them, costs under two wake-ups a second, and ends at most that
// much later than its real time. News ends the sleep at once.
void IdleHalt() {
  CheckSignals();
  // The exit procedure waits on the caller after a signal (the shutdown's
  // colour held by an XOFF): the program is to end now, so the line is
  // hung up, which ends the wait and drops what is left to send.
  if (Finishing && EndingBySignal) LineHangUp();
  bool Ticks = ReadTicks, TimeOfDay = ReadTimeOfDay;
  ReadTimeOfDay = ReadTicks = false;
  if (TicksBehind) {
    if (Ticks) return;  // the counter is catching up: the next read moves it
    TicksBehind = false;
  }
  Draw();
  std::uint64_t Wait = NoDeadline;
  if (TimeOfDay) Wait = UntilNextSecond();
  if (Ticks) {
    std::uint64_t Tick = UntilNextTick() + (TicksPerHalt - 1) * TickNanos;
    if (Tick < Wait) Wait = Tick;
  }
  Sleep(Wait, true);
  if (Ticks && static_cast<std::uint16_t>(RealTicks() - ShownTicks) > 1) TicksBehind = true;
}

// Without a keyboard (the sysop's terminal hung up) nobody is left to
// type: the program ends, as at the end of a headless logon's input.
std::uint8_t ReadKey() {
  for (;;) {
    CheckSignals();
    if (Mode == ConsoleMode::Headless) DosExit(0);
    if (LocalKeyReady()) return ScreenTakeKey();
    Draw();
    Sleep(NoDeadline, true);
  }
}

int ConsoleReadLine(char* Line, int Capacity) {
  int Limit = Capacity < 126 ? Capacity : 126;
  if (Mode != ConsoleMode::Terminal) return ReadStandardLine(Line, Limit);
  return ConsoleEditLine(Line, Limit);
}

// Sleeps through news on the lines; only a signal ends it early.
void Delay(unsigned Milliseconds) {
  Draw();
  std::uint64_t Deadline = MonotonicNanos() + Milliseconds * NanosPerMilli;
  for (;;) {
    CheckSignals();
    std::uint64_t Now = MonotonicNanos();
    if (Now >= Deadline) return;
    Sleep(Deadline - Now, false);
  }
}

void DosGetDate(std::uint16_t& Year, std::uint16_t& Month, std::uint16_t& Day) {
  std::time_t Now = std::time(nullptr);
  tm Local;
  localtime_r(&Now, &Local);
  Year = static_cast<std::uint16_t>(Local.tm_year + 1900);
  Month = static_cast<std::uint16_t>(Local.tm_mon + 1);
  Day = static_cast<std::uint16_t>(Local.tm_mday);
}

void DosGetTime(std::uint16_t& Hour, std::uint16_t& Minute, std::uint16_t& Second,
                std::uint16_t& Hundredths) {
  CheckSignals();
  MaybeDraw();
  ReadTimeOfDay = true;
  timespec Now;
  clock_gettime(CLOCK_REALTIME, &Now);
  tm Local;
  localtime_r(&Now.tv_sec, &Local);
  Hour = static_cast<std::uint16_t>(Local.tm_hour);
  Minute = static_cast<std::uint16_t>(Local.tm_min);
  Second = static_cast<std::uint16_t>(Local.tm_sec);
  Hundredths = static_cast<std::uint16_t>(Now.tv_nsec / 10000000);
}

std::uint16_t BiosTicks() {
  CheckSignals();
  MaybeDraw();
  ReadTicks = true;
  std::uint16_t Real = RealTicks();
  if (TicksBehind && static_cast<std::uint16_t>(Real - ShownTicks) > 1) {
    ++ShownTicks;
    return ShownTicks;
  }
  TicksBehind = false;
  ShownTicks = Real;
  return Real;
}

[[noreturn]] void DosExit(int Code) {
  if (!Finishing) {
    Finishing = true;
    RunExitProcedureOnce(Code);
    if (Mode == ConsoleMode::Terminal) {
      ScreenDraw();
      ScreenClose();
    } else if (Mode == ConsoleMode::Undecided) {
      WritePlain(Pending, PendingLength);
      PendingLength = 0;
    }
    LineFinish();
  }
  std::fflush(nullptr);
  _exit(Code);
}

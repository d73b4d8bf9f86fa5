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
// A key poll that finds nothing twice in a row sleeps until a key, news
// on the caller's line or 10 ms, so a waiting door uses no processor; a
// pass of such a wait makes one system call, the sleep.
// SIGTERM and SIGINT end the program through its exit procedure with exit
// code 128 plus the signal's number; so does SIGHUP, except that with a
// caller on the line it means the board hung up: the carrier drops and the
// door ends as it does on carrier loss.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"

namespace {

enum class ConsoleMode { Undecided, Terminal, Headless };

ConsoleMode Mode = ConsoleMode::Undecided;
int WakeDescriptor = -1;
std::atomic<std::uint64_t> WakeCount{0};
std::uint64_t SeenWake = 0;
bool LastPollEmpty = false;
std::uint64_t LastDraw = 0;
bool Finishing = false;
volatile std::sig_atomic_t PendingSignal = 0;

// Standard output held until the sysop's screen is chosen.
char Pending[16384];
std::size_t PendingLength = 0;

std::uint64_t MonotonicMilliseconds() {
  timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<std::uint64_t>(Now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(Now.tv_nsec) / 1000000u;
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
  DosExit(128 + Signal);
}

void OnEndingSignal(int Signal) {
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

// Sleeps until a key, news on the caller's line, a signal, or Milliseconds.
// False when the wait ended with the terminal surely empty (a time-out or
// line news); true when it may hold a key.
bool Idle(int Milliseconds) {
  Draw();
  pollfd Waits[2];
  int Count = 0, Terminal = -1, Wake = -1;
  if (Mode == ConsoleMode::Terminal && ScreenDescriptor() >= 0) {
    Terminal = Count;
    Waits[Count++] = {ScreenDescriptor(), POLLIN, 0};
  }
  if (WakeDescriptor >= 0) {
    Wake = Count;
    Waits[Count++] = {WakeDescriptor, POLLIN, 0};
  }
  int Ready = poll(Waits, static_cast<nfds_t>(Count), Milliseconds);
  if (Ready > 0 && Wake >= 0 && (Waits[Wake].revents & POLLIN)) {
    std::uint64_t Drained;
    ssize_t Ignored = read(WakeDescriptor, &Drained, sizeof Drained);
    (void)Ignored;
  }
  CheckSignals();
  // A signal (a resize among them) or input: look at the terminal.
  return Ready < 0 || (Terminal >= 0 && Waits[Terminal].revents != 0);
}

// True once for every batch of news on the caller's line.
bool TakeLineNews() {
  std::uint64_t Wake = WakeCount.load();
  if (Wake == SeenWake) return false;
  SeenWake = Wake;
  return true;
}

bool LocalKeyReady() { return Mode == ConsoleMode::Terminal && ScreenKeyReady(); }

// A local key may be waiting: the terminal was not seen empty since the
// last look (each look at it is a system call).
bool LocalKeyPossible() { return Mode == ConsoleMode::Terminal && !ScreenInputDrained(); }

// The caller's line is standard input and output.
bool CallerOnStandardStreams(int CallerPort) {
  return CallerPort >= 1 && CallerPort <= 4 && std::strcmp(PortSetting(CallerPort), "stdio") == 0;
}

// Reads a line from standard input (headless local logon); the end of the
// input ends the program, since nobody is left to type a name.
int ReadStandardLine(char* Line, int Limit) {
  int Length = 0;
  for (;;) {
    char Byte;
    ssize_t Got = read(0, &Byte, 1);
    if (Got < 0 && errno == EINTR) {
      CheckSignals();
      continue;
    }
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
  WakeCount.fetch_add(1);
  if (WakeDescriptor >= 0) {
    std::uint64_t One = 1;
    ssize_t Ignored = write(WakeDescriptor, &One, sizeof One);
    (void)Ignored;
  }
}

void HostStart() {
  WakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction Action {};
  Action.sa_handler = OnEndingSignal;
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
  if (Shown)
    Draw();
  else
    WritePlain(Pending, PendingLength);
  PendingLength = 0;
}

int ConsoleVideoMode() { return 3; }

void ConsoleRefresh() { Draw(); }

// A waiting door's pass costs one system call: after a pass that found
// the terminal empty, the sleep itself is the look at the terminal (it
// ends at once when a key is there), and the terminal is read only when
// the sleep says it may hold one.
bool KeyPressed() {
  CheckSignals();
  MaybeDraw();
  bool Look = !LastPollEmpty || LocalKeyPossible();
  if (Look && LocalKeyReady()) {
    LastPollEmpty = false;
    return true;
  }
  // After news on the caller's line the door has something to do: neither
  // this poll nor the next empty one sleeps.
  if (TakeLineNews()) {
    LastPollEmpty = false;
    return false;
  }
  if (!LastPollEmpty) {
    LastPollEmpty = true;
    return false;
  }
  bool Key = Idle(10) && LocalKeyReady();
  LastPollEmpty = !Key && !TakeLineNews();
  return Key;
}

std::uint8_t ReadKey() {
  for (;;) {
    CheckSignals();
    if (LocalKeyReady()) {
      LastPollEmpty = false;
      return ScreenTakeKey();
    }
    Idle(50);
  }
}

int ConsoleReadLine(char* Line, int Capacity) {
  int Limit = Capacity < 126 ? Capacity : 126;
  if (Mode != ConsoleMode::Terminal) return ReadStandardLine(Line, Limit);
  return ConsoleEditLine(Line, Limit);
}

void Delay(unsigned Milliseconds) {
  Draw();
  std::uint64_t Deadline = MonotonicMilliseconds() + Milliseconds;
  for (;;) {
    CheckSignals();
    std::uint64_t Now = MonotonicMilliseconds();
    if (Now >= Deadline) return;
    std::uint64_t Left = Deadline - Now;
    poll(nullptr, 0, static_cast<int>(Left < 50 ? Left : 50));
  }
}

void DosGetTime(std::uint16_t& Hour, std::uint16_t& Minute, std::uint16_t& Second,
                std::uint16_t& Hundredths) {
  CheckSignals();
  MaybeDraw();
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
  return TicksFromMilliseconds(MonotonicMilliseconds());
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

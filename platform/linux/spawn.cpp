// The swap-and-spawn service on Linux: a child program run through the
// command interpreter while the door waits for it.
//
// The door stays in memory (there is nothing to swap), so the set-up's
// swap places and sizes are accepted and not used. The interpreter is the
// program the door names (the value of COMSPEC), /bin/sh when that is
// empty. A POSIX shell gets the DOS command tail " /c COMMAND" as
// "-c COMMAND"; any other program gets the tail's words as its arguments,
// as a DOS program's start-up would split them. The child runs in the
// current directory with the door's environment, the caller's line as its
// standard input and output (a terminal on it, child_line.cpp), and the
// sysop's terminal handed over to it. It has none of the door's other
// descriptors.
//
// The child runs in a process group of its own: in its own session with
// its terminal as the controlling terminal, or, when that terminal is the
// door's own controlling terminal, as its foreground group. While it runs
// the door still hears the caller's hang-up and SIGTERM, SIGINT and
// SIGHUP: the group gets SIGHUP and, after a grace, SIGKILL, and the door
// then ends as on carrier loss (exit code 0) or with 128 plus the signal.
// When the child ends, whatever it left running in its group is ended the
// same way. The door is the subreaper of its children's orphans, so it can
// tell when the whole group is gone.
//
// Results: negative when the program cannot be started at all (not found,
// not executable, no process); otherwise its exit code, or 128 plus the
// signal that ended it. A program that runs and fails has been run.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <iterator>

#include "platform/common/host.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"

namespace {

constexpr const char* DefaultInterpreter = "/bin/sh";
constexpr int ArgumentCapacity = 64;
constexpr int NotStarted = -1;
// How long the child's group has to end after SIGHUP before SIGKILL, and
// to be gone after SIGKILL.
constexpr int GraceMilliseconds = 500;
constexpr int KillMilliseconds = 1000;
// How long the child's last output may take to reach the caller.
constexpr int DrainMilliseconds = 500;
// Where the child stops looking for the door's descriptors on a kernel
// without close_range.
constexpr int FallbackDescriptorLimit = 4096;
constexpr int WatchedSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGCHLD};

// The child's argument vector, built before the fork: the child may only
// make async-signal-safe calls.
struct ChildArguments {
  char Text[1024];
  char* Vector[ArgumentCapacity + 1];
  int Count = 0;
  std::size_t Used = 0;
};

bool Add(ChildArguments& Arguments, const char* Text, std::size_t Length) {
  if (Arguments.Count == ArgumentCapacity || Arguments.Used + Length + 1 > sizeof Arguments.Text)
    return false;
  char* Copy = Arguments.Text + Arguments.Used;
  std::memcpy(Copy, Text, Length);
  Copy[Length] = 0;
  Arguments.Used += Length + 1;
  Arguments.Vector[Arguments.Count++] = Copy;
  Arguments.Vector[Arguments.Count] = nullptr;
  return true;
}

// Adds the blank-separated words of Text.
bool AddWords(ChildArguments& Arguments, const char* Text) {
  for (;;) {
    while (*Text == ' ') ++Text;
    if (*Text == 0) return true;
    const char* End = Text;
    while (*End != 0 && *End != ' ') ++End;
    if (!Add(Arguments, Text, static_cast<std::size_t>(End - Text))) return false;
    Text = End;
  }
}

// A program whose file name ends in "sh" (sh, bash, dash, ksh, zsh).
bool IsPosixShell(const char* Path) {
  const char* Name = std::strrchr(Path, '/');
  Name = Name != nullptr ? Name + 1 : Path;
  std::size_t Length = std::strlen(Name);
  return Length >= 2 && std::strcmp(Name + Length - 2, "sh") == 0;
}

// The tail " /c COMMAND": true with Command set to what follows the switch
// and its one blank.
bool RunSwitch(const char* Tail, const char*& Command) {
  while (*Tail == ' ') ++Tail;
  if (Tail[0] != '/' || (Tail[1] != 'c' && Tail[1] != 'C') || (Tail[2] != ' ' && Tail[2] != 0))
    return false;
  Command = Tail[2] == ' ' ? Tail + 3 : Tail + 2;
  return true;
}

bool BuildArguments(const char* Path, const char* Tail, ChildArguments& Arguments) {
  if (!Add(Arguments, Path, std::strlen(Path))) return false;
  const char* Command;
  if (IsPosixShell(Path) && RunSwitch(Tail, Command))
    return Add(Arguments, "-c", 2) && Add(Arguments, Command, std::strlen(Command));
  return AddWords(Arguments, Tail);
}

bool Executable(const char* Path) {
  struct stat Info;
  return stat(Path, &Info) == 0 && S_ISREG(Info.st_mode) && access(Path, X_OK) == 0;
}

// The host path of the program: a name with a directory or drive goes
// through the door's file-name rules, a bare name is looked up on PATH.
bool FindProgram(const char* Program, char* Path, std::size_t Capacity) {
  if (Program[0] == 0) Program = DefaultInterpreter;
  bool Bare = std::strchr(Program, '/') == nullptr && std::strchr(Program, '\\') == nullptr &&
              !(Program[0] != 0 && Program[1] == ':');
  if (!Bare) return HostPath(Program, Path, Capacity) == DosOk && Executable(Path);
  const char* Search = DosGetEnv("PATH");
  if (Search == nullptr) Search = "/usr/bin:/bin";
  while (*Search != 0) {
    const char* End = std::strchr(Search, ':');
    std::size_t Length =
        End != nullptr ? static_cast<std::size_t>(End - Search) : std::strlen(Search);
    int Written =
        std::snprintf(Path, Capacity, "%.*s/%s", static_cast<int>(Length), Search, Program);
    if (Length == 0) Written = std::snprintf(Path, Capacity, "./%s", Program);
    if (Written > 0 && static_cast<std::size_t>(Written) < Capacity && Executable(Path))
      return true;
    if (End == nullptr) break;
    Search = End + 1;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Signals while the child runs: each one a byte on a pipe that the wait
// polls, whichever thread the kernel gave it to.

int SignalPipe[2] = {-1, -1};
struct sigaction HostActions[sizeof WatchedSignals / sizeof WatchedSignals[0]];

void OnSignal(int Signal) {
  int Saved = errno;
  auto Byte = static_cast<char>(Signal);
  ssize_t Ignored = write(SignalPipe[1], &Byte, 1);
  (void)Ignored;
  errno = Saved;
}

bool WatchSignals() {
  if (SignalPipe[0] < 0 && pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction Action {};
  Action.sa_handler = OnSignal;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_NOCLDSTOP;
  for (std::size_t Index = 0; Index < std::size(WatchedSignals); ++Index)
    sigaction(WatchedSignals[Index], &Action, &HostActions[Index]);
  return true;
}

void UnwatchSignals() {
  for (std::size_t Index = 0; Index < std::size(WatchedSignals); ++Index)
    sigaction(WatchedSignals[Index], &HostActions[Index], nullptr);
}

// How the door is to end after the child, if it is to: the caller hung
// up, or a signal for the door came.
struct DoorEnding {
  bool HungUp = false;
  int Signal = 0;
  bool Due() const { return HungUp || Signal != 0; }
};

// Takes the signals that came; SIGCHLD only wakes the wait.
void TakeSignals(DoorEnding& Ending) {
  char Bytes[64];
  ssize_t Got;
  while ((Got = read(SignalPipe[0], Bytes, sizeof Bytes)) > 0) {
    for (ssize_t Index = 0; Index < Got; ++Index) {
      int Signal = Bytes[Index];
      if (Signal == SIGCHLD || Ending.Due()) continue;
      // With a caller on the line, SIGHUP is the board hanging up.
      if (Signal == SIGHUP && LineHangUp())
        Ending.HungUp = true;
      else
        Ending.Signal = Signal;
    }
  }
}

std::int64_t NowMilliseconds() {
  timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<std::int64_t>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

// Sleeps until a signal, news on the caller's line, or Milliseconds
// (-1: no limit).
void WaitForNews(int Milliseconds) {
  pollfd Wait[2] = {{SignalPipe[0], POLLIN, 0}, {LineChildNews(), POLLIN, 0}};
  poll(Wait, 2, Milliseconds);
}

int ExitCode(int Status) {
  if (WIFEXITED(Status)) return WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
  return 0;
}

// Reaps what has ended of the group (the leader's status into Code); true
// when none of it is left. (Without the subreaper, orphans of the group are
// not the door's children: then only kill tells whether they are left.)
bool ReapGroup(pid_t Group, int& Code) {
  for (;;) {
    int Status;
    pid_t Ended = waitpid(-Group, &Status, WNOHANG);
    if (Ended == Group) Code = ExitCode(Status);
    if (Ended < 0 && errno == EINTR) continue;
    if (Ended < 0) return errno == ECHILD && kill(-Group, 0) != 0;
    if (Ended == 0) return false;
  }
}

// Waits up to Milliseconds for the whole group to be gone.
bool GroupGoneWithin(pid_t Group, int& Code, int Milliseconds, DoorEnding& Ending) {
  std::int64_t Deadline = NowMilliseconds() + Milliseconds;
  while (!ReapGroup(Group, Code)) {
    std::int64_t Left = Deadline - NowMilliseconds();
    if (Left <= 0) return false;
    WaitForNews(static_cast<int>(Left));
    TakeSignals(Ending);
  }
  return true;
}

// Ends every process left in the group: SIGHUP (with SIGCONT, for a
// stopped one), then SIGKILL after the grace.
void EndGroup(pid_t Group, int& Code, DoorEnding& Ending) {
  if (kill(-Group, SIGHUP) == 0) kill(-Group, SIGCONT);
  if (GroupGoneWithin(Group, Code, GraceMilliseconds, Ending)) return;
  kill(-Group, SIGKILL);
  GroupGoneWithin(Group, Code, KillMilliseconds, Ending);
}

// Waits until the child ends (its exit code into Code), the caller hangs
// up or a signal comes for the door.
void WaitForLeader(pid_t Child, int& Code, DoorEnding& Ending) {
  for (;;) {
    // The pipe is emptied before the look at the child, so a SIGCHLD
    // after the look is still there for the wait.
    TakeSignals(Ending);
    int Status;
    pid_t Ended = waitpid(Child, &Status, WNOHANG);
    if (Ended == Child) {
      Code = ExitCode(Status);
      return;
    }
    if (Ended < 0 && errno != EINTR) return;
    if (!Ending.Due() && LineCarrierGone()) Ending.HungUp = true;
    if (Ending.Due()) return;
    WaitForNews(-1);
  }
}

// ---------------------------------------------------------------------------
// The child's terminal.

// Makes Group the terminal's foreground group; gives the one before, or
// -1. SIGTTOU is held off, since the door may not be in the foreground.
pid_t SetForeground(int Terminal, pid_t Group) {
  sigset_t Hold, Before;
  sigemptyset(&Hold);
  sigaddset(&Hold, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &Hold, &Before);
  pid_t Previous = tcgetpgrp(Terminal);
  if (tcsetpgrp(Terminal, Group) != 0) Previous = -1;
  pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  return Previous;
}

// In the child: the caller's line as standard input and output, a process
// group of its own (with its terminal), nothing else of the door's, the
// signals as a fresh program expects them, then the program. Reports an
// exec failure through the pipe; async-signal-safe calls only.
[[noreturn]] void RunChild(const char* Path, ChildArguments& Arguments, const ChildLine& Line,
                           bool SharedTerminal, int Report) {
  if (Line.Descriptor >= 0) {
    dup2(Line.Descriptor, 0);
    dup2(Line.Descriptor, 1);
  }
  if (SharedTerminal) {
    setpgid(0, 0);
    SetForeground(0, getpid());
  } else {
    setsid();
    if (Line.Terminal) ioctl(0, TIOCSCTTY, 0);
  }
  ExecChild(Path, Arguments.Vector, Report);
}

// The sysop's terminal and the caller's line back to the door.
void GiveBack() {
  ScreenResume();
  LineHandOver(false, DrainMilliseconds);
}

// Runs the child to its end and its group's; Ending says whether the door
// is to end now.
int Spawn(const char* Path, ChildArguments& Arguments, DoorEnding& Ending) {
  ChildLine Line;
  int Report[2];
  if (pipe2(Report, O_CLOEXEC) != 0) return NotStarted;
  if (!LinePrepareChild(Line)) {
    close(Report[0]);
    close(Report[1]);
    return NotStarted;
  }
  LineHandOver(true);
  ScreenSuspend();
  int Terminal = Line.Descriptor >= 0 ? Line.Descriptor : 0;
  bool SharedTerminal = Line.Terminal && tcgetsid(Terminal) >= 0;
  static const bool Subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)Subreaper;
  pid_t Child = fork();
  if (Child == 0) RunChild(Path, Arguments, Line, SharedTerminal, Report[1]);
  close(Report[1]);
  LineChildStarted();
  if (Child < 0) {
    close(Report[0]);
    GiveBack();
    return NotStarted;
  }
  setpgid(Child, Child);
  pid_t Foreground = SharedTerminal ? SetForeground(Terminal, Child) : -1;
  bool Failed = ExecFailed(Report[0]);
  close(Report[0]);
  int Code = 0;
  WaitForLeader(Child, Code, Ending);
  EndGroup(Child, Code, Ending);
  if (Foreground >= 0) SetForeground(Terminal, Foreground);
  GiveBack();
  return Failed ? NotStarted : Code;
}

}  // namespace

[[noreturn]] void ExecChild(const char* Path, char* const Arguments[], int Report) {
  // Everything above the standard streams closes at the exec; the report
  // pipe until then still works.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
    for (int Descriptor = 3; Descriptor < FallbackDescriptorLimit; ++Descriptor)
      fcntl(Descriptor, F_SETFD, FD_CLOEXEC);
  for (int Signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD})
    signal(Signal, SIG_DFL);
  sigset_t None;
  sigemptyset(&None);
  sigprocmask(SIG_SETMASK, &None, nullptr);
  execvp(Path, Arguments);
  int Error = errno;
  ssize_t Ignored = write(Report, &Error, sizeof Error);
  (void)Ignored;
  _exit(127);
}

bool ExecFailed(int Report) {
  int Error = 0;
  ssize_t Got;
  do Got = read(Report, &Error, sizeof Error);
  while (Got < 0 && errno == EINTR);
  return Got > 0;
}

void SpawnSetup(const char*, std::uint16_t, std::uint16_t, std::uint16_t) {}

std::int16_t SpawnRun(const char* Program, const char* ArgumentText, std::uint16_t) {
  char Path[4096];
  ChildArguments Arguments;
  if (!FindProgram(Program, Path, sizeof Path) || !BuildArguments(Path, ArgumentText, Arguments) ||
      !WatchSignals())
    return NotStarted;
  DoorEnding Ending;
  int Result = Spawn(Path, Arguments, Ending);
  UnwatchSignals();
  TakeSignals(Ending);  // those that came after the child's wait
  // A hang-up is carrier loss: the door ends as the carrier watchdog
  // ends it, the shutdown's steps and exit code 0.
  if (Ending.HungUp) DosExit(0);
  if (Ending.Signal != 0) DosExit(128 + Ending.Signal);
  return static_cast<std::int16_t>(Result);
}

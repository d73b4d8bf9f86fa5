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
// standard input and output when the line is a stream, and the sysop's
// terminal handed over to it. While it runs the door reads nothing from
// the caller's line, so everything the caller types reaches the child.
//
// Results: negative when the program cannot be started at all (not found,
// not executable, no process); otherwise its exit code, or 128 plus the
// signal that ended it. A program that runs and fails has been run.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"

namespace {

constexpr const char* DefaultInterpreter = "/bin/sh";
constexpr int ArgumentCapacity = 64;
constexpr int NotStarted = -1;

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

// In the child: the caller's line as standard input and output, the
// signals as a fresh program expects them, then the program. Reports an
// exec failure through the pipe; async-signal-safe calls only.
[[noreturn]] void RunChild(const char* Path, ChildArguments& Arguments, int Line, int Report) {
  // Descriptor 0 is the door's own standard input: then its standard
  // streams are the line as they stand (their output side may be another
  // descriptor, such as a second pipe).
  if (Line > 0) {
    dup2(Line, 0);
    dup2(Line, 1);
  }
  signal(SIGPIPE, SIG_DFL);
  sigset_t None;
  sigemptyset(&None);
  sigprocmask(SIG_SETMASK, &None, nullptr);
  execv(Path, Arguments.Vector);
  int Error = errno;
  ssize_t Ignored = write(Report, &Error, sizeof Error);
  (void)Ignored;
  _exit(127);
}

// Waits for the child; an ending signal for the door is noted by its
// handler and acted on when the door runs again.
int WaitForChild(pid_t Child) {
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0)
    if (errno != EINTR) return 0;
  if (WIFEXITED(Status)) return WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
  return 0;
}

// True when the child's exec failed (the pipe carried its errno); false
// when the pipe closed on a successful exec.
bool ExecFailed(int Report) {
  int Error = 0;
  ssize_t Got;
  do Got = read(Report, &Error, sizeof Error);
  while (Got < 0 && errno == EINTR);
  return Got > 0;
}

int Spawn(const char* Path, ChildArguments& Arguments) {
  int Report[2];
  if (pipe2(Report, O_CLOEXEC) != 0) return NotStarted;
  pid_t Child = fork();
  if (Child == 0) RunChild(Path, Arguments, LineChildDescriptor(), Report[1]);
  close(Report[1]);
  if (Child < 0) {
    close(Report[0]);
    return NotStarted;
  }
  bool Failed = ExecFailed(Report[0]);
  close(Report[0]);
  int Result = WaitForChild(Child);
  return Failed ? NotStarted : Result;
}

}  // namespace

void SpawnSetup(const char*, std::uint16_t, std::uint16_t, std::uint16_t) {}

std::int16_t SpawnRun(const char* Program, const char* ArgumentText, std::uint16_t) {
  char Path[4096];
  ChildArguments Arguments;
  if (!FindProgram(Program, Path, sizeof Path) || !BuildArguments(Path, ArgumentText, Arguments))
    return NotStarted;
  LineHandOver(true);
  ScreenSuspend();
  int Result = Spawn(Path, Arguments);
  ScreenResume();
  LineHandOver(false);
  return static_cast<std::int16_t>(Result);
}

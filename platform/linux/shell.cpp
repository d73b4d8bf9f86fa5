// The sysop's shell on Linux: a command interpreter on the sysop's terminal
// while the door waits for it, the caller's line staying with the door.
//
// The interpreter is the program the door names (the value of COMSPEC),
// else the sysop's login shell (SHELL), else /bin/sh, with no arguments.
// A name with a directory or a drive goes through the door's file-name
// rules; a bare name is looked up on PATH. The child gets the sysop's
// terminal as its standard input, output and error and none of the door's
// other descriptors (the caller's socket or device above all), and the
// signals as a fresh program expects them. On the door's controlling
// terminal it runs as the foreground process group of its own, so Ctrl-C,
// Ctrl-Z and Ctrl-\ reach the shell and not the door; on a CONSOLE= device
// it starts a session of its own there. The curses screen lets go of the
// terminal meanwhile and draws everything again afterwards.
//
// The caller's line is not touched: its reader keeps filling the receive
// ring (a full ring drops, as always), and nothing the sysop types reaches
// it. An ending signal for the door that comes meanwhile is noted by its
// handler and acted on when the door runs again.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"

namespace {

constexpr int NotStarted = -1;
constexpr const char* FallbackShell = "/bin/sh";

// The interpreter: the door's choice, else the login shell, else /bin/sh.
const char* ChooseInterpreter(const char* Program) {
  if (Program != nullptr && Program[0] != 0) return Program;
  const char* Login = DosGetEnv("SHELL");
  return Login != nullptr && Login[0] != 0 ? Login : FallbackShell;
}

bool HasDirectory(const char* Name) {
  return std::strchr(Name, '/') != nullptr || std::strchr(Name, '\\') != nullptr ||
         (Name[0] != 0 && Name[1] == ':');
}

// The name to execute: the host path of a name with a directory (which
// must be an executable file), a bare name as it stands for the PATH
// search of the exec.
bool ResolveInterpreter(const char* Name, char* Path, std::size_t Capacity) {
  if (!HasDirectory(Name)) {
    if (std::strlen(Name) >= Capacity) return false;
    std::strcpy(Path, Name);
    return true;
  }
  struct stat Info;
  return HostPath(Name, Path, Capacity) == DosOk && stat(Path, &Info) == 0 &&
         S_ISREG(Info.st_mode) && access(Path, X_OK) == 0;
}

// The terminal is the door's controlling terminal and the door holds its
// foreground: the shell can be given the foreground in the same session.
bool ForegroundOfOwnTerminal(int Terminal) {
  return tcgetsid(Terminal) == getsid(0) && tcgetpgrp(Terminal) == getpgrp();
}

// Makes Group the terminal's foreground; SIGTTOU is held off, since the
// door may be a background process by then.
void GiveForeground(int Terminal, pid_t Group) {
  sigset_t Hold, Before;
  sigemptyset(&Hold);
  sigaddset(&Hold, SIGTTOU);
  sigprocmask(SIG_BLOCK, &Hold, &Before);
  tcsetpgrp(Terminal, Group);
  sigprocmask(SIG_SETMASK, &Before, nullptr);
}

// In the child: the terminal as standard streams, a process group or a
// session of its own, default signals, no inherited descriptors, then the
// interpreter. Reports an exec failure through the pipe; async-signal-safe
// calls only.
[[noreturn]] void RunShell(const char* Path, int Terminal, bool JobControl, int Report) {
  sigset_t Hold;
  sigemptyset(&Hold);
  sigaddset(&Hold, SIGTTOU);
  sigprocmask(SIG_BLOCK, &Hold, nullptr);
  if (JobControl) {
    setpgid(0, 0);
    tcsetpgrp(Terminal, getpid());
  } else {
    setsid();
    ioctl(Terminal, TIOCSCTTY, 0);  // fails when the terminal has a session: no job control then
  }
  dup2(Terminal, 0);
  dup2(Terminal, 1);
  dup2(Terminal, 2);
  char* Arguments[] = {const_cast<char*>(Path), nullptr};
  ExecChild(Path, Arguments, Report);
}

// Waits for the shell to end. A shell that stops itself (suspend, a
// stop signal from outside) is given the terminal again and continued:
// the door has no job control of its own to offer, and must not hang.
int WaitForShell(pid_t Child, int Terminal, bool JobControl) {
  for (;;) {
    int Status = 0;
    if (waitpid(Child, &Status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (WIFEXITED(Status)) return WEXITSTATUS(Status);
    if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
    if (WIFSTOPPED(Status)) {
      if (JobControl) GiveForeground(Terminal, Child);
      kill(-Child, SIGCONT);
      kill(Child, SIGCONT);
    }
  }
}

int Run(const char* Path, int Terminal) {
  bool JobControl = ForegroundOfOwnTerminal(Terminal);
  int Report[2];
  if (pipe2(Report, O_CLOEXEC) != 0) return NotStarted;
  pid_t Child = fork();
  if (Child == 0) RunShell(Path, Terminal, JobControl, Report[1]);
  close(Report[1]);
  if (Child < 0) {
    close(Report[0]);
    return NotStarted;
  }
  if (JobControl) {
    // Both sides set the group, so neither depends on who runs first.
    setpgid(Child, Child);
    GiveForeground(Terminal, Child);
  }
  bool Failed = ExecFailed(Report[0]);
  close(Report[0]);
  int Result = WaitForShell(Child, Terminal, JobControl);
  if (JobControl) GiveForeground(Terminal, getpgrp());
  return Failed ? NotStarted : Result;
}

}  // namespace

int DosShell(const char* Program) {
  int Terminal = ScreenDescriptor();
  if (Terminal < 0) return NotStarted;  // headless: no sysop's terminal
  char Path[4096];
  if (!ResolveInterpreter(ChooseInterpreter(Program), Path, sizeof Path)) return NotStarted;
  ScreenSuspend();
  int Result = Run(Path, Terminal);
  ScreenResume();
  return Result;
}

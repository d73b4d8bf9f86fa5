// The platform settings of the configuration file and the command line.
//
// Settings (NAME=VALUE, NAME in any case; from line 8 on of the
// configuration, then from the command line, through the door's DoorSetting):
//   COM1 to COM4  the port's far end: stdio (default), a device path,
//                 fd:N, telnet:N, connect:HOST:PORT, listen:HOST:PORT
//   A: to Z:      a DOS drive and the host directory it stands for
//   CONSOLE       none, or a terminal device for the sysop's screen
//   MAILLINE      terminal (default): the mail program gets a terminal on
//                 the caller's line; raw: the line itself
// Other names are not platform settings and are left alone.
//
// A descriptor that fd:N or telnet:N names must have been open when the
// program started (PlatformStart records which were), open now for
// reading and writing, a socket (telnet:) or a socket or terminal (fd:),
// and not the terminal of the door's own standard streams, which is the
// sysop's (a caller there is stdio). The door's own descriptors, opened
// after the record, are refused by the same checks.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/platform.h"

void FindCurrentDrive();

namespace {

char PortValues[4][256];
char ConsoleValue[256];
bool RawChildLine = false;
char DriveRoots[26][4096];

// The descriptors below RecordedDescriptors that were open at start.
constexpr int RecordedDescriptors = 1024;
bool InheritedRecorded = false;
std::uint64_t Inherited[RecordedDescriptors / 64];
char DescriptorProblem[128];

bool AllDigits(const char* Text) {
  if (*Text == 0) return false;
  for (; *Text != 0; ++Text)
    if (!std::isdigit(static_cast<unsigned char>(*Text))) return false;
  return true;
}

// HOST:PORT with a port of 1 to 65535.
bool HostAndPort(const char* Text) {
  const char* Colon = std::strrchr(Text, ':');
  if (Colon == nullptr || Colon == Text || !AllDigits(Colon + 1)) return false;
  long Port = std::strtol(Colon + 1, nullptr, 10);
  return Port >= 1 && Port <= 65535;
}

bool WasInherited(int Descriptor) {
  if (!InheritedRecorded || Descriptor >= RecordedDescriptors) return true;
  return (Inherited[Descriptor / 64] >> (Descriptor % 64)) & 1;
}

// The same terminal as one of the door's standard streams.
bool IsStandardTerminal(const struct stat& Info) {
  for (int Standard = 0; Standard <= 2; ++Standard) {
    struct stat Other;
    if (isatty(Standard) && fstat(Standard, &Other) == 0 && S_ISCHR(Other.st_mode) &&
        Other.st_rdev == Info.st_rdev)
      return true;
  }
  return false;
}

const char* Refuse(int Descriptor, const char* Why) {
  std::snprintf(DescriptorProblem, sizeof DescriptorProblem, "descriptor %d %s", Descriptor, Why);
  return DescriptorProblem;
}

// Why the descriptor of fd:N (Telnet false) or telnet:N cannot carry a
// caller, or 0.
const char* CheckDescriptor(const char* Number, bool Telnet) {
  if (!AllDigits(Number)) return "a descriptor number is expected";
  errno = 0;
  unsigned long Value = std::strtoul(Number, nullptr, 10);
  if (errno != 0 || Value > INT_MAX) return "the descriptor number is too large";
  int Descriptor = static_cast<int>(Value);
  int Flags = fcntl(Descriptor, F_GETFL);
  struct stat Info;
  bool Open = Flags >= 0 && fstat(Descriptor, &Info) == 0;
  if (!WasInherited(Descriptor) && (!Open || !(S_ISSOCK(Info.st_mode) || isatty(Descriptor))))
    return Refuse(Descriptor, "was not open when the door started");
  if (!Open) return Refuse(Descriptor, "is not open");
  if ((Flags & O_ACCMODE) != O_RDWR) return Refuse(Descriptor, "is not open for reading and writing");
  if (S_ISSOCK(Info.st_mode)) {
    int Type = 0;
    socklen_t Size = sizeof Type;
    if (getsockopt(Descriptor, SOL_SOCKET, SO_TYPE, &Type, &Size) != 0 || Type != SOCK_STREAM)
      return Refuse(Descriptor, "is not a stream socket");
    return nullptr;
  }
  if (Telnet) return Refuse(Descriptor, "is not a socket");
  if (!S_ISCHR(Info.st_mode) || !isatty(Descriptor))
    return Refuse(Descriptor, "is neither a socket nor a terminal");
  if (IsStandardTerminal(Info))
    return Refuse(Descriptor, "is the sysop's terminal (stdio names a caller there)");
  return nullptr;
}

const char* CheckPortValue(const char* Value) {
  if (std::strcmp(Value, "stdio") == 0) return nullptr;
  if (Value[0] == '/') return nullptr;
  if (std::strncmp(Value, "fd:", 3) == 0) return CheckDescriptor(Value + 3, false);
  if (std::strncmp(Value, "telnet:", 7) == 0) return CheckDescriptor(Value + 7, true);
  if (std::strncmp(Value, "connect:", 8) == 0 || std::strncmp(Value, "listen:", 7) == 0)
    return HostAndPort(std::strchr(Value, ':') + 1) ? nullptr : "HOST:PORT is expected";
  return "not a kind of line the door knows";
}

}  // namespace

void RecordInheritedDescriptors() {
  for (std::uint64_t& Word : Inherited) Word = 0;
  // The kernel's list of open descriptors is one look; without /proc each
  // descriptor is asked.
  if (DIR* Open = opendir("/proc/self/fd")) {
    int Own = dirfd(Open);
    while (dirent* Entry = readdir(Open)) {
      char* End;
      long Descriptor = std::strtol(Entry->d_name, &End, 10);
      if (*End != 0 || End == Entry->d_name || Descriptor == Own || Descriptor < 0 ||
          Descriptor >= RecordedDescriptors)
        continue;
      Inherited[Descriptor / 64] |= std::uint64_t{1} << (Descriptor % 64);
    }
    closedir(Open);
  } else {
    for (int Descriptor = 0; Descriptor < RecordedDescriptors; ++Descriptor)
      if (fcntl(Descriptor, F_GETFD) >= 0)
        Inherited[Descriptor / 64] |= std::uint64_t{1} << (Descriptor % 64);
  }
  InheritedRecorded = true;
}

const char* PlatformSetting(const char* Name, const char* Value) {
  if (strncasecmp(Name, "COM", 3) == 0 && Name[3] >= '1' && Name[3] <= '4' && Name[4] == 0) {
    const char* Problem = CheckPortValue(Value);
    if (Problem == nullptr) std::snprintf(PortValues[Name[3] - '1'], 256, "%s", Value);
    return Problem;
  }
  if (std::isalpha(static_cast<unsigned char>(Name[0])) && Name[1] == ':' && Name[2] == 0) {
    char Resolved[4096];
    struct stat Info;
    if (realpath(Value, Resolved) == nullptr || stat(Resolved, &Info) != 0 ||
        !S_ISDIR(Info.st_mode))
      return "no such directory";
    int Letter = std::toupper(static_cast<unsigned char>(Name[0])) - 'A';
    std::snprintf(DriveRoots[Letter], sizeof DriveRoots[0], "%s", Resolved);
    FindCurrentDrive();
    return nullptr;
  }
  if (strcasecmp(Name, "CONSOLE") == 0) {
    if (std::strcmp(Value, "none") != 0) {
      int Descriptor = open(Value, O_RDWR | O_NOCTTY | O_CLOEXEC);
      bool Terminal = Descriptor >= 0 && isatty(Descriptor);
      if (Descriptor >= 0) close(Descriptor);
      if (!Terminal) return "not a terminal device";
    }
    std::snprintf(ConsoleValue, sizeof ConsoleValue, "%s", Value);
    return nullptr;
  }
  if (strcasecmp(Name, "MAILLINE") == 0) {
    if (std::strcmp(Value, "raw") != 0 && std::strcmp(Value, "terminal") != 0)
      return "raw or terminal is expected";
    RawChildLine = std::strcmp(Value, "raw") == 0;
    return nullptr;
  }
  return nullptr;
}

const char* PortSetting(int Port) {
  if (Port < 1 || Port > 4 || PortValues[Port - 1][0] == 0) return "stdio";
  return PortValues[Port - 1];
}

const char* ConsoleSetting() { return ConsoleValue; }

bool ChildGetsRawLine() { return RawChildLine; }

const char* DriveMapping(char Letter) {
  int Index = std::toupper(static_cast<unsigned char>(Letter)) - 'A';
  if (Index < 0 || Index >= 26 || DriveRoots[Index][0] == 0) return nullptr;
  return DriveRoots[Index];
}

void ResetSettings() {
  for (auto& Value : PortValues) Value[0] = 0;
  ConsoleValue[0] = 0;
  RawChildLine = false;
  for (auto& Root : DriveRoots) Root[0] = 0;
}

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
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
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

const char* CheckPortValue(const char* Value) {
  if (std::strcmp(Value, "stdio") == 0) return nullptr;
  if (Value[0] == '/') return nullptr;
  if (std::strncmp(Value, "fd:", 3) == 0 || std::strncmp(Value, "telnet:", 7) == 0) {
    const char* Number = std::strchr(Value, ':') + 1;
    return AllDigits(Number) ? nullptr : "a descriptor number is expected";
  }
  if (std::strncmp(Value, "connect:", 8) == 0 || std::strncmp(Value, "listen:", 7) == 0)
    return HostAndPort(std::strchr(Value, ':') + 1) ? nullptr : "HOST:PORT is expected";
  return "not a kind of line the door knows";
}

}  // namespace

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

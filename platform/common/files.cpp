// DOS-style files, drives and directories on a host file system.
//
// A name may be written the DOS way ("D:\MAIL\USERS", "..\door.sys") or the
// host's way ("/srv/bbs/door.sys"); "\" and "/" both separate its parts.
// Drive letters reach host directories through the drive map of the
// platform settings; a drive that is not mapped is invalid (error 15).
// When a name does not exist exactly as written, each part is matched
// without regard to case, so "door.sys" finds DOOR.SYS. Files are host
// file descriptors in a small fixed table of handles.
//
// Only regular files open: a FIFO, a device or a directory under a file's
// name is refused as access denied (error 5), so that no name can make
// the door wait in open() for a writer or read endless bytes. The open
// itself never waits (O_NONBLOCK, taken off again for a regular file).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/platform.h"

namespace {

constexpr int HandleCount = 16;
int Handles[HandleCount];
bool HandlesReady = false;
int (*OpenFault)(const char* Path) = nullptr;

// The current drive (0: the current directory lies in no mapped drive) and
// the directory each mapped drive was last left in, as host paths.
char CurrentDrive = 0;
char DriveDirectory[26][4096];

void PrepareHandles() {
  if (HandlesReady) return;
  for (int& Handle : Handles) Handle = -1;
  HandlesReady = true;
}

bool IsDirectory(const char* Path) {
  struct stat Info;
  return stat(Path, &Info) == 0 && S_ISDIR(Info.st_mode);
}

bool Exists(const char* Path) {
  struct stat Info;
  return lstat(Path, &Info) == 0;
}

// Appends one part to Path, matching its case against the directory when
// the exact part does not exist. Returns false when no entry matches.
bool AppendPart(char* Path, std::size_t Capacity, const char* Part, std::size_t Length) {
  std::size_t Used = std::strlen(Path);
  bool NeedSlash = Used > 0 && Path[Used - 1] != '/';
  if (Used + Length + 2 > Capacity) return false;
  if (NeedSlash) Path[Used++] = '/';
  std::memcpy(Path + Used, Part, Length);
  Path[Used + Length] = 0;
  if (Exists(Path) || (Length == 1 && Part[0] == '.') ||
      (Length == 2 && Part[0] == '.' && Part[1] == '.'))
    return true;
  Path[Used] = 0;
  DIR* Directory = opendir(Used == 0 ? "." : Path);
  if (Directory == nullptr) {
    std::memcpy(Path + Used, Part, Length);
    Path[Used + Length] = 0;
    return false;
  }
  bool Found = false;
  while (dirent* Entry = readdir(Directory)) {
    if (std::strlen(Entry->d_name) == Length && strncasecmp(Entry->d_name, Part, Length) == 0) {
      std::memcpy(Path + Used, Entry->d_name, Length);
      Found = true;
      break;
    }
  }
  closedir(Directory);
  if (!Found) std::memcpy(Path + Used, Part, Length);
  Path[Used + Length] = 0;
  return Found;
}

int DosErrorFromErrno(int Error) {
  switch (Error) {
    case ENOENT: return DosFileNotFound;
    case ENOTDIR: return DosPathNotFound;
    case EMFILE:
    case ENFILE: return DosTooManyFiles;
    default: return DosAccessDenied;
  }
}

}  // namespace

int HostPath(const char* Name, char* Path, std::size_t Capacity) {
  if (Name == nullptr || Name[0] == 0) return DosFileNotFound;
  Path[0] = 0;
  const char* Rest = Name;
  bool HasDrive = std::isalpha(static_cast<unsigned char>(Name[0])) && Name[1] == ':';
  if (HasDrive) {
    const char* Root = DriveMapping(Name[0]);
    if (Root == nullptr) return DosInvalidDrive;
    Rest = Name + 2;
    char Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(Name[0])));
    bool FromRoot = *Rest == '\\' || *Rest == '/';
    const char* Base = Root;
    if (!FromRoot && Letter == CurrentDrive) {
      if (getcwd(Path, Capacity) == nullptr) return DosPathNotFound;
    } else if (!FromRoot && DriveDirectory[Letter - 'A'][0] != 0) {
      Base = DriveDirectory[Letter - 'A'];
    }
    if (Path[0] == 0) std::snprintf(Path, Capacity, "%s", Base);
  } else if (Name[0] == '\\' && CurrentDrive != 0) {
    std::snprintf(Path, Capacity, "%s", DriveMapping(CurrentDrive));
  } else if (Name[0] == '\\' || Name[0] == '/') {
    std::snprintf(Path, Capacity, "/");
  }
  // Walk the parts; only a missing last part is "file not found".
  const char* Part = Rest;
  while (*Part != 0) {
    while (*Part == '\\' || *Part == '/') ++Part;
    if (*Part == 0) break;
    const char* End = Part;
    while (*End != 0 && *End != '\\' && *End != '/') ++End;
    bool Found = AppendPart(Path, Capacity, Part, static_cast<std::size_t>(End - Part));
    const char* After = End;
    while (*After == '\\' || *After == '/') ++After;
    if (!Found) return *After == 0 ? DosFileNotFound : DosPathNotFound;
    Part = End;
  }
  if (Path[0] == 0) std::snprintf(Path, Capacity, ".");
  return DosOk;
}

int DosOpen(const char* Name, int Mode, int& Handle) {
  PrepareHandles();
  char Path[4096];
  int Error = HostPath(Name, Path, sizeof Path);
  if (Error != DosOk) return Error;
  int Slot = 0;
  while (Slot < HandleCount && Handles[Slot] >= 0) ++Slot;
  if (Slot == HandleCount) return DosTooManyFiles;
  if (IsDirectory(Path)) return DosAccessDenied;
  if (OpenFault != nullptr && (Error = OpenFault(Path)) != DosOk) return Error;
  int Access = Mode == DosOpenReadWrite ? O_RDWR : O_RDONLY;
  int Descriptor = open(Path, Access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Descriptor < 0) return DosErrorFromErrno(errno);
  struct stat Info;
  if (fstat(Descriptor, &Info) != 0 || !S_ISREG(Info.st_mode) ||
      fcntl(Descriptor, F_SETFL, Access) != 0) {
    close(Descriptor);
    return DosAccessDenied;
  }
  Handles[Slot] = Descriptor;
  Handle = Slot;
  return DosOk;
}

void SetOpenFault(int (*Check)(const char* Path)) { OpenFault = Check; }

int DosRead(int Handle, void* Buffer, unsigned Count, unsigned& Got) {
  Got = 0;
  if (Handle < 0 || Handle >= HandleCount || Handles[Handle] < 0) return 6;
  ssize_t Result;
  do Result = read(Handles[Handle], Buffer, Count);
  while (Result < 0 && errno == EINTR);
  if (Result < 0) return DosReadFault;
  Got = static_cast<unsigned>(Result);
  return DosOk;
}

int DosSeek(int Handle, std::uint32_t Offset) {
  if (Handle < 0 || Handle >= HandleCount || Handles[Handle] < 0) return 6;
  return lseek(Handles[Handle], Offset, SEEK_SET) < 0 ? 25 : DosOk;
}

int DosOpenAppend(const char* Name, int& Handle, const char*& Problem) {
  PrepareHandles();
  Problem = "it cannot be found";
  char Path[4096];
  int Error = HostPath(Name, Path, sizeof Path);
  if (Error != DosOk && Error != DosFileNotFound) return Error;
  int Slot = 0;
  while (Slot < HandleCount && Handles[Slot] >= 0) ++Slot;
  Problem = "too many files are open";
  if (Slot == HandleCount) return DosTooManyFiles;
  int Descriptor = open(Path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                                  O_NONBLOCK, 0640);
  if (Descriptor < 0) {
    Problem = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return DosErrorFromErrno(errno);
  }
  struct stat Info;
  if (fstat(Descriptor, &Info) != 0 || !S_ISREG(Info.st_mode)) {
    close(Descriptor);
    Problem = "it is not a regular file";
    return DosAccessDenied;
  }
  Handles[Slot] = Descriptor;
  Handle = Slot;
  return DosOk;
}

int DosWrite(int Handle, const void* Buffer, unsigned Count) {
  if (Handle < 0 || Handle >= HandleCount || Handles[Handle] < 0) return 6;
  ssize_t Result;
  do Result = write(Handles[Handle], Buffer, Count);
  while (Result < 0 && errno == EINTR);
  return Result == static_cast<ssize_t>(Count) ? DosOk : 29;  // 29: write fault
}

int DosClose(int Handle) {
  if (Handle < 0 || Handle >= HandleCount || Handles[Handle] < 0) return 6;
  close(Handles[Handle]);
  Handles[Handle] = -1;
  return DosOk;
}

int DosCurrentDirectory(char* Path, int Capacity) {
  char Host[4096];
  if (getcwd(Host, sizeof Host) == nullptr) return 0;
  for (int Pass = 0; Pass < 27; ++Pass) {
    char Letter = Pass == 0 ? CurrentDrive : static_cast<char>('A' + Pass - 1);
    const char* Root = Letter != 0 ? DriveMapping(Letter) : nullptr;
    if (Root == nullptr) continue;
    std::size_t RootLength = std::strlen(Root);
    if (std::strncmp(Host, Root, RootLength) != 0 ||
        (Host[RootLength] != 0 && Host[RootLength] != '/' && Root[RootLength - 1] != '/'))
      continue;
    const char* Tail = Host + RootLength;
    while (*Tail == '/') ++Tail;
    int Length = std::snprintf(Path, Capacity, "%c:\\%s", Letter, Tail);
    for (int Index = 3; Index < Length && Index < Capacity; ++Index)
      if (Path[Index] == '/') Path[Index] = '\\';
    return Length < Capacity ? Length : 0;
  }
  int Length = std::snprintf(Path, Capacity, "%s", Host);
  return Length < Capacity ? Length : 0;
}

int DosSetDrive(char Letter) {
  Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(Letter)));
  if (Letter < 'A' || Letter > 'Z' || DriveMapping(Letter) == nullptr) return DosInvalidDrive;
  if (Letter == CurrentDrive) return DosOk;
  if (CurrentDrive != 0) {
    char* Saved = DriveDirectory[CurrentDrive - 'A'];
    if (getcwd(Saved, sizeof DriveDirectory[0]) == nullptr) Saved[0] = 0;
  }
  const char* Target = DriveDirectory[Letter - 'A'][0] != 0 ? DriveDirectory[Letter - 'A']
                                                             : DriveMapping(Letter);
  if (chdir(Target) != 0 && chdir(DriveMapping(Letter)) != 0) return DosInvalidDrive;
  CurrentDrive = Letter;
  return DosOk;
}

int DosChangeDirectory(const char* Path) {
  char Host[4096];
  int Error = HostPath(Path, Host, sizeof Host);
  if (Error == DosInvalidDrive) return Error;
  if (Error != DosOk || !IsDirectory(Host) || chdir(Host) != 0) return DosPathNotFound;
  // As the run-time's ChDir does, a name with a drive makes that drive
  // current as well.
  bool HasDrive = std::isalpha(static_cast<unsigned char>(Path[0])) && Path[1] == ':';
  if (HasDrive) {
    CurrentDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(Path[0])));
  } else if (Path[0] == '/') {
    CurrentDrive = 0;
    for (char Letter = 'A'; Letter <= 'Z'; ++Letter) {
      const char* Root = DriveMapping(Letter);
      if (Root != nullptr && std::strncmp(Host, Root, std::strlen(Root)) == 0) {
        CurrentDrive = Letter;
        break;
      }
    }
  }
  return DosOk;
}

// The drive that holds the current directory at start, if any.
void FindCurrentDrive() {
  CurrentDrive = 0;
  for (auto& Directory : DriveDirectory) Directory[0] = 0;
  char Host[4096];
  if (getcwd(Host, sizeof Host) == nullptr) return;
  for (char Letter = 'A'; Letter <= 'Z'; ++Letter) {
    const char* Root = DriveMapping(Letter);
    if (Root == nullptr) continue;
    std::size_t Length = std::strlen(Root);
    if (std::strncmp(Host, Root, Length) == 0 && (Host[Length] == 0 || Host[Length] == '/')) {
      CurrentDrive = Letter;
      return;
    }
  }
}

void CloseAllFiles() {
  PrepareHandles();
  for (int& Handle : Handles) {
    if (Handle >= 0) close(Handle);
    Handle = -1;
  }
}

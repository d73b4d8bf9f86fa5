// Opening the far end of a COM port as its platform setting names it, and
// the parts of a far end that depend on its kind: a serial device's
// termios and modem lines, the caller's terminal on standard input, and
// the telnet protocol (through libtelnet).
//
//   stdio             standard input and output; a terminal is put in raw
//                     mode for the call
//   /dev/...          a serial device: the UART's divisor and LCR become
//                     its speed and format, DTR and RTS its modem lines
//   fd:N              an inherited descriptor, raw bytes
//   telnet:N          an inherited socket that speaks telnet
//   connect:HOST:PORT connects, raw bytes
//   listen:HOST:PORT  waits for one telnet connection
//
// Telnet: the door offers to echo and to suppress go-ahead, and binary
// both ways, so a standard client sends each key at once and echoes
// nothing itself; commands are answered and never reach the UART; CR LF
// and CR NUL from the client arrive as one CR (while a child program has
// the line, only from a client that does not send binary). A
// subnegotiation too long for libtelnet's buffer is cut and dropped
// (telnet_guard.cpp) rather than let through as keys.
//
// Deviation: a speed that is not one of the host's standard speeds is set
// as the nearest standard one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/common/machine.h"
#include "platform/linux/line_state.h"
#include "platform/platform.h"

namespace {

char Problem[512];

const char* Failure(int Port, const char* Reason) {
  std::snprintf(Problem, sizeof Problem, "Cannot open COM%d (%s): %s", Port, PortSetting(Port),
                Reason);
  return Problem;
}

bool IsSocket(int Descriptor) {
  struct stat Info;
  return fstat(Descriptor, &Info) == 0 && S_ISSOCK(Info.st_mode);
}

void NoDelay(int Descriptor) {
  int One = 1;
  setsockopt(Descriptor, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
}

// Splits HOST:PORT at its last colon (a bracketed IPv6 host loses its
// brackets).
void SplitHostPort(const char* Text, char* Host, std::size_t Capacity, const char*& Service) {
  const char* Colon = std::strrchr(Text, ':');
  std::size_t Length = static_cast<std::size_t>(Colon - Text);
  if (Length >= 2 && Text[0] == '[' && Text[Length - 1] == ']') {
    ++Text;
    Length -= 2;
  }
  if (Length >= Capacity) Length = Capacity - 1;
  std::memcpy(Host, Text, Length);
  Host[Length] = 0;
  Service = Colon + 1;
}

const char* OpenStdio(FarEnd& End, int Port) {
  if (fcntl(0, F_GETFL) < 0 || fcntl(1, F_GETFL) < 0)
    return Failure(Port, "no standard input or output");
  End.Kind = FarEndKind::Stdio;
  End.In = 0;
  End.Out = 1;
  if (isatty(0) && tcgetattr(0, &End.SavedTerminal) == 0) {
    termios Raw = End.SavedTerminal;
    cfmakeraw(&Raw);
    Raw.c_cc[VMIN] = 1;
    Raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &Raw) == 0) End.RestoreTerminal = true;
  }
  return nullptr;
}

const char* OpenDevice(FarEnd& End, int Port, const char* Path) {
  int Descriptor = open(Path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Descriptor < 0) return Failure(Port, std::strerror(errno));
  termios Settings;
  if (tcgetattr(Descriptor, &Settings) != 0) {
    close(Descriptor);
    return Failure(Port, "not a terminal device");
  }
  End.SavedTerminal = Settings;
  cfmakeraw(&Settings);
  // The door watches carrier and CTS itself.
  Settings.c_cflag |= CLOCAL | CREAD;
  Settings.c_cflag &= ~CRTSCTS;
  Settings.c_cc[VMIN] = 1;
  Settings.c_cc[VTIME] = 0;
  tcsetattr(Descriptor, TCSANOW, &Settings);
  int Lines;
  End.ModemLinesReadable = ioctl(Descriptor, TIOCMGET, &Lines) == 0;
  End.Kind = FarEndKind::Device;
  End.In = End.Out = Descriptor;
  End.OwnDescriptor = true;
  End.RestoreTerminal = true;
  return nullptr;
}

const char* OpenInherited(FarEnd& End, int Port, const char* Number, FarEndKind Kind) {
  // The setting was checked when it was read (settings.cpp).
  int Descriptor = static_cast<int>(std::strtol(Number, nullptr, 10));
  if (fcntl(Descriptor, F_GETFD) < 0) return Failure(Port, std::strerror(errno));
  End.Kind = Kind;
  End.In = End.Out = Descriptor;
  End.Socket = IsSocket(Descriptor);
  if (End.Socket) NoDelay(Descriptor);
  return nullptr;
}

const char* OpenConnect(FarEnd& End, int Port, const char* Address) {
  char Host[256];
  const char* Service;
  SplitHostPort(Address, Host, sizeof Host, Service);
  addrinfo Hints{};
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* Found = nullptr;
  int Status = getaddrinfo(Host, Service, &Hints, &Found);
  if (Status != 0) return Failure(Port, gai_strerror(Status));
  int Descriptor = -1, Error = 0;
  for (addrinfo* Entry = Found; Entry != nullptr && Descriptor < 0; Entry = Entry->ai_next) {
    Descriptor = socket(Entry->ai_family, Entry->ai_socktype | SOCK_CLOEXEC, Entry->ai_protocol);
    if (Descriptor >= 0 && connect(Descriptor, Entry->ai_addr, Entry->ai_addrlen) != 0) {
      Error = errno;
      close(Descriptor);
      Descriptor = -1;
    }
  }
  freeaddrinfo(Found);
  if (Descriptor < 0) return Failure(Port, std::strerror(Error));
  NoDelay(Descriptor);
  End.Kind = FarEndKind::Raw;
  End.In = End.Out = Descriptor;
  End.Socket = true;
  End.OwnDescriptor = true;
  return nullptr;
}

// Waits for one connection; the sysop's signals still end the wait (the
// tick counter's read looks at them).
int AcceptOne(int Listening) {
  for (;;) {
    pollfd Wait = {Listening, POLLIN, 0};
    if (poll(&Wait, 1, 200) > 0) {
      int Caller = accept4(Listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (Caller >= 0 || (errno != EINTR && errno != ECONNABORTED)) return Caller;
    }
    BiosTicks();
  }
}

const char* OpenListen(FarEnd& End, int Port, const char* Address) {
  char Host[256];
  const char* Service;
  SplitHostPort(Address, Host, sizeof Host, Service);
  addrinfo Hints{};
  Hints.ai_socktype = SOCK_STREAM;
  Hints.ai_flags = AI_PASSIVE;
  addrinfo* Found = nullptr;
  int Status = getaddrinfo(Host, Service, &Hints, &Found);
  if (Status != 0) return Failure(Port, gai_strerror(Status));
  int Listening = -1, Error = 0;
  for (addrinfo* Entry = Found; Entry != nullptr && Listening < 0; Entry = Entry->ai_next) {
    Listening = socket(Entry->ai_family, Entry->ai_socktype | SOCK_CLOEXEC, Entry->ai_protocol);
    int One = 1;
    if (Listening >= 0) setsockopt(Listening, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    if (Listening >= 0 &&
        (bind(Listening, Entry->ai_addr, Entry->ai_addrlen) != 0 || listen(Listening, 1) != 0)) {
      Error = errno;
      close(Listening);
      Listening = -1;
    }
  }
  freeaddrinfo(Found);
  if (Listening < 0) return Failure(Port, std::strerror(Error));
  int Caller = AcceptOne(Listening);
  Error = errno;
  close(Listening);
  if (Caller < 0) return Failure(Port, std::strerror(Error));
  NoDelay(Caller);
  End.Kind = FarEndKind::Telnet;
  End.In = End.Out = Caller;
  End.Socket = true;
  End.OwnDescriptor = true;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Telnet.

const telnet_telopt_t TelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

thread_local std::string* DecodeTarget = nullptr;

TelnetGuard Guards[4];

void TelnetData(FarEnd& End, const char* Bytes, std::size_t Count) {
  if (DecodeTarget == nullptr) return;
  bool Fold = !End.HandedOver.load() || !End.ClientBinary;
  for (std::size_t Index = 0; Index < Count; ++Index) {
    char Byte = Bytes[Index];
    if (Fold && End.CarriageReturn && (Byte == '\n' || Byte == 0)) {
      End.CarriageReturn = false;
      continue;
    }
    End.CarriageReturn = Byte == '\r';
    DecodeTarget->push_back(Byte);
  }
}

void TelnetEvent(telnet_t*, telnet_event_t* Event, void* User) {
  FarEnd& End = *static_cast<FarEnd*>(User);
  if (!TelnetEventPasses(Guards[End.Uart], *Event)) return;
  switch (Event->type) {
    case TELNET_EV_DATA: TelnetData(End, Event->data.buffer, Event->data.size); break;
    case TELNET_EV_SEND: End.Encoded.append(Event->data.buffer, Event->data.size); break;
    case TELNET_EV_WILL:
      if (Event->neg.telopt == TELNET_TELOPT_BINARY) End.ClientBinary = true;
      break;
    case TELNET_EV_WONT:
      if (Event->neg.telopt == TELNET_TELOPT_BINARY) End.ClientBinary = false;
      break;
    default: break;  // other commands and protocol errors are ignored
  }
}

}  // namespace

const char* OpenFarEnd(FarEnd& End, int Port) {
  const char* Setting = PortSetting(Port);
  if (std::strcmp(Setting, "stdio") == 0) return OpenStdio(End, Port);
  if (Setting[0] == '/') return OpenDevice(End, Port, Setting);
  if (std::strncmp(Setting, "fd:", 3) == 0)
    return OpenInherited(End, Port, Setting + 3, FarEndKind::Raw);
  if (std::strncmp(Setting, "telnet:", 7) == 0)
    return OpenInherited(End, Port, Setting + 7, FarEndKind::Telnet);
  if (std::strncmp(Setting, "connect:", 8) == 0) return OpenConnect(End, Port, Setting + 8);
  if (std::strncmp(Setting, "listen:", 7) == 0) return OpenListen(End, Port, Setting + 7);
  return Failure(Port, "not a kind of line the door knows");
}

void TelnetStart(FarEnd& End) {
  std::lock_guard<std::mutex> Hold(End.TelnetLock);
  Guards[End.Uart] = TelnetGuard{};
  End.Telnet = telnet_init(TelnetOptions, TelnetEvent, 0, &End);
  if (End.Telnet == nullptr) return;
  telnet_negotiate(End.Telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(End.Telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(End.Telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(End.Telnet, TELNET_DO, TELNET_TELOPT_BINARY);
}

void TelnetEncode(FarEnd& End, const std::uint8_t* Bytes, std::size_t Count) {
  std::lock_guard<std::mutex> Hold(End.TelnetLock);
  if (End.Telnet != nullptr) telnet_send(End.Telnet, reinterpret_cast<const char*>(Bytes), Count);
}

void TelnetDecode(FarEnd& End, const char* Bytes, std::size_t Count, std::string& Data) {
  bool Answered;
  {
    std::lock_guard<std::mutex> Hold(End.TelnetLock);
    if (End.Telnet == nullptr) return;
    std::size_t Before = End.Encoded.size();
    DecodeTarget = &Data;
    telnet_recv(End.Telnet, Bytes, Count);
    DecodeTarget = nullptr;
    Answered = End.Encoded.size() != Before;
  }
  if (Answered) WakeWriter(End);
}

void TelnetFree(FarEnd& End) {
  std::lock_guard<std::mutex> Hold(End.TelnetLock);
  if (End.Telnet != nullptr) telnet_free(End.Telnet);
  End.Telnet = nullptr;
}

// ---------------------------------------------------------------------------
// Serial devices.

namespace {

struct StandardSpeed {
  std::uint32_t Rate;
  speed_t Code;
};

constexpr StandardSpeed StandardSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

speed_t NearestSpeed(std::uint32_t Rate) {
  speed_t Best = B115200;
  std::uint32_t BestGap = UINT32_MAX;
  for (const StandardSpeed& Speed : StandardSpeeds) {
    std::uint32_t Gap = Speed.Rate > Rate ? Speed.Rate - Rate : Rate - Speed.Rate;
    if (Gap < BestGap) {
      BestGap = Gap;
      Best = Speed.Code;
    }
  }
  return Best;
}

}  // namespace

void DeviceSetFormat(FarEnd& End, std::uint16_t Divisor, std::uint8_t Lcr) {
  termios Settings;
  if (tcgetattr(End.In, &Settings) != 0) return;
  // A divisor of 0 gives no usable speed: the device keeps its own.
  if (Divisor != 0) {
    speed_t Speed = NearestSpeed(115200u / Divisor);
    cfsetispeed(&Settings, Speed);
    cfsetospeed(&Settings, Speed);
  }
  static constexpr tcflag_t Sizes[4] = {CS5, CS6, CS7, CS8};
  Settings.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  Settings.c_cflag |= Sizes[Lcr & UartLcrWordLength];
  if (Lcr & UartLcrStopBits) Settings.c_cflag |= CSTOPB;
  if (Lcr & UartLcrParity) {
    Settings.c_cflag |= PARENB;
    if (!(Lcr & UartLcrEvenParity)) Settings.c_cflag |= PARODD;
    if (Lcr & UartLcrStickParity) Settings.c_cflag |= CMSPAR;
  }
  tcsetattr(End.In, TCSANOW, &Settings);
}

void DeviceSetModemControl(FarEnd& End, std::uint8_t Lines) {
  int Status;
  if (ioctl(End.In, TIOCMGET, &Status) != 0) return;
  Status &= ~(TIOCM_DTR | TIOCM_RTS);
  if (Lines & ModemDtr) Status |= TIOCM_DTR;
  if (Lines & ModemRts) Status |= TIOCM_RTS;
  ioctl(End.In, TIOCMSET, &Status);
}

std::uint8_t DeviceModemLines(FarEnd& End) {
  int Status;
  if (ioctl(End.In, TIOCMGET, &Status) != 0) return ModemDcd | ModemCts | ModemDsr;
  std::uint8_t Lines = 0;
  if (Status & TIOCM_CTS) Lines |= ModemCts;
  if (Status & TIOCM_DSR) Lines |= ModemDsr;
  if (Status & TIOCM_RNG) Lines |= ModemRi;
  if (Status & TIOCM_CAR) Lines |= ModemDcd;
  return Lines;
}

void RestoreTerminalOf(FarEnd& End) {
  if (!End.RestoreTerminal) return;
  End.RestoreTerminal = false;
  tcsetattr(End.In, TCSANOW, &End.SavedTerminal);
}

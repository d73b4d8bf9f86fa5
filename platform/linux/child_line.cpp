// The caller's line for a child program (the mail program): a terminal it
// can use on every kind of line, or the line itself with MAILLINE=raw.
//
//   standard I/O on a terminal  the terminal itself, in the modes the board
//                               gave the door; the door's raw modes again
//                               afterwards (standard I/O that is no
//                               terminal is relayed as a socket is)
//   a serial device             the device, its line discipline as the
//                               board left it, speed and format as the door
//                               set them
//   a socket or inherited       a new pty whose far side is the child's;
//   descriptor (fd:, telnet:,   the line's reader relays between the pty
//   connect:, listen:)          and the caller (telnet decoded and encoded
//                               as for the door), so the caller's CR is
//                               Enter and the pty echoes
//
// While the child has the line the reader does not hand the caller's
// bytes to the UART: it relays them, or only watches for the hang-up.
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/common/machine.h"
#include "platform/linux/line_state.h"
#include "platform/linux/linux.h"

namespace {

// The child's output waiting for the caller beyond which the relay stops
// reading the pty until the writer has caught up.
constexpr std::size_t RelayBacklog = 65536;
// How long the door waits for the reader to let go of the relay.
constexpr int RelayCloseMilliseconds = 200;
// The size the new pty reports: the caller's 80 x 24 screen.
constexpr unsigned short PtyColumns = 80, PtyRows = 24;

void Notify(int EventDescriptor) {
  if (EventDescriptor < 0) return;
  std::uint64_t One = 1;
  ssize_t Ignored = write(EventDescriptor, &One, sizeof One);
  (void)Ignored;
}

// Waits for the child's news until Done() holds or Milliseconds have
// passed; false at the deadline.
std::int64_t NowMilliseconds() {
  timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<std::int64_t>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

template <typename Test>
bool WaitForNews(FarEnd& End, int Milliseconds, Test Done) {
  std::int64_t Deadline = NowMilliseconds() + Milliseconds;
  while (!Done()) {
    std::int64_t Left = Deadline - NowMilliseconds();
    if (Left <= 0) return false;
    pollfd Wait = {End.ChildNews, POLLIN, 0};
    if (poll(&Wait, 1, static_cast<int>(Left)) > 0) {
      std::uint64_t Count;
      ssize_t Ignored = read(End.ChildNews, &Count, sizeof Count);
      (void)Ignored;
    }
  }
  return true;
}

// A new pty for a line that is no terminal; its far side becomes the
// child's.
bool OpenRelay(FarEnd& End, ChildLine& Line) {
  if (End.BridgeEnd.load() >= 0) return false;  // the last one is not closed yet
  winsize Size{};
  Size.ws_col = PtyColumns;
  Size.ws_row = PtyRows;
  int Near, Far;
  if (openpty(&Near, &Far, nullptr, nullptr, &Size) != 0) return false;
  fcntl(Near, F_SETFD, FD_CLOEXEC);
  fcntl(Far, F_SETFD, FD_CLOEXEC);
  fcntl(Near, F_SETFL, fcntl(Near, F_GETFL) | O_NONBLOCK);
  End.BridgeDrained.store(false);
  End.ChildEnd = Far;
  End.BridgeEnd.store(Near);
  Line.Descriptor = Far;
  Line.Terminal = true;
  return true;
}

// Gives the child the line discipline that the board set on a terminal
// line; a serial device keeps the speed and format the door gave it.
void GiveTerminalModes(FarEnd& End) {
  if (!End.RestoreTerminal || tcgetattr(End.In, &End.DoorTerminal) != 0) return;
  termios Child = End.SavedTerminal;
  if (End.Kind == FarEndKind::Device) {
    Child.c_cflag = End.DoorTerminal.c_cflag;
    cfsetispeed(&Child, cfgetispeed(&End.DoorTerminal));
    cfsetospeed(&Child, cfgetospeed(&End.DoorTerminal));
  }
  // TCSANOW: a caller who does not read must not hold the door here.
  End.GaveTerminal = tcsetattr(End.In, TCSANOW, &Child) == 0;
}

}  // namespace

bool LinePrepareChild(ChildLine& Line) {
  Line = ChildLine{};
  FarEnd* End = CallerFarEnd();
  if (End == nullptr) {
    Line.Terminal = isatty(0);
    return true;
  }
  if (End->ChildNews < 0) End->ChildNews = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool Raw = ChildGetsRawLine();
  switch (End->Kind) {
    case FarEndKind::Stdio:
      // Standard streams that are no terminal (a socket from the board)
      // get a pty as a socket line does.
      if (!Raw && !isatty(0)) return OpenRelay(*End, Line);
      Line.Terminal = isatty(0);
      if (!Raw) GiveTerminalModes(*End);
      return true;
    case FarEndKind::Device:
      Line.Descriptor = End->In;
      Line.Terminal = true;
      if (!Raw) GiveTerminalModes(*End);
      return true;
    case FarEndKind::Raw:
    case FarEndKind::Telnet:
      if (!Raw) return OpenRelay(*End, Line);
      Line.Descriptor = End->In;
      Line.Terminal = isatty(End->In);
      return true;
    default: return true;
  }
}

void LineChildStarted() {
  FarEnd* End = CallerFarEnd();
  if (End == nullptr || End->ChildEnd < 0) return;
  close(End->ChildEnd);
  End->ChildEnd = -1;
}

void LineHandOver(bool ToChild, int Milliseconds) {
  FarEnd* End = CallerFarEnd();
  if (End == nullptr) return;
  if (ToChild) {
    End->HandedOver.store(true);
    Notify(End->ReaderWake);
    return;
  }
  // The child's last output reaches the caller before the door's own.
  bool Relayed = End->BridgeEnd.load() >= 0;
  if (Relayed) WaitForNews(*End, Milliseconds, [&] { return End->BridgeDrained.load(); });
  if (Relayed) End->ReleaseRelay.store(true);
  End->HandedOver.store(false);
  Notify(End->ReaderWake);
  if (Relayed) WaitForNews(*End, RelayCloseMilliseconds, [&] { return End->BridgeEnd.load() < 0; });
  if (End->GaveTerminal) {
    End->GaveTerminal = false;
    tcsetattr(End->In, TCSANOW, &End->DoorTerminal);
  }
}

int LineChildNews() {
  FarEnd* End = CallerFarEnd();
  return End == nullptr ? -1 : End->ChildNews;
}

bool LineCarrierGone() {
  FarEnd* End = CallerFarEnd();
  if (End == nullptr) return false;
  std::uint64_t Count;
  ssize_t Ignored = read(End->ChildNews, &Count, sizeof Count);
  (void)Ignored;
  // A serial device's carrier is its DCD, as the door's own carrier test
  // reads it.
  if (End->ModemLinesReadable && !(DeviceModemLines(*End) & ModemDcd)) return true;
  return End->Gone.load();
}

// ---------------------------------------------------------------------------
// The relay, run by the line's reader.

short RelayEvents(FarEnd& End, const std::string& Pending, bool& LookSoon) {
  if (End.BridgeDrained.load()) return 0;
  short Events = Pending.empty() ? 0 : POLLOUT;
  std::size_t Backlog;
  {
    std::lock_guard<std::mutex> Hold(End.TelnetLock);
    Backlog = End.Encoded.size();
  }
  if (Backlog < RelayBacklog)
    Events |= POLLIN;
  else
    LookSoon = true;
  return Events;
}

void ForwardToChild(FarEnd& End, std::string& Pending) {
  if (End.BridgeDrained.load()) {
    Pending.clear();  // nobody is left to read them
    return;
  }
  std::size_t Done = 0;
  while (Done < Pending.size()) {
    ssize_t Written = write(End.BridgeEnd.load(), Pending.data() + Done, Pending.size() - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written < 0 && errno == EAGAIN) break;
    if (Written <= 0) {
      Done = Pending.size();
      break;
    }
    Done += static_cast<std::size_t>(Written);
  }
  Pending.erase(0, Done);
}

void ForwardFromChild(FarEnd& End) {
  char Buffer[4096];
  ssize_t Got = read(End.BridgeEnd.load(), Buffer, sizeof Buffer);
  if (Got > 0) {
    auto Count = static_cast<std::size_t>(Got);
    if (End.Kind == FarEndKind::Telnet) {
      TelnetEncode(End, reinterpret_cast<const std::uint8_t*>(Buffer), Count);
    } else {
      std::lock_guard<std::mutex> Hold(End.TelnetLock);
      End.Encoded.append(Buffer, Count);
    }
    WakeWriter(End);
    return;
  }
  if (Got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // EIO: every holder of the pty's far side has closed it.
  End.BridgeDrained.store(true);
  Notify(End.ChildNews);
}

void CloseRelay(FarEnd& End) {
  int Near = End.BridgeEnd.exchange(-1);
  if (Near >= 0) close(Near);
  End.ReleaseRelay.store(false);
  Notify(End.ChildNews);
}

void TellChildParent(FarEnd& End) { Notify(End.ChildNews); }

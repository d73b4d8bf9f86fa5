// The far ends of the COM ports on Linux: the threads that carry bytes
// between a far end and its UART, and what the UARTs ask of their lines.
//
// Each open far end has a reader and a writer thread. The reader waits on
// the far end, hands what arrives to the UART while holding the processor
// and runs the interrupt that follows there, so received bytes reach the
// door's ring while the door is busy; it also keeps the UART's clock for
// the character time-out and tells the UART when the far end has nothing
// more, so that a lone key need not wait for the time-out. The writer
// empties the transmit buffer that THR fills, a stream in large writes a
// few thousand times a second at most; the first byte after a quiet spell
// on a socket (an echo) leaves from the door's thread at once, with no
// hand-off to the writer. A byte of a stream costs the door no system
// call, and a far end that stops reading fills the buffer, which keeps
// THRE off. The processor and the barriers are processor.cpp's.
//
// The far end closing (end of file, EIO or POLLHUP, a reset, a failed
// write) or SIGHUP is carrier loss: DCD and DSR go off, CTS stays on as a
// modem keeps it after it hangs up, and bytes sent afterwards are dropped
// at once.
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/common/machine.h"
#include "platform/linux/line_state.h"
#include "platform/linux/linux.h"
#include "platform/linux/processor.h"

FarEnd FarEnds[4];

namespace {

constexpr std::uint32_t SendMask = LineSendCapacity - 1;
constexpr int ModemPollMilliseconds = 100;  // a serial device's modem lines
constexpr int IdleWaitNanoseconds = 1000000;  // a polling processor waits at most 1 ms
constexpr int RecheckMilliseconds = 1;  // the writer's second look without membarrier
constexpr std::uint8_t LinesOnline = ModemDcd | ModemCts | ModemDsr;
constexpr std::uint8_t LinesHungUp = ModemCts;

// News from the lines, for a processor that polls a register (LineIdle).
std::atomic<std::uint32_t> NewsCount{0};
std::atomic<int> NewsWaiters{0};
int CallerUart = -1;  // the far end that OpenCallerLine opened

void TellNews() {
  NewsCount.fetch_add(1, std::memory_order_seq_cst);
  if (NewsWaiters.load(std::memory_order_seq_cst) > 0)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&NewsCount), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}

std::uint64_t MonotonicNanos() {
  timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<std::uint64_t>(Now.tv_sec) * 1000000000ull +
         static_cast<std::uint64_t>(Now.tv_nsec);
}

void Signal(int EventDescriptor) {
  if (EventDescriptor < 0) return;
  std::uint64_t One = 1;
  ssize_t Ignored = write(EventDescriptor, &One, sizeof One);
  (void)Ignored;
}

void Drain(int EventDescriptor) {
  std::uint64_t Count;
  ssize_t Ignored = read(EventDescriptor, &Count, sizeof Count);
  (void)Ignored;
}

// The carrier is gone: called with the processor held.
void LoseCarrier(FarEnd& End) {
  End.Gone.store(true);
  UartSetModemLines(End.Uart, LinesHungUp);
  MachineDeliver();
}

bool WriteAll(FarEnd& End, const std::uint8_t* Bytes, std::size_t Count) {
  while (Count > 0) {
    pollfd Wait[2] = {{End.Out, POLLOUT, 0}, {End.WriterWake, POLLIN, 0}};
    if (poll(Wait, 2, -1) < 0 && errno != EINTR) return false;
    if (End.Stop.load() && !(Wait[0].revents & POLLOUT)) return false;
    if (Wait[1].revents & POLLIN) Drain(End.WriterWake);
    if (!(Wait[0].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
    ssize_t Written = End.Socket ? send(End.Out, Bytes, Count, MSG_NOSIGNAL | MSG_DONTWAIT)
                                 : write(End.Out, Bytes, Count);
    if (Written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (Written <= 0) return false;
    Bytes += Written;
    Count -= static_cast<std::size_t>(Written);
  }
  return true;
}

bool NothingToWrite(FarEnd& End) {
  if (End.Stop.load()) return false;
  if (End.SendHead.load(std::memory_order_acquire) != End.SendTail.load(std::memory_order_acquire))
    return false;
  std::lock_guard<std::mutex> Hold(End.TelnetLock);
  return End.Encoded.empty();
}

// Waits until the transmit buffer has bytes or the thread is to stop.
//
// The door stores a byte and then looks at WriterIdle with no fence of its
// own, so that a byte sent costs no locked instruction. The barrier here,
// between raising WriterIdle and the last look at the buffer, stands in
// for that fence on the door's processor: a byte stored before it is seen
// here, and a byte stored after it finds WriterIdle raised and wakes the
// writer. Without membarrier, a second look a moment later does the same:
// a store waits in a processor's store buffer for nanoseconds, not a
// millisecond.
void WriterWait(FarEnd& End) {
  End.WriterIdle.store(true, std::memory_order_seq_cst);
  bool Fenced = FenceEveryThread();
  if (NothingToWrite(End)) {
    pollfd Wait = {End.WriterWake, POLLIN, 0};
    if (Fenced || (poll(&Wait, 1, RecheckMilliseconds) == 0 && NothingToWrite(End)))
      poll(&Wait, 1, -1);
    Drain(End.WriterWake);
  }
  End.WriterIdle.store(false, std::memory_order_seq_cst);
}

void WriterGone(FarEnd& End) {
  MachineLock();
  LoseCarrier(End);
  MachineUnlock();
  HostWake();
  TellNews();
}

// While the door is writing a stream, lets the buffer fill for one nap
// (or up to a quarter of it) so that each write to the far end carries
// many bytes and the writer wakes a few thousand times a second at most.
std::uint32_t Gather(FarEnd& End, std::uint32_t Head, std::uint32_t Tail) {
  constexpr std::uint32_t Enough = LineSendCapacity / 4;
  const timespec Nap = {0, 250000};
  if (Tail - Head >= Enough || End.Stop.load()) return Tail;
  nanosleep(&Nap, nullptr);
  return End.SendTail.load(std::memory_order_acquire);
}

void WriterLoop(FarEnd* EndPointer) {
  FarEnd& End = *EndPointer;
  ProcessorDeviceThread();
  prctl(PR_SET_TIMERSLACK, 1000ul, 0, 0, 0);
  std::string Out;
  // Bytes were already waiting when the last write ended: the door is
  // writing a stream. A byte that finds the writer idle (an echo) goes out
  // at once.
  bool Streaming = false;
  while (!End.Stop.load()) {
    {
      std::lock_guard<std::mutex> Hold(End.TelnetLock);
      Out.swap(End.Encoded);
    }
    if (!Out.empty()) {
      if (!End.Gone.load() &&
          !WriteAll(End, reinterpret_cast<const std::uint8_t*>(Out.data()), Out.size()))
        WriterGone(End);
      Out.clear();
      continue;
    }
    std::uint32_t Head = End.SendHead.load(std::memory_order_acquire);
    std::uint32_t Tail = End.SendTail.load(std::memory_order_acquire);
    if (Head == Tail) {
      WriterWait(End);
      Streaming = false;
      continue;
    }
    if (Streaming) Tail = Gather(End, Head, Tail);
    Streaming = true;
    std::uint32_t Start = Head & SendMask;
    std::uint32_t Count = Tail - Head;
    if (Count > LineSendCapacity - Start) Count = LineSendCapacity - Start;
    if (End.Kind == FarEndKind::Telnet) {
      TelnetEncode(End, End.Send + Start, Count);
    } else if (!End.Gone.load() && !WriteAll(End, End.Send + Start, Count)) {
      WriterGone(End);
    }
    End.SendHead.store(Head + Count, std::memory_order_release);
    // A full buffer left a byte in THR: it can go on now.
    if (End.SendBlocked.exchange(false)) {
      MachineLock();
      UartAdvance(End.Uart);
      MachineDeliver();
      MachineUnlock();
    }
    TellNews();
  }
}

// Hands the UART what the reader holds, running the interrupts between;
// stops when the UART has no room (the reader then waits for it).
void HandToUart(FarEnd& End, std::string& Pending, std::size_t& Taken) {
  while (Taken < Pending.size()) {
    auto Byte = static_cast<std::uint8_t>(Pending[Taken]);
    if (!UartReceive(End.Uart, Byte)) {
      MachineDeliver();
      if (!UartReceive(End.Uart, Byte)) break;
    }
    ++Taken;
  }
  if (Taken == Pending.size()) {
    Pending.clear();
    Taken = 0;
  }
}

// One pass of the reader with the processor held: bytes, the clock, the
// modem lines, a hang-up. Quiet: the far end had nothing more when the
// reader last looked, so once the UART has every byte the line is idle and
// a lone key need not wait for the character time-out. Gives the time
// (ns) at which the UART's clock next needs the reader, or UINT64_MAX.
std::uint64_t ReaderPass(FarEnd& End, std::string& Pending, std::size_t& Taken, bool Closed,
                         bool Quiet) {
  MachineLock();
  if (!End.HandedOver.load()) {
    HandToUart(End, Pending, Taken);
    if (Quiet && Pending.empty()) UartLineIdle(End.Uart);
  }
  if (!End.Gone.load()) {
    if (End.ModemLinesReadable) UartSetModemLines(End.Uart, DeviceModemLines(End));
    if (Closed || End.HangUp.load()) LoseCarrier(End);
  }
  UartAdvance(End.Uart);
  MachineDeliver();
  End.ReaderParked = !Pending.empty() && !End.HandedOver.load();
  std::uint64_t Deadline = UartDeadline(End.Uart);
  MachineUnlock();
  return Deadline;
}

// How long the reader may sleep: until the UART's character time-out, the
// next look at the modem lines, or for ever.
int ReaderTimeout(FarEnd& End, std::uint64_t Deadline, timespec& Timeout) {
  std::uint64_t Wait = UINT64_MAX;
  if (Deadline != UINT64_MAX) {
    std::uint64_t Now = MonotonicNanos();
    Wait = Deadline > Now ? Deadline - Now : 0;
  }
  if (End.ModemLinesReadable && Wait > ModemPollMilliseconds * 1000000ull)
    Wait = ModemPollMilliseconds * 1000000ull;
  if (Wait == UINT64_MAX) return -1;
  Timeout.tv_sec = static_cast<time_t>(Wait / 1000000000ull);
  Timeout.tv_nsec = static_cast<long>(Wait % 1000000000ull);
  return 0;
}

// The far end has no byte waiting to be read.
bool NothingMoreFrom(const FarEnd& End) {
  pollfd Look = {End.In, POLLIN, 0};
  return poll(&Look, 1, 0) == 0;
}

// Reads what the far end has; false when it closed.
bool ReadFarEnd(FarEnd& End, std::string& Pending) {
  char Buffer[4096];
  ssize_t Got = End.Socket ? recv(End.In, Buffer, sizeof Buffer, MSG_DONTWAIT)
                           : read(End.In, Buffer, sizeof Buffer);
  if (Got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (Got <= 0) return false;
  if (End.Kind == FarEndKind::Telnet)
    TelnetDecode(End, Buffer, static_cast<std::size_t>(Got), Pending);
  else
    Pending.append(Buffer, static_cast<std::size_t>(Got));
  return true;
}

// While a child program has a telnet line, decoded bytes go to it.
void ForwardToChild(FarEnd& End, std::string& Pending) {
  if (End.BridgeEnd < 0 || Pending.empty()) return;
  std::size_t Done = 0;
  while (Done < Pending.size()) {
    ssize_t Written = send(End.BridgeEnd, Pending.data() + Done, Pending.size() - Done, MSG_NOSIGNAL);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) break;
    Done += static_cast<std::size_t>(Written);
  }
  Pending.clear();
}

// A telnet child's output goes out encoded.
void ForwardFromChild(FarEnd& End) {
  char Buffer[4096];
  ssize_t Got = recv(End.BridgeEnd, Buffer, sizeof Buffer, MSG_DONTWAIT);
  if (Got > 0) {
    TelnetEncode(End, reinterpret_cast<const std::uint8_t*>(Buffer), static_cast<std::size_t>(Got));
    WakeWriter(End);
  }
}

void ReaderLoop(FarEnd* EndPointer) {
  FarEnd& End = *EndPointer;
  ProcessorDeviceThread();
  // The character time-out is a fraction of a millisecond: wake on time.
  prctl(PR_SET_TIMERSLACK, 1000ul, 0, 0, 0);
  std::string Pending;
  std::size_t Taken = 0;
  std::uint64_t Deadline = UINT64_MAX;  // the UART's next need of the clock
  while (!End.Stop.load()) {
    bool HandedOver = End.HandedOver.load();
    bool Bridged = HandedOver && End.BridgeEnd >= 0;
    bool Listen = !End.Gone.load() && Pending.empty() && (!HandedOver || Bridged);
    pollfd Wait[3] = {{End.ReaderWake, POLLIN, 0},
                      {Listen ? End.In : -1, POLLIN, 0},
                      {Bridged ? End.BridgeEnd : -1, POLLIN, 0}};
    timespec Timeout;
    bool Timed = ReaderTimeout(End, Deadline, Timeout) == 0;
    if (ppoll(Wait, 3, Timed ? &Timeout : nullptr, nullptr) < 0 && errno != EINTR) break;
    if (Wait[0].revents & POLLIN) Drain(End.ReaderWake);
    bool Closed = false, Read = false;
    if (Wait[1].revents & POLLIN) {
      Closed = !ReadFarEnd(End, Pending);
      Read = true;
    } else if (Wait[1].revents & (POLLHUP | POLLERR)) {
      Closed = true;
    }
    if (Bridged) {
      ForwardToChild(End, Pending);
      if (Wait[2].revents & POLLIN) ForwardFromChild(End);
    }
    std::uint64_t Interrupts = MachineInterruptCount();
    bool WasGone = End.Gone.load();
    bool Quiet = !Closed && !HandedOver && !WasGone &&
                 (Read || !Pending.empty() || Deadline != UINT64_MAX) && NothingMoreFrom(End);
    Deadline = ReaderPass(End, Pending, Taken, Closed, Quiet);
    if (MachineInterruptCount() != Interrupts || End.Gone.load() != WasGone) {
      HostWake();
      TellNews();
    }
  }
}

}  // namespace

void WakeWriter(FarEnd& End) {
  if (End.WriterIdle.load(std::memory_order_relaxed)) Signal(End.WriterWake);
}

// ---------------------------------------------------------------------------
// What the UARTs ask of their lines.

const bool LineIsSynchronous = false;

void LineSync() {}

std::uint64_t LineClock() { return MonotonicNanos(); }

const char* LineOpen(int Uart) {
  FarEnd& End = FarEnds[Uart];
  if (End.Kind != FarEndKind::None) return nullptr;
  std::signal(SIGPIPE, SIG_IGN);
  End.Uart = Uart;
  const char* Problem = OpenFarEnd(End, Uart + 1);
  if (Problem != nullptr) return Problem;
  End.ReaderWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  End.WriterWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (End.Kind == FarEndKind::Telnet) TelnetStart(End);
  MachineLock();
  UartSetModemLines(Uart, End.ModemLinesReadable ? DeviceModemLines(End) : LinesOnline);
  MachineUnlock();
  CallerUart = Uart;
  End.Reader = std::thread(ReaderLoop, &End);
  End.Writer = std::thread(WriterLoop, &End);
  return nullptr;
}

bool LineCanSend(int Uart) {
  FarEnd& End = FarEnds[Uart];
  if (End.Kind == FarEndKind::None || End.Gone.load(std::memory_order_relaxed)) return true;
  if (End.SendTail.load(std::memory_order_relaxed) - End.SendHead.load(std::memory_order_acquire) <
      LineSendCapacity)
    return true;
  End.SendBlocked.store(true);
  return false;
}

namespace {

// A byte that finds the writer asleep with nothing to write, on a socket,
// and no other byte sent so within the last gap, goes out from the door's
// own thread: a key's echo then costs no hand-off to the writer. The rest
// of a burst goes through the buffer (one byte at once per burst, so that a
// stream costs the door no system call per byte). False when the byte is
// for the buffer: the writer, the socket full, an error for the writer to
// find.
bool SendAtOnce(FarEnd& End, std::uint8_t Byte) {
  constexpr std::uint64_t Gap = 1000000;  // ns
  if (!End.Socket || End.Kind == FarEndKind::Telnet) return false;
  if (!End.WriterIdle.load(std::memory_order_acquire)) return false;
  if (End.SendHead.load(std::memory_order_acquire) != End.SendTail.load(std::memory_order_relaxed))
    return false;
  std::uint64_t Now = MonotonicNanos();
  if (Now - End.SentAtOnceAt < Gap) return false;
  if (send(End.Out, &Byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return false;
  End.SentAtOnceAt = Now;
  return true;
}

}  // namespace

void LineSend(int Uart, std::uint8_t Byte) {
  FarEnd& End = FarEnds[Uart];
  if (End.Kind == FarEndKind::None || End.Gone.load(std::memory_order_relaxed)) return;
  if (SendAtOnce(End, Byte)) return;
  std::uint32_t Tail = End.SendTail.load(std::memory_order_relaxed);
  End.Send[Tail & SendMask] = Byte;
  End.SendTail.store(Tail + 1, std::memory_order_release);
  // The store above must come before the look at WriterIdle in the
  // program as the processor runs it (see WriterWait).
  std::atomic_signal_fence(std::memory_order_seq_cst);
  WakeWriter(End);
}

void LineSetFormat(int Uart, std::uint16_t Divisor, std::uint8_t Lcr) {
  if (FarEnds[Uart].Kind == FarEndKind::Device) DeviceSetFormat(FarEnds[Uart], Divisor, Lcr);
}

void LineSetModemControl(int Uart, std::uint8_t Lines) {
  if (FarEnds[Uart].Kind == FarEndKind::Device) DeviceSetModemControl(FarEnds[Uart], Lines);
}

void LineReceiverRead(int Uart) {
  FarEnd& End = FarEnds[Uart];
  if (End.ReaderParked) {
    End.ReaderParked = false;
    Signal(End.ReaderWake);
  }
}

void LineIdle(int) {
  std::uint32_t Seen = NewsCount.load(std::memory_order_seq_cst);
  NewsWaiters.fetch_add(1, std::memory_order_seq_cst);
  timespec Timeout = {0, IdleWaitNanoseconds};
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&NewsCount), FUTEX_WAIT_PRIVATE, Seen,
          &Timeout, nullptr, 0);
  NewsWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

// ---------------------------------------------------------------------------
// What the rest of the Linux platform asks of the lines.

int LineChildDescriptor() {
  if (CallerUart < 0) return -1;
  FarEnd& End = FarEnds[CallerUart];
  switch (End.Kind) {
    case FarEndKind::Device:
    case FarEndKind::Raw: return End.In;
    case FarEndKind::Telnet:
      if (End.ChildEnd < 0) {
        int Pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return -1;
        End.ChildEnd = Pair[0];
        End.BridgeEnd = Pair[1];
      }
      return End.ChildEnd;
    default: return -1;  // standard input and output are the line already
  }
}

void LineHandOver(bool ToChild) {
  if (CallerUart < 0) return;
  FarEnd& End = FarEnds[CallerUart];
  End.HandedOver.store(ToChild);
  Signal(End.ReaderWake);
}

bool LineHangUp() {
  if (CallerUart < 0) return false;
  FarEnds[CallerUart].HangUp.store(true);
  Signal(FarEnds[CallerUart].ReaderWake);
  return true;
}

bool LineFlush(int Milliseconds) {
  for (FarEnd& End : FarEnds) {
    if (End.Kind == FarEndKind::None) continue;
    for (int Waited = 0; Waited < Milliseconds; ++Waited) {
      bool Empty = End.SendHead.load() == End.SendTail.load();
      {
        std::lock_guard<std::mutex> Hold(End.TelnetLock);
        Empty = Empty && End.Encoded.empty();
      }
      if (Empty || End.Gone.load()) break;
      WakeWriter(End);
      poll(nullptr, 0, 1);
    }
    if (End.SendHead.load() != End.SendTail.load() && !End.Gone.load()) return false;
  }
  return true;
}

void LineFinish() {
  LineFlush(2000);
  for (FarEnd& End : FarEnds) RestoreTerminalOf(End);
}

void LineEmergencyRestore() {
  for (FarEnd& End : FarEnds) RestoreTerminalOf(End);
}

void LineClose(int Port) {
  if (Port < 1 || Port > 4) return;
  FarEnd& End = FarEnds[Port - 1];
  if (End.Kind == FarEndKind::None) return;
  End.Stop.store(true);
  if (End.Socket) shutdown(End.In, SHUT_RDWR);
  Signal(End.ReaderWake);
  Signal(End.WriterWake);
  if (End.Reader.joinable()) End.Reader.join();
  if (End.Writer.joinable()) End.Writer.join();
  RestoreTerminalOf(End);
  TelnetFree(End);
  for (int Descriptor : {End.ReaderWake, End.WriterWake, End.ChildEnd, End.BridgeEnd})
    if (Descriptor >= 0) close(Descriptor);
  if (End.OwnDescriptor && End.In >= 0) close(End.In);
  int Uart = End.Uart;
  End.~FarEnd();
  new (&End) FarEnd();
  if (CallerUart == Uart) CallerUart = -1;
  MachineLock();
  UartSetModemLines(Uart, ModemCts | ModemDsr);
  MachineUnlock();
}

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

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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
constexpr int RecheckMilliseconds = 1;  // the writer's second look without membarrier
constexpr long RelayLookNanoseconds = 10000000;  // a relay held back looks again after 10 ms
constexpr std::uint8_t LinesOnline = ModemDcd | ModemCts | ModemDsr;
constexpr std::uint8_t LinesHungUp = ModemCts;

int CallerUart = -1;  // the far end that OpenCallerLine opened

// News from a line that the door may be waiting for: a received byte or
// interrupt, a carrier change, room in the transmitter. It ends the door's
// one sleep (IdleHalt).
void TellNews() { HostWake(); }

std::uint8_t SeenModemLines[4];  // a serial device's lines at the last look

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

// Sends all of Bytes to the far end, waiting for room as long as the line
// is not being stopped; false when the far end is gone.
bool SendToFarEnd(FarEnd& End, const std::uint8_t* Bytes, std::size_t Count) {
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
          !SendToFarEnd(End, reinterpret_cast<const std::uint8_t*>(Out.data()), Out.size()))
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
    } else if (!End.Gone.load() && !SendToFarEnd(End, End.Send + Start, Count)) {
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

// The clock of a reader's pass: taken once when the reader takes the
// processor (and again when it takes it back between slices), so that a
// batch of bytes costs one look at the clock, not one per byte. 0 on every
// other thread, which looks at the clock itself.
thread_local std::uint64_t PassClock [[gnu::tls_model("initial-exec")]] = 0;

void TakeProcessorForPass() {
  MachineLock();
  PassClock = MonotonicNanos();
}

void GiveProcessorBack() {
  PassClock = 0;
  MachineUnlock();
}

// Hands the UART what the reader holds, a FIFO load at a time with the
// interrupt that empties it run between; stops when the UART has no room
// (the reader then waits for it). After each slice of SliceBytes it lets
// the door have the processor when the door waits for it, so a flood does
// not hold the door's own writes up for the length of a read, and a door
// busy with the ring does not slow the reader to a FIFO load per turn.
void HandToUart(FarEnd& End, std::string& Pending, std::size_t& Taken) {
  constexpr std::size_t SliceBytes = 512;
  std::size_t SliceEnd = Taken + SliceBytes;
  while (Taken < Pending.size()) {
    const auto* Bytes = reinterpret_cast<const std::uint8_t*>(Pending.data()) + Taken;
    std::size_t Took = UartReceiveBytes(End.Uart, Bytes, Pending.size() - Taken);
    if (Took == 0) {
      MachineDeliver();
      Took = UartReceiveBytes(End.Uart, Bytes, Pending.size() - Taken);
      if (Took == 0) break;
    }
    Taken += Took;
    if (Taken >= SliceEnd && Taken < Pending.size()) {
      SliceEnd = Taken + SliceBytes;
      if (ProcessorWanted()) {
        MachineDeliver();
        GiveProcessorBack();
        TakeProcessorForPass();
      }
    }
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
  TakeProcessorForPass();
  if (!End.HandedOver.load()) {
    HandToUart(End, Pending, Taken);
    if (Quiet && Pending.empty()) UartLineIdle(End.Uart);
  }
  if (!End.Gone.load()) {
    if (End.ModemLinesReadable) {
      std::uint8_t Lines = DeviceModemLines(End);
      // A change the door may be waiting for (CTS, the carrier) is news
      // even when it raises no interrupt.
      if (Lines != SeenModemLines[End.Uart]) {
        SeenModemLines[End.Uart] = Lines;
        TellNews();
      }
      UartSetModemLines(End.Uart, Lines);
    }
    if (Closed || End.HangUp.load()) LoseCarrier(End);
  }
  UartAdvance(End.Uart);
  MachineDeliver();
  End.ReaderParked = !Pending.empty() && !End.HandedOver.load();
  std::uint64_t Deadline = UartDeadline(End.Uart);
  GiveProcessorBack();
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

// Reads what the far end has; false when it closed. The reader reads only
// once the UART has taken all it read before, so what it holds ahead of
// the UART is one read, ReadAheadBytes at most (telnet decoding only
// shrinks it).
bool ReadFarEnd(FarEnd& End, std::string& Pending) {
  constexpr std::size_t ReadAheadBytes = 4096;
  char Buffer[ReadAheadBytes];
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
    if (End.ReleaseRelay.load()) CloseRelay(End);
    bool Bridged = HandedOver && End.BridgeEnd.load() >= 0;
    bool Gone = End.Gone.load();
    bool Listen = !Gone && Pending.empty() && (!HandedOver || Bridged);
    // A line that the child has itself is only watched for its hang-up.
    bool Watch = !Gone && HandedOver && !Bridged;
    bool LookSoon = false;
    short Relay = Bridged ? RelayEvents(End, Pending, LookSoon) : 0;
    short Line = Listen ? POLLIN : POLLRDHUP;
    pollfd Wait[3] = {{End.ReaderWake, POLLIN, 0},
                      {Listen || Watch ? End.In : -1, Line, 0},
                      {Relay != 0 ? End.BridgeEnd.load() : -1, Relay, 0}};
    timespec Timeout;
    bool Timed = ReaderTimeout(End, Deadline, Timeout) == 0;
    if (LookSoon && (!Timed || Timeout.tv_sec > 0 || Timeout.tv_nsec > RelayLookNanoseconds)) {
      Timeout = {0, RelayLookNanoseconds};
      Timed = true;
    }
    if (ppoll(Wait, 3, Timed ? &Timeout : nullptr, nullptr) < 0 && errno != EINTR) break;
    if (Wait[0].revents & POLLIN) Drain(End.ReaderWake);
    bool Closed = false, Read = false;
    if (Wait[1].revents & POLLIN) {
      Closed = !ReadFarEnd(End, Pending);
      Read = true;
    } else if (Wait[1].revents & (POLLHUP | POLLERR | POLLRDHUP)) {
      Closed = true;
    }
    if (Bridged) {
      ForwardToChild(End, Pending);
      if (Wait[2].revents & (POLLIN | POLLHUP | POLLERR)) ForwardFromChild(End);
    }
    std::uint64_t Interrupts = MachineInterruptCount();
    bool WasGone = End.Gone.load();
    bool Quiet = !Closed && !HandedOver && !WasGone &&
                 (Read || !Pending.empty() || Deadline != UINT64_MAX) && NothingMoreFrom(End);
    Deadline = ReaderPass(End, Pending, Taken, Closed, Quiet);
    if (MachineInterruptCount() != Interrupts || End.Gone.load() != WasGone) {
      TellNews();
    }
    // The child's parent looks at the carrier: at its loss, and at every
    // look at a serial device's modem lines.
    if (HandedOver && (End.Gone.load() != WasGone || End.ModemLinesReadable))
      TellChildParent(End);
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

std::uint64_t LineClock() { return PassClock != 0 ? PassClock : MonotonicNanos(); }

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

// A polling processor does not sleep here: the door's waits end each pass
// that finds nothing with IdleHalt, which sleeps until the news that
// TellNews brings. A loop that reads a register again while it empties
// the ring must not be held up.
void LineIdle(int) {}

// ---------------------------------------------------------------------------
// What the rest of the Linux platform asks of the lines.

FarEnd* CallerFarEnd() { return CallerUart < 0 ? nullptr : &FarEnds[CallerUart]; }

bool LineHangUp() {
  if (CallerUart < 0) return false;
  FarEnds[CallerUart].HangUp.store(true);
  Signal(FarEnds[CallerUart].ReaderWake);
  return true;
}

namespace {

// What waits for the far end to take it: the transmit buffer, telnet's
// queue and the host's own queue of the descriptor (a socket's or a
// device's unsent bytes).
std::uint64_t Outstanding(FarEnd& End, bool& Written) {
  std::uint64_t Count = End.SendTail.load() - End.SendHead.load();
  {
    std::lock_guard<std::mutex> Hold(End.TelnetLock);
    Count += End.Encoded.size();
  }
  Written = Count == 0 && End.WriterIdle.load();
  int Queued = 0;
  if (ioctl(End.Out, TIOCOUTQ, &Queued) == 0 && Queued > 0) Count += static_cast<unsigned>(Queued);
  return Count;
}

// Waits until the writer has handed the far end everything, the carrier
// has gone, or the far end took nothing for Milliseconds.
bool FlushOne(FarEnd& End, int Milliseconds) {
  bool Written = false;
  std::uint64_t Least = Outstanding(End, Written);
  std::uint64_t Since = MonotonicNanos();
  const std::uint64_t Budget = static_cast<std::uint64_t>(Milliseconds) * 1000000ull;
  while (!Written && !End.Gone.load()) {
    std::uint64_t Now = MonotonicNanos();
    if (Now - Since >= Budget) return false;
    WakeWriter(End);
    poll(nullptr, 0, 1);
    std::uint64_t Left = Outstanding(End, Written);
    if (Left < Least) {
      Least = Left;
      Since = Now;
    }
  }
  return true;
}

// Takes what the far end still sends (a flood among it) for a moment, so
// that closing a socket with unread bytes does not reset the connection
// and throw away what the caller has not read yet.
void DiscardInput(FarEnd& End) {
  char Buffer[16384];
  for (int Pass = 0; Pass < 64; ++Pass) {
    ssize_t Got = recv(End.In, Buffer, sizeof Buffer, MSG_DONTWAIT);
    if (Got <= 0 && !(Got < 0 && errno == EINTR)) return;
  }
}

}  // namespace

bool LineFlush(int Milliseconds) {
  bool Flushed = true;
  for (FarEnd& End : FarEnds)
    if (End.Kind != FarEndKind::None && !FlushOne(End, Milliseconds)) Flushed = false;
  return Flushed;
}

// The end of the program: every byte to the caller first, each with the
// budget the driver gives a byte (ComSendChar: 2160 ticks, 120 s), then
// the lines closed, so that a caller on a socket sees the end at once.
void LineFinish() {
  constexpr int ByteBudgetMilliseconds = 120000;
  LineFlush(ByteBudgetMilliseconds);
  for (int Port = 1; Port <= 4; ++Port) LineClose(Port);
}

void LineEmergencyRestore() {
  for (FarEnd& End : FarEnds) RestoreTerminalOf(End);
}

void LineClose(int Port) {
  if (Port < 1 || Port > 4) return;
  FarEnd& End = FarEnds[Port - 1];
  if (End.Kind == FarEndKind::None) return;
  End.Stop.store(true);
  // The end of the stream for the caller after what was sent; the
  // threads' waits end with it.
  if (End.Socket) shutdown(End.Out, SHUT_WR);
  Signal(End.ReaderWake);
  Signal(End.WriterWake);
  if (End.Reader.joinable()) End.Reader.join();
  if (End.Writer.joinable()) End.Writer.join();
  if (End.Socket) {
    DiscardInput(End);
    shutdown(End.In, SHUT_RD);
  }
  RestoreTerminalOf(End);
  TelnetFree(End);
  for (int Descriptor : {End.ReaderWake, End.WriterWake, End.ChildEnd, End.BridgeEnd.load(),
                         End.ChildNews})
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

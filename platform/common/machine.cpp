// The PC's hardware seam: the I/O port bus, the interrupt vector table, the
// processor's interrupt flag and the delivery of hardware interrupts.
//
// The bus decodes the four UARTs (uart.cpp) and the two interrupt
// controllers (pic.cpp); every other port reads 0xFF and takes writes
// without effect, as an empty ISA slot does. An interrupt is delivered when
// a line is requested, unmasked and not blocked in the controllers and the
// processor's interrupt flag is set: the flag is cleared, the line's
// vector runs, and the flag is set again, as INT and IRET do.
//
// One thread at a time holds "the processor": the door's thread for each
// port access that changes a device and from DisableInterrupts to
// EnableInterrupts, a line's thread while it hands the UART a byte and
// runs the interrupt that follows. So a handler never runs inside a
// section with interrupts disabled, nor beside another handler, and the
// interrupts that came during such a section run at EnableInterrupts.
// Every hold is short (no thread holds the processor across a wait). The
// door's thread takes the processor for every byte it sends, so its side
// of the lock is a flag and no locked instruction; the lines' threads,
// which take it a few times per batch of bytes, pay for both sides with a
// barrier on every processor (ProcessorLock).
//
// Deliberate deviations:
//  - a vector that holds no handler acts as the BIOS's default for an
//    unexpected hardware interrupt: it masks the line and ends it;
//  - a read of a UART register that changes nothing is answered from the
//    register window the UART publishes, without the processor;
//  - a processor that reads one port again and again without news lets
//    the line wait a little (LineIdle), so polling loops do not burn a
//    host processor.
#include <sched.h>
#include <time.h>
#ifdef __linux__
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>

#include "platform/common/host.h"
#include "platform/common/machine.h"
#include "platform/platform.h"

namespace {

constexpr std::uint8_t PicEndOfInterrupt = 0x20;  // OCW2: non-specific EOI
constexpr std::uint32_t NotPolled = UINT32_MAX;

// Waits for another thread to leave the processor: spins a little (holds
// last well under a microsecond), then yields, then naps, since the
// holder may have lost its host processor.
class Backoff {
 public:
  void Pause() {
    if (Round < SpinRounds) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else if (Round < SpinRounds + YieldRounds) {
      sched_yield();
    } else {
      const timespec Nap = {0, 20000};
      nanosleep(&Nap, nullptr);
    }
    ++Round;
  }

 private:
  static constexpr int SpinRounds = 256;
  static constexpr int YieldRounds = 16;
  int Round = 0;
};

// A full memory barrier on every processor that runs one of the program's
// threads, where the kernel offers it (membarrier); false if it does not.
bool BarrierEverywhere() {
#ifdef __linux__
  return syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
  return false;
#endif
}

bool RegisterBarrier() {
#ifdef __linux__
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
  return false;
#endif
}

// The processor as a lock with two sides. The door's thread takes it for
// every port access that reaches a device and for every disabled section,
// so its side costs no locked instruction: it raises its flag and looks
// whether a device wants the processor. A device's thread (a line's reader
// or writer, which takes it a few times per batch of bytes) raises its own
// flag and then makes every processor of the program run a memory barrier
// before it looks at the door's flag. Either the door's raised flag is
// seen then, or the door's look comes after the barrier and sees the
// device's flag; so the two never hold it at once. Without membarrier the
// door's side takes a locked exchange instead, which orders the same.
class ProcessorLock {
 public:
  [[gnu::always_inline]] void LockAsProcessor() {
    if (Asymmetric) {
      ProcessorHeld.store(true, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
      ProcessorHeld.exchange(true, std::memory_order_seq_cst);
    }
    if (DeviceWants.load(std::memory_order_acquire)) YieldToDevice();
  }
  [[gnu::always_inline]] void UnlockAsProcessor() {
    ProcessorHeld.store(false, std::memory_order_release);
  }
  void LockAsDevice() {
    Devices.lock();
    DeviceWants.store(true, std::memory_order_seq_cst);
    if (Asymmetric) BarrierEverywhere();
    Backoff Wait;
    while (ProcessorHeld.load(std::memory_order_seq_cst)) Wait.Pause();
  }
  void UnlockAsDevice() {
    DeviceWants.store(false, std::memory_order_release);
    Devices.unlock();
  }

 private:
  [[gnu::noinline, gnu::cold]] void YieldToDevice() {
    for (;;) {
      ProcessorHeld.store(false, std::memory_order_release);
      Backoff Wait;
      while (DeviceWants.load(std::memory_order_acquire)) Wait.Pause();
      if (Asymmetric) {
        ProcessorHeld.store(true, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
      } else {
        ProcessorHeld.exchange(true, std::memory_order_seq_cst);
      }
      if (!DeviceWants.load(std::memory_order_acquire)) return;
    }
  }

  // Decided once, before any thread but the first exists.
  const bool Asymmetric = RegisterBarrier();
  alignas(64) std::atomic<bool> ProcessorHeld{false};
  alignas(64) std::atomic<bool> DeviceWants{false};
  std::mutex Devices;  // one device's thread at a time
};

ProcessorLock Processor;
bool InterruptsEnabled = true;             // the processor's IF; guarded by Processor
InterruptHandler Vectors[256];             // guarded by Processor
std::atomic<std::uint64_t> Delivered{0};

// What each thread knows of its own hold on the processor.
struct ThreadState {
  int Depth = 0;        // nested holds
  bool ForCli = false;  // one of them is DisableInterrupts'
  bool Device = false;  // a device's thread (MachineDeviceThread)
  // The last port this thread read and its value (port << 8 | value), to
  // tell a polling loop; NotPolled after any write.
  std::uint32_t LastRead = NotPolled;
};
// Initial-exec: the platform is only ever linked into programs, and every
// port access reads this, so it must cost no call even in the
// position-independent objects.
thread_local ThreadState This [[gnu::tls_model("initial-exec")]];

[[gnu::always_inline]] inline void Take() {
  ThreadState& Self = This;
  if (Self.Depth++ != 0) return;
  if (Self.Device)
    Processor.LockAsDevice();
  else
    Processor.LockAsProcessor();
}

[[gnu::always_inline]] inline void Give() {
  ThreadState& Self = This;
  if (--Self.Depth != 0) return;
  if (Self.Device)
    Processor.UnlockAsDevice();
  else
    Processor.UnlockAsProcessor();
}

void UnexpectedInterrupt(int Line) {
  std::uint16_t Data = Line < 8 ? PicMasterData : PicSlaveData;
  PicWrite(Data, static_cast<std::uint8_t>(PicRead(Data) | (1u << (Line % 8))));
  if (Line >= 8) PicWrite(PicSlaveCommand, PicEndOfInterrupt);
  PicWrite(PicMasterCommand, PicEndOfInterrupt);
}

bool IsPicPort(std::uint16_t Port) {
  return Port == PicMasterCommand || Port == PicMasterData || Port == PicSlaveCommand ||
         Port == PicSlaveData;
}

std::uint8_t BusRead(std::uint16_t Port, int Uart) {
  if (Uart >= 0) return UartRead(Uart, Port & UartRegisterMask);
  return IsPicPort(Port) ? PicRead(Port) : 0xFF;
}

void BusWrite(std::uint16_t Port, int Uart, std::uint8_t Value) {
  if (Uart >= 0)
    UartWrite(Uart, Port & UartRegisterMask, Value);
  else if (IsPicPort(Port))
    PicWrite(Port, Value);
}

// A read of the same port with the same value as this thread's last
// access: the processor polls and nothing changes.
void NoteRead(std::uint16_t Port, int Uart, std::uint8_t Value) {
  std::uint32_t Read = static_cast<std::uint32_t>(Port) << 8 | Value;
  bool Again = This.LastRead == Read;
  This.LastRead = Read;
  if (Again && Uart >= 0 && This.Depth == 0) LineIdle(Uart);
}


// A read the processor makes: the line's news first on the test platform,
// then the device, then the interrupts it may have raised.
[[gnu::noinline]] std::uint8_t ReadWithProcessor(std::uint16_t Port) {
  int Uart = UartAt(Port);
  Take();
  if (LineIsSynchronous) LineSync();
  std::uint8_t Value = BusRead(Port, Uart);
  if (BusObserver != nullptr) BusObserver(Port, Value, false);
  MachineDeliver();
  Give();
  NoteRead(Port, Uart, Value);
  return Value;
}

// The same value read from the window again: a polling loop.
[[gnu::noinline]] std::uint8_t ReadAgain(std::uint16_t Port, std::uint8_t Value) {
  if (This.Depth == 0) LineIdle(UartAt(Port));
  return Value;
}

[[gnu::noinline]] void WriteWithProcessor(std::uint16_t Port, std::uint8_t Value) {
  int Uart = UartAt(Port);
  Take();
  if (LineIsSynchronous) LineSync();
  if (BusObserver != nullptr) BusObserver(Port, Value, true);
  BusWrite(Port, Uart, Value);
  MachineDeliver();
  Give();
}

}  // namespace

void (*BusObserver)(std::uint16_t Port, std::uint8_t Value, bool Write) = nullptr;

void MachineDeviceThread() { This.Device = true; }

void MachineLock() { Take(); }
void MachineUnlock() { Give(); }

namespace {

// Runs the interrupts that can be taken now, the first of them Line, as
// long as the interrupt flag lets them.
[[gnu::noinline]] void DeliverFrom(int Line) {
  for (; Line >= 0 && InterruptsEnabled; Line = PicPending()) {
    PicAcknowledge(Line);
    Delivered.fetch_add(1, std::memory_order_relaxed);
    InterruptHandler Handler = Vectors[PicVector(Line)];
    InterruptsEnabled = false;
    if (Handler != nullptr)
      Handler();
    else
      UnexpectedInterrupt(Line);
    InterruptsEnabled = true;
  }
}

}  // namespace

void MachineDeliver() {
  if (!InterruptsEnabled || PicRequests == 0) return;
  int Line = PicPending();
  if (Line >= 0) DeliverFrom(Line);
}

std::uint64_t MachineInterruptCount() { return Delivered.load(std::memory_order_relaxed); }

void ResetMachine() {
  Take();
  for (InterruptHandler& Vector : Vectors) Vector = nullptr;
  InterruptsEnabled = true;
  ResetPics();
  ResetUarts();
  This.LastRead = NotPolled;
  bool Disabled = This.ForCli;
  This.ForCli = false;
  Give();
  if (Disabled) Give();
}

// The common case, a UART register that a read does not change, is
// answered from the UART's window; only the rest takes the processor.
std::uint8_t PortIn(std::uint16_t Port) {
  std::uint8_t Value;
  int Uart = UartAt(Port);
  if (Uart < 0 || LineIsSynchronous || !UartPeek(Uart, Port & UartRegisterMask, Value))
    return ReadWithProcessor(Port);
  std::uint32_t Read = static_cast<std::uint32_t>(Port) << 8 | Value;
  ThreadState& Self = This;
  if (Self.LastRead == Read) return ReadAgain(Port, Value);
  Self.LastRead = Read;
  return Value;
}

// A write that changes nothing is left out; a UART write by a thread that
// holds the processor already (a byte sent with interrupts disabled) goes
// straight to the UART.
void PortOut(std::uint16_t Port, std::uint8_t Value) {
  ThreadState& Self = This;
  Self.LastRead = NotPolled;
  int Uart = UartAt(Port);
  if (Uart < 0 || LineIsSynchronous || BusObserver != nullptr) return WriteWithProcessor(Port, Value);
  if (UartWriteIsIdle(Uart, Port & UartRegisterMask, Value)) return;
  if (Self.Depth == 0) return WriteWithProcessor(Port, Value);
  UartWrite(Uart, Port & UartRegisterMask, Value);
  if (InterruptsEnabled) MachineDeliver();
}

InterruptHandler GetInterruptVector(std::uint8_t Vector) {
  Take();
  InterruptHandler Handler = Vectors[Vector];
  Give();
  return Handler;
}

void SetInterruptVector(std::uint8_t Vector, InterruptHandler Handler) {
  Take();
  Vectors[Vector] = Handler;
  Give();
}

void DisableInterrupts() {
  if (!This.ForCli) {
    Take();
    This.ForCli = true;
  }
  InterruptsEnabled = false;
}

void EnableInterrupts() {
  // The hold taken by DisableInterrupts ends here, after the interrupts
  // that came during the section have run.
  if (!This.ForCli) Take();
  InterruptsEnabled = true;
  MachineDeliver();
  This.ForCli = false;
  Give();
}

const char* OpenCallerLine(int Port, int InterruptLine) {
  if (Port < 1 || Port > UartCount) return nullptr;
  Take();
  UartSetInterruptLine(Port - 1, InterruptLine);
  Give();
  return LineOpen(Port - 1);
}

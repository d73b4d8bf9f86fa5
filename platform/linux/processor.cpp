// The processor of the emulated PC on Linux: a lock with two sides that
// the door's thread and the lines' threads share.
//
// The door's thread takes the processor for every port access and every
// section with interrupts disabled, so its side costs no locked
// instruction: it raises its flag and looks whether a device wants the
// processor. A device's thread (a line's reader or writer, which takes it
// a few times per batch of bytes) raises its own flag and then makes
// every host processor that runs one of the program's threads execute a
// memory barrier (membarrier) before it looks at the door's flag. Either
// the door's raised flag is seen then, or the door's look comes after the
// barrier and sees the device's flag; so the two never hold it at once.
// Without membarrier the door's side takes locked instructions instead,
// which order the same.
//
// Nobody spins: a device that finds the door holding the processor sleeps
// on the door's flag (a futex) and the door wakes it when it lets go; the
// door that finds a device holding it sleeps on the device's flag.
//
// The door gets its turn: a device that lets go while the door sleeps for
// the processor does not take it again until the door has held it once
// (or a millisecond has passed), and a device that holds the processor
// for long (a flood's bytes) asks ProcessorWanted between slices and lets
// go when the door waits. Without the turn, a woken door would find the
// reader back in its place nearly every time and a flood would starve
// the door's writes.
#include "platform/linux/processor.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "platform/common/machine.h"

namespace {

bool RegisterBarrier() {
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// Decided once, before any thread but the first exists.
const bool Asymmetric = RegisterBarrier();

void FutexWait(std::atomic<std::uint32_t>& Word, std::uint32_t Value) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, Value, nullptr,
          nullptr, 0);
}

// As FutexWait, for at most Nanoseconds.
void FutexWaitFor(std::atomic<std::uint32_t>& Word, std::uint32_t Value, long Nanoseconds) {
  timespec Limit = {0, Nanoseconds};
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, Value, &Limit,
          nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& Word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

class ProcessorLock {
 public:
  [[gnu::always_inline]] void LockAsDoor() {
    RaiseDoorFlag();
    if (__builtin_expect(DeviceWants.load(std::memory_order_acquire) != 0, 0)) YieldToDevice();
  }
  [[gnu::always_inline]] void UnlockAsDoor() {
    DoorHolds.store(0, std::memory_order_release);
    if (!Asymmetric) std::atomic_thread_fence(std::memory_order_seq_cst);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A device that came meanwhile may sleep on the flag (see LockAsDevice).
    if (__builtin_expect(DeviceWants.load(std::memory_order_relaxed) != 0, 0)) FutexWake(DoorHolds);
  }
  [[gnu::noinline]] void LockAsDevice() {
    Devices.lock();
    if (TurnOwed) AwaitDoorsTurn();
    DeviceWants.store(1, std::memory_order_seq_cst);
    if (Asymmetric) FenceEveryThread();
    for (;;) {
      std::uint32_t Held = DoorHolds.load(std::memory_order_seq_cst);
      if (Held == 0) return;
      FutexWait(DoorHolds, Held);
    }
  }
  [[gnu::noinline]] void UnlockAsDevice() {
    // Read before the door can take its turn, so that the turn counts.
    std::uint32_t Seen = DoorTurns.load(std::memory_order_seq_cst);
    DeviceWants.store(0, std::memory_order_seq_cst);
    if (DoorWaits.load(std::memory_order_seq_cst) != 0) {
      TurnOwed = true;
      TurnsBefore = Seen;
      FutexWake(DeviceWants);
    }
    Devices.unlock();
  }
  // The door sleeps for the processor (a device's thread asks, holding it).
  bool DoorWaiting() const { return DoorWaits.load(std::memory_order_relaxed) != 0; }

 private:
  [[gnu::always_inline]] void RaiseDoorFlag() {
    if (Asymmetric) {
      DoorHolds.store(1, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
      DoorHolds.exchange(1, std::memory_order_seq_cst);
    }
  }

  [[gnu::noinline]] void YieldToDevice() {
    do {
      DoorHolds.store(0, std::memory_order_seq_cst);
      FutexWake(DoorHolds);
      DoorWaits.store(1, std::memory_order_seq_cst);
      while (DeviceWants.load(std::memory_order_seq_cst) != 0) FutexWait(DeviceWants, 1);
      DoorWaits.store(0, std::memory_order_relaxed);
      RaiseDoorFlag();
    } while (DeviceWants.load(std::memory_order_acquire));
    // The door holds the processor: a device owed this turn may go on.
    DoorTurns.fetch_add(1, std::memory_order_seq_cst);
    FutexWake(DoorTurns);
  }

  // Called by a device's thread before it takes the processor, when it let
  // go of it last time while the door slept for it: waits until the door
  // has had it, at most a millisecond (a door that was woken and then
  // went elsewhere does not hold the line up).
  void AwaitDoorsTurn() {
    constexpr long TurnNanoseconds = 1000000;
    TurnOwed = false;
    std::uint32_t Now = DoorTurns.load(std::memory_order_seq_cst);
    if (Now == TurnsBefore) FutexWaitFor(DoorTurns, Now, TurnNanoseconds);
  }

  alignas(64) std::atomic<std::uint32_t> DoorHolds{0};
  alignas(64) std::atomic<std::uint32_t> DeviceWants{0};
  std::atomic<std::uint32_t> DoorWaits{0};
  alignas(64) std::atomic<std::uint32_t> DoorTurns{0};  // the door's holds after a wait
  std::mutex Devices;  // one device's thread at a time
  // Guarded by Devices: the door slept for the processor when a device
  // last let go of it, and the count of its turns then.
  bool TurnOwed = false;
  std::uint32_t TurnsBefore = 0;
};

ProcessorLock Processor;

// What each thread knows of its own hold. Initial-exec: the platform is
// only ever linked into programs, and every port access reads this, so it
// must cost no call even in position-independent objects.
struct ThreadHold {
  int Depth = 0;         // nested holds
  bool Device = false;   // a device's thread (ProcessorDeviceThread)
};
thread_local ThreadHold This [[gnu::tls_model("initial-exec")]];

}  // namespace

bool FenceEveryThread() {
  return Asymmetric && syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void ProcessorDeviceThread() { This.Device = true; }

bool ProcessorEnter() {
  ThreadHold& Self = This;
  if (Self.Depth++ != 0) return true;
  if (__builtin_expect(Self.Device, false))
    Processor.LockAsDevice();
  else
    Processor.LockAsDoor();
  return false;
}

void ProcessorLeave() {
  ThreadHold& Self = This;
  if (--Self.Depth != 0) return;
  if (__builtin_expect(Self.Device, false))
    Processor.UnlockAsDevice();
  else
    Processor.UnlockAsDoor();
}

bool ProcessorHeld() { return This.Depth != 0; }

bool ProcessorWanted() { return Processor.DoorWaiting(); }

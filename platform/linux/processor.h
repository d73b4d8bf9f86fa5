// The emulated PC's processor as the Linux machine runs it: the one place
// that knows about host threads, futexes and memory barriers. The devices
// (platform/common) see only ProcessorEnter and ProcessorLeave, declared
// with the rest of what the machine needs in machine.h; the lines' threads
// also use what this header declares. Nothing outside platform/linux
// includes it.
#pragma once

// Marks the calling thread as a device's (a line's reader or writer): it
// takes the processor the slow way, so that the door's thread, which takes
// it for every port access, can take it without a locked instruction.
// Every thread not marked is the door's: only one such thread may use the
// processor, as the door has one thread.
void ProcessorDeviceThread();

// A full memory barrier on every host processor that runs one of the
// program's threads (membarrier); false where the kernel offers none.
bool FenceEveryThread();

// The door's thread sleeps for the processor: a device's thread that holds
// it for a long pass (a flood's bytes) asks between slices and lets go.
bool ProcessorWanted();

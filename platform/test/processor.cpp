// The processor on the deterministic machine: the test's one thread is the
// processor and holds it whenever it runs, so a hold is only counted, for
// the machine to tell a nested one.
#include "platform/common/machine.h"

namespace {
int Depth = 0;
}

bool ProcessorEnter() { return Depth++ != 0; }

void ProcessorLeave() { --Depth; }

bool ProcessorHeld() { return Depth != 0; }

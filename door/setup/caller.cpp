// The caller record and the door configuration: one instance each, alive
// from program start to exit, read and written in place by every part.
#include "door/setup/setup.h"

CallerRecord Caller;
DoorConfig Config;
std::int16_t IrqOverride = 0;

void ResetSetupRecords() {
  Caller = CallerRecord{};
  Config = DoorConfig{};
  IrqOverride = 0;
}

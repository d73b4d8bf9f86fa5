// The door's start-up alone, on the Linux platform: the program's own
// start, the configuration, the local logon and the status rows drawn,
// then the end. The start-up benchmark times it as a whole process.
#include "door/setup/setup.h"
#include "platform/platform.h"

int main(int ArgCount, char** Args) {
  PlatformStart(ArgCount, Args);
  DoorStartUp();
  DosExit(0);
}

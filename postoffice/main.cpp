// The program's entry point: the run-time's start, then the sequence.
#include "platform/platform.h"
#include "postoffice/postoffice.h"

int main(int ArgCount, char** Args) {
  PlatformStart(ArgCount, Args);
  RunPostOffice();
}

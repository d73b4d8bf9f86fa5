// The far ends of the COM ports (to be written): no line yet.
#include "platform/linux/linux.h"

int LineChildDescriptor() { return -1; }
void LineHandOver(bool) {}
void LineFinish() {}

// Mailbox lookup and mail-system launch (to be written).
#include "postoffice/postoffice.h"

ShortText SavedDirectory;

void FindMailbox() {}
ShortText MailDirectory(const ShortText&) { return ShortText{}; }
bool ChooseOption() { return false; }
void LaunchMailSystem(const ShortText&) {}
void ChangeDirectoryTo(const ShortText&) {}

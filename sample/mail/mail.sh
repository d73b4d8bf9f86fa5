#!/bin/sh
# The sample node's mail system: a stand-in that greets the caller, takes
# one line from them, notes in proof.txt where it ran, what it was given
# and what it heard, and returns to the post office.
#
# It runs in the mail directory the post office changed into, with a
# terminal on the caller's line as its standard input and output (the
# sysop's terminal in a local logon): lines end in "\n", which the
# terminal sends as CR LF, and the caller's Enter ends a line. With
# MAILLINE=raw it has the caller's line itself instead.
printf '\n  Velmora Network Host - sample mail system\n\n'
printf '  Hello!  There is no mail for you today.\n'
printf '  Type a line and press ENTER to return to the post office: '
IFS= read -r Reply || Reply=''
Reply=$(printf '%s' "$Reply" | tr -d '\r')
{
  echo "directory=$(pwd)"
  echo "arguments=$*"
  echo "line=$(readlink /proc/$$/fd/0 2>/dev/null || tty)"
  echo "typed=$Reply"
} > proof.txt
printf '\n  Goodbye.\n'
exit 0

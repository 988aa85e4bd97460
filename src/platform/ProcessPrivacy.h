#pragma once

// This process holds API keys and the chats in its memory and environment; commands the
// agent runs are the same user's processes.
namespace ProcessPrivacy {

// Makes the process non-dumpable: other processes of the same user can then neither read
// its /proc/PID/environ and /proc/PID/mem nor attach to it with ptrace, and no core dump
// is written. Processes it forks inherit this. True when it took effect.
bool closeToOtherProcesses();

} // namespace ProcessPrivacy

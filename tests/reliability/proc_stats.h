// Figures of a child process, read from Linux's /proc: memory, threads and
// open file descriptors (sockets included). Native test code only.
#pragma once

#include <sys/types.h>

#include <string>

// The direct child of this process whose command line contains part, or -1.
// Under Wine the console host runs as the same process that was started.
pid_t FindChild(const std::string& part);

// Resident memory in kB (VmRSS), or -1 when the process is gone.
long ResidentKb(pid_t pid);
// Threads of the process, or -1.
int ThreadCount(pid_t pid);
// Open file descriptors of the process, or -1; and those that are sockets.
int OpenFdCount(pid_t pid);
int SocketFdCount(pid_t pid);

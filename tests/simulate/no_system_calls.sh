#!/usr/bin/env bash
# The simulated build of the product calls no socket, thread, clock or file
# function of the system's: every such call goes through the simulated OS
# backend. Checked on the libraries' undefined symbols, so that a call that
# bypasses the seam fails here rather than quietly escaping the simulation.
set -uo pipefail
forbidden='^(socket|connect|accept|bind|listen|send|sendto|recv|recvfrom|shutdown|getaddrinfo|gethostbyname|poll|ppoll|select|epoll_.*|eventfd|inotify_.*|pthread_(create|join|detach|mutex_.*|cond_.*)|clock_gettime|gettimeofday|time|nanosleep|usleep|sleep|open|open64|openat|creat|read|write|pread|pwrite|close|fsync|fopen|fopen64|fread|fwrite|stat|stat64|fstat|lstat|rename|renameat|unlink|mkdir|dlopen|dladdr|dlsym|getpid|fork)$'
mangled='^_ZNSt(6thread|6chrono3_V2(12system_clock|12steady_clock)3now|10filesystem|13basic_filebuf|14basic_ifstream|14basic_ofstream|11this_thread)'
status=0
for lib in "$@"; do
  symbols=$(nm -u "$lib" | awk 'NF == 2 {print $2}' | sort -u)
  hits=$(printf '%s\n' "$symbols" | grep -E "$forbidden|$mangled")
  if [ -n "$hits" ]; then
    echo "FAIL: $(basename "$lib") calls the system directly:"
    printf '  %s\n' $hits
    status=1
  fi
done
[ $status -eq 0 ] && echo "no system calls: $# libraries use the simulated backend only"
exit $status

// Runs a program under a system-call filter as the service unit sets one:
// only the calls named in a file are allowed, any other kills the process
// with SIGSYS, as systemd's SystemCallFilter does.
//   unit_filter ALLOWED_CALLS_FILE PROGRAM [ARGS...]
#include <seccomp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: unit_filter ALLOWED_CALLS_FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    std::ifstream names(argv[1]);
    if (!names) {
        std::fprintf(stderr, "unit_filter: cannot read %s\n", argv[1]);
        return 2;
    }
    // Killing one thread would leave a half-working agent looking alive.
    if (seccomp_api_get() < 3) {
        std::fprintf(stderr, "unit_filter: this kernel's filters cannot kill a whole process\n");
        return 77;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter) return 2;
    std::string name;
    int allowed = 0;
    while (names >> name) {
        const int call = seccomp_syscall_resolve_name(name.c_str());
        if (call == __NR_SCMP_ERROR) continue;  // not a call on this architecture
        if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0) ++allowed;
    }
    if (allowed == 0 || seccomp_load(filter) != 0) {
        std::fprintf(stderr, "unit_filter: no filter loaded\n");
        return 2;
    }
    ::execv(argv[2], argv + 2);
    std::perror("unit_filter: execv");
    return 2;
}

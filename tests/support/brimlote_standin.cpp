// Stands in for the memo program in the tests that start it: appends its process id and working
// folder to the file named by BRIMLOTE_STANDIN_LOG, then runs until it is stopped or the test
// process named by BRIMLOTE_STANDIN_OWNER is gone, so a failed test leaves nothing running.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

int main()
{
    if (const char* log = std::getenv("BRIMLOTE_STANDIN_LOG")) {
        char cwd[4096] = {};
        if (!getcwd(cwd, sizeof cwd))
            cwd[0] = '\0';
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%d %s\n", int(getpid()), cwd);
            std::fclose(f);
        }
    }
    const char* owner = std::getenv("BRIMLOTE_STANDIN_OWNER");
    const pid_t ownerPid = owner ? pid_t(std::atoi(owner)) : 0;
    // Started detached, it has no parent to follow; it checks on the test process instead.
    while (ownerPid > 0 && ::kill(ownerPid, 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

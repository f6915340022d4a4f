// Stands in for the memo program in the tests that start it: appends its process id and working
// folder to the file named by BRIMLOTE_STANDIN_LOG, then waits to be stopped (a minute at most,
// so a failed test leaves nothing running for long).
#include <chrono>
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
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

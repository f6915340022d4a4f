#pragma once

#include <csignal>
#include <sys/resource.h>

namespace tivomer::testing {

// A full disk for a scope, for root as for anyone: writes past the limit fail with EFBIG (their
// SIGXFSZ is ignored) the way they fail with ENOSPC on a full disk. The soft limit alone is
// lowered, so it comes back whoever runs the test.
class FileSizeLimit final
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        _ok = getrlimit(RLIMIT_FSIZE, &_previous) == 0;
        _previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = _previous;
        lowered.rlim_cur = bytes;
        _ok = _ok && setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_previous);
        std::signal(SIGXFSZ, _previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // The limit is in force.
    bool active() const { return _ok; }

private:
    rlimit _previous{};
    void (*_previousHandler)(int) = SIG_DFL;
    bool _ok = false;
};

} // namespace tivomer::testing

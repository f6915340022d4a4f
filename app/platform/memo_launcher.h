#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace tivomer {

// Finds and starts the memo program, brimlote, which lives beside the calendar.
class MemoLauncher
{
public:
    virtual ~MemoLauncher() = default;

    // The executable, or none when it is not installed.
    virtual std::optional<QString> memoExe() const = 0;
    // Whether a memo program of this user runs already.
    virtual bool isRunning() const = 0;
    // Starts exe without arguments and without a shell, detached, in its own folder.
    [[nodiscard]] virtual bool start(const QString& exe) = 0;

    // Starts the memo program unless one runs already. A platform whose checks ask slow system
    // commands returns at once and finishes when their answers arrive. Errors are ignored.
    virtual void startUnlessRunning()
    {
        if (const std::optional<QString> exe = memoExe(); exe && !isRunning())
            (void)start(*exe);
    }
};

// The platform's launcher; programFolder is the running program's folder when empty.
std::unique_ptr<MemoLauncher> makeMemoLauncher(const QString& programFolder = {});

} // namespace tivomer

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
};

// The platform's launcher; programFolder is the running program's folder when empty.
std::unique_ptr<MemoLauncher> makeMemoLauncher(const QString& programFolder = {});

} // namespace tivomer

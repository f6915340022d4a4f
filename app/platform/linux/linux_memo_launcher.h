#pragma once

#include "app/platform/memo_launcher.h"

namespace tivomer {

// brimlote in the folder memo beside the calendar's program, or beside it; a process of this
// user whose executable is named brimlote counts as running.
class LinuxMemoLauncher final : public MemoLauncher
{
public:
    static constexpr auto exeName = "brimlote";

    explicit LinuxMemoLauncher(QString programFolder);

    std::optional<QString> memoExe() const override;
    bool isRunning() const override;
    [[nodiscard]] bool start(const QString& exe) override;

private:
    QString _folder;
};

} // namespace tivomer

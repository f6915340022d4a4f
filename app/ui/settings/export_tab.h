#pragma once

#include "app/ui/settings/settings_rows.h"

#include <QString>

#include <functional>
#include <optional>

class QPrinter;
class QVBoxLayout;

namespace tivomer {


// The rows of the settings' export tab: the workbook and the printout of the shown weeks.
class ExportTab final
{
public:
    // Asks where the workbook goes (the system's save dialog); none when cancelled.
    using ChooseFile = std::function<std::optional<QString>(const QString& suggested)>;
    // Sets the printer up (the system's print dialog); false when cancelled.
    using SetUpPrinter = std::function<bool(QPrinter& printer)>;

    static void build(const SettingsRows& rows, QVBoxLayout* into);
    static void exportExcel(const SettingsRows& rows);
    static void print(const SettingsRows& rows);

    // The line under the rows after an export or a printout in this dialog; empty before one.
    static QString lastMessage(const QWidget& dialog);

    static void setChooseFileForTesting(ChooseFile choose);
    static void setSetUpPrinterForTesting(SetUpPrinter setUp);
};

} // namespace tivomer

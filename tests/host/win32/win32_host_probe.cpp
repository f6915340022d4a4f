// The host's entry as far as it stands without the UI engine: one instance per executable path,
// forwarding of a link from a second start, and the main window that receives it. Each link that
// arrives is appended to report.txt beside the executable; the title comes from PROBE_TITLE (its
// index among the window titles).
#include "host_window.h"
#include "win32_start.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tivomer::win32;

namespace {

std::wstring ReportPath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    folder.resize(folder.find_last_of(L'\\') + 1);
    return folder + L"report.txt";
}

void Report(const std::string& line)
{
    FILE* file = _wfopen(ReportPath().c_str(), L"ab");
    if (!file)
        return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    if (IsSecondInstance()) {
        const std::wstring link = ExtractLinkArgument(commandLine);
        if (!link.empty())
            ForwardLink(link);
        return 0;
    }
    const char* index = std::getenv("PROBE_TITLE");
    const int title = index ? std::atoi(index) : 0;
    HostWindow window([](const std::string& link) { Report("link " + link); });
    if (!window.CreateScaled(kWindowTitles[title >= 0 && title < 3 ? title : 0], {10, 10}, {1280, 720}))
        return 1;
    window.SetQuitWhenClosed(true);
    window.ShowNormal();
    Report("started");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

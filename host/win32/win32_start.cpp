#include "win32_start.h"

#include <shellapi.h>

#include <cstring>

namespace tivomer::win32 {

std::wstring SingleInstanceMutexName(const std::wstring& executablePath)
{
    std::wstring name = L"Local\\MirovatSync-" + executablePath;
    for (std::size_t i = 6; i < name.size(); ++i) // "Local\" keeps its own backslash
        if (name[i] == L'\\' || name[i] == L':')
            name[i] = L'_';
    if (name.size() > kMaxMutexName)
        name.resize(kMaxMutexName);
    return name;
}

bool IsSecondInstance()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring name = SingleInstanceMutexName(std::wstring(path, length));
    // Never closed: the mutex lives exactly as long as this process.
    CreateMutexW(nullptr, TRUE, name.c_str());
    return GetLastError() == ERROR_ALREADY_EXISTS;
}

std::wstring ExtractLinkArgument(const wchar_t* commandLine)
{
    if (!commandLine)
        return {};
    const std::wstring text(commandLine);
    if (text.size() < 10)
        return {};
    const std::size_t start = text.find(L"mirovat://");
    if (start == std::wstring::npos)
        return {};
    const std::size_t end = text.find_first_of(L"\" ", start);
    return text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

std::string WideToUtf8(const std::wstring& text)
{
    const int units = int(text.size() < kMaxArgumentUnits ? text.size() : kMaxArgumentUnits);
    if (units == 0)
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(std::size_t(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), units, out.data(), bytes, nullptr, nullptr) != bytes)
        return {};
    return out;
}

std::vector<std::string> CollectEntryArguments()
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return {};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(WideToUtf8(argv[i]));
    LocalFree(argv);
    return arguments;
}

bool ForwardLink(const std::wstring& link)
{
    for (const wchar_t* title : kWindowTitles) {
        HWND window = FindWindowW(kWindowClass, title);
        if (!window)
            continue;
        COPYDATASTRUCT data = {};
        data.dwData = kLinkCopyDataTag;
        data.cbData = DWORD((link.size() + 1) * sizeof(wchar_t));
        data.lpData = const_cast<wchar_t*>(link.c_str());
        SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        return true;
    }
    return false;
}

std::wstring ReadLinkCopyData(const COPYDATASTRUCT* data)
{
    if (!data || data->dwData != kLinkCopyDataTag || !data->lpData)
        return {};
    // A sender that left out the NUL must not make us read past what it sent.
    const unsigned char* bytes = static_cast<const unsigned char*>(data->lpData);
    const std::size_t units = data->cbData / sizeof(wchar_t);
    std::wstring text;
    for (std::size_t i = 0; i < units; ++i) {
        wchar_t unit = 0;
        std::memcpy(&unit, bytes + i * sizeof(wchar_t), sizeof(wchar_t)); // the data need not be aligned
        if (unit == L'\0')
            break;
        text.push_back(unit);
    }
    return text;
}

} // namespace tivomer::win32

// Windows implementation, written against the Win32 API alone.
#include "platform/platform.h"
#include "platform/hotkey_keys.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

namespace linkory::platform {

namespace {

const wchar_t* const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const RUN_VALUE = L"Linkory";

std::string to_utf8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring to_wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::wstring lower(std::wstring text)
{
    if (!text.empty())
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::optional<std::wstring> env_wide(const std::wstring& name)
{
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(name.c_str(), value.data(), size);
    value.resize(written);
    return value;
}

bool is_file(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_dir(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A string value of an open key, as stored (no expansion).
std::optional<std::wstring> read_string(HKEY key, const wchar_t* name)
{
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    return value;
}

struct Key {
    HKEY handle = nullptr;
    ~Key()
    {
        if (handle)
            RegCloseKey(handle);
    }
    bool open(HKEY root, const std::wstring& path)
    {
        return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS;
    }
};

// Command-line quoting that CommandLineToArgvW reads back unchanged.
std::wstring quote_argument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring module_path()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD len = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (len == 0)
            return {};
        if (len < path.size()) {
            path.resize(len);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

class WindowsPlatform : public Platform {
public:
    std::string default_data_parent_dir() override
    {
        auto dir = env_wide(L"APPDATA");
        if (!dir || dir->empty())
            dir = env_wide(L"USERPROFILE");
        return dir ? to_utf8(*dir) : std::string(".");
    }

    // Named pipes of the local server carry an ACL for this user.
    std::string single_instance_name(const std::string& id) override { return id; }

    void allow_foreground_to_others() override { AllowSetForegroundWindow(ASFW_ANY); }

    std::optional<std::string> environment(const std::string& name) override
    {
        const auto value = env_wide(to_wide(name));
        return value ? std::optional<std::string>(to_utf8(*value)) : std::nullopt;
    }

    std::set<std::string> running_process_names() override
    {
        std::set<std::string> names;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == nullptr || snapshot == INVALID_HANDLE_VALUE)
            return names;
        // The single-byte form on purpose: names come in the active ANSI code page.
        PROCESSENTRY32 entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
            const char* name = entry.szExeFile;
            const int len = static_cast<int>(strnlen(name, MAX_PATH));
            const int wide_len = MultiByteToWideChar(CP_ACP, 0, name, len, nullptr, 0);
            std::wstring wide(static_cast<size_t>(wide_len), L'\0');
            MultiByteToWideChar(CP_ACP, 0, name, len, wide.data(), wide_len);
            names.insert(to_utf8(lower(wide)));
        }
        CloseHandle(snapshot);
        return names;
    }

    std::string reg_app_path(const std::string& file_name) override
    {
        const std::wstring name = to_wide(file_name);
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            for (const wchar_t* base : {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\",
                                        L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"}) {
                Key key;
                if (!key.open(root, base + name))
                    continue;
                const auto value = read_string(key.handle, nullptr);
                if (value && !value->empty() && is_file(*value))
                    return to_utf8(*value);
            }
        }
        return {};
    }

    std::vector<std::string> reg_install_locations(const std::vector<std::string>& keywords) override
    {
        std::vector<std::wstring> wanted;
        for (const std::string& keyword : keywords)
            wanted.push_back(lower(to_wide(keyword)));
        std::vector<std::string> locations;
        const std::pair<HKEY, const wchar_t*> roots[] = {
            {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
            {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
            {HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        };
        for (const auto& [hive, path] : roots) {
            Key root;
            if (!root.open(hive, path))
                continue;
            DWORD count = 0;
            if (RegQueryInfoKeyW(root.handle, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                continue;
            for (DWORD index = 0; index < count; ++index) {
                wchar_t sub_name[256];
                DWORD sub_len = 256;
                if (RegEnumKeyExW(root.handle, index, sub_name, &sub_len, nullptr, nullptr, nullptr, nullptr) !=
                    ERROR_SUCCESS)
                    continue;
                Key sub;
                if (!sub.open(root.handle, sub_name))
                    continue;
                const auto display = read_string(sub.handle, L"DisplayName");
                if (!display)
                    continue;
                const std::wstring display_lower = lower(*display);
                if (!std::all_of(wanted.begin(), wanted.end(),
                                 [&](const std::wstring& k) { return display_lower.find(k) != std::wstring::npos; }))
                    continue;
                const auto location = read_string(sub.handle, L"InstallLocation");
                if (location && !location->empty() && is_dir(*location))
                    locations.push_back(to_utf8(*location));
            }
        }
        return locations;
    }

    std::string launch_command() override { return to_utf8(L"\"" + module_path() + L"\""); }

    bool autostart_is_enabled() override
    {
        Key key;
        if (!key.open(HKEY_CURRENT_USER, RUN_KEY))
            return false;
        return RegQueryValueExW(key.handle, RUN_VALUE, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }

    bool autostart_set_enabled(bool enabled) override
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return false;
        bool ok = false;
        if (enabled) {
            const std::wstring command = to_wide(launch_command());
            ok = RegSetValueExW(key, RUN_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        } else {
            const LONG result = RegDeleteValueW(key, RUN_VALUE);
            ok = result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
        }
        RegCloseKey(key);
        return ok;
    }

    std::optional<std::string> protect_secret(const std::string& plain) override
    {
        DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, L"Linkory", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return std::nullopt;
        DWORD chars = 0;
        std::optional<std::string> result;
        const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
        if (CryptBinaryToStringA(out.pbData, out.cbData, flags, nullptr, &chars)) {
            std::string text(chars, '\0');
            if (CryptBinaryToStringA(out.pbData, out.cbData, flags, text.data(), &chars)) {
                text.resize(chars);
                result = "dpapi:" + text;
            }
        }
        LocalFree(out.pbData);
        return result;
    }

    std::optional<std::string> unprotect_secret(const std::string& protected_text) override
    {
        if (protected_text.rfind("dpapi:", 0) != 0)
            return std::nullopt;
        const std::string text = protected_text.substr(6);
        DWORD bytes = 0;
        if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &bytes,
                                  nullptr, nullptr))
            return std::nullopt;
        std::string raw(bytes, '\0');
        if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                  reinterpret_cast<BYTE*>(raw.data()), &bytes, nullptr, nullptr))
            return std::nullopt;
        DATA_BLOB in{bytes, reinterpret_cast<BYTE*>(raw.data())};
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return std::nullopt;
        std::string plain(reinterpret_cast<char*>(out.pbData), out.cbData);
        LocalFree(out.pbData);
        return plain;
    }

    bool launch(const std::string& program, const std::vector<std::string>& arguments) override
    {
        std::wstring command = quote_argument(to_wide(program));
        for (const std::string& argument : arguments)
            command += L" " + quote_argument(to_wide(argument));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                            &startup, &info))
            return false;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return true;
    }

    bool open_with_default_handler(const WebAddress& address) override
    {
        // The shell's "open" runs a program named by a file: address; a WebAddress is always http(s).
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", to_wide(address.text()).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        return result > 32;
    }

    // The data directory lies in the user's own profile, which other users cannot enter.
    PrivateModes make_private(const std::string&) override { return PrivateModes::already; }

    bool open_text_file(const std::string& path) override { return launch("notepad.exe", {path}); }

    std::string private_temp_dir() override
    {
        // %TEMP% of the user's own profile: other users cannot enter it.
        wchar_t buffer[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
        if (length == 0 || length > MAX_PATH)
            return {};
        std::wstring path(buffer, length);
        while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
            path.pop_back();
        return to_utf8(path);
    }

    std::string default_web_browser() override
    {
        wchar_t buffer[MAX_PATH * 2];
        DWORD size = sizeof buffer / sizeof buffer[0];
        if (AssocQueryStringW(ASSOCF_NOTRUNCATE, ASSOCSTR_EXECUTABLE, L"https", L"open", buffer, &size) != S_OK)
            return {};
        // Up to the terminating null: not every implementation reports the length it wrote.
        return to_utf8(std::wstring(buffer, wcsnlen(buffer, sizeof buffer / sizeof buffer[0])));
    }

    // Desktop composition is always on since Windows 8.
    bool translucent_windows(void*) override { return true; }

    // An administrator's process is no reason for anything here to refuse.
    bool runs_as_root() override { return false; }

    std::optional<std::string> decode_gbk(const std::string& bytes) override
    {
        if (bytes.empty())
            return std::string();
        const int size = MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        if (size <= 0)
            return std::nullopt;
        std::wstring wide(static_cast<size_t>(size), L'\0');
        MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
        return to_utf8(wide);
    }

    // No window: WM_HOTKEY then goes to the registering thread's queue.
    bool hotkey_register(void*, int id, unsigned modifiers, unsigned key_code) override
    {
        hotkey_unregister(id);
        if (RegisterHotKey(nullptr, id, modifiers | MOD_NOREPEAT_BIT, key_code) == 0)
            return false;
        m_hotkeys.insert(id);
        return true;
    }

    void hotkey_unregister(int id) override
    {
        if (m_hotkeys.erase(id) > 0)
            UnregisterHotKey(nullptr, id);
    }

    // The message carries the id it was registered under.
    bool hotkey_pressed(int id, const char* event_type, void* message, bool* consumed) override
    {
        *consumed = false;
        if (!event_type || !message)
            return false;
        const std::string type = event_type;
        if (type != "windows_generic_MSG" && type != "windows_dispatcher_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        *consumed = msg->message == WM_HOTKEY_MESSAGE && static_cast<int>(msg->wParam) == id;
        return *consumed;
    }

    void send_ctrl_key(void*, unsigned key_code) override
    {
        const BYTE key = static_cast<BYTE>(key_code);
        keybd_event(static_cast<BYTE>(VK_CONTROL_CODE), 0, 0, 0);
        keybd_event(key, 0, 0, 0);
        keybd_event(key, 0, KEYEVENTF_KEYUP_FLAG, 0);
        keybd_event(static_cast<BYTE>(VK_CONTROL_CODE), 0, KEYEVENTF_KEYUP_FLAG, 0);
    }

    bool keys_down(void*, unsigned modifiers, unsigned key_code) override
    {
        // The high bit: down at this moment, whichever program has the focus.
        const auto down = [](int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; };
        if (key_code != 0 && down(static_cast<int>(key_code)))
            return true;
        return ((modifiers & MOD_CONTROL_BIT) && down(VK_CONTROL)) || ((modifiers & MOD_ALT_BIT) && down(VK_MENU)) ||
               ((modifiers & MOD_SHIFT_BIT) && down(VK_SHIFT)) ||
               ((modifiers & MOD_WIN_BIT) && (down(VK_LWIN) || down(VK_RWIN)));
    }

    bool reads_clipboard(void*) override { return true; }

    ClipboardContent read_clipboard(int timeout_ms, std::size_t max_bytes, bool text_only) override
    {
        ClipboardContent content;
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(0, timeout_ms));
        // Another program may hold the clipboard open for a moment.
        while (!OpenClipboard(nullptr)) {
            if (GetTickCount64() >= deadline)
                return content;
            Sleep(10);
        }
        struct Closer {
            ~Closer() { CloseClipboard(); }
        } closer;
        if (text_only) {
            content.text = clipboard_text();
            content.complete = true;
            return content;
        }
        size_t left = max_bytes;
        for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
            if (GetTickCount64() >= deadline)
                return content;
            if (holds_handle(format))
                continue;
            HANDLE data = GetClipboardData(format);
            if (!data)
                continue; // the owner could not give it
            const SIZE_T size = GlobalSize(data);
            if (size > left)
                return content;
            const void* bytes = GlobalLock(data);
            if (!bytes)
                continue;
            ClipboardFormat copy{format_name(format), std::string(static_cast<const char*>(bytes), size)};
            GlobalUnlock(data);
            left -= size;
            if (!copy.name.empty())
                content.formats.push_back(std::move(copy));
        }
        content.text = clipboard_text();
        content.complete = GetTickCount64() < deadline;
        return content;
    }

    // Empty `formats` clears the clipboard.
    bool write_clipboard(const std::vector<ClipboardFormat>& formats) override
    {
        // A clipboard emptied without an owner window refuses data, so the
        // program owns it through a message-only window of this thread.
        if (!m_clipboard_window)
            m_clipboard_window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        bool opened = false;
        for (int attempt = 0; attempt < 20 && !opened; ++attempt) {
            opened = OpenClipboard(m_clipboard_window) != 0;
            if (!opened)
                Sleep(5);
        }
        if (!opened) {
            warn("剪贴板被其他程序占用，无法写回");
            return true;
        }
        EmptyClipboard();
        for (const ClipboardFormat& format : formats) {
            UINT id = 0;
            if (format.name.size() > 1 && format.name[0] == '#')
                id = static_cast<UINT>(std::strtoul(format.name.c_str() + 1, nullptr, 10));
            else
                id = RegisterClipboardFormatA(format.name.c_str());
            if (id == 0 || holds_handle(id))
                continue;
            HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, std::max<size_t>(format.bytes.size(), 1));
            if (!memory)
                continue;
            if (void* target = GlobalLock(memory)) {
                std::memcpy(target, format.bytes.data(), format.bytes.size());
                GlobalUnlock(memory);
                if (SetClipboardData(id, memory))
                    continue; // the system owns it now
            }
            GlobalFree(memory);
        }
        CloseClipboard();
        return true;
    }

private:
    // Formats whose data is a handle of some other kind than memory (bitmaps,
    // metafiles, palettes, private and GDI objects): no bytes to copy. Windows
    // makes bitmaps and metafiles again from the DIB and the other formats.
    static bool holds_handle(UINT format)
    {
        switch (format) {
        case CF_BITMAP:
        case CF_METAFILEPICT:
        case CF_PALETTE:
        case CF_ENHMETAFILE:
        case CF_OWNERDISPLAY:
        case CF_DSPBITMAP:
        case CF_DSPMETAFILEPICT:
        case CF_DSPENHMETAFILE:
            return true;
        default:
            return format >= CF_PRIVATEFIRST && format <= CF_GDIOBJLAST;
        }
    }

    static std::string format_name(UINT format)
    {
        if (format >= 0xC000) {
            char name[256];
            const int length = GetClipboardFormatNameA(format, name, sizeof name);
            return length > 0 ? std::string(name, static_cast<size_t>(length)) : std::string();
        }
        return "#" + std::to_string(format);
    }

    // The clipboard must be open.
    static std::optional<std::string> clipboard_text()
    {
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        if (!data)
            return std::nullopt;
        const auto* wide = static_cast<const wchar_t*>(GlobalLock(data));
        if (!wide)
            return std::nullopt;
        const size_t capacity = GlobalSize(data) / sizeof(wchar_t);
        std::string text = to_utf8(std::wstring(wide, wcsnlen(wide, capacity)));
        GlobalUnlock(data);
        return text;
    }

    std::set<int> m_hotkeys;
    HWND m_clipboard_window = nullptr;
};

} // namespace

Platform& system()
{
    static WindowsPlatform instance;
    return instance;
}

void end_process(int status)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // Not reached; the compiler is not told so by TerminateProcess.
    std::_Exit(status);
}

void finish_process(int status) { end_process(status); }

void use_parent_console()
{
    // A stream already redirected to a file or pipe keeps it; the others go to the console.
    const bool out_free = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN;
    const bool err_free = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_UNKNOWN;
    if ((!out_free && !err_free) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // The text is UTF-8; the console's own code page is given back at exit.
    static UINT previous = GetConsoleOutputCP();
    if (previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { SetConsoleOutputCP(previous); });
    if ((out_free && !std::freopen("CONOUT$", "w", stdout)) || (err_free && !std::freopen("CONOUT$", "w", stderr)))
        warn("the console of the starting program could not be opened for output");
}

} // namespace linkory::platform

#pragma once

// The only door to the operating system. Strings are UTF-8; this header and the
// Windows sources stay free of Qt so that they build with a bare cross compiler.

#include <cstddef>
#include <optional>
#include <set>
#include <functional>
#include <string>
#include <vector>

namespace linkory::platform {

// One clipboard format: its name (X11: a MIME type; Windows: the registered name, or
// "#<number>" for a standard format) and its bytes as the owner gave them.
struct ClipboardFormat {
    std::string name;
    std::string bytes;
};

struct ClipboardContent {
    bool complete = false;
    std::vector<ClipboardFormat> formats;
    // The plain text as UTF-8, when the clipboard offers text.
    std::optional<std::string> text;
};

// An http or https address for the desktop's default handler. Core's address
// rule makes it; the platform writes the scheme itself, so the shell's generic
// "open" can never be handed a file: address or a program's path.
struct WebAddress {
    bool secure = true; // https, else http
    std::string rest;   // what follows the scheme's colon: "//example.com/a"
    std::string text() const { return (secure ? "https:" : "http:") + rest; }
};

// What make_private found and did.
enum class PrivateModes { already, narrowed, failed };

class Platform {
public:
    virtual ~Platform() = default;

    // Directory under which the data directory "Linkory" is created by default.
    virtual std::string default_data_parent_dir() = 0;
    // Name (or full path) of the single-instance local server, reachable by this user only.
    virtual std::string single_instance_name(const std::string& id) = 0;
    // Lets the running instance that a second start wakes bring its window to the
    // front: Windows hands the foreground only to the process the user started last.
    virtual void allow_foreground_to_others() = 0;
    // An environment variable; names compare without regard to case where the system does so.
    virtual std::optional<std::string> environment(const std::string& name) = 0;

    // Lower-cased program file names of the running processes; empty on failure.
    virtual std::set<std::string> running_process_names() = 0;

    // App Paths entry of a program file name: the first existing file, or "".
    virtual std::string reg_app_path(const std::string& file_name) = 0;
    // Install locations of uninstall entries whose display name holds every keyword.
    virtual std::vector<std::string> reg_install_locations(const std::vector<std::string>& keywords) = 0;

    // Start at login.
    virtual std::string launch_command() = 0;
    virtual bool autostart_is_enabled() = 0;
    virtual bool autostart_set_enabled(bool enabled) = 0;

    // A secret kept for the current user only, sealed by the system itself
    // (Windows); nullopt on failure and where the system has no such sealing.
    virtual std::optional<std::string> protect_secret(const std::string&) { return std::nullopt; }
    virtual std::optional<std::string> unprotect_secret(const std::string&) { return std::nullopt; }
    // Where the system has no sealing of its own: a 32-byte key that only the
    // current user can read, made on first use, which the program seals with.
    virtual std::optional<std::string> user_secret_key() { return std::nullopt; }

    // Starts a program detached from this one; false when it could not be started.
    virtual bool launch(const std::string& program, const std::vector<std::string>& arguments) = 0;
    // Opens a web address with the desktop's default handler.
    virtual bool open_with_default_handler(const WebAddress& address) = 0;
    // The program of the user's default web browser (the handler of https), or "".
    virtual std::string default_web_browser() = 0;
    // Opens a text file for the user to read.
    virtual bool open_text_file(const std::string& path) = 0;
    // A temporary directory only this user can enter (never the shared /tmp itself); "" when none.
    virtual std::string private_temp_dir() = 0;
    // Narrows a file or directory of the data directory to this user (Linux: 0600
    // for a file, 0700 for a directory, whatever the umask was; Windows keeps the
    // profile's folders private already).
    virtual PrivateModes make_private(const std::string& path) = 0;

    // Global hotkeys, each under an id of its own: Windows' modifier bits and
    // virtual-key code (hotkey_keys.h). `connection` is the window system
    // connection that the program's event loop reads (X11: its xcb_connection_t*;
    // unused on Windows); false when the combination is taken or the system has
    // no global hotkeys. Registering an id again replaces its combination.
    virtual bool hotkey_register(void* connection, int id, unsigned modifiers, unsigned key_code) = 0;
    // Releases the id's hotkey, if one is held; never fails.
    virtual void hotkey_unregister(int id) = 0;
    // Looks at a native event as an application's native event filter sees it: true
    // for a new press of the id's hotkey (not for the repeats while it is held).
    // `consumed` tells whether the event is that hotkey's and goes no further.
    virtual bool hotkey_pressed(int id, const char* event_type, void* message, bool* consumed) = 0;
    // Ctrl + the key (a virtual-key code) to the window that has the keyboard focus;
    // `connection` as for the hotkey. Only Ctrl and the key: callers wait until the
    // user has let go of every other key (keys_down).
    virtual void send_ctrl_key(void* connection, unsigned key_code) = 0;
    // Whether the key (a virtual-key code, 0 for none) or a key of one of the
    // modifiers (Windows' bits) is down right now; false when it cannot be told.
    virtual bool keys_down(void* connection, unsigned modifiers, unsigned key_code) = 0;

    // The clipboard read by the platform itself, so that a clipboard owner that
    // never answers cannot hold the caller: true when `read_clipboard` serves on
    // this system (X11: given the program's connection; false where the toolkit's
    // own clipboard is all there is).
    virtual bool reads_clipboard(void* connection) = 0;
    // Every format of the clipboard, read within `timeout_ms` in all; callable on any
    // thread. `complete` is false when the owner did not answer in time or the
    // formats together exceed `max_bytes`: then nothing may be taken as the
    // clipboard's content. A format the owner refuses is left out. `text_only` reads
    // the plain text alone.
    virtual ClipboardContent read_clipboard(int timeout_ms, std::size_t max_bytes, bool text_only) = 0;
    // Puts formats read by `read_clipboard` back; false when this system leaves
    // that to the toolkit (X11, where the toolkit owns and serves the selection).
    virtual bool write_clipboard(const std::vector<ClipboardFormat>& formats) = 0;

    // Whether windows can be see-through where they paint nothing (X11: a
    // compositing manager runs on the connection's screen; Windows: always).
    // Without it the unpainted parts of a translucent window show black.
    virtual bool translucent_windows(void* connection) = 0;

    // Text in code page 936 (GBK) as UTF-8; invalid bytes become U+FFFD. nullopt
    // when the system has no such decoder.
    virtual std::optional<std::string> decode_gbk(const std::string& bytes) = 0;

    // Whether the program runs as the system's superuser (Linux: effective user id
    // 0). The web engine's sandbox refuses that and ends the whole process.
    virtual bool runs_as_root() = 0;
};

// The platform in use: this system's, unless a test installed another.
Platform& current();
// Installs `replacement` (not owned); nullptr restores the system's.
void install(Platform* replacement);
// This system's implementation.
Platform& system();
// Before printing the answer to a command-line option: a Windows program without
// a console of its own prints into the console of the one who started it (unless
// its output already goes to a file or pipe; each stream apart), in UTF-8.
// Elsewhere nothing to do.
void use_parent_console();
// Ends this process at once with `status`: no exit handlers, no library's
// clean-up (a library's wait at exit can hold a process for minutes).
[[noreturn]] void end_process(int status);
// Once the program's own data is safe: Windows ends the process here, since the
// libraries' clean-up (a named pipe's cancelled read, exit handlers that run
// after the other threads have been ended) can wait for minutes. Elsewhere
// returns, and the normal clean-up and exit follow.
void finish_process(int status);

// A program started for the user that ended in failure after it had started
// (Linux: the desktop's handler, xdg-open, by its exit status; `status` is -1 when
// it was killed). Reported on a thread of the platform's: the receiver hands it
// over to its own thread. One receiver; an empty one drops the reports.
using LaunchFailure = std::function<void(const std::string& program, const std::string& target, int status)>;
void on_launch_failure(LaunchFailure receiver);
void report_launch_failure(const std::string& program, const std::string& target, int status);

// What went wrong or was repaired inside the platform layer (which has no log of
// its own); the caller takes them and writes them to the log.
void warn(const std::string& message);
std::vector<std::string> take_warnings();

// Start at login, under the names the settings dialog uses.
namespace autostart {
inline std::string launch_command() { return current().launch_command(); }
inline bool is_enabled() { return current().autostart_is_enabled(); }
inline bool set_enabled(bool enabled) { return current().autostart_set_enabled(enabled); }
} // namespace autostart

} // namespace linkory::platform

namespace linkory::platform {

// Replaces a leading "~" by `home` and every %NAME% by the variable's value, as
// `lookup` finds it; a variable that is not set stays as written.
template <typename Lookup>
std::string expand_variables(const std::string& path, const std::string& home, Lookup&& lookup)
{
    std::string text = path;
    if (!text.empty() && text.front() == '~' && (text.size() == 1 || text[1] == '/' || text[1] == '\\'))
        text = home + text.substr(1);
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('%', pos);
        if (open == std::string::npos)
            break;
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos)
            break;
        const std::string name = text.substr(open + 1, close - open - 1);
        out += text.substr(pos, open - pos);
        const std::optional<std::string> value = name.empty() ? std::nullopt : lookup(name);
        if (value) {
            out += *value;
            pos = close + 1;
        } else {
            // Left as written; the closing sign may open the next reference.
            out += text.substr(open, close - open);
            pos = close;
        }
    }
    return out + text.substr(pos);
}

} // namespace linkory::platform

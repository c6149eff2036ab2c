/*
 * Answers the program's platform calls from public fields that a test sets, and records launches,
 * opened addresses, hotkeys and keystrokes instead of carrying them out. Constructing an object
 * installs it and destroying it uninstalls it, so it must outlive the code under test. A few
 * calls, such as those for directories, file privacy and GBK decoding, are passed on to
 * platform::system() and have their real effect.
 */
#pragma once

#include "platform/platform.h"

#include <functional>
#include <map>
#include <utility>

namespace linkory::test {

// A platform whose answers the test sets and which records what would have
// been started; installed for its lifetime.
class FakePlatform : public platform::Platform {
public:
    FakePlatform() { platform::install(this); }
    // Installs nullptr and not whatever was installed before, so the lifetimes of two such objects
    // should not overlap.
    ~FakePlatform() override { platform::install(nullptr); }

    std::set<std::string> process_names;
    std::map<std::string, std::string> variables;
    bool autostart = false;
    // Shared by launch and both open calls. They record the request first, so a test that sets
    // false still sees what was tried.
    bool launch_result = true;
    std::vector<std::pair<std::string, std::vector<std::string>>> launched;
    // Web addresses and text file paths together, in the order of the calls.
    std::vector<std::string> opened;

    std::string default_data_parent_dir() override { return platform::system().default_data_parent_dir(); }
    std::string single_instance_name(const std::string& id) override
    {
        return platform::system().single_instance_name(id);
    }
    std::optional<std::string> environment(const std::string& name) override
    {
        // The real environment is never consulted. A variable stored as "" is found and returned
        // as an empty string, while a missing one gives nullopt.
        const auto it = variables.find(name);
        return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::set<std::string> running_process_names() override { return process_names; }
    std::string reg_app_path(const std::string&) override { return {}; }
    std::vector<std::string> reg_install_locations(const std::vector<std::string>&) override { return {}; }
    std::string launch_command() override { return "\"/opt/linkory/linkory\""; }
    bool autostart_is_enabled() override { return autostart; }
    bool autostart_result = true;
    bool autostart_set_enabled(bool enabled) override
    {
        // A refused change leaves autostart as it was, so autostart_is_enabled still reports the
        // old state.
        if (!autostart_result)
            return false;
        autostart = enabled;
        return true;
    }
    std::optional<std::string> protect_secret(const std::string& plain) override { return "fake:" + plain; }
    std::optional<std::string> unprotect_secret(const std::string& text) override
    {
        // Reverses protect_secret: "key" became "fake:key", and dropping the 5 characters of the
        // prefix gives "key" again. Text that does not begin with the prefix gives nullopt, which
        // lets a test try a secret that cannot be read.
        return text.rfind("fake:", 0) == 0 ? std::optional<std::string>(text.substr(5)) : std::nullopt;
    }
    bool launch(const std::string& program, const std::vector<std::string>& arguments) override
    {
        launched.emplace_back(program, arguments);
        return launch_result;
    }
    bool open_with_default_handler(const platform::WebAddress& address) override
    {
        opened.push_back(address.text());
        return launch_result;
    }
    bool open_text_file(const std::string& path) override
    {
        opened.push_back(path);
        return launch_result;
    }
    std::string private_temp_dir() override { return platform::system().private_temp_dir(); }
    platform::PrivateModes make_private(const std::string& path) override { return platform::system().make_private(path); }
    int foreground_allowed = 0;
    void allow_foreground_to_others() override { ++foreground_allowed; }
    std::string default_browser = "/usr/bin/default-browser";
    std::string default_web_browser() override { return default_browser; }
    std::optional<std::string> decode_gbk(const std::string& bytes) override
    {
        return platform::system().decode_gbk(bytes);
    }
    bool translucent = true;
    bool translucent_windows(void*) override { return translucent; }
    bool root = false;
    bool runs_as_root() override { return root; }

    // Hotkeys: registrations as (modifiers, key), the last id registered; a press
    // is a native event of type "fake_hotkey" whose message points to the id.
    // Keystrokes are recorded and handed to `on_key`.
    bool hotkey_result = true;
    std::vector<std::pair<unsigned, unsigned>> registered;
    // Runs parallel to registered: the same index is the same call. A refused registration adds to
    // neither.
    std::vector<int> registered_ids;
    // Counts calls only; the entries above stay, so they are a history and not the hotkeys now
    // active.
    int unregistered = 0;
    std::vector<unsigned> keys_sent;
    std::function<void(unsigned)> on_key;
    bool hotkey_register(void*, int id, unsigned modifiers, unsigned key_code) override
    {
        if (!hotkey_result)
            return false;
        registered.emplace_back(modifiers, key_code);
        registered_ids.push_back(id);
        return true;
    }
    void hotkey_unregister(int) override { ++unregistered; }
    // A null message matches any id, so a test can press a hotkey without knowing which id was
    // used. consumed is written on every call and must not be null.
    bool hotkey_pressed(int id, const char* event_type, void* message, bool* consumed) override
    {
        *consumed = std::string(event_type) == "fake_hotkey" && (!message || *static_cast<int*>(message) == id);
        return *consumed;
    }
    void send_ctrl_key(void*, unsigned key_code) override
    {
        // Recorded before the callback runs, so on_key already finds its own key in keys_sent.
        keys_sent.push_back(key_code);
        if (on_key)
            on_key(key_code);
    }

    // The user's keys: `keys_held` answers whether any is down (none when unset);
    // every question is counted, with the keys it asked for.
    std::function<bool()> keys_held;
    int key_questions = 0;
    std::pair<unsigned, unsigned> keys_asked{0, 0};
    bool keys_down(void*, unsigned modifiers, unsigned key_code) override
    {
        // Counted before keys_held runs, so the callback can answer by the number of the question,
        // for example held for the first two and released from the third. keys_asked keeps only
        // the latest pair.
        ++key_questions;
        keys_asked = {modifiers, key_code};
        return keys_held && keys_held();
    }

    // The clipboard is the toolkit's unless `clipboard_reader` is set; it then
    // runs on the reading thread of the caller. Writes are taken only when
    // `takes_clipboard_writes` is set, and recorded.
    std::function<platform::ClipboardContent(bool text_only)> clipboard_reader;
    bool takes_clipboard_writes = false;
    std::vector<std::vector<platform::ClipboardFormat>> clipboard_writes;
    bool reads_clipboard(void*) override { return bool(clipboard_reader); }
    platform::ClipboardContent read_clipboard(int, std::size_t, bool text_only) override
    {
        // Calling an unset std::function throws, so this may be reached only after reads_clipboard
        // has returned true.
        return clipboard_reader(text_only);
    }
    bool write_clipboard(const std::vector<platform::ClipboardFormat>& formats) override
    {
        if (!takes_clipboard_writes)
            return false;
        // One entry for each accepted write, holding all its formats; a refused write leaves no
        // trace.
        clipboard_writes.push_back(formats);
        return true;
    }
};

} // namespace linkory::test

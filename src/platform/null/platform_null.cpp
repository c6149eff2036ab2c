#include "platform/platform.h"

#include <cstdlib>

namespace linkory::platform {

namespace {

// Systems without an implementation of their own: data under the home
// directory, and every system facility reports that it is not there.
class NullPlatform : public Platform {
public:
    std::string default_data_parent_dir() override
    {
        const char* home = std::getenv("HOME");
        return home ? std::string(home) : std::string(".");
    }
    std::string single_instance_name(const std::string& id) override { return id; }
    std::optional<std::string> environment(const std::string& name) override
    {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::set<std::string> running_process_names() override { return {}; }
    std::string reg_app_path(const std::string&) override { return {}; }
    std::vector<std::string> reg_install_locations(const std::vector<std::string>&) override { return {}; }
    std::string launch_command() override { return {}; }
    bool autostart_is_enabled() override { return false; }
    bool autostart_set_enabled(bool) override { return false; }
    std::optional<std::string> protect_secret(const std::string&) override { return std::nullopt; }
    std::optional<std::string> unprotect_secret(const std::string&) override { return std::nullopt; }
    bool launch(const std::string&, const std::vector<std::string>&) override { return false; }
    bool open_with_default_handler(const WebAddress&) override { return false; }
    bool open_text_file(const std::string&) override { return false; }
    std::string default_web_browser() override { return {}; }
    std::string private_temp_dir() override { return {}; }
    PrivateModes make_private(const std::string&) override { return PrivateModes::already; }
    bool translucent_windows(void*) override { return true; }
    std::optional<std::string> decode_gbk(const std::string&) override { return std::nullopt; }
    bool runs_as_root() override { return false; }
    void allow_foreground_to_others() override {}
    bool hotkey_register(void*, int, unsigned, unsigned) override { return false; }
    void hotkey_unregister(int) override {}
    bool hotkey_pressed(int, const char*, void*, bool* consumed) override
    {
        *consumed = false;
        return false;
    }
    void send_ctrl_key(void*, unsigned) override {}
    bool keys_down(void*, unsigned, unsigned) override { return false; }
    bool reads_clipboard(void*) override { return false; }
    ClipboardContent read_clipboard(int, std::size_t, bool) override { return {}; }
    bool write_clipboard(const std::vector<ClipboardFormat>&) override { return false; }
};

} // namespace

Platform& system()
{
    static NullPlatform instance;
    return instance;
}

void use_parent_console() {}

void end_process(int status) { std::_Exit(status); }

void finish_process(int) {}

} // namespace linkory::platform

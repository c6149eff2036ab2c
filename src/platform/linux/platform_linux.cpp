/*
 * Provides the Platform services on Linux with POSIX calls, the XDG directories, XCB and a few
 * helper programs. The free functions find paths, write private files, keep the secret key and
 * read the output of commands; the single LinuxPlatform object, made by the first call of
 * system(), builds on them. Programs are started with fork and exec, and a pipe that closes on
 * exec tells whether the start worked. The object's only state is its map of hotkeys by id; hotkey
 * and clipboard work is passed on to the X11 helpers.
 */
#include "platform/platform.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_hotkey.h"

#include <xcb/xcb.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <map>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace linkory::platform {

namespace {

// The screen number of $DISPLAY (":0.1" is screen 1), as the toolkit connected to it.
int display_screen()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    // With a null name XCB reads $DISPLAY itself. On success it allocates `host`, which has to be
    // freed here although nobody uses it.
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        return 0;
    std::free(host);
    return screen;
}

// Makes no difference between an unset and an empty variable; environment() does.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string home_dir()
{
    std::string home = env("HOME");
    // $HOME wins, then the user's entry in the password database, then /tmp, so the result is
    // never empty.
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid()))
            home = pw->pw_dir ? pw->pw_dir : "";
    }
    return home.empty() ? std::string("/tmp") : home;
}

std::string xdg_dir(const char* variable, const char* fallback)
{
    const std::string value = env(variable);
    // The XDG rules demand absolute paths, so a relative value is passed over as if it were unset:
    // "conf" for XDG_CONFIG_HOME gives ~/.config.
    if (!value.empty() && value.front() == '/')
        return value;
    return home_dir() + "/" + fallback;
}

std::string lower(std::string text)
{
    // The lambda takes an unsigned char because tolower() is undefined for negative values, which
    // bytes of UTF-8 text can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string base_name(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool make_private_dirs(const std::string& path)
{
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty())
            continue;
        partial += "/" + part;
        // Every parent is tried in turn, so for "/home/u/.config" EEXIST is the normal answer for
        // the first two. The mode applies only to directories made here; one that exists keeps its
        // own.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool read_file(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

// Writes through a temporary file and a rename, readable by this user only.
bool write_private_file(const std::string& path, const std::string& content)
{
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as failure. The data is synced before the rename, so that after a crash
    // the final name does not stand for content that never reached the disk.
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const bool synced = fsync(fd) == 0;
    close(fd);
    // The temporary file lies in the same directory, so rename() replaces the target in one step;
    // on failure the old file is still there untouched.
    if (!written || !synced || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// A directory that only this user can enter (not a link, owned by us, mode 0700).
bool is_private_dir(const std::string& path)
{
    struct stat st {};
    // lstat() looks at a link itself, which then fails the directory test, where stat() would have
    // followed it.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Standard output of a short command (no shell), or "" when it fails.
std::string run_and_read(const std::vector<std::string>& command)
{
    int out[2];
    // Both ends close on exec. The copy that dup2() puts on standard output does not inherit that
    // flag, so it is the one that stays open in the command.
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    const pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return {};
    }
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : command)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit() leaves out the exit handlers and buffered output copied from the parent, which
        // exit() would run and flush a second time.
        _exit(127);
    }
    // The parent has to give up its write end, or read() would never see the end of the output.
    close(out[1]);
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0 && text.size() < 65536)
        text.append(buffer, static_cast<size_t>(got));
    // Closed before the wait: a command that still has more to write after the 64 KB limit then
    // gets an error instead of blocking on a full pipe while it is waited for.
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

std::string find_on_path(const std::string& name)
{
    std::string path = env("PATH");
    if (path.empty())
        path = "/usr/local/bin:/usr/bin:/bin";
    std::stringstream parts(path);
    for (std::string dir; std::getline(parts, dir, ':');) {
        // An empty entry in PATH means the current directory, so ":/usr/bin" is searched as "."
        // and then "/usr/bin".
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The program of a desktop entry's Exec line (its first word, unquoted), or "".
std::string desktop_exec_program(const std::string& desktop_file)
{
    std::string content;
    if (!read_file(desktop_file, content))
        return {};
    std::stringstream lines(content);
    bool in_entry = false;
    for (std::string line; std::getline(lines, line);) {
        line = trim(line);
        if (!line.empty() && line.front() == '[') {
            // Other groups of the file, such as those for extra actions, have Exec lines of their
            // own, which must not be taken.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry || line.rfind("Exec=", 0) != 0)
            continue;
        const std::string exec = trim(line.substr(5));
        std::string program;
        // In a quoted program a backslash makes the next character literal, and blanks belong to
        // the name: "/opt/my app/run" followed by %u gives /opt/my app/run. Without quotes the
        // first blank ends it.
        if (!exec.empty() && exec.front() == '"') {
            for (size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size())
                    ++i;
                program += exec[i];
            }
        } else {
            program = exec.substr(0, exec.find(' '));
        }
        // A first word with "=" is a variable setting, not a program. The first Exec line of the
        // entry decides; no later one is tried.
        if (program.empty() || program.find('=') != std::string::npos)
            return {};
        return program.find('/') == std::string::npos ? find_on_path(program) : program;
    }
    return {};
}

std::string autostart_file()
{
    return xdg_dir("XDG_CONFIG_HOME", ".config") + "/autostart/linkory.desktop";
}

std::string secret_key_file() { return xdg_dir("XDG_CONFIG_HOME", ".config") + "/Linkory/secret.key"; }

// Takes away group and other access from a path of ours, saying so.
void keep_private(const std::string& path, mode_t wanted)
{
    struct stat st {};
    // Does nothing for a missing path or one without group and other bits. A failed repair is only
    // warned about; the caller goes on.
    if (lstat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0)
        return;
    if (chmod(path.c_str(), wanted) == 0)
        warn(path + " was readable by others; its permissions were set to " + (wanted == 0700 ? "0700" : "0600"));
    else
        warn(path + " is readable by others and its permissions could not be repaired: " + std::strerror(errno));
}

// The per-user key, made on first use. An existing key file is never replaced:
// every secret protected with it would be lost for good.
std::optional<std::string> secret_key()
{
    const std::string path = secret_key_file();
    const std::string dir = path.substr(0, path.find_last_of('/'));
    struct stat st {};
    // lstat() also finds a link whose target is gone, so such a path counts as an existing key and
    // is not written over.
    if (lstat(path.c_str(), &st) == 0) {
        keep_private(dir, 0700);
        keep_private(path, 0600);
        std::string key;
        if (!read_file(path, key)) {
            warn("the secret key file " + path + " cannot be read: " + std::strerror(errno));
            return std::nullopt;
        }
        if (key.size() != 32) {
            warn("the secret key file " + path + " is damaged (" + std::to_string(key.size()) +
                 " bytes instead of 32); it is left as it is");
            return std::nullopt;
        }
        return key;
    }
    // Only "no such file" leads to a new key. Any other error, such as a directory that may not be
    // entered, could hide a key that exists.
    if (errno != ENOENT) {
        warn("the secret key file " + path + " cannot be reached: " + std::strerror(errno));
        return std::nullopt;
    }
    if (!make_private_dirs(dir)) {
        warn("cannot create " + dir + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // make_private_dirs accepts a directory that was there before, whatever its mode, so the mode
    // is narrowed separately.
    keep_private(dir, 0700);
    std::string key(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1)
        return std::nullopt;
    // Written aside, then linked into place only if no key appeared meanwhile.
    const std::string temp = path + ".new." + std::to_string(getpid());
    if (!write_private_file(temp, key))
        return std::nullopt;
    // link() fails with EEXIST when the name is taken, where rename() would silently replace the
    // other key.
    const bool linked = link(temp.c_str(), path.c_str()) == 0;
    // Saved at once, because the unlink() that follows may change errno. That call removes only
    // the temporary name; a linked key lives on under its real one.
    const int link_error = errno;
    unlink(temp.c_str());
    if (!linked) {
        if (link_error == EEXIST) {
            std::string other;
            // The loser of the race uses the winner's key, so both processes protect and read
            // secrets with the same one.
            if (read_file(path, other) && other.size() == 32)
                return other; // another start made it first
        }
        warn("cannot create the secret key file " + path + ": " + std::strerror(link_error));
        return std::nullopt;
    }
    return key;
}

// Quoted for the Exec key of a desktop entry.
std::string desktop_quote(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        // Two levels are undone on reading, the string escapes of the file and then the quoting of
        // Exec, so each backslash is written twice. "$" becomes \\$, which is read as \$ and then
        // as "$"; a backslash itself comes out as four.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += "\\\\";
        out += c;
        if (c == '\\')
            out += '\\';
    }
    return out + "\"";
}

// Services with no counterpart here answer with an empty or false result or do nothing, so callers
// need no test for the system.
class LinuxPlatform : public Platform {
public:
    std::string default_data_parent_dir() override { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

    std::string single_instance_name(const std::string& id) override
    {
        // Never a fixed name in the shared /tmp: another user could create it
        // first and take our "show".
        return private_temp_dir() + "/" + id;
    }

    // X11 has no such lock; a window manager's focus-stealing rules are its own.
    void allow_foreground_to_others() override {}

    std::string private_temp_dir() override
    {
        // The runtime directory is private (0700); else a directory of our own in /tmp.
        const std::string runtime = env("XDG_RUNTIME_DIR");
        // The variable alone is not enough: the directory must also pass the test for owner and
        // mode.
        if (!runtime.empty() && is_private_dir(runtime))
            return runtime;
        const std::string tmp_dir = "/tmp/linkory-" + std::to_string(getuid());
        // EEXIST is normal, as an earlier run leaves the directory behind; the check that follows
        // decides whether it is ours.
        if (mkdir(tmp_dir.c_str(), 0700) == 0 || errno == EEXIST) {
            if (is_private_dir(tmp_dir))
                return tmp_dir;
        }
        // Someone else holds that name: a directory under the home, made private.
        const std::string cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") + "/Linkory";
        make_private_dirs(cache_dir);
        return cache_dir; // if even that is not ours, creating files there fails and says so
    }

    std::optional<std::string> environment(const std::string& name) override
    {
        const char* value = std::getenv(name.c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    }

    std::set<std::string> running_process_names() override
    {
        // Both the program file and the name it was started under count, so that a
        // browser started through a wrapper script (exec -a) or a symlink is found.
        std::set<std::string> names;
        struct CloseDir {
            void operator()(DIR* dir) const { closedir(dir); }
        };
        // The deleter closes the directory on every way out of the function.
        std::unique_ptr<DIR, CloseDir> proc(opendir("/proc"));
        if (!proc)
            return names;
        while (const dirent* entry = readdir(proc.get())) {
            // In /proc the entries named with digits alone are the processes.
            if (!std::all_of(entry->d_name, entry->d_name + std::strlen(entry->d_name),
                             [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            const std::string dir = std::string("/proc/") + entry->d_name;
            char target[4096];
            // readlink() adds no closing zero, so the length it returns has to be used. It fails
            // for processes whose link may not be read; those can still be found by their command
            // line.
            const ssize_t len = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
            if (len > 0) {
                std::string exe(target, static_cast<size_t>(len));
                // The kernel adds this to the link when the program file was removed or replaced
                // while running, as an update does; with it the name would match nothing.
                const std::string deleted = " (deleted)";
                if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
                    exe.resize(exe.size() - deleted.size());
                names.insert(lower(base_name(exe)));
            }
            std::string cmdline;
            if (read_file(dir + "/cmdline", cmdline) && !cmdline.empty()) {
                // The arguments in cmdline are separated by zero bytes, so the first one ends at
                // the first zero. Kernel threads have an empty cmdline and are passed over.
                const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
                // Some programs overwrite their arguments with one long title. The cut at the
                // blank comes before base_name because an option may contain slashes:
                // "/opt/x/chrome --dir=/tmp/y" must give "chrome", not "y".
                if (!argv0.empty())
                    names.insert(lower(base_name(argv0.substr(0, argv0.find(' ')))));
            }
        }
        return names;
    }

    std::string reg_app_path(const std::string&) override { return {}; }
    std::vector<std::string> reg_install_locations(const std::vector<std::string>&) override { return {}; }

    std::string launch_command() override
    {
        char target[4096];
        const ssize_t len = readlink("/proc/self/exe", target, sizeof target - 1);
        // The result is quoted for a desktop entry, not for a shell. If the link cannot be read,
        // the bare name is left for PATH to resolve.
        return desktop_quote(len > 0 ? std::string(target, static_cast<size_t>(len)) : std::string("linkory"));
    }

    bool autostart_is_enabled() override
    {
        struct stat st {};
        return stat(autostart_file().c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    bool autostart_set_enabled(bool enabled) override
    {
        const std::string path = autostart_file();
        // Turning it off when there is no file is a success, so the call can be repeated.
        if (!enabled)
            return unlink(path.c_str()) == 0 || errno == ENOENT;
        if (!make_private_dirs(path.substr(0, path.find_last_of('/'))))
            return false;
        const std::string entry = "[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Linkory\n"
                                  "Name[zh_CN]=墨檐\n"
                                  "Exec=" + launch_command() + "\n"
                                  "X-GNOME-Autostart-enabled=true\n";
        return write_private_file(path, entry);
    }

    std::optional<std::string> user_secret_key() override { return secret_key(); }

    bool launch(const std::string& program, const std::vector<std::string>& arguments) override
    {
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers refer to the strings in `args`, which must stay unchanged until exec. All
        // of it is built before fork(), so the children have nothing to allocate.
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        // Double fork: the browser is nobody's child here and never a zombie. A pipe
        // closed on exec tells whether the program could be started.
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0)
            return false;
        const pid_t child = fork();
        if (child < 0) {
            close(report[0]);
            close(report[1]);
            return false;
        }
        if (child == 0) {
            // A session of its own keeps the program from getting the hangup or Ctrl+C of the
            // terminal this process was started from.
            setsid();
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                execvp(argv[0], argv.data());
                const int error = errno;
                (void)!write(report[1], &error, sizeof error);
                _exit(127);
            }
            // The process in the middle ends at once, so the wait in the parent is short; its
            // status tells whether the second fork worked.
            _exit(grandchild < 0 ? 1 : 0);
        }
        // Without this the parent would hold a write end itself, and read() would wait for ever
        // after a successful start.
        close(report[1]);
        int status = 0;
        waitpid(child, &status, 0);
        int error = 0;
        const ssize_t got = read(report[0], &error, sizeof error);
        close(report[0]);
        // Zero bytes mean that exec closed the pipe, so the program runs. If it could not be
        // started, the errno value arrives instead and `got` is positive.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
    }

    bool open_with_default_handler(const WebAddress& address) override { return launch_handler(address.text()); }

    // xdg-open tells by its exit status whether it found a program for the target
    // and could start it (3: none found, 4: it failed): it is waited for on a thread
    // of its own, as it may run as long as a browser it started in the foreground.
    static bool launch_handler(const std::string& target)
    {
        std::string program = "xdg-open";
        std::string argument = target;
        char* argv[] = {program.data(), argument.data(), nullptr};
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0)
            return false;
        // A single fork here, unlike in launch(): the exit status is wanted, and only a direct
        // child can be waited for.
        const pid_t child = fork();
        if (child < 0) {
            close(report[0]);
            close(report[1]);
            return false;
        }
        if (child == 0) {
            setsid();
            execvp(argv[0], argv);
            const int error = errno;
            (void)!write(report[1], &error, sizeof error);
            _exit(127);
        }
        close(report[1]);
        int error = 0;
        ssize_t got = 0;
        // An interrupted read is no answer and is repeated; otherwise a signal would pass for a
        // failed start.
        do
            got = read(report[0], &error, sizeof error);
        while (got < 0 && errno == EINTR);
        close(report[0]);
        if (got != 0) {
            int status = 0;
            // The child is already on its way out after the failed exec, so this wait is short and
            // leaves no zombie.
            waitpid(child, &status, 0);
            return false;
        }
        // The values are captured by copy because the thread outlives this call. The `true`
        // returned below means only that xdg-open was started; a later failure is reported from
        // this thread, with -1 when a signal ended it.
        std::thread([child, program, target]() {
            int status = 0;
            pid_t done = 0;
            do
                done = waitpid(child, &status, 0);
            while (done < 0 && errno == EINTR);
            if (done == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                report_launch_failure(program, target, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }).detach();
        return true;
    }

    PrivateModes make_private(const std::string& path) override
    {
        struct stat info {};
        // Links are refused, since chmod() would change the file they point to.
        if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
            return PrivateModes::failed;
        const mode_t wanted = S_ISDIR(info.st_mode) ? 0700 : 0600;
        // Looks for bits beyond the wanted ones: 0640 on a file leaves 0040, so it is narrowed,
        // while 0400 leaves nothing and counts as private already.
        if ((info.st_mode & 0777 & ~wanted) == 0)
            return PrivateModes::already;
        // Masking only takes bits away: 0444 becomes 0400, not 0600, so a read-only file stays
        // read-only.
        return chmod(path.c_str(), (info.st_mode & 0777) & wanted) == 0 ? PrivateModes::narrowed : PrivateModes::failed;
    }

    std::string default_web_browser() override
    {
        // The desktop's choice (a .desktop file name), else Debian's alternative.
        const std::string desktop = trim(run_and_read({"xdg-settings", "get", "default-web-browser"}));
        // The answer has to be a bare file name; one with a slash could lead out of the
        // "applications" directories it is appended to.
        if (!desktop.empty() && desktop.find('/') == std::string::npos) {
            // The user's own directory comes first, so an entry there wins over one of the same
            // name for the whole system.
            std::vector<std::string> dirs{xdg_dir("XDG_DATA_HOME", ".local/share")};
            std::string data_dirs = env("XDG_DATA_DIRS");
            if (data_dirs.empty())
                data_dirs = "/usr/local/share:/usr/share";
            std::stringstream parts(data_dirs);
            for (std::string dir; std::getline(parts, dir, ':');) {
                if (!dir.empty())
                    dirs.push_back(dir);
            }
            for (const std::string& dir : dirs) {
                const std::string program = desktop_exec_program(dir + "/applications/" + desktop);
                if (!program.empty())
                    return program;
            }
        }
        return find_on_path("x-www-browser");
    }

    bool translucent_windows(void* connection) override
    {
        // A compositing manager owns the selection _NET_WM_CM_S<screen> (EWMH).
        auto* xcb = static_cast<xcb_connection_t*>(connection);
        if (!xcb || xcb_connection_has_error(xcb))
            return true; // not X11 (Wayland composites), or no telling: as asked
        // For screen 0 the name is "_NET_WM_CM_S0".
        const std::string name = "_NET_WM_CM_S" + std::to_string(display_screen());
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        if (!atom)
            return true;
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(xcb, xcb_get_selection_owner(xcb, atom->atom), nullptr);
        // No owner means that no compositor runs. A missing reply says nothing either way and
        // counts as composited, like the other unclear cases above.
        const bool composited = !owner || owner->owner != XCB_NONE;
        // XCB allocates its replies with malloc, so they are the caller's to free; free() accepts
        // the null of a missing one.
        std::free(owner);
        std::free(atom);
        return composited;
    }

    bool runs_as_root() override { return ::geteuid() == 0; }

    std::optional<std::string> decode_gbk(const std::string& bytes) override
    {
        iconv_t cd = iconv_open("UTF-8", "GBK");
        if (cd == reinterpret_cast<iconv_t>(-1))
            return std::nullopt;
        std::string out;
        // A two-byte GBK character usually becomes three bytes of UTF-8, hence the factor 3/2.
        out.reserve(bytes.size() * 3 / 2 + 16);
        char buffer[4096];
        char* in = const_cast<char*>(bytes.data());
        size_t in_left = bytes.size();
        while (in_left > 0) {
            char* outp = buffer;
            size_t out_left = sizeof buffer;
            const size_t result = iconv(cd, &in, &in_left, &outp, &out_left);
            out.append(buffer, static_cast<size_t>(outp - buffer));
            if (result == static_cast<size_t>(-1)) {
                // The buffer is full, which is no fault of the input: its content is already saved
                // and `in` has moved on, so the next round continues there.
                if (errno == E2BIG)
                    continue;
                // An invalid or cut-off sequence: one replacement, then go on after its first byte.
                out += "\xEF\xBF\xBD";
                // iconv() leaves `in` at the start of the bad sequence. Stepping over one byte
                // makes sure that each round gets further and the loop ends.
                ++in;
                --in_left;
            }
        }
        iconv_close(cd);
        return out;
    }

    bool open_text_file(const std::string& path) override { return launch_handler(path); }

    // Without a connection (a Wayland session) there is no global hotkey.
    bool hotkey_register(void* connection, int id, unsigned modifiers, unsigned key_code) override
    {
        // The index operator makes the entry on first use. Unregistering releases the key but
        // keeps the entry, so the id can be registered again.
        return m_hotkeys[id].grab(static_cast<xcb_connection_t*>(connection), modifiers, key_code);
    }
    void hotkey_unregister(int id) override
    {
        const auto found = m_hotkeys.find(id);
        if (found != m_hotkeys.end())
            found->second.release();
    }
    bool hotkey_pressed(int id, const char* event_type, void* message, bool* consumed) override
    {
        *consumed = false;
        const auto found = m_hotkeys.find(id);
        // Only events that Qt labels as XCB ones are passed on, as the helper would read any other
        // message wrongly; for the rest `consumed` stays false.
        if (found == m_hotkeys.end() || !event_type || std::strcmp(event_type, "xcb_generic_event_t") != 0)
            return false;
        return found->second.handle(message, consumed);
    }
    void send_ctrl_key(void* connection, unsigned key_code) override
    {
        X11Hotkey::send_ctrl_key(static_cast<xcb_connection_t*>(connection), key_code);
    }
    bool keys_down(void* connection, unsigned modifiers, unsigned key_code) override
    {
        return X11Hotkey::keys_down(static_cast<xcb_connection_t*>(connection), modifiers, key_code);
    }
    // Read on a connection of its own, so that the program's stays free.
    bool reads_clipboard(void* connection) override { return connection != nullptr; }
    ClipboardContent read_clipboard(int timeout_ms, std::size_t max_bytes, bool text_only) override
    {
        return x11_read_clipboard(timeout_ms, max_bytes, text_only);
    }
    // False tells the caller that nothing was put on the clipboard here.
    bool write_clipboard(const std::vector<ClipboardFormat>&) override { return false; }

private:
    std::map<int, X11Hotkey> m_hotkeys;
};

} // namespace

Platform& system()
{
    // Made on the first call, and C++ guarantees that this happens once even when several threads
    // call together.
    static LinuxPlatform instance;
    return instance;
}

void use_parent_console() {}

// Ends at once, without destructors, exit handlers or a flush of buffered output.
void end_process(int status) { _exit(status); }

void finish_process(int) {}

} // namespace linkory::platform

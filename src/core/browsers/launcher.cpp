/*
 * Decides how an address is to be opened and then opens it. plan_launch turns a chosen browser
 * into a LaunchPlan without starting anything, and launch_url carries the plan out, either with
 * the named program or through the system's default browser. Failures come back as an Outcome with
 * a message for the user.
 */
#include "core/browsers/launcher.h"

#include "core/shell/address.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace linkory {

bool has_url_scheme(const QString& url)
{
    // At least two characters: "C:\x.exe" is a path, not an address with scheme "c".
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    // Covers a missing colon as well, for which indexOf gives -1.
    if (colon < 2)
        return false;
    // Plain ASCII ranges, since QChar::isLetter would also accept letters that a URL scheme may
    // not contain.
    const auto is_alpha = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    const auto is_digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    if (!is_alpha(url.at(0)))
        return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const QChar c = url.at(i);
        if (!is_alpha(c) && !is_digit(c) && c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

// The plan's arguments already hold the address, so url must be the one given to plan_launch; here
// it serves the checks and the default handler.
Outcome<> launch_url(const LaunchPlan& plan, const QString& url)
{
    // An older store may still hold one; it is kept, but never opened.
    if (is_script_address(url))
        return Outcome<>::failed(QStringLiteral("脚本地址不会打开"));
    platform::Platform& system = platform::current();
    if (!plan.use_default_handler) {
        if (plan.program.isEmpty())
            return Outcome<>::failed(QStringLiteral("没有指定浏览器程序"));
        std::vector<std::string> arguments;
        for (const QString& argument : plan.arguments)
            arguments.push_back(argument.toStdString());
        if (system.launch(plan.program.toStdString(), arguments))
            return Outcome<>::done();
        // The cause is looked into only after a failed start. A bare program name is resolved
        // through the search path, so only an absolute path can be reported as missing.
        const QFileInfo program(plan.program);
        if (program.isAbsolute() && !program.exists())
            return Outcome<>::failed(
                QStringLiteral("找不到浏览器程序 %1").arg(QDir::toNativeSeparators(plan.program)));
        return Outcome<>::failed(QStringLiteral("浏览器程序 %1 未能启动").arg(QDir::toNativeSeparators(plan.program)));
    }
    if (!has_url_scheme(url))
        return Outcome<>::failed(QStringLiteral("网址无效"));
    // The shell's generic "open" would run a program that a file: address names:
    // anything but a web address goes to the default browser's program instead.
    if (is_web_address(url)) {
        // The handler takes a flag for https and the text after the colon, here "//host/a" with
        // true for an https address.
        const QString address = read_address(url);
        const qsizetype colon = address.indexOf(QLatin1Char(':'));
        if (system.open_with_default_handler(
                {address_scheme(url) == QLatin1String("https"), address.mid(colon + 1).toStdString()}))
            return Outcome<>::done();
        return Outcome<>::failed(QStringLiteral("系统没有能打开网址的默认浏览器，或它未能启动"));
    }
    // Reached by addresses that have a scheme but are not web addresses.
    const std::string browser = system.default_web_browser();
    if (browser.empty())
        return Outcome<>::failed(QStringLiteral("没有找到默认浏览器"));
    if (system.launch(browser, {url.toStdString()}))
        return Outcome<>::done();
    return Outcome<>::failed(
        QStringLiteral("浏览器程序 %1 未能启动").arg(QDir::toNativeSeparators(QString::fromStdString(browser))));
}

// Meant for a status that is already known to be a failure: any value without a case, even 0, gets
// the general message with its number.
QString handler_failure_reason(int status)
{
    switch (status) {
    case 2:
        return QStringLiteral("要打开的文件不存在");
    case 3:
        return QStringLiteral("系统没有能打开它的程序（没有安装浏览器，或没有设置默认程序）");
    case -1:
        return QStringLiteral("系统的默认程序被中止了");
    default:
        return QStringLiteral("系统的默认程序未能打开它（退出码 %1）").arg(status);
    }
}

LaunchPlan plan_launch(const std::optional<Browser>& browser, const QString& url, bool running)
{
    LaunchPlan plan;
    // No chosen browser and one without a program are treated alike; testing the optional first
    // keeps the access behind it valid.
    if (!browser || browser->exe_path.isEmpty()) {
        plan.use_default_handler = true;
        return plan;
    }
    plan.program = browser->exe_path;
    // A running browser gets the address alone and decides where to show it; otherwise a new
    // window is asked for.
    if (running) {
        plan.arguments = {url};
    } else {
        // Firefox takes the switch with one dash, the Chromium family with two. The 360 Secure
        // Browser also gets two, as only the kind "firefox" is singled out.
        const bool firefox = browser->kind == QLatin1String("firefox");
        plan.arguments = {firefox ? QStringLiteral("-new-window") : QStringLiteral("--new-window"), url};
    }
    return plan;
}

} // namespace linkory

#include "core/shell/cli.h"

#include "core/shell/config.h"

#include <array>

namespace linkory {

namespace {

constexpr CliAction NONE = CliAction::start;

// One row per option: a new command or a value of one is a new row here.
constexpr std::array OPTIONS{
    CliOption{"--add", "URL", "把网址添加到分类（默认第一个分类）", CliAction::add, nullptr},
    CliOption{"--title", "T", "添加时使用的标题（默认是网址）", NONE, "--add"},
    CliOption{"--category", "NAME", "添加到名为 NAME 的分类", NONE, "--add"},
    CliOption{"--list", nullptr, "每个网址输出一行 JSON：category、title、url（加密分类和隐藏的网址不列出）", CliAction::list, nullptr},
    CliOption{"--delete", "URL", "删除地址正好是 URL 的网址", CliAction::remove, nullptr},
    CliOption{"--find-duplicates", nullptr,
              "每组同一网页的网址输出一行 JSON：kind（same 同一网页、similar 只差跟踪参数或 www.）和 bookmarks；只读",
              CliAction::find_duplicates, nullptr},
    CliOption{"--check-links", nullptr, "检查网址是否失效，每个网址输出一行 JSON：url、result、status、final_url（加密分类和隐藏的网址不检查；只读，不记录结果）",
              CliAction::check_links, nullptr},
    CliOption{"--category", "NAME", "只检查名为 NAME 的分类", NONE, "--check-links"},
    CliOption{"--selftest", nullptr, "建立窗口，六秒后把自检结果写入数据目录的 selftest.json 并输出", CliAction::selftest, nullptr},
    CliOption{"--webdav-backup", nullptr, "用已保存的设置向 WebDAV 备份一次后退出", CliAction::webdav, nullptr},
    CliOption{"--webdav-list", nullptr, "列出 WebDAV 文件夹里本程序的备份（最新的在前）", CliAction::webdav, nullptr},
    CliOption{"--webdav-sync", nullptr, "用已保存的设置通过 WebDAV 在多台电脑之间同步一次后退出", CliAction::webdav, nullptr},
    CliOption{"--webdav-trust-certificate", "SHA256", "信任 WebDAV 服务器的这个证书（自签名证书的 NAS 等）",
              CliAction::webdav, nullptr},
    CliOption{"--version", nullptr, "显示版本", CliAction::version, nullptr},
    CliOption{"--help", nullptr, "显示本帮助", CliAction::help, nullptr},
    // Qt's own options, passed on to the application object as before.
    CliOption{"-platform", "NAME", nullptr, NONE, nullptr},
    CliOption{"-platformpluginpath", "PATH", nullptr, NONE, nullptr},
    CliOption{"-platformtheme", "NAME", nullptr, NONE, nullptr},
    CliOption{"-plugin", "NAME", nullptr, NONE, nullptr},
    CliOption{"-qwindowgeometry", "GEOMETRY", nullptr, NONE, nullptr},
    CliOption{"-qwindowicon", "FILE", nullptr, NONE, nullptr},
    CliOption{"-qwindowtitle", "TITLE", nullptr, NONE, nullptr},
    CliOption{"-style", "NAME", nullptr, NONE, nullptr},
    CliOption{"-stylesheet", "FILE", nullptr, NONE, nullptr},
    CliOption{"-session", "ID", nullptr, NONE, nullptr},
    CliOption{"-display", "NAME", nullptr, NONE, nullptr},
    CliOption{"-name", "NAME", nullptr, NONE, nullptr},
    CliOption{"-reverse", nullptr, nullptr, NONE, nullptr},
    CliOption{"-widgetcount", nullptr, nullptr, NONE, nullptr},
    CliOption{"-nograb", nullptr, nullptr, NONE, nullptr},
    CliOption{"-dograb", nullptr, nullptr, NONE, nullptr},
    CliOption{"-sync", nullptr, nullptr, NONE, nullptr},
};

bool is_qt_option(const CliOption& option) { return !option.help; }

// Qt reads its options with one dash or two, a value also after '='.
const CliOption* find_option(const QString& argument, QString* inline_value)
{
    for (const CliOption& option : OPTIONS) {
        const QString name = QString::fromLatin1(option.name);
        if (argument == name)
            return &option;
        if (!is_qt_option(option))
            continue;
        QString plain = argument;
        if (plain.startsWith(QLatin1String("--")))
            plain.remove(0, 1);
        if (plain == name)
            return &option;
        if (option.value_name && plain.startsWith(name + QLatin1Char('='))) {
            *inline_value = plain.mid(name.size() + 1);
            return &option;
        }
    }
    return nullptr;
}

} // namespace

std::span<const CliOption> cli_options() { return OPTIONS; }

CommandLine parse_command_line(const QStringList& arguments)
{
    CommandLine line;
    const auto refuse = [&line](const QString& reason) {
        line.error = reason;
        return line;
    };
    QList<const CliOption*> given;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        QString value;
        const CliOption* option = find_option(argument, &value);
        if (!option)
            return refuse(argument.startsWith(QLatin1Char('-')) ? QStringLiteral("未知的选项：%1").arg(argument)
                                                                : QStringLiteral("多余的参数：%1").arg(argument));
        if (option->value_name && value.isEmpty() && !argument.contains(QLatin1Char('='))) {
            if (i + 1 >= arguments.size())
                return refuse(QStringLiteral("选项 %1 后面缺少 %2").arg(argument, QString::fromLatin1(option->value_name)));
            value = arguments.at(++i);
        }
        if (is_qt_option(*option))
            continue;
        const QString name = QString::fromLatin1(option->name);
        if (line.values.contains(name))
            return refuse(QStringLiteral("选项 %1 给了不止一次").arg(name));
        line.values.insert(name, value);
        given.append(option);
    }
    // --help and --version answer whatever else was given, as they always did.
    for (const CliAction first : {CliAction::help, CliAction::version}) {
        for (const CliOption* option : given) {
            if (option->action == first) {
                line.action = first;
                line.command = QString::fromLatin1(option->name);
                return line;
            }
        }
    }
    for (const CliOption* option : given) {
        if (option->action == CliAction::start)
            continue;
        if (line.action != CliAction::start)
            return refuse(QStringLiteral("%1 和 %2 不能一起用").arg(line.command, QString::fromLatin1(option->name)));
        line.action = option->action;
        line.command = QString::fromLatin1(option->name);
    }
    for (const CliOption* option : given) {
        if (!option->belongs_to)
            continue;
        QStringList commands;
        bool belongs = false;
        for (const CliOption& row : OPTIONS) {
            if (row.belongs_to && qstrcmp(row.name, option->name) == 0) {
                commands.append(QString::fromLatin1(row.belongs_to));
                belongs = belongs || line.command == QLatin1String(row.belongs_to);
            }
        }
        if (!belongs)
            return refuse(QStringLiteral("选项 %1 只能和 %2 一起用")
                              .arg(QString::fromLatin1(option->name), commands.join(QStringLiteral(" 或 "))));
    }
    return line;
}

QString usage_text()
{
    const auto left = [](const CliOption& option) {
        QString text = QString::fromLatin1(option.belongs_to ? "    " : "  ") + QString::fromLatin1(option.name);
        if (option.value_name)
            text += QLatin1Char(' ') + QString::fromLatin1(option.value_name);
        return text;
    };
    qsizetype width = 0;
    for (const CliOption& option : OPTIONS) {
        if (!is_qt_option(option))
            width = std::max(width, left(option).size());
    }
    QString text = QStringLiteral("%1 %2 — 个人网址收藏夹\n\n用法：linkory [选项]\n\n").arg(APP_TITLE, APP_VERSION);
    for (const CliOption& option : OPTIONS) {
        if (!is_qt_option(option))
            text += left(option).leftJustified(width + 2) + QString::fromUtf8(option.help) + QLatin1Char('\n');
    }
    return text;
}

void print_console(std::FILE* stream, const QString& text)
{
    if (text.isEmpty())
        return;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace linkory

#include "ui/nav/nav_loader.h"

#include "ui/nav/nav_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

namespace linkory {

namespace {

QStringList g_module_files;
NavModule* g_loaded = nullptr;

QStringList candidates()
{
    if (!g_module_files.isEmpty())
        return g_module_files;
    const QString dir = QCoreApplication::applicationDirPath();
    // Beside the program (build tree, Windows), then where the package installs it.
    return {dir + QStringLiteral("/linkory_nav"),
            QDir::cleanPath(dir + QLatin1Char('/') + QStringLiteral(LINKORY_NAV_RELATIVE_DIR)) +
                QStringLiteral("/linkory_nav")};
}

} // namespace

// Other files: what was loaded from the old ones no longer counts.
void set_nav_module_file(const QString& path) { set_nav_module_files({path}); }
void set_nav_module_files(const QStringList& paths)
{
    g_module_files = paths;
    g_loaded = nullptr;
}

NavModule* nav_module(QString* error, QString* details)
{
    NavModule*& loaded = g_loaded;
    if (loaded)
        return loaded;
    QStringList reasons;
    QStringList tried;
    for (const QString& file : candidates()) {
        QPluginLoader loader(file);
        QObject* instance = loader.instance();
        if (auto* module = qobject_cast<NavModule*>(instance)) {
            loaded = module;
            return loaded;
        }
        const QString reason = instance ? QStringLiteral("不是网址导航模块") : loader.errorString();
        if (!reasons.contains(reason))
            reasons << reason;
        tried << QStringLiteral("  %1：%2").arg(QDir::toNativeSeparators(file), reason);
    }
    if (error)
        *error = reasons.join(QStringLiteral("；"));
    if (details)
        *details = QStringLiteral("找过的网址导航模块（文件名不含扩展名）：\n") + tried.join(QLatin1Char('\n'));
    return nullptr;
}

} // namespace linkory

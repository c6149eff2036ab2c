#include "ui/nav/nav_loader.h"

#include "ui/nav/nav_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

namespace linkory {

namespace {

QString g_module_file;

QStringList candidates()
{
    if (!g_module_file.isEmpty())
        return {g_module_file};
    const QString dir = QCoreApplication::applicationDirPath();
    // Beside the program (build tree, Windows), then where the package installs it.
    return {dir + QStringLiteral("/linkory_nav"),
            QDir::cleanPath(dir + QLatin1Char('/') + QStringLiteral(LINKORY_NAV_RELATIVE_DIR)) +
                QStringLiteral("/linkory_nav")};
}

} // namespace

void set_nav_module_file(const QString& path) { g_module_file = path; }

NavModule* nav_module(QString* error)
{
    static NavModule* loaded = nullptr;
    if (loaded)
        return loaded;
    QStringList reasons;
    for (const QString& file : candidates()) {
        QPluginLoader loader(file);
        QObject* instance = loader.instance();
        if (auto* module = qobject_cast<NavModule*>(instance)) {
            loaded = module;
            return loaded;
        }
        reasons << (instance ? QStringLiteral("%1 不是网址导航模块").arg(file) : loader.errorString());
    }
    if (error)
        *error = reasons.join(QStringLiteral("；"));
    return nullptr;
}

} // namespace linkory

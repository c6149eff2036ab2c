#include "ui/nav/nav_sites.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

namespace linkory {

namespace {

bool is_web_address(const QString& url)
{
    return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

} // namespace

QList<NavSite> parse_nav_sites(const QString& text)
{
    QList<NavSite> sites;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 3)
            continue;
        NavSite site{fields.at(0).trimmed(), fields.at(1).trimmed(), fields.at(2).trimmed()};
        if (site.group.isEmpty() || site.name.isEmpty() || !is_web_address(site.url))
            continue;
        sites.append(site);
    }
    return sites;
}

const QList<NavSite>& builtin_nav_sites()
{
    static const QList<NavSite> sites = []() {
        QFile file(QStringLiteral(":/linkory/nav_sites.tsv"));
        if (!file.open(QIODevice::ReadOnly))
            return QList<NavSite>();
        return parse_nav_sites(QString::fromUtf8(file.readAll()));
    }();
    return sites;
}

const QList<SearchEngine>& search_engines()
{
    static const QList<SearchEngine> engines = {
        {QStringLiteral("百度"), QStringLiteral("https://www.baidu.com/s?wd=")},
        {QStringLiteral("必应"), QStringLiteral("https://cn.bing.com/search?q=")},
        {QStringLiteral("搜狗"), QStringLiteral("https://www.sogou.com/web?query=")},
        {QStringLiteral("360搜索"), QStringLiteral("https://www.so.com/s?q=")},
        {QStringLiteral("谷歌"), QStringLiteral("https://www.google.com/search?q=")},
    };
    return engines;
}

QString search_url(const SearchEngine& engine, const QString& query)
{
    const QString words = query.trimmed();
    if (words.isEmpty())
        return {};
    // Everything but the unreserved characters is escaped: an "&" or "#" in the
    // query stays part of it instead of ending it.
    return engine.prefix + QString::fromLatin1(QUrl::toPercentEncoding(words));
}

} // namespace linkory

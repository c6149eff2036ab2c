#pragma once

// What the built-in navigation page shows: its sites, read from the program's
// resource, and the web search engines its search field offers.

#include <QList>
#include <QString>

namespace linkory {

struct NavSite {
    QString group;
    QString name;
    QString url;
};

// Lines "group<TAB>name<TAB>address"; blank lines, "#" notes and lines without
// three fields or with an address that is not http/https are left out.
QList<NavSite> parse_nav_sites(const QString& text);
// The sites shipped with the program (:/linkory/nav_sites.tsv), read once.
const QList<NavSite>& builtin_nav_sites();

struct SearchEngine {
    QString name;
    // The address the query is appended to, percent-encoded.
    QString prefix;
};

// The engines offered, the default first.
const QList<SearchEngine>& search_engines();
// The engine's address for `query` (trimmed, as UTF-8, every reserved character
// escaped); empty for a query of blanks only.
QString search_url(const SearchEngine& engine, const QString& query);

} // namespace linkory

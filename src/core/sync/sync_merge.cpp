#include "core/sync/sync_state.h"

#include <QList>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <optional>

namespace linkory::sync {

namespace {

// The content decides only between two versions with the same stamp, which a
// join on one computer and not yet on another produces; any fixed order will do.
auto main_key(const CategoryRecord& r) { return std::tie(r.name, r.sort, r.created_at); }
auto protection_key(const CategoryRecord& r) { return std::tie(r.kind, r.pwd_hash, r.pwd_salt); }
auto content_key(const BookmarkRecord& r)
{
    return std::tie(r.category_uid, r.url, r.title, r.hidden_flag, r.sort, r.created_at);
}

CategoryRecord newer(const CategoryRecord& a, const CategoryRecord& b)
{
    CategoryRecord out = a;
    if (b.changed > a.changed || (b.changed == a.changed && main_key(b) > main_key(a))) {
        out.name = b.name;
        out.sort = b.sort;
        out.created_at = b.created_at;
        out.changed = b.changed;
    }
    if (b.prot_changed > a.prot_changed || (b.prot_changed == a.prot_changed && protection_key(b) > protection_key(a))) {
        out.kind = b.kind;
        out.pwd_hash = b.pwd_hash;
        out.pwd_salt = b.pwd_salt;
        out.prot_changed = b.prot_changed;
    }
    return out;
}

BookmarkRecord newer(const BookmarkRecord& a, const BookmarkRecord& b)
{
    if (a.changed != b.changed)
        return a.changed > b.changed ? a : b;
    return content_key(b) > content_key(a) ? b : a;
}

FavoriteRecord newer(const FavoriteRecord& a, const FavoriteRecord& b)
{
    if (a.changed != b.changed)
        return a.changed > b.changed ? a : b;
    return b.slot > a.slot ? b : a;
}

Tombstone newer(const Tombstone& a, const Tombstone& b)
{
    if (a.deleted != b.deleted)
        return a.deleted > b.deleted ? a : b;
    return b.into > a.into ? b : a;
}

template <class Map>
Map unite(Map a, const Map& b)
{
    // No room made beforehand: the two mostly hold the same keys.
    Map out = std::move(a);
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        auto found = out.find(it.key());
        if (found == out.end())
            out.insert(it.key(), it.value());
        else if (!(*found == it.value()))
            *found = newer(*found, it.value());
    }
    return out;
}

// Two versions of a bookmark with one stamp differ only where a computer filed it
// anew after a join of categories (or into the fallback). Which of them stays is
// decided once the categories are settled, by where each now lands: decided
// before, the pick could differ from that of a later merge with either version.
using Ties = QHash<QString, std::pair<BookmarkRecord, BookmarkRecord>>;

QHash<QString, BookmarkRecord> unite_bookmarks(QHash<QString, BookmarkRecord> a, const QHash<QString, BookmarkRecord>& b,
                                               Ties& ties)
{
    QHash<QString, BookmarkRecord> out = std::move(a);
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        auto found = out.find(it.key());
        if (found == out.end()) {
            out.insert(it.key(), it.value());
        } else if (!(*found == it.value())) {
            if (found->changed == it->changed)
                ties.insert(it.key(), {*found, it.value()});
            *found = newer(*found, it.value());
        }
    }
    return out;
}

Stamp stamp_of(const CategoryRecord& r) { return r.latest(); }
Stamp stamp_of(const BookmarkRecord& r) { return r.changed; }
Stamp stamp_of(const FavoriteRecord& r) { return r.changed; }

// A deletion wins over the edits before it (and at the same time), loses to later ones.
template <class Map>
void settle(Map& live, QHash<QString, Tombstone>& dead)
{
    for (auto it = dead.begin(); it != dead.end();) {
        auto found = live.find(it.key());
        if (found == live.end()) {
            ++it;
        } else if (stamp_of(*found) > it->deleted) {
            it = dead.erase(it);
        } else {
            live.erase(found);
            ++it;
        }
    }
}

// Where a thing joined into another now lives.
QString resolve(const QHash<QString, Tombstone>& dead, QString uid)
{
    for (int step = 0; step < 32; ++step) {
        const auto found = dead.constFind(uid);
        if (found == dead.cend() || found->into.isEmpty() || found->into == uid)
            break;
        uid = found->into;
    }
    return uid;
}

template <class Map>
QStringList sorted_keys(const Map& map)
{
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

QString join_class(const CategoryRecord& r)
{
    // Protected categories join only when their protection is the same one: two
    // passwords chosen apart cannot be compared, so both categories stay.
    if (r.kind == 0)
        return QStringLiteral("0");
    return QString::number(r.kind) + QLatin1Char('\n') + r.pwd_hash + QLatin1Char('\n') + r.pwd_salt;
}

// The one category every bookmark can fall back on when its own is unknown.
const QString FALLBACK_UID = QStringLiteral("00000000000000000000000000000000");

// Returns the categories brought back over their deletion, with the deletion's stamp.
QHash<QString, Stamp> place_every_bookmark(State& s, const QHash<QString, CategoryRecord>& known)
{
    QHash<QString, Stamp> revived;
    QString fallback;
    auto fallback_uid = [&]() {
        if (!fallback.isEmpty())
            return fallback;
        qint64 best_sort = 0;
        for (auto it = s.categories.cbegin(); it != s.categories.cend(); ++it) {
            if (fallback.isEmpty() || std::tie(it->sort, it.key()) < std::tie(best_sort, fallback)) {
                fallback = it.key();
                best_sort = it->sort;
            }
        }
        if (fallback.isEmpty()) {
            CategoryRecord made;
            made.uid = FALLBACK_UID;
            made.name = QStringLiteral("默认分类");
            s.categories.insert(made.uid, made);
            s.deleted_categories.remove(made.uid);
            fallback = made.uid;
        }
        return fallback;
    };
    // Resurrections first, so that the fallback is chosen among the final categories.
    QSet<QString> homeless;
    for (const BookmarkRecord& r : std::as_const(s.bookmarks)) {
        if (s.categories.contains(r.category_uid))
            continue;
        const QString target = resolve(s.deleted_categories, r.category_uid);
        if (!s.categories.contains(target) && known.contains(target)) {
            // A category deleted while another computer filed a bookmark in it stays.
            s.categories.insert(target, known.value(target));
            revived.insert(target, s.deleted_categories.take(target).deleted);
        }
        homeless.insert(r.uid);
    }
    for (const QString& uid : std::as_const(homeless)) {
        BookmarkRecord& r = s.bookmarks[uid];
        r.category_uid = resolve(s.deleted_categories, r.category_uid);
        if (!s.categories.contains(r.category_uid))
            r.category_uid = fallback_uid();
    }
    return revived;
}

void join_categories(State& s, const QHash<QString, Stamp>& revived)
{
    QMap<QString, QStringList> by_name;
    for (const QString& uid : sorted_keys(s.categories))
        by_name[s.categories[uid].name].append(uid);
    for (auto group = by_name.cbegin(); group != by_name.cend(); ++group) {
        if (group->size() < 2)
            continue;
        QMap<QString, QString> winner_of_class;
        for (const QString& uid : *group) {
            const CategoryRecord& record = s.categories[uid];
            const QString cls = join_class(record);
            const auto winner = winner_of_class.constFind(cls);
            if (winner == winner_of_class.cend()) {
                winner_of_class.insert(cls, uid);
                continue;
            }
            // A category brought back over its deletion and then joined: the join
            // must not be older than that deletion, or merging the deletion again
            // would take the join's place.
            const auto deletion = revived.constFind(uid);
            const Stamp when = deletion != revived.cend() ? std::max(record.latest(), *deletion) : record.latest();
            s.deleted_categories.insert(uid, Tombstone{uid, when, *winner});
            s.categories.remove(uid);
        }
    }
}

void settle_ties(State& s, const Ties& ties)
{
    for (auto it = ties.cbegin(); it != ties.cend(); ++it) {
        const auto here = s.bookmarks.find(it.key());
        if (here == s.bookmarks.end())
            continue;
        std::optional<BookmarkRecord> best;
        for (BookmarkRecord candidate : {it->first, it->second}) {
            candidate.category_uid = resolve(s.deleted_categories, candidate.category_uid);
            if (!s.categories.contains(candidate.category_uid))
                continue;
            if (!best || content_key(candidate) > content_key(*best))
                best = std::move(candidate);
        }
        if (best)
            *here = std::move(*best);
    }
}

// The same address in the same category is one bookmark: every copy joins the
// one with the smallest id. Joins always lead to a smaller id, so however the
// computers' views differed, every address keeps one bookmark.
void join_bookmarks(State& s)
{
    using Place = std::pair<QString, QString>; // category and address
    QHash<Place, QString> smallest;
    smallest.reserve(s.bookmarks.size());
    QList<std::pair<QString, QString>> moved;
    QList<std::pair<Place, QString>> losers;
    for (auto it = s.bookmarks.cbegin(); it != s.bookmarks.cend(); ++it) {
        const QString target = resolve(s.deleted_categories, it->category_uid);
        if (target != it->category_uid)
            moved.append({it.key(), target});
        Place key{target, it->url};
        const auto found = smallest.find(key);
        if (found == smallest.end()) {
            smallest.insert(std::move(key), it.key());
        } else if (it.key() < *found) {
            losers.append({key, *found});
            *found = it.key();
        } else {
            losers.append({key, it.key()});
        }
    }
    for (const auto& [uid, target] : std::as_const(moved))
        s.bookmarks[uid].category_uid = target;
    for (const auto& [key, uid] : std::as_const(losers)) {
        s.deleted_bookmarks.insert(uid, Tombstone{uid, s.bookmarks.value(uid).changed, smallest.value(key)});
        s.bookmarks.remove(uid);
    }
}

void place_favorites(State& s)
{
    QHash<QString, FavoriteRecord> placed;
    placed.reserve(s.favorites.size());
    for (FavoriteRecord favorite : std::as_const(s.favorites)) {
        favorite.uid = resolve(s.deleted_bookmarks, favorite.uid);
        if (!s.bookmarks.contains(favorite.uid))
            continue;
        auto found = placed.find(favorite.uid);
        if (found == placed.end())
            placed.insert(favorite.uid, favorite);
        else
            *found = newer(*found, favorite);
    }
    s.favorites = std::move(placed);
    settle(s.favorites, s.deleted_favorites);
}

qint64 newest_time(const State& s)
{
    qint64 newest = s.clock;
    for (const CategoryRecord& r : s.categories)
        newest = std::max(newest, r.latest().at);
    for (const BookmarkRecord& r : s.bookmarks)
        newest = std::max(newest, r.changed.at);
    for (const FavoriteRecord& r : s.favorites)
        newest = std::max(newest, r.changed.at);
    for (const auto* dead : {&s.deleted_categories, &s.deleted_bookmarks, &s.deleted_favorites}) {
        for (const Tombstone& t : *dead)
            newest = std::max(newest, t.deleted.at);
    }
    return newest;
}

} // namespace

QString other_computer_name(const QString& name, int n)
{
    if (n <= 1)
        return QStringLiteral("%1（另一台电脑）").arg(name);
    return QStringLiteral("%1（另一台电脑 %2）").arg(name).arg(n);
}

QHash<QString, QString> shown_names(const State& s)
{
    QMap<QString, QStringList> by_name;
    QSet<QString> taken;
    for (const QString& uid : sorted_keys(s.categories)) {
        by_name[s.categories[uid].name].append(uid);
        taken.insert(s.categories[uid].name);
    }
    QHash<QString, QString> shown;
    shown.reserve(s.categories.size());
    for (auto group = by_name.cbegin(); group != by_name.cend(); ++group) {
        shown.insert(group->first(), group.key());
        for (qsizetype i = 1; i < group->size(); ++i) {
            int n = 1;
            while (taken.contains(other_computer_name(group.key(), n)))
                ++n;
            const QString name = other_computer_name(group.key(), n);
            taken.insert(name);
            shown.insert(group->at(i), name);
        }
    }
    return shown;
}

namespace {

// Works on its own copy: a merge hands over the united state, which then is not
// copied a second time (the bookmarks are most of a merge's cost).
State normalized_in_place(State s, const Ties& ties = {})
{
    s.clock = newest_time(s);
    // The categories before deletions settle, shared until they change.
    const QHash<QString, CategoryRecord> known = s.categories;
    settle(s.categories, s.deleted_categories);
    settle(s.bookmarks, s.deleted_bookmarks);
    const QHash<QString, Stamp> revived = place_every_bookmark(s, known);
    join_categories(s, revived);
    settle_ties(s, ties);
    join_bookmarks(s);
    place_favorites(s);
    return s;
}

} // namespace

State normalized(const State& in) { return normalized_in_place(in); }

State merge(const State& a, const State& b) { return merge(State(a), b); }

State merge(State&& a, const State& b)
{
    State u;
    u.categories = unite(std::move(a.categories), b.categories);
    Ties ties;
    u.bookmarks = unite_bookmarks(std::move(a.bookmarks), b.bookmarks, ties);
    u.favorites = unite(std::move(a.favorites), b.favorites);
    u.deleted_categories = unite(std::move(a.deleted_categories), b.deleted_categories);
    u.deleted_bookmarks = unite(std::move(a.deleted_bookmarks), b.deleted_bookmarks);
    u.deleted_favorites = unite(std::move(a.deleted_favorites), b.deleted_favorites);
    u.clock = std::max(a.clock, b.clock);
    return normalized_in_place(std::move(u), ties);
}

} // namespace linkory::sync

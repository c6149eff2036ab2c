#pragma once

// What one computer knows of the synchronised things, and the merge of two such
// states. The merge is a pure function: the same two states give the same result
// in either order, and merging a result again changes nothing.

#include <QHash>
#include <QString>

#include <tuple>

namespace linkory::sync {

inline const QString KIND_CATEGORY = QStringLiteral("category");
inline const QString KIND_BOOKMARK = QStringLiteral("bookmark");
inline const QString KIND_FAVORITE = QStringLiteral("favorite");

// When a thing last changed (hybrid clock, microseconds) and on which computer;
// ties of time are broken by the computer's id.
struct Stamp {
    qint64 at = 0;
    QString computer;
    friend bool operator==(const Stamp&, const Stamp&) = default;
    friend auto operator<=>(const Stamp& a, const Stamp& b)
    {
        if (a.at != b.at)
            return a.at <=> b.at;
        const int c = a.computer.compare(b.computer);
        return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
};

struct CategoryRecord {
    QString uid;
    QString name; // as the user gave it (what it shows may differ: see shown_names)
    qint64 sort = 0;
    QString created_at;
    Stamp changed; // name and place
    int kind = 0;
    QString pwd_hash;
    QString pwd_salt;
    Stamp prot_changed; // kind, password hash and salt
    Stamp latest() const { return std::max(changed, prot_changed); }
    friend bool operator==(const CategoryRecord&, const CategoryRecord&) = default;
};

struct BookmarkRecord {
    QString uid;
    QString category_uid;
    QString title;
    QString url;
    int hidden_flag = 0;
    qint64 sort = 0;
    QString created_at;
    Stamp changed;
    friend bool operator==(const BookmarkRecord&, const BookmarkRecord&) = default;
};

// A favourite slot, known by the bookmark it holds (its uid is the bookmark's).
struct FavoriteRecord {
    QString uid;
    int slot = 0;
    Stamp changed;
    friend bool operator==(const FavoriteRecord&, const FavoriteRecord&) = default;
};

// A deletion; `into` names the thing it was joined into, when it was a join.
struct Tombstone {
    QString uid;
    Stamp deleted;
    QString into;
    friend bool operator==(const Tombstone&, const Tombstone&) = default;
};

struct State {
    QHash<QString, CategoryRecord> categories;
    QHash<QString, BookmarkRecord> bookmarks;
    QHash<QString, FavoriteRecord> favorites;
    QHash<QString, Tombstone> deleted_categories;
    QHash<QString, Tombstone> deleted_bookmarks;
    QHash<QString, Tombstone> deleted_favorites;
    qint64 clock = 0; // the newest time this state has seen

    friend bool operator==(const State&, const State&) = default;
};

// The text a category gets when another computer's category of the same name
// cannot be joined with it (another kind, another password).
QString other_computer_name(const QString& name, int n);

// The name each category shows: its own, or for all but the first (by id) of
// several that keep one name, that name marked as another computer's. Kept
// apart from the records, so that the marks never travel as changes.
QHash<QString, QString> shown_names(const State& s);

// The merge of two states by the rules of synchronisation.
State merge(const State& a, const State& b);
// The same, taking over `a`'s records instead of copying them (a state read
// from a file and needed no more).
State merge(State&& a, const State& b);

// The same rules applied to one state alone (what `merge(s, s)` gives).
State normalized(const State& s);

} // namespace linkory::sync

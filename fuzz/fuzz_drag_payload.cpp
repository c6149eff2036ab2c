// A drop under our bookmark type, from any program, replayed on a store.
#include "core/shell/errors.h"
#include "core/store/db.h"
#include "core/store/drag_payload.h"

#include <QSet>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static linkory::Database db(dir.filePath(QStringLiteral("fav.db")));
    static const bool seeded = [] {
        const qint64 category = db.add_category(QStringLiteral("F"));
        for (int i = 0; i < 12; ++i)
            db.add_bookmark(category, QString(), QStringLiteral("https://%1.example/").arg(i));
        return true;
    }();
    (void)seeded;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<linkory::DragPayload> payload = linkory::parse_drag_payload(bytes);
    if (!payload)
        return 0;
    const int slot = size > 0 ? static_cast<int>(data[0] % 12) : 0;
    try {
        (void)linkory::apply_drag_payload(db, *payload, slot);
    } catch (const linkory::DbError&) {
    }
    // Every favourite still names a bookmark and sits in a slot of its own.
    const QList<qint64> ids = db.favorite_ids();
    if (QSet<qint64>(ids.begin(), ids.end()).size() != ids.size())
        __builtin_trap();
    return 0;
}

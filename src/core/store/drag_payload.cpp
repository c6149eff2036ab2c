/*
 * Turns a dragged bookmark into compact JSON bytes, and turns dropped bytes back into a change to
 * the favourites. Parsing only checks the shape of the data; whether the bookmark exists and the
 * slot can be used is left to the Database call made last.
 */
#include "core/store/drag_payload.h"

#include "core/shell/outside_input.h"
#include "core/store/db.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace linkory {

QByteArray drag_payload_bytes(qint64 bookmark_id, int from_slot)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("bookmark_id"), bookmark_id);
    payload.insert(QStringLiteral("from_slot"), from_slot);
    // QJsonObject sorts its keys, and "bookmark_id" comes before "from_slot".
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

std::optional<DragPayload> parse_drag_payload(const QByteArray& bytes)
{
    // Another program can drop anything under our type; Qt's parser recurses.
    if (!json_depth_within(bytes))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    DragPayload payload;
    payload.bookmark_id = object.value(QStringLiteral("bookmark_id")).toInteger(0);
    const QJsonValue from = object.value(QStringLiteral("from_slot"));
    // A missing, textual or fractional slot, such as "3" or 2.5, reads as -1, so the drop counts
    // as coming from the category panel.
    payload.from_slot = from.isDouble() ? from.toInteger(-1) : -1;
    return payload;
}

bool apply_drag_payload(Database& db, const DragPayload& payload, int slot)
{
    // 0 is what parsing leaves for a missing or unusable id.
    if (payload.bookmark_id == 0)
        return false;
    return payload.from_slot >= 0 ? db.move_favorite(payload.bookmark_id, slot)
                                  : db.add_favorite(payload.bookmark_id, slot);
}

} // namespace linkory

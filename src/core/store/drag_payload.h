#pragma once

// The payload that moves a bookmark onto the favourites grid by drag and drop:
// {"bookmark_id": id, "from_slot": slot or -1}.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace linkory {

class Database;

struct DragPayload {
    qint64 bookmark_id = 0;
    qint64 from_slot = -1; // -1: from the category panel, else the favourite's slot
};

QByteArray drag_payload_bytes(qint64 bookmark_id, int from_slot);
// nullopt for anything but a JSON object of sane depth; missing members read as 0 / -1.
std::optional<DragPayload> parse_drag_payload(const QByteArray& bytes);
// Puts the bookmark into `slot` (moving it when it came from a slot); false when
// there is no room or the bookmark is gone. Throws DbError on a database failure.
bool apply_drag_payload(Database& db, const DragPayload& payload, int slot);

} // namespace linkory

#pragma once

// The file each computer writes into the shared folder: its whole state,
// encrypted with the WebDAV pass phrase exactly as a backup string is, so the
// server never sees a title or an address.

#include "core/sync/sync_state.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace linkory::sync {

inline const QString STATE_FILE_SUFFIX = QStringLiteral(".lks");
inline const QString SYNC_FOLDER = QStringLiteral("sync");

// "<computer>.lks"
QString state_file_name(const QString& computer);
// The computer whose state file `name` is; empty for any other name.
QString computer_of_state_file(const QString& name);
// A computer id or thing id as the program makes them: 32 lowercase hex digits.
bool is_sync_id(const QString& text);

struct StateFile {
    QString computer;
    State state;
};

nlohmann::ordered_json state_payload(const StateFile& file);
// The same as compact JSON text, written without building the tree.
QByteArray state_text(const StateFile& file);
// Throws UserError with a message for the user when the payload is no state
// file of this program, or one it cannot read.
StateFile state_from_payload(const nlohmann::ordered_json& payload);
// The same from the payload's text, read without building the tree.
StateFile state_from_text(const QByteArray& plaintext);

// The encrypted text, and back; both throw UserError (wrong pass phrase, not a state file).
// `file` is let go once written out: pass it moved when it is not needed after.
QByteArray encrypt_state(StateFile file, const QString& passphrase);
// `content` is let go while decrypting: pass it moved when it is not needed after.
StateFile decrypt_state(QByteArray content, const QString& passphrase);

// A digest of what the file says (not of its encryption, which differs each time):
// the own file is uploaded only when this changed.
QByteArray state_digest(const StateFile& file);

// One key for each of `me`'s own records (and tombstones) with its time, packed and
// sorted: what an upload sent, to count what the next one sends anew. Stable
// across runs and versions.
QByteArray own_record_keys(const State& state, const QString& me);
// How many of `keys` are not among `sent` (both as own_record_keys gives them).
int keys_not_in(const QByteArray& keys, const QByteArray& sent);

// The own file ready to send: its digest, and its encrypted text unless the
// digest is `unchanged_digest` (then `content` is empty and nothing was encrypted).
// The text is written once for both. Throws UserError as encrypt_state does.
struct SealedState {
    QByteArray digest;
    QByteArray content;
};
SealedState seal_state(StateFile file, const QString& passphrase, const QByteArray& unchanged_digest = {});

} // namespace linkory::sync

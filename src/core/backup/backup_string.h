#pragma once

#include "core/store/db.h"

#include <QString>

namespace linkory {

constexpr int BACKUP_ITERATIONS = 600000;
inline const QString BACKUP_PREFIX = QStringLiteral("LKR1:");

// Whether keys derived before may serve again: for synchronisation, which seals
// and opens the same files every few minutes. The keys stay in this process's
// memory only; each encryption still has a nonce of its own. Backups derive anew.
enum class KeyReuse { No, Yes };

// The backup payload as one line of text, encrypted with `password` (AES-256-GCM,
// key from PBKDF2-HMAC-SHA256). Throws UserError with a message for the user.
QString encrypt_payload(const Payload& payload, const QString& password, KeyReuse reuse = KeyReuse::No);
Payload decrypt_payload(const QString& token, const QString& password, KeyReuse reuse = KeyReuse::No);
// The decrypted bytes of the same text given as bytes, with the same checks and
// messages. `token` is let go as soon as it is decoded: pass it moved, and a
// large file is never held three times over.
QByteArray decrypt_payload_bytes(QByteArray token, const QString& password, KeyReuse reuse = KeyReuse::No);
// The same from the payload's text (payload_text or Database::export_text),
// built in place: besides `plaintext`, at most the ciphertext and the result are
// held at once.
QByteArray encrypt_payload_text(QByteArray plaintext, const QString& password, KeyReuse reuse = KeyReuse::No);

// The last two steps of decryption: the decrypted bytes as a payload.
Payload payload_from_plaintext(const QByteArray& plaintext);

// The plaintext form: one blank of indent per level, non-ASCII unescaped.
QByteArray payload_text(const Payload& payload);

} // namespace linkory

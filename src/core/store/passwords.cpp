#include "core/store/passwords.h"

#include "core/backup/crypto.h"

namespace linkory {

std::pair<QString, QString> hash_password(const QString& password)
{
    const QByteArray salt = crypto::random_bytes(16);
    const QByteArray hash = crypto::pbkdf2_sha256(password.toUtf8(), salt, PASSWORD_ITERATIONS, 32);
    return {QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64())};
}

bool verify_password(const QString& password, const QString& salt_b64, const QString& hash_b64)
{
    if (salt_b64.isEmpty() || hash_b64.isEmpty())
        return false;
    const auto salt = crypto::base64_decode_strict(salt_b64.toLatin1());
    const auto stored = crypto::base64_decode_strict(hash_b64.toLatin1());
    if (!salt || !stored || stored->isEmpty())
        return false;
    try {
        const QByteArray derived = crypto::pbkdf2_sha256(password.toUtf8(), *salt, PASSWORD_ITERATIONS, 32);
        return crypto::constant_time_equal(derived, *stored);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace linkory

#include "core/shell/secrets.h"

#include "core/backup/crypto.h"
#include "core/shell/log.h"
#include "platform/platform.h"

namespace linkory {

namespace {

void log_platform_warnings()
{
    for (const std::string& warning : platform::take_warnings())
        log::error(QStringLiteral("受保护的密码：") + QString::fromStdString(warning));
}

// Sealed here with the user's key: "v1:" and the Base64 of nonce, ciphertext and tag.
const QString SEALED_PREFIX = QStringLiteral("v1:");
constexpr int NONCE_SIZE = 12;
constexpr int TAG_SIZE = 16;

std::optional<QByteArray> user_key()
{
    const std::optional<std::string> key = platform::current().user_secret_key();
    log_platform_warnings();
    if (!key)
        return std::nullopt;
    return QByteArray::fromStdString(*key);
}

} // namespace

std::optional<QString> protect_secret(const QString& plain)
{
    // A system that seals secrets itself gives no key.
    if (const std::optional<QByteArray> key = user_key()) {
        try {
            const QByteArray nonce = crypto::random_bytes(NONCE_SIZE);
            const QByteArray sealed = nonce + crypto::aes256gcm_encrypt(*key, nonce, plain.toUtf8());
            return SEALED_PREFIX + QString::fromLatin1(crypto::base64_encode(sealed));
        } catch (const std::exception& error) {
            log::error(QStringLiteral("受保护的密码"), QString::fromUtf8(error.what()));
            return std::nullopt;
        }
    }
    const std::optional<std::string> sealed = platform::current().protect_secret(plain.toStdString());
    log_platform_warnings();
    if (!sealed)
        return std::nullopt;
    return QString::fromStdString(*sealed);
}

std::optional<QString> unprotect_secret(const QString& protected_text)
{
    if (const std::optional<QByteArray> key = user_key()) {
        if (!protected_text.startsWith(SEALED_PREFIX))
            return std::nullopt;
        const std::optional<QByteArray> raw =
            crypto::base64_decode_strict(protected_text.mid(SEALED_PREFIX.size()).toLatin1());
        if (!raw || raw->size() < NONCE_SIZE + TAG_SIZE)
            return std::nullopt;
        try {
            const std::optional<QByteArray> plain =
                crypto::aes256gcm_decrypt(*key, raw->left(NONCE_SIZE), raw->mid(NONCE_SIZE));
            if (!plain)
                return std::nullopt;
            return QString::fromUtf8(*plain);
        } catch (const std::exception& error) {
            log::error(QStringLiteral("受保护的密码"), QString::fromUtf8(error.what()));
            return std::nullopt;
        }
    }
    const std::optional<std::string> plain = platform::current().unprotect_secret(protected_text.toStdString());
    log_platform_warnings();
    if (!plain)
        return std::nullopt;
    return QString::fromStdString(*plain);
}

} // namespace linkory

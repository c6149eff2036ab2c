#include "core/backup/backup_string.h"

#include "core/backup/crypto.h"
#include "core/shell/errors.h"
#include "core/shell/outside_input.h"

#include <simdjson.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <future>

namespace linkory {

namespace {

constexpr int SALT_LEN = 16;
constexpr int NONCE_LEN = 12;
constexpr int KEY_LEN = 32;

// White space as users paste it: every Unicode space, line break and separator.
bool is_white(QChar c)
{
    const char16_t u = c.unicode();
    if (u > ' ' && u < 0x80)
        return false; // the letters of a backup string, decided at once
    return c.isSpace() || (u >= 0x1C && u <= 0x1F);
}

// simdjson's document turned into the ordered payload (keys keep their order).
Payload to_payload(simdjson::dom::element element)
{
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::ARRAY: {
        Payload array = Payload::array();
        for (simdjson::dom::element item : simdjson::dom::array(element))
            array.push_back(to_payload(item));
        return array;
    }
    case element_type::OBJECT: {
        Payload object = Payload::object();
        for (simdjson::dom::key_value_pair field : simdjson::dom::object(element))
            object[std::string(field.key)] = to_payload(field.value);
        return object;
    }
    case element_type::INT64:
        return int64_t(element);
    case element_type::UINT64:
        return uint64_t(element);
    case element_type::DOUBLE:
        return double(element);
    case element_type::STRING:
        return std::string(std::string_view(element));
    case element_type::BOOL:
        return bool(element);
    default:
        return nullptr;
    }
}

// A key takes most of a second to derive, by design. Synchronisation every few
// minutes would pay it again and again for the same pass phrase and files, so the
// last keys derived stay in memory (where the pass phrase is anyway), and an
// encryption takes the salt of its pass phrase's last key, with a fresh nonce.
class KeyCache {
public:
    std::optional<QByteArray> find(const QByteArray& who, const QByteArray& salt)
    {
        const std::lock_guard lock(m_mutex);
        for (const Entry& entry : m_entries) {
            if (entry.who == who && entry.salt == salt)
                return entry.key;
        }
        return std::nullopt;
    }
    QByteArray salt_of(const QByteArray& who)
    {
        const std::lock_guard lock(m_mutex);
        for (const Entry& entry : m_entries) {
            if (entry.who == who)
                return entry.salt;
        }
        return {};
    }
    void keep(const QByteArray& who, const QByteArray& salt, const QByteArray& key)
    {
        const std::lock_guard lock(m_mutex);
        m_entries.push_front({who, salt, key});
        if (m_entries.size() > 8)
            m_entries.pop_back();
    }

private:
    struct Entry {
        QByteArray who; // a digest of the pass phrase
        QByteArray salt;
        QByteArray key;
    };
    std::mutex m_mutex;
    std::deque<Entry> m_entries;
};

KeyCache& key_cache()
{
    static KeyCache cache;
    return cache;
}

QByteArray derive_key(const QString& password, const QByteArray& salt, KeyReuse reuse = KeyReuse::No)
{
    if (reuse == KeyReuse::No)
        return crypto::pbkdf2_sha256(password.toUtf8(), salt, BACKUP_ITERATIONS, KEY_LEN);
    const QByteArray who = crypto::sha256(QByteArrayLiteral("linkory-key-cache:") + password.toUtf8());
    if (std::optional<QByteArray> known = key_cache().find(who, salt))
        return *known;
    QByteArray key = crypto::pbkdf2_sha256(password.toUtf8(), salt, BACKUP_ITERATIONS, KEY_LEN);
    key_cache().keep(who, salt, key);
    return key;
}

QByteArray salt_for(const QString& password, KeyReuse reuse)
{
    if (reuse == KeyReuse::No)
        return crypto::random_bytes(SALT_LEN);
    const QByteArray known =
        key_cache().salt_of(crypto::sha256(QByteArrayLiteral("linkory-key-cache:") + password.toUtf8()));
    return known.isEmpty() ? crypto::random_bytes(SALT_LEN) : known;
}


// The Base64 letters of a backup string (`non_ascii`: it held a letter that never
// is one) opened with the password: the plaintext. The letters, and the text they
// may point into (`owner`), are let go as soon as they are decoded.
QByteArray open_letters(QByteArray ascii, QByteArray owner, bool non_ascii, const QString& password, KeyReuse reuse)
{
    if (ascii.isEmpty())
        throw UserError(QStringLiteral("导入字符串为空"));
    // The salt is in the first 24 letters: derive the key while the rest is checked
    // and decoded. A string that then fails the checks waits for the derivation.
    std::future<QByteArray> key;
    const auto head = non_ascii || ascii.size() < 24 ? std::nullopt : crypto::base64_decode_strict(ascii.left(24));
    if (head) {
        const QByteArray salt = head->left(SALT_LEN);
        key = std::async(std::launch::async, [&password, salt, reuse] { return derive_key(password, salt, reuse); });
    }
    std::optional<QByteArray> decoded = non_ascii ? std::nullopt : crypto::base64_decode_strict(ascii);
    ascii = QByteArray();
    owner = QByteArray();
    if (!decoded)
        throw UserError(QStringLiteral("导入字符串格式不正确（不是有效的 base64）"));
    if (decoded->size() <= SALT_LEN + NONCE_LEN)
        throw UserError(QStringLiteral("导入字符串长度不足，可能被截断"));
    const QByteArray nonce = decoded->mid(SALT_LEN, NONCE_LEN);
    const QByteArray sealed = QByteArray::fromRawData(decoded->constData() + SALT_LEN + NONCE_LEN,
                                                      decoded->size() - SALT_LEN - NONCE_LEN);
    const QByteArray derived = key.valid() ? key.get() : derive_key(password, decoded->left(SALT_LEN), reuse);
    std::optional<QByteArray> plaintext = crypto::aes256gcm_decrypt(derived, nonce, sealed);
    if (!plaintext)
        throw UserError(QStringLiteral("口令错误，或导入字符串已损坏"));
    return std::move(*plaintext);
}

} // namespace

QByteArray payload_text(const Payload& payload)
{
    const std::string text = payload.dump(1, ' ', false, Payload::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString encrypt_payload(const Payload& payload, const QString& password, KeyReuse reuse)
{
    if (password.isEmpty())
        throw UserError(QStringLiteral("导出口令不能为空"));
    const QByteArray salt = salt_for(password, reuse);
    const QByteArray nonce = crypto::random_bytes(NONCE_LEN);
    // The key derivation takes most of the time; write the JSON text meanwhile.
    std::future<QByteArray> plaintext = std::async(std::launch::async, [&payload] { return payload_text(payload); });
    const QByteArray key = derive_key(password, salt, reuse);
    const QByteArray sealed = crypto::aes256gcm_encrypt(key, nonce, plaintext.get());
    return BACKUP_PREFIX + QString::fromLatin1(crypto::base64_encode(salt + nonce + sealed));
}

QByteArray encrypt_payload_text(QByteArray plaintext, const QString& password, KeyReuse reuse)
{
    if (password.isEmpty())
        throw UserError(QStringLiteral("导出口令不能为空"));
    const QByteArray salt = salt_for(password, reuse);
    const QByteArray nonce = crypto::random_bytes(NONCE_LEN);
    QByteArray sealed = crypto::aes256gcm_encrypt(derive_key(password, salt, reuse), nonce, plaintext);
    plaintext = QByteArray();
    // Salt and nonce are 28 bytes: not a multiple of three, so they are encoded
    // together with the ciphertext's first two bytes, the rest after them.
    const QByteArray prefix = BACKUP_PREFIX.toLatin1();
    const QByteArray head = salt + nonce + sealed.left(2);
    const qsizetype rest = sealed.size() - std::min<qsizetype>(2, sealed.size());
    QByteArray out(prefix.size() + (head.size() + 2) / 3 * 4 + (rest + 2) / 3 * 4, Qt::Uninitialized);
    char* at = out.data();
    std::memcpy(at, prefix.constData(), static_cast<size_t>(prefix.size()));
    at += prefix.size();
    at += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(at), reinterpret_cast<const unsigned char*>(head.constData()),
                          static_cast<int>(head.size()));
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(at), reinterpret_cast<const unsigned char*>(sealed.constData()) + 2,
                    static_cast<int>(rest));
    return out;
}

Payload decrypt_payload(const QString& token, const QString& password, KeyReuse reuse)
{
    if (password.isEmpty())
        throw UserError(QStringLiteral("导入口令不能为空"));
    QStringView text = QStringView(token).trimmed();
    if (text.startsWith(BACKUP_PREFIX))
        text = text.mid(BACKUP_PREFIX.size());
    // One pass: white space anywhere goes, anything outside ASCII can never be Base64.
    QByteArray ascii(text.size(), Qt::Uninitialized);
    char* out = ascii.data();
    bool non_ascii = false;
    for (const QChar c : text) {
        if (is_white(c))
            continue;
        non_ascii = non_ascii || c.unicode() >= 0x80;
        *out++ = static_cast<char>(c.unicode());
    }
    ascii.truncate(out - ascii.constData());
    return payload_from_plaintext(open_letters(std::move(ascii), QByteArray(), non_ascii, password, reuse));
}

QByteArray decrypt_payload_bytes(QByteArray token, const QString& password, KeyReuse reuse)
{
    if (password.isEmpty())
        throw UserError(QStringLiteral("导入口令不能为空"));
    // The same letters decrypt_payload sees in the text as Latin-1, without making that text.
    const auto white = [](char c) { return is_white(QChar(static_cast<char16_t>(static_cast<unsigned char>(c)))); };
    const auto space = [](char c) { return QChar(static_cast<char16_t>(static_cast<unsigned char>(c))).isSpace(); };
    qsizetype begin = 0;
    qsizetype end = token.size();
    while (begin < end && space(token.at(begin)))
        ++begin;
    while (end > begin && space(token.at(end - 1)))
        --end;
    const QByteArray prefix = BACKUP_PREFIX.toLatin1();
    if (QByteArrayView(token).sliced(begin, end - begin).startsWith(prefix))
        begin += prefix.size();
    bool non_ascii = false;
    bool spaced = false;
    for (qsizetype i = begin; i < end; ++i) {
        const char c = token.at(i);
        non_ascii = non_ascii || static_cast<unsigned char>(c) >= 0x80;
        spaced = spaced || white(c);
    }
    QByteArray ascii;
    if (!spaced) {
        ascii = QByteArray::fromRawData(token.constData() + begin, end - begin);
    } else {
        ascii.reserve(end - begin);
        for (qsizetype i = begin; i < end; ++i) {
            if (!white(token.at(i)))
                ascii.append(token.at(i));
        }
    }
    return open_letters(std::move(ascii), std::move(token), non_ascii, password, reuse);
}

Payload payload_from_plaintext(const QByteArray& plaintext)
{
    // simdjson: a large backup parses in a fraction of the time; it also checks the UTF-8.
    // The conversion below recurses once per level.
    if (!json_depth_within(plaintext))
        throw UserError(QStringLiteral("解密后的内容不是有效的备份数据"));
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (parser.parse(plaintext.constData(), static_cast<size_t>(plaintext.size())).get(document) != simdjson::SUCCESS)
        throw UserError(QStringLiteral("解密后的内容不是有效的备份数据"));
    Payload payload = to_payload(document);
    if (!payload.is_object() || !payload.contains("categories"))
        throw UserError(QStringLiteral("这不是本程序的备份数据"));
    return payload;
}

} // namespace linkory

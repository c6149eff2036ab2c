#include "core/backup/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace linkory::crypto {

namespace {

constexpr int GCM_TAG_LEN = 16;

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char* bytes(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx()
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw std::runtime_error("EVP_CIPHER_CTX_new failed");
    return ctx;
}

bool is_base64_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

QByteArray random_bytes(int count)
{
    QByteArray out(count, '\0');
    if (RAND_bytes(bytes(out), count) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

QByteArray pbkdf2_sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()), bytes(salt),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), length, bytes(out)) != 1)
        throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
    return out;
}

QByteArray sha256(const QByteArray& data)
{
    QByteArray out(32, '\0');
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), bytes(out), &len, EVP_sha256(), nullptr) !=
        1)
        throw std::runtime_error("EVP_Digest failed");
    return out;
}

bool constant_time_equal(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

QByteArray aes256gcm_encrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext)
{
    CipherCtx ctx = new_ctx();
    QByteArray out(plaintext.size() + GCM_TAG_LEN, '\0');
    int len = 0;
    int total = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), bytes(out), &len, bytes(plaintext), static_cast<int>(plaintext.size())) != 1)
        throw std::runtime_error("AES-GCM encryption failed");
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + total, &len) != 1)
        throw std::runtime_error("AES-GCM encryption failed");
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, GCM_TAG_LEN, bytes(out) + total) != 1)
        throw std::runtime_error("AES-GCM tag failed");
    return out;
}

std::optional<QByteArray> aes256gcm_decrypt(const QByteArray& key, const QByteArray& nonce,
                                            const QByteArray& ciphertext_and_tag)
{
    if (ciphertext_and_tag.size() < GCM_TAG_LEN || key.size() != 32)
        return std::nullopt;
    const qsizetype cipher_len = ciphertext_and_tag.size() - GCM_TAG_LEN;
    QByteArray tag = ciphertext_and_tag.right(GCM_TAG_LEN);
    CipherCtx ctx = new_ctx();
    QByteArray out(cipher_len, '\0');
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(ciphertext_and_tag), static_cast<int>(cipher_len)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, GCM_TAG_LEN, tag.data()) != 1)
        return std::nullopt;
    int final_len = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len, &final_len) != 1)
        return std::nullopt;
    out.resize(len + final_len);
    return out;
}

QByteArray base64_encode(const QByteArray& data)
{
    // OpenSSL's block coder is several times faster than Qt's on multi-megabyte backups.
    QByteArray out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(data), static_cast<int>(data.size()));
    out.resize(len);
    return out;
}

std::optional<QByteArray> base64_decode_strict(const QByteArray& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0 || !is_base64_char(c))
            return std::nullopt;
    }
    if (padding > 2)
        return std::nullopt;
    QByteArray out(text.size() / 4 * 3 + 1, '\0');
    const int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(text), static_cast<int>(text.size()));
    if (len < 0)
        return std::nullopt;
    out.resize(len - padding); // the block coder counts the padding as zero bytes
    return out;
}

} // namespace linkory::crypto

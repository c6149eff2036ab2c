#pragma once

// Thin wrappers over OpenSSL's libcrypto. Failures of the library itself throw
// std::runtime_error; authentication failures are reported by return value.

#include <QByteArray>
#include <optional>

namespace linkory::crypto {

QByteArray random_bytes(int count);
QByteArray pbkdf2_sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length);
QByteArray sha256(const QByteArray& data);
bool constant_time_equal(const QByteArray& a, const QByteArray& b);

// AES-256-GCM without associated data; the result is ciphertext followed by the 16-byte tag.
QByteArray aes256gcm_encrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext);
// Empty optional when the tag does not verify or the input is too short.
std::optional<QByteArray> aes256gcm_decrypt(const QByteArray& key, const QByteArray& nonce,
                                            const QByteArray& ciphertext_and_tag);

// Standard padded Base64 on one line.
QByteArray base64_encode(const QByteArray& data);

// Standard padded Base64, strictly: only the standard alphabet, length a
// multiple of four, at most two "=" and only at the end.
std::optional<QByteArray> base64_decode_strict(const QByteArray& text);

} // namespace linkory::crypto

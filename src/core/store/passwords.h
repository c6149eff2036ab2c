#pragma once

#include <QString>
#include <utility>

namespace linkory {

constexpr int PASSWORD_ITERATIONS = 200000;

// Category passwords: (salt, hash), both standard Base64.
std::pair<QString, QString> hash_password(const QString& password);
// False for any empty or malformed stored value; never throws.
bool verify_password(const QString& password, const QString& salt_b64, const QString& hash_b64);

} // namespace linkory

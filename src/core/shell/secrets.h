#pragma once

// Secrets kept in the settings (the WebDAV password) in the form only this user
// can read back; the platform's findings (a damaged key, repaired permissions) go
// to the log.

#include <QString>

#include <optional>

namespace linkory {

std::optional<QString> protect_secret(const QString& plain);
// nullopt when the text cannot be read back here (another user's or machine's, or a damaged key).
std::optional<QString> unprotect_secret(const QString& protected_text);

} // namespace linkory

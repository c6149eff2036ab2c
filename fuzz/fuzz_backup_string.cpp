// A pasted backup string, and the decrypted bytes behind it.
#include "core/backup/backup_string.h"
#include "core/shell/errors.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        linkory::decrypt_payload(QString::fromUtf8(bytes), QStringLiteral("口令 pass"));
    } catch (const linkory::UserError&) {
    }
    try {
        linkory::payload_from_plaintext(bytes);
    } catch (const linkory::UserError&) {
    }
    return 0;
}

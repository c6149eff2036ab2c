// A reply body of the cloud service, whatever its shape.
#include "core/backup/cloud.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const linkory::CloudResult result = linkory::normalize_reply(body);
    (void)linkory::extract_info(result);
    return 0;
}

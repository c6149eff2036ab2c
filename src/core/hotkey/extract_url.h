#pragma once

#include <QString>

namespace linkory {

// The address in a text captured from the foreground program: the first
// http(s) address in it (without trailing ".", "," and ";"), else the whole text
// as "https://…" when it is a bare domain (with an optional path), else "".
QString extract_url(const QString& text);

} // namespace linkory

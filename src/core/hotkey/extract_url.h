#pragma once

#include <QString>

namespace linkory {

// The address in a text captured from the foreground program: the first
// http(s) address in it, else the whole text as "https://…" when it is a bare
// domain (with an optional path), else "". An address in text ends before a
// blank, a quote, an angle bracket, Chinese punctuation, a Chinese character
// that does not begin a part of its path, or a closing bracket that closes
// nothing in it; sentence punctuation at its end (". , ; : ! ?") is dropped.
QString extract_url(const QString& text);

} // namespace linkory

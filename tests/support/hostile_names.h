#pragma once

// Names and titles with every class of control and invisible character, as a
// file, a browser or a payload may hand them in, and what is stored of them.

#include <QChar>
#include <QString>

#include <vector>

namespace linkory::test
{

struct HostileName {
    const char* label;
    QString raw;
    QString stored; // after cleaning and trimming
};

inline QString chars(std::initializer_list<char32_t> points)
{
    QString out;
    for (char32_t c : points)
        out += QString::fromUcs4(&c, 1);
    return out;
}

inline std::vector<HostileName> hostile_names()
{
    const QString family = chars({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}); // one picture of three
    const QString rainbow = chars({0x1F3F3, 0xFE0F, 0x200D, 0x1F308});
    return {
        {"C0 escape and bell",
         QStringLiteral("工") + chars({0x1B}) + QStringLiteral("[31m作") + chars({0x07}),
         QStringLiteral("工[31m作")},
        {"DEL and C1 (CSI, NEL)",
         chars({0x7F}) + QStringLiteral("a") + chars({0x9B, 0x85}) + QStringLiteral("b"),
         QStringLiteral("a b")},
        {"line breaks and tabs become blanks", QStringLiteral("新闻\n\t资讯\r"),
         QStringLiteral("新闻  资讯")},
        {"right-to-left override", QStringLiteral("invoice") + chars({0x202E}) + QStringLiteral("fdp.exe"),
         QStringLiteral("invoicefdp.exe")},
        {"embeddings and marks",
         chars({0x202A, 0x202B, 0x202C, 0x202D, 0x200E, 0x200F, 0x061C}) + QStringLiteral("x"),
         QStringLiteral("x")},
        {"isolates",
         chars({0x2066}) + QStringLiteral("a") + chars({0x2067, 0x2068}) + QStringLiteral("b") +
             chars({0x2069}),
         QStringLiteral("ab")},
        {"zero-width space, word joiner, BOM",
         QStringLiteral("工") + chars({0x200B, 0x2060, 0xFEFF}) + QStringLiteral("作"),
         QStringLiteral("工作")},
        {"stray joiners",
         chars({0x200D}) + QStringLiteral("工") + chars({0x200D, 0x200C}) + QStringLiteral("作") +
             chars({0x200D}),
         QStringLiteral("工作")},
        {"line and paragraph separators",
         QStringLiteral("a") + chars({0x2028}) + QStringLiteral("b") + chars({0x2029}),
         QStringLiteral("a b")},
        {"emoji joiners stay", family + QStringLiteral(" 家 ") + rainbow,
         family + QStringLiteral(" 家 ") + rainbow},
        {"nothing but controls", chars({0x202E, 0x200B, 0x1B}), QString()},
    };
}

} // namespace linkory::test

// Only the store knows the schema: no SQL, no query objects and no column read by
// name outside core/store (core/browsers reads other programs' databases).
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

using namespace linkory;
using test::s;

// Reads the .cpp and .h files under src as plain text and tests them line by line against patterns
// for database use, without parsing any C++. Files in the two permitted directories are passed
// over before they are read. Hits are gathered instead of failing at once, so one run reports them
// together, and a count of the files read guards against a run that looked at nothing.
class TestStoreBoundary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void no_schema_outside_the_store()
    {
        const QList<QRegularExpression> schema_forms = {
            QRegularExpression(s("\\bQSql(Query|Record|Database|Error)\\b")),
            QRegularExpression(s("\\bsqlite3_\\w+")),
            QRegularExpression(s("\"[^\"]*\\b(SELECT|INSERT (OR \\w+ )?INTO|DELETE FROM|PRAGMA|CREATE (TABLE|INDEX)|"
                                 "UPDATE \\w+ SET)\\b")),
            QRegularExpression(s("\\.value\\((QStringLiteral|s)\\(\"(id|name|kind|title|url|category_id|hidden_flag|"
                                 "sort|created_at|last_open_at|is_favorite|bookmark_count|pwd_hash|pwd_salt|key|"
                                 "exe_path|bookmark_file|slot)\"\\)\\)")),
        };
        // These are prefixes of the path relative to src. The trailing slash limits them to the
        // directory: core/store/a.cpp is let through, core/store_a.cpp is scanned.
        const QStringList allowed = {s("core/store/"), s("core/browsers/")};
        const QString root = s(LINKORY_SOURCE_DIR) + s("/src");
        QStringList found;
        int scanned = 0;
        QDirIterator files(root, {s("*.cpp"), s("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString relative = QDir(root).relativeFilePath(path);
            const auto inside = [&relative](const QString& place) { return relative.startsWith(place); };
            if (std::any_of(allowed.cbegin(), allowed.cend(), inside))
                continue;
            ++scanned;
            const QStringList lines = QString::fromUtf8(test::read_file(path)).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                // Trimming comes first so that an indented comment line also starts with // and is
                // skipped.
                const QString line = lines.at(i).trimmed();
                if (line.startsWith(s("//")))
                    continue;
                for (const QRegularExpression& form : schema_forms) {
                    if (form.match(line).hasMatch())
                        found << s("%1:%2: %3").arg(relative).arg(i + 1).arg(line);
                }
            }
        }
        // A wrong root gives no files and therefore no hits, which would pass the next check; 50
        // files or fewer fail here instead.
        QVERIFY2(scanned > 50, qPrintable(s("only %1 files under %2").arg(scanned).arg(root)));
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestStoreBoundary)
#include "test_store_boundary.moc"

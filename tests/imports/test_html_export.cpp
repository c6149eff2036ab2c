// Categories exported as a browser bookmark file, and read back.
#include "core/imports/bookmark_files.h"
#include "core/imports/folder_import.h"
#include "core/imports/html_export.h"
#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/html_export_dialog.h"
#include "ui/dialogs/import_wizard.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"

#include "support/html_export_dialog_probe.h"
#include "support/import_wizard_probe.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>

#include <sys/stat.h>

using namespace linkory;
using test::s;

namespace {

// Fixture with one plain, one locked and one hidden category, holding two, one and two bookmarks.
// The counts in the tests below are sums of these, so another bookmark here changes several
// expected numbers.
struct Store {
    test::TempDatabase db;
    qint64 first = 0, locked = 0, hidden = 0;
    Store()
    {
        first = db->add_category(s("工具 <&>"));
        db->add_bookmark(first, s("搜索 \"引号\" & <尖括号>"), s("https://a.example/?q=1&r=\"2\""));
        db->add_bookmark(first, s("中文标题"), s("https://b.example/"));
        locked = db->add_category(s("银行"), KIND_LOCKED, s("pw1"));
        db->add_bookmark(locked, s("网银"), s("https://bank.example/"));
        hidden = db->add_category(s("私密"), KIND_HIDDEN, s("pw2"));
        // This flag is what lets one bookmark of the hidden category be exported without its
        // password; the next one stays without it, so a test can tell the two apart.
        const qint64 shown = *db->add_bookmark(hidden, s("可见"), s("https://shown.example/"));
        db->set_hidden_flag(shown, true);
        db->add_bookmark(hidden, s("秘密"), s("https://secret.example/"));
        // A fixed stamp on every row makes ADD_DATE predictable. The update after it gives a last
        // visit to one title alone, so the tests see entries with and without LAST_VISIT.
        QSqlQuery(db->connection()).exec(s("UPDATE bookmarks SET created_at = '2024-01-02 03:04:05'"));
        QSqlQuery(db->connection()).exec(s("UPDATE bookmarks SET last_open_at = '2024-02-03 04:05:06' WHERE title = '中文标题'"));
    }
};

// The folder preview of an import by folder, accepted as it is shown.
void accept_folder_preview()
{
    // The handler stands in for the user. accept() sets the result that is then returned, and the
    // handler stays in place until cleanup() takes it off.
    modal::set_dialog_handler([](QDialog& dialog) {
        dialog.accept();
        return dialog.result();
    });
}

// Keeps the order of the items, so a comparison with the result checks their sequence as well as
// their addresses.
QStringList urls(const QList<BookmarkItem>& items)
{
    QStringList out;
    for (const BookmarkItem& item : items)
        out << item.url;
    return out;
}

// The export as it was built on UTF-16 text before it worked on bytes: the
// reference the byte path has to match, byte for byte.
namespace reference {

// Makes a title or folder name fit on one line of HTML. Each control character becomes one blank
// of its own, so "\r\n" turns into two blanks and is not merged into one.
QString text(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        // Covers C0, DEL, C1 and the two Unicode line separators. The neighbours U+00A0, U+2027
        // and U+202A fall outside and are copied as they are.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            out += QLatin1Char(' ');
        else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            out += text.mid(i++, 2);
        else if (c.isSurrogate())
            out += QChar(QChar::ReplacementCharacter);
        else if (u == '<')
            out += QLatin1String("&lt;");
        else if (u == '>')
            out += QLatin1String("&gt;");
        else if (u == '&')
            out += QLatin1String("&amp;");
        else if (u == '"')
            out += QLatin1String("&quot;");
        else
            out += c;
    }
    return out;
}

// Unlike text(), this keeps control characters recoverable, because a changed address would be a
// different address. It works in two passes: lone surrogates are replaced first, and then each
// UTF-16 unit is escaped by itself.
QString address(const QString& url)
{
    QString cleaned = url;
    // Steps over whole pairs so that their halves survive. After this pass, a surrogate met in the
    // loop below belongs to a pair and can be copied unit by unit.
    for (qsizetype i = 0; i < cleaned.size(); ++i) {
        if (cleaned.at(i).isHighSurrogate() && i + 1 < cleaned.size() && cleaned.at(i + 1).isLowSurrogate())
            ++i;
        else if (cleaned.at(i).isSurrogate())
            cleaned[i] = QChar(QChar::ReplacementCharacter);
    }
    QString out;
    for (const QChar c : cleaned) {
        const ushort u = c.unicode();
        // HTML reads numeric references to NUL and to U+0080 to U+009F as other characters, so
        // these are percent-encoded from their UTF-8 bytes. U+0085 is C2 85 in UTF-8 and comes out
        // as %C2%85; NUL comes out as %00.
        if (u == 0 || (u >= 0x80 && u <= 0x9F)) {
            // The cast keeps bytes from 0x80 up positive where char is signed; a negative value
            // would not format as two hex digits.
            for (const char byte : QString(c).toUtf8())
                out += QStringLiteral("%%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
        } else if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029) {
            // A reference keeps the entry on its line and still gives the character back to a
            // reader: a line feed becomes &#10; and a tab &#9;.
            out += QStringLiteral("&#%1;").arg(u);
        } else if (u == '<' || u == '>' || u == '&' || u == '"') {
            out += text(QString(c));
        } else {
            out += c;
        }
    }
    return out;
}

// Reads the stamp as local time. An empty, malformed or impossible one, such as month 13, gives 0,
// which entry() takes as "no date".
qint64 seconds(const QString& stamp)
{
    const QDateTime when = QDateTime::fromString(stamp, s("yyyy-MM-dd HH:mm:ss"));
    return when.isValid() ? when.toSecsSinceEpoch() : 0;
}

// Gives the heading without a line end, because folder_lines() compares lines already split at
// '\n'. The four leading blanks are part of the expected bytes.
QByteArray folder(const QString& name)
{
    return "    <DT><H3>" + text(name).toUtf8() + "</H3>";
}

// Builds one whole entry line, without its line end. A time of 0 or less leaves its attribute out
// altogether instead of writing a zero.
QByteArray entry(const QString& title, const QString& url, qint64 added, qint64 last_visit)
{
    QString line = s("        <DT><A HREF=\"") + address(url) + QLatin1Char('"');
    // arg() runs on the short literal before it joins the line. Run on the whole line, it would
    // take a "%20" inside the address for a placeholder.
    if (added > 0)
        line += s(" ADD_DATE=\"%1\"").arg(added);
    if (last_visit > 0)
        line += s(" LAST_VISIT=\"%1\"").arg(last_visit);
    return (line + QLatin1Char('>') + text(title) + s("</A>")).toUtf8();
}

} // namespace reference

// Texts that take every turn of the export: a QString where Qt hands one to the
// store, raw bytes where the store holds what no QString gives.
struct Hostile {
    // Names the row when its insert fails, so the message tells which text the store refused.
    const char* what;
    // A QVariant, because the type decides how SQLite gets the value: a QString as text, a
    // QByteArray as a blob, and numbers as numbers.
    QVariant title;
    QVariant url;
    bool raw = false; // the bytes stored as text as they are, valid UTF-8 or not
};

// Both byte-path tests run over these rows. Exactly one row may hold a script address, since the
// store test expects a count of one.
QList<Hostile> hostile_texts()
{
    // Builds the string from single UTF-16 units, because a literal cannot name a lone surrogate.
    const auto chars = [](std::initializer_list<char16_t> units) {
        QString out;
        for (const char16_t u : units)
            out += QChar(u);
        return out;
    };
    // Replaced characters stand beside ones that must survive, such as U+009F next to U+00A0, to
    // catch a range that is off by one. The raw rows hold an overlong slash (C0 AF), a cut-off
    // three-byte sequence (E4 B8) and a surrogate pair written as two three-byte sequences.
    return {
        {"C0 controls and DEL", s("a\x01 b\x1f c\x7f d\te\nf\rg") + QChar(0) + s("h"),
         s("https://x.example/a b\tc\x7f") + QChar(0) + s("d\n")},
        {"C1 controls and their neighbours", chars({0x80, 0x85, 0x9F, 0xA0, 0xBF, 0xE9}),
         s("https://x.example/") + chars({0x85, 0xA0})},
        {"line separators and their neighbours",
         s("a") + chars({0x2027, 0x2028, 0x2029, 0x202A, 0x2026, 0x2014}) + s("b"),
         s("https://x.example/") + chars({0x2028, 0x2029})},
        {"lone surrogates",
         s("x") + chars({0xD800}) + s("y") + chars({0xDFFF, 0xDC00, 0xD83D}) + s("z") + chars({0xD800}),
         s("https://x.example/") + chars({0xDFFF}) + s("/中") + chars({0xD800})},
        {"four-byte characters", s("😀 书签 🇨🇳 𝄞"), s("https://x.example/😀?q=𝄞")},
        {"markup", s("<b>\"Tom\" & 'Jerry'</b>"), s("https://x.example/?a=<1>&b=\"2\"&c='3'")},
        {"non-ASCII host and path", s("例子 ñ"), s("https://例子.测试/路径/ñ?q=値#片段")},
        {"empty title", s(""), s("https://empty.example/")},
        {"noncharacters and the replacement character", chars({0xFFFE, 0xFFFF, 0xFFFD, 0xFEFF}),
         s("https://x.example/") + chars({0xFFFF, 0xFFFE})},
        {"upper-case scheme after a blank", s("大写"), s(" HTTP://X.example/")},
        {"script address", s("脚本"), s(" JavaScript:alert(1)")},
        {"bytes that are not UTF-8", QByteArray("\xff\xfe a \xc0\xaf b \xe4\xb8"),
         QByteArray("https://x.example/\xff\x80"), true},
        {"surrogates and U+FFFF as bytes", QByteArray("\xed\xa0\x80\xed\xb0\x80 \xef\xbf\xbf"),
         QByteArray("https://x.example/\xed\xbf\xbf\xef\xbf\xbe"), true},
    };
}

// The lines of one folder in an exported file: its heading to the end of its list.
QList<QByteArray> folder_lines(const QByteArray& html, const QByteArray& heading)
{
    const QList<QByteArray> lines = html.split('\n');
    // A heading that is not found gives an empty list, so the comparison in the caller fails there
    // instead of reading from a wrong place.
    const qsizetype first = lines.indexOf(heading);
    if (first < 0)
        return {};
    // The folder's closing tag is indented by four blanks and its entries by eight, so the first
    // exact match after the heading is the end of this folder.
    const qsizetype last = lines.indexOf("    </DL><p>", first);
    return lines.mid(first, last - first + 1);
}
} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the one of that
// name. The tests hold three ways of writing against each other: collect_for_export() with
// netscape_html(), the same data through write_netscape_file(), and export_netscape_file()
// straight from the store. Results are also read back with the importer or driven through the
// dialogs.
class TestHtmlExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Tests count the answered boxes or look at the last one, so none may be left over from an
    // earlier test.
    void init() { message_box::clear(); }
    void cleanup()
    {
        // The handlers outlive the test that set them. Qt Test calls cleanup() after a failed
        // check too, so the next test starts without them.
        modal::set_dialog_handler({});
        modal::set_file_handler({});
        message_box::clear();
    }

    void file_format_and_escaping()
    {
        Store store;
        // The second value of a choice is the only-unhidden switch; false asks for the whole
        // category.
        const QByteArray html = netscape_html(collect_for_export(*store.db, {{store.first, false}}));
        QVERIFY(html.startsWith("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"));
        QVERIFY(html.contains("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">"));
        QVERIFY(html.contains("<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>"));
        QVERIFY(html.contains("<DT><H3>工具 &lt;&amp;&gt;</H3>"));
        QVERIFY(html.contains("HREF=\"https://a.example/?q=1&amp;r=&quot;2&quot;\""));
        QVERIFY(html.contains(">搜索 &quot;引号&quot; &amp; &lt;尖括号&gt;</A>"));
        // Computed from local time, like the stored stamps, so the expected number holds in
        // whatever time zone the test runs.
        const QByteArray added = QByteArray::number(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)).toSecsSinceEpoch());
        const QByteArray visited = QByteArray::number(QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)).toSecsSinceEpoch());
        // The ">" directly after ADD_DATE shows that a bookmark not yet opened gets no LAST_VISIT
        // attribute at all.
        QVERIFY(html.contains("ADD_DATE=\"" + added + "\">搜索"));
        QVERIFY(html.contains("ADD_DATE=\"" + added + "\" LAST_VISIT=\"" + visited + "\">中文标题"));
    }

    // Importers that read one entry per line: every entry stays on its line,
    // whatever controls its texts hold.
    void one_line_per_entry()
    {
        const QString lone = QString(QChar(0xDFFF));
        ExportCategory category{export_utf8(s("文件\n夹\r名")), {}};
        // The fields are title, address, time added and last visit. Both times are 0, so the
        // expected lines carry no date attributes.
        category.bookmarks.append({export_utf8(s("标题\r\n第二行\x01") + QString(QChar(0)) + s("尾") + lone),
                                   export_utf8(s("https://x.example/a\nb\tc d/") + lone + s("/中")), 0, 0});
        category.bookmarks.append({export_utf8(s("下一条\u2028同一行")), export_utf8(s("https://y.example/")), 0, 0});
        const QByteArray html = netscape_html({category});
        const QList<QByteArray> lines = html.split('\n');
        QVERIFY(lines.contains("    <DT><H3>文件 夹 名</H3>"));
        // The title shows two blanks twice, one per control character, for "\r\n" and for \x01
        // with NUL. In the address the line feed and tab become references, while the plain blank
        // stays.
        QVERIFY2(lines.contains("        <DT><A HREF=\"https://x.example/a&#10;b&#9;c d/\xEF\xBF\xBD/中\">"
                                "标题  第二行  尾\xEF\xBF\xBD</A>"),
                 html.constData());
        QVERIFY(lines.contains("        <DT><A HREF=\"https://y.example/\">下一条 同一行</A>"));
        QVERIFY(!html.contains('\r') && !html.contains('\0') && !html.contains('\x01'));
        // Our own reader gets both entries, in their folder.
        const QList<BookmarkItem> items = _read_html(html);
        // A control character that broke a line or ended the text early would lose or split an
        // entry and change this count.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).folder, s("文件 夹 名"));
    }

    // The byte path against the UTF-16 one, through the store: what Qt wrote and
    // reads back, raw bytes no QString gives, values that are not text, and stamps.
    void bytes_match_the_text_path_through_the_store()
    {
        test::TempDatabase db;
        const QString name = s("名\x01") + QChar(0x85) + QChar(0xD800) + s("<&> 😀");
        // The category is made under a plain name and renamed by SQL below, so the difficult name
        // reaches the store just as Qt binds it.
        const qint64 category = db->add_category(s("x"));
        QSqlQuery rename(db->connection());
        rename.prepare(s("UPDATE categories SET name = ? WHERE id = ?"));
        rename.addBindValue(name);
        rename.addBindValue(category);
        QVERIFY(rename.exec());
        QList<Hostile> rows = hostile_texts();
        // These rows are not raw, so the byte array is bound as a blob and stays one. The
        // reference uses whatever text QVariant makes of each value.
        rows.append(
            {"a title stored as a blob", QByteArray("blob \xe4\xb8\xad \xff"), s("https://blob.example/")});
        rows.append({"a title stored as a number", 1e20, s("https://real.example/")});
        rows.append({"a title stored as an integer", qint64(42), s("https://integer.example/")});
        // Valid, empty, malformed and impossible stamps. The loop spreads them over both date
        // columns by index.
        const QStringList stamps = {s("2024-01-02 03:04:05"), s(""),
                                    s("2024-01-02 03:04:05"), s("garbage"),
                                    s("2024-13-01 00:00:00"), s("2023-07-08 09:10:11")};
        for (int i = 0; i < rows.size(); ++i) {
            QSqlQuery insert(db->connection());
            // Qt binds a byte array as a blob. The cast turns it into text without changing or
            // checking the bytes, which is how invalid UTF-8 gets into a text column.
            insert.prepare(
                rows.at(i).raw
                    ? s("INSERT INTO bookmarks(category_id, title, url, sort, created_at, last_open_at) "
                        "VALUES(?, CAST(? AS TEXT), CAST(? AS TEXT), ?, ?, ?)")
                    : s("INSERT INTO bookmarks(category_id, title, url, sort, created_at, last_open_at) "
                        "VALUES(?, ?, ?, ?, ?, ?)"));
            insert.addBindValue(category);
            insert.addBindValue(rows.at(i).title);
            insert.addBindValue(rows.at(i).url);
            // The row index becomes the sort value, so the query further down can build the
            // expected lines in the same order.
            insert.addBindValue(i);
            insert.addBindValue(stamps.at(i % stamps.size()));
            // Even rows get NULL and odd rows a stamp three places on. Row 0 thus has only
            // ADD_DATE, row 3 ("garbage", then index 0) only LAST_VISIT, row 5 (index 5, then 2)
            // both, and row 1 (empty, then month 13) neither.
            insert.addBindValue(i % 2 ? QVariant(stamps.at((i + 3) % stamps.size())) : QVariant());
            QVERIFY2(insert.exec(), rows.at(i).what);
        }

        // What the UTF-16 path read and wrote. SQLite joins a lone surrogate with
        // the character after it when it stores the name: it reads back otherwise.
        QSqlQuery named(db->connection());
        QVERIFY(named.exec(s("SELECT name FROM categories WHERE id = %1").arg(category)) && named.next());
        const QString read_name = named.value(0).toString();
        // Confirms that the store really changed the name. The expected heading has to be built
        // from what is read back, not from the name that was bound.
        QVERIFY(read_name != name);
        QList<QByteArray> expected = {reference::folder(read_name), "    <DL><p>"};
        int scripts = 0;
        QSqlQuery stored(db->connection());
        QVERIFY(
            stored.exec(s("SELECT title, url, created_at, last_open_at FROM bookmarks ORDER BY sort, id")));
        while (stored.next()) {
            const QString url = stored.value(1).toString();
            // The export leaves script addresses out, so the expected lines must skip them too.
            // The row tested has a leading blank and mixed case.
            if (is_script_address(url)) {
                ++scripts;
                continue;
            }
            expected << reference::entry(stored.value(0).toString(), url,
                                         reference::seconds(stored.value(2).toString()),
                                         reference::seconds(stored.value(3).toString()));
        }
        expected << "    </DL><p>";
        // Guards the expectation itself: if more rows counted as scripts, they would drop out of
        // both sides and the comparison would still pass.
        QCOMPARE(scripts, 1);

        const QList<ExportCategory> exported = collect_for_export(*db, {{category, false}});
        QCOMPARE(exported.at(0).scripts_left_out, scripts);
        const QByteArray html = netscape_html(exported);
        // Comparing lists of lines lets a failure report the index of the first line that differs.
        QCOMPARE(folder_lines(html, reference::folder(read_name)), expected);

        // Streamed from the store into the file, as the export dialog writes it: the same bytes.
        QTemporaryDir dir;
        const Outcome<ExportCount> written = export_netscape_file(dir.filePath(s("streamed.html")), *db, {{category, false}});
        QVERIFY2(written, qPrintable(written.message()));
        // Compares the entire file, so the header and footer, which folder_lines() cuts away, are
        // covered here.
        QCOMPARE(test::read_file(dir.filePath(s("streamed.html"))), html);
        // The streaming count must leave skipped scripts out of the bookmark total and report them
        // separately.
        QCOMPARE(written.value().bookmarks, exported.at(0).bookmarks.size());
        QCOMPARE(written.value().scripts_left_out, scripts);
    }

    // The same for texts handed to the writer: a QString through export_utf8(),
    // bytes that are not UTF-8 as QString::fromUtf8() reads them.
    void bytes_match_the_text_path_in_memory()
    {
        const QString name = s("文件\n夹") + QChar(0xDC00);
        ExportCategory category{export_utf8(name), {}};
        QList<QByteArray> expected = {reference::folder(name), "    <DL><p>"};
        // Starts at 0, so the first entry has no dates. The second gets 1700000001 and 850000000,
        // and the third already has 3400000002, more than a signed 32-bit number holds.
        qint64 stamp = 0;
        for (const Hostile& row : hostile_texts()) {
            const QString title = row.raw ? QString::fromUtf8(row.title.toByteArray()) : row.title.toString();
            const QString url = row.raw ? QString::fromUtf8(row.url.toByteArray()) : row.url.toString();
            // Raw rows hand their bytes to the writer untouched, while the reference gets the
            // decoded QString. The writer must therefore replace invalid bytes just as Qt's
            // decoder does.
            category.bookmarks.append({row.raw ? row.title.toByteArray() : export_utf8(title),
                                       row.raw ? row.url.toByteArray() : export_utf8(url), stamp, stamp / 2});
            // The script address is expected here as well: the writer puts out what it is given,
            // and leaving scripts out happens while collecting from the store.
            expected << reference::entry(title, url, stamp, stamp / 2);
            stamp += 1700000001;
        }
        expected << "    </DL><p>";
        QCOMPARE(folder_lines(netscape_html({category}), reference::folder(name)), expected);
        // Written to a file, which is built a window at a time, it is the same document.
        const QList<ExportBookmark> once = category.bookmarks;
        // Adds the 13 rows again until there are at least 8000, which ends at 616 rounds or 8008
        // entries.
        while (category.bookmarks.size() < 8000)
            category.bookmarks += once;
        QTemporaryDir dir;
        QVERIFY(write_netscape_file(dir.filePath(s("out.html")), {category}).ok());
        const QByteArray written = test::read_file(dir.filePath(s("out.html")));
        // Holds the size this case depends on. With a shorter list the comparison below would pass
        // without having tried a large file.
        QVERIFY(written.size() > 512 * 1024);
        QCOMPARE(written, netscape_html({category}));
    }

    // The file may hold hidden categories' bookmarks: this user's alone whatever
    // the umask, written anew or over a wider file of the same name.
    void exported_file_is_private_data()
    {
        // Each row pairs a umask with a way of writing. A file created with mode 0666 would end up
        // 0666 or 0644 under these masks, so 0600 has to come from the writer.
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("streamed");
        QTest::newRow("umask 000, from the store") << 0 << true;
        QTest::newRow("umask 022, from the store") << 022 << true;
        QTest::newRow("umask 000, in memory") << 0 << false;
        QTest::newRow("umask 022, in memory") << 022 << false;
    }

    void exported_file_is_private()
    {
        QFETCH(int, mask);
        QFETCH(bool, streamed);
        Store store;
        QTemporaryDir dir;
        const QString fresh = dir.filePath(s("new.html"));
        const QString wide = dir.filePath(s("wide.html"));
        test::write_file(wide, "old");
        // Lets the group and others read the old file, so a writer that kept its permissions would
        // be caught.
        QVERIFY(QFile::setPermissions(wide, QFile::Permissions(0x6664)));
        // The umask belongs to the whole process, so the former value is kept to be restored after
        // both writes. The old file was made before this, out of the mask's reach.
        const mode_t before = ::umask(static_cast<mode_t>(mask));
        for (const QString& path : {fresh, wide}) {
            const bool written = streamed
                                     ? export_netscape_file(path, *store.db, {{store.hidden, false}}).ok()
                                     : write_netscape_file(path, collect_for_export(*store.db, {{store.hidden, false}})).ok();
            QVERIFY(written);
        }
        ::umask(before);
        for (const QString& path : {fresh, wide}) {
            // The keyword "struct" is needed because stat is also the name of the function called
            // next.
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            // The mask drops the file type bits and leaves the permissions: read and write for the
            // owner, nothing for anyone else.
            QCOMPARE(int(info.st_mode & 0777), 0600);
            // Shows that a bookmark of the hidden category is in the file, and that the "old" text
            // was replaced in the wide one.
            QVERIFY(test::read_file(path).contains("secret.example"));
        }
    }

    // A script address an older store holds is left out, and counted.
    void script_addresses_are_left_out()
    {
        Store store;
        // Written by plain SQL, so the address gets into the store with its leading blank and
        // without passing add_bookmark().
        QSqlQuery(store.db->connection())
            .exec(s("INSERT INTO bookmarks(category_id, title, url, hidden_flag, sort, created_at) "
                    "VALUES(%1, 'js', ' javascript:alert(1)', 0, 9, '')").arg(store.first));
        const QList<ExportCategory> categories = collect_for_export(*store.db, {{store.first, false}});
        // Three rows are stored now: the fixture's two are exported, and the third shows up in the
        // count alone.
        QCOMPARE(categories.at(0).bookmarks.size(), 2);
        QCOMPARE(categories.at(0).scripts_left_out, 1);
        QVERIFY(!netscape_html(categories).contains("javascript"));
    }

    // What our own reader gets back: every title and address exactly, the category as the folder.
    void round_trip()
    {
        Store store;
        const QList<BookmarkItem> items =
            _read_html(netscape_html(collect_for_export(*store.db, {{store.hidden, false}, {store.first, false}})));
        // Two bookmarks of the plain category and two of the hidden one. The choices name the
        // hidden one first, yet its entries come last.
        QCOMPARE(items.size(), 4);
        // Category order is the list's, whatever the order of the choices.
        QCOMPARE(items.at(0), (BookmarkItem{s("搜索 \"引号\" & <尖括号>"), s("https://a.example/?q=1&r=\"2\""), s("工具 <&>")}));
        QCOMPARE(items.at(1), (BookmarkItem{s("中文标题"), s("https://b.example/"), s("工具 <&>")}));
        // Index 2 is the bookmark with the visible flag. This one lacks it and is present because
        // the choice asked for the whole category.
        QCOMPARE(items.at(3), (BookmarkItem{s("秘密"), s("https://secret.example/"), s("私密")}));

        // Streamed, with and without a hidden category's hidden bookmarks: what the two steps give.
        for (const bool only_unhidden : {false, true}) {
            // With the switch on, the hidden category gives one bookmark and the total is 3; with
            // it off, the total is 4.
            const QList<ExportChoice> choices = {{store.hidden, only_unhidden}, {store.first, false}};
            QTemporaryDir dir;
            const Outcome<ExportCount> written = export_netscape_file(dir.filePath(s("streamed.html")), *store.db, choices);
            QVERIFY2(written, qPrintable(written.message()));
            const QList<ExportCategory> collected = collect_for_export(*store.db, choices);
            QCOMPARE(test::read_file(dir.filePath(s("streamed.html"))), netscape_html(collected));
            QCOMPARE(written.value().bookmarks, collected.at(0).bookmarks.size() + collected.at(1).bookmarks.size());
        }
    }

    // A file written from the store reads back as the store holds it: an address
    // is written as stored (UTF-8, only what HTML and the line need escaped), so an
    // import of the file into the same store finds every address already there.
    void export_reads_back_as_stored_data()
    {
        QTest::addColumn<QString>("url");
        const QList<std::pair<const char*, QString>> rows = {
            {"Chinese query", s("https://search.example/s?keyword=手机")},
            {"Chinese host", s("https://例子.测试/路径")},
            {"already percent-encoded", s("https://x.example/%E6%89%8B%20a")},
            {"HTML specials", s("https://a.example/?q=1&r=\"2\"&amp;<b>")},
            {"inner blank and tab", s("https://x.example/a b\tc")},
            {"line breaks", s("https://x.example/a\nb\rc\u2028d\u2029e")},
            {"C0 control and DEL", s("https://x.example/\x01\x1f\x7f")},
            {"bidi override", s("https://x.example/\u202Egnp.exe")},
            {"emoji", s("https://x.example/😀")},
            {"letter case differs", s("https://X.example/A")},
            {"trailing slash", s("https://x.example/A/")},
        };
        for (const auto& [name, url] : rows)
            QTest::newRow(name) << url;
    }
    void export_reads_back_as_stored()
    {
        QFETCH(QString, url);
        test::TempDatabase db;
        const qint64 category = db->add_category(s("目录"));
        QVERIFY(db->add_bookmark(category, s("标题"), url));
        // A close neighbour of some rows. If addresses were evened out anywhere on the way, the
        // two could fall together and the counts below would change.
        QVERIFY(db->add_bookmark(category, s("另一个"), s("https://x.example/A")));
        const QByteArray html = netscape_html(collect_for_export(*db, {{category, false}}));
        // HTML readers turn a raw carriage return into a line feed, so one inside an address must
        // be written as a reference.
        QVERIFY(!html.contains('\r'));
        // What needs no escape is written as it is stored, not percent-encoded.
        static const QRegularExpression needs_escape(s("[\\x00-\\x1f\\x7f&<>\"\\x{2028}\\x{2029}]"));
        // Rows without such a character must appear byte for byte. "%E6%89%8B%20a" keeps its
        // percent signs, and the Chinese host and the emoji stay plain UTF-8.
        if (!url.contains(needs_escape))
            QVERIFY2(html.contains("HREF=\"" + url.toUtf8() + '"'), html.constData());
        const QList<QByteArray> lines = html.split('\n');
        QCOMPARE(std::count_if(lines.begin(), lines.end(), [](const QByteArray& line) { return line.contains("<DT><A"); }),
                 2);

        const QList<BookmarkItem> items = _read_html(html);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).url, url);

        // Imports the file into the category it came from, skipping duplicates. An address changed
        // by even one character would not match and would be added as a third bookmark.
        BulkImport import(*db, plan_into(items, 0, category), DuplicatePolicy::skip_all);
        // The import works in portions, and each step() returns the state, so the loop runs until
        // there is no more work. The check after it tells a finished import from one that ended
        // otherwise.
        while (import.step(1000) == BulkImport::State::working) {
        }
        QCOMPARE(import.state(), BulkImport::State::done);
        QCOMPARE(import.added(), 0);
        QCOMPARE(db->list_bookmarks(category).size(), 2);
    }

    void locked_and_hidden_need_their_password()
    {
        Store store;
        // The callback tells the dialog whether a category is already open. Here it says no for
        // each one, so ticking a protected category has to ask.
        HtmlExportDialog dialog(*store.db, [](qint64) { return false; });
        QListWidget* list = dialog.list();
        QCOMPARE(list->count(), 4); // the default category, too
        QStringList checked;
        for (int i = 0; i < list->count(); ++i)
            checked << (list->item(i)->checkState() == Qt::Checked ? s("x") : s("-"));
        // The default category and the plain one start ticked, the locked and the hidden one do
        // not.
        QCOMPARE(checked, test::strings({"x", "x", "-", "-"}));

        // Plays the user ticking a category. The handler must be set first, because the password
        // dialog opens from within setCheckState(); no password means that the user cancels.
        const auto tick = [&](qint64 id, std::optional<QString> password) {
            // Captured by value, since the handler stays installed after tick() has returned. Both
            // returns are cast to int so that the lambda has a single return type.
            modal::set_dialog_handler([password](QDialog& asking) {
                if (!password)
                    return int(QDialog::Rejected);
                qobject_cast<PasswordDialog*>(&asking)->edit()->setText(*password);
                return int(QDialog::Accepted);
            });
            for (int i = 0; i < list->count(); ++i) {
                // Items are found by the category id in their user data, so the test does not
                // depend on their row.
                if (list->item(i)->data(Qt::UserRole).toLongLong() == id)
                    list->item(i)->setCheckState(Qt::Checked);
            }
        };
        tick(store.locked, std::nullopt); // cancelled: stays out
        tick(store.hidden, std::nullopt); // cancelled: only its visible bookmarks
        QTemporaryDir dir;
        const QString path = dir.filePath(s("out.html"));
        modal::set_file_handler([path](const QString&) { return path; });
        // Queued beforehand, because the finish box opens inside export_file() and needs its
        // answer there.
        message_box::set_next_answer(QMessageBox::Ok);
        QCOMPARE(HtmlExportDialogProbe::export_file(dialog), path);
        QCOMPARE(message_box::answered().last().text, s("已导出 3 个网址到：%1").arg(QDir::toNativeSeparators(path)));
        // Two from the plain category and the flagged one from the hidden category; neither the
        // bank address nor the secret one is in the file.
        QCOMPARE(urls(load_from_file(path)),
                 test::strings({"https://a.example/?q=1&r=\"2\"", "https://b.example/", "https://shown.example/"}));

        tick(store.locked, s("pw1"));
        HtmlExportDialog unlocked(*store.db, [&store](qint64 id) { return id == store.hidden; });
        // Replaces the handler that tick() left behind, which would otherwise answer this dialog
        // with the right password.
        modal::set_dialog_handler([](QDialog&) { return int(QDialog::Rejected); });
        for (int i = 0; i < unlocked.list()->count(); ++i)
            unlocked.list()->item(i)->setCheckState(Qt::Checked); // the locked one asks: cancelled
        QVERIFY(unlocked.whole(store.hidden)); // open in the category panel: no password needed
        message_box::set_next_answer(QMessageBox::Ok);
        QCOMPARE(HtmlExportDialogProbe::export_file(unlocked), path);
        // Two plain bookmarks plus both of the hidden category; the locked one was cancelled.
        QCOMPARE(load_from_file(path).size(), 4);
        message_box::set_next_answer(QMessageBox::Ok);
        QCOMPARE(HtmlExportDialogProbe::export_file(dialog).isEmpty(), false); // the first dialog, now with the locked one
        // Four again, but from another sum: two plain, the locked one and the flagged hidden one.
        // Each dialog keeps its own unlocked categories.
        QCOMPARE(load_from_file(path).size(), 4);
    }

    void failed_write_leaves_nothing()
    {
        Store store;
        QTemporaryDir dir;
        const QString blocked = dir.filePath(s("a-directory.html"));
        // A directory under the target name makes the write fail, since a file cannot take its
        // place.
        QVERIFY(QDir().mkdir(blocked));
        const Outcome<> failure = write_netscape_file(blocked, collect_for_export(*store.db, {{store.first, false}}));
        QVERIFY(!failure && !failure.message().isEmpty());
        const Outcome<ExportCount> streamed = export_netscape_file(blocked, *store.db, {{store.first, false}});
        QVERIFY(!streamed && !streamed.message().isEmpty());
        // Lists hidden files too, so a temporary file left by either writer would show up. The
        // directory itself is not a file and does not count.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

        HtmlExportDialog dialog(*store.db, {});
        modal::set_file_handler([blocked](const QString&) { return blocked; });
        message_box::set_next_answer(QMessageBox::Ok);
        // An empty path is how the dialog reports failure to its caller; the user gets the reason
        // in the message box.
        QVERIFY(HtmlExportDialogProbe::export_file(dialog).isEmpty());
        QVERIFY(message_box::answered().last().text.startsWith(s("导出失败：")));
    }

    // ---- importing by folder ----
    void import_by_folder()
    {
        test::TempDatabase db;
        const qint64 target = db->add_category(s("目标"));
        const qint64 work = db->add_category(s("工作"));
        // Fills the existing category beforehand, so the count of 2 at the end shows that the
        // import added to it instead of replacing its contents.
        db->add_bookmark(work, QString(), s("https://dup.example/"));
        QTemporaryDir dir;
        const QString path = dir.filePath(s("b.json"));
        test::write_file(path, test::read_file(test::fixture(s("firefox_backup.json"))));
        ImportWizard wizard(*db, {});
        modal::set_file_handler([path](const QString&) { return path; });
        ImportWizardProbe::choose_file(wizard);
        // The wizard's steps depend on each other: the file is chosen and read before a target
        // category is picked, and the handler for the preview must be set before the import opens
        // it.
        QVERIFY(ImportWizardProbe::start(wizard));
        QVERIFY(wizard.select_category(target));
        accept_folder_preview();
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_by_folder(wizard);
        QCOMPARE(message_box::answered().last().text, s("本次共导入 3 个网址，新建 2 个分类。")); // "工作" exists
        QVERIFY(!db->category_by_name(s("menu"))); // Firefox's top folders by their Chinese names
        // One new address in each of the three folders gives the 3 in the message. Two of those
        // folders had no category yet, which gives the 2.
        QCOMPARE(db->list_bookmark_rows(db->category_by_name(s("书签菜单"))->id).size(), 1);
        QCOMPARE(db->list_bookmark_rows(db->category_by_name(s("工作"))->id).size(), 2);
        QCOMPARE(db->list_bookmark_rows(db->category_by_name(s("书签工具栏"))->id).size(), 1);
    }

    void import_by_folder_with_duplicates_and_loose_items()
    {
        test::TempDatabase db;
        const qint64 target = db->add_category(s("目标"));
        const qint64 work = db->add_category(s("工作"));
        db->add_bookmark(work, QString(), s("https://d1.example/"));
        db->add_bookmark(work, QString(), s("https://d2.example/"));
        QTemporaryDir dir;
        const QString path = dir.filePath(s("b.html"));
        // One address lies outside any folder, and the folder has the name of an existing
        // category. Two of its three addresses are stored there already.
        test::write_file(path, "<DL><p><DT><A HREF=\"https://loose.example/\">散</A>\n"
                               "<DT><H3>工作</H3><DL><p><DT><A HREF=\"https://d1.example/\">1</A>\n"
                               "<DT><A HREF=\"https://d2.example/\">2</A>\n<DT><A HREF=\"https://new.example/\">新</A>\n"
                               "</DL><p></DL><p>");
        ImportWizard wizard(*db, {});
        modal::set_file_handler([path](const QString&) { return path; });
        ImportWizardProbe::choose_file(wizard);
        QVERIFY(ImportWizardProbe::start(wizard));
        QVERIFY(wizard.select_category(target));
        accept_folder_preview();
        // Answers are used in the order they are queued: the first goes to the question about d1,
        // the second to the finish box.
        message_box::set_next_answer(QMessageBox::NoToAll); // "全部跳过" at the first duplicate
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_by_folder(wizard);
        // The second duplicate, d2, must not ask again; a further question would make this three.
        QCOMPARE(message_box::answered().size(), 2); // one question, then the finish box
        // The loose address and the new one make 2. The folder matches an existing category, so
        // none is created.
        QCOMPARE(message_box::answered().last().text, s("本次共导入 2 个网址，新建 0 个分类。"));
        // An address without a folder goes to the category picked in the wizard.
        QCOMPARE(db->list_bookmark_rows(target).size(), 1); // the loose one
        QCOMPARE(db->list_bookmark_rows(work).size(), 3);   // two stored before, one new
    }
};

// Supplies main() with the application object the dialogs need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestHtmlExport)
#include "test_html_export.moc"

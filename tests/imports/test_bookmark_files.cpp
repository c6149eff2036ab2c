// Bookmark files and the automatic import from a browser.
#include "core/imports/bookmark_files.h"
#include "core/imports/sync.h"
#include "core/shell/address.h"
#include "core/shell/errors.h"
#include "core/shell/outside_input.h"
#include "core/store/db.h"

#include "support/hostile_names.h"
#include "support/test_support.h"
#include "test_bookmark_files_data.h"

#include <QDateTime>
#include <QDir>
#include <QTest>

#include <lz4.h>

using namespace linkory;
using test::s;

namespace {

QString write(const QTemporaryDir& dir, const char* name, const QByteArray& content)
{
    const QString path = dir.filePath(s(name));
    test::write_file(path, content);
    return path;
}

QStringList urls_of(const QList<BookmarkItem>& items)
{
    QStringList out;
    for (const BookmarkItem& item : items)
        out << item.url;
    return out;
}

// A Chromium "Bookmarks" file with the given addresses in one folder.
QByteArray chromium_file(const QStringList& urls)
{
    QByteArray children;
    for (const QString& url : urls) {
        if (!children.isEmpty())
            children += ",";
        children += "{\"type\": \"url\", \"name\": \"t\", \"url\": \"" + url.toUtf8() + "\"}";
    }
    return "{\"roots\": {\"bar\": {\"type\": \"folder\", \"name\": \"bar\", \"children\": [" + children + "]}}}";
}

// A file of one folder holding one bookmark, named and titled `name`, in a format.
QByteArray file_named(const QString& format, const QString& name)
{
    using json = nlohmann::ordered_json;
    const std::string folder = (s("夹") + name).toStdString();
    const std::string title = name.toStdString();
    if (format == QLatin1String("html"))
        return ("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><H3>" + QByteArray::fromStdString(folder) +
                "</H3>\n<DL><p>\n<DT><A HREF=\"https://t.example/\">" + QByteArray::fromStdString(title) +
                "</A>\n</DL><p>\n</DL><p>\n");
    if (format == QLatin1String("txt"))
        return QByteArray::fromStdString(title) + "\thttps://t.example/\n";
    json document;
    if (format == QLatin1String("chromium")) {
        json mark = {{"type", "url"}, {"name", title}, {"url", "https://t.example/"}};
        json inner = {{"type", "folder"}, {"name", folder}, {"children", json::array({mark})}};
        document["roots"]["other"] = {{"type", "folder"}, {"name", "x"}, {"children", json::array({inner})}};
    } else {
        json mark = {{"type", "text/x-moz-place"}, {"title", title}, {"uri", "https://t.example/"}};
        json inner = {{"type", "text/x-moz-place-container"}, {"title", folder}, {"children", json::array({mark})}};
        document = {{"type", "text/x-moz-place-container"}, {"title", ""}, {"children", json::array({inner})}};
    }
    return QByteArray::fromStdString(document.dump());
}

// A Firefox backup packed as Firefox packs it: the mark, the size, one LZ4 block.
QByteArray mozlz4(const QByteArray& plain, quint32 claimed)
{
    QByteArray out("mozLz40\0", 8);
    for (int shift = 0; shift < 32; shift += 8)
        out += char((claimed >> shift) & 0xff);
    QByteArray block(LZ4_compressBound(int(plain.size())), Qt::Uninitialized);
    block.truncate(LZ4_compress_default(plain.constData(), block.data(), int(plain.size()), int(block.size())));
    return out + block;
}

} // namespace

class TestBookmarkFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void netscape_page_folders()
    {
        const QList<BookmarkItem> items = _read_html(CHROME_EXPORT);
        QCOMPARE(items.size(), 5);
        QCOMPARE(items.at(0), (BookmarkItem{s("顶层 & 首页"), s("https://top.example/"), s("书签栏")}));
        QCOMPARE(items.at(1), (BookmarkItem{s("A1"), s("https://a1.example/"), s("A")}));
        QCOMPARE(items.at(2), (BookmarkItem{s("B1"), s("https://b1.example/"), s("B")}));
        // After B's list, A's bookmark still carries B; an empty text takes the address.
        QCOMPARE(items.at(3), (BookmarkItem{s("https://a2.example/"), s("https://a2.example/"), s("B")}));
        QCOMPARE(items.at(4).url, s("https://unclosed.example/"));
        QCOMPARE(items.at(4).title, s("unclosed"));
    }

    void gbk_pages()
    {
        // Written out byte by byte: Qt without ICU (as on Windows) has no GBK encoder.
        const QByteArray zhongwen("\xD6\xD0\xCE\xC4"), baidu("\xB0\xD9\xB6\xC8"); // 中文, 百度
        const auto page = [&](const char* link_start) {
            return "<DT><H3>" + zhongwen + "</H3><DL><DT>" + link_start + "HREF=\"https://gbk.example/\">" + baidu +
                   "</A></DL>";
        };
        // With "<a " the UTF-8 reading stands, so the Chinese title is replaced text.
        const QByteArray with_links = page("<A ");
        const auto replaced = _read_html(with_links);
        QCOMPARE(replaced.size(), 1);
        QVERIFY(replaced.at(0).title.contains(QChar(0xFFFD)));
        // Without "<a " (here "<A\n") the file is read again as GBK.
        const QByteArray without = page("<A\n");
        const auto decoded = _read_html(without);
        QCOMPARE(decoded.size(), 1);
        QCOMPARE(decoded.at(0), (BookmarkItem{s("百度"), s("https://gbk.example/"), s("中文")}));
    }

    // The parser must not keep its error log: with it, memory grew with the
    // square of the nesting depth (gigabytes for a few hundred KiB).
    void deeply_nested_pages_stay_small_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("links");
        QTest::newRow("unclosed DT") << (QByteArray("<DL>") + QByteArray("<DT>").repeated(40000) +
                                         "<A HREF=\"https://in.example/\">in</A>")
                                     << 1;
        QTest::newRow("unclosed div") << (QByteArray("<div>").repeated(30000) + "<a href=\"https://d.example/\">d</a>") << 1;
        QByteArray folders;
        for (int i = 0; i < 8000; ++i)
            folders += "<DT><H3>f" + QByteArray::number(i) + "</H3>\n<DL><p>\n<DT><A HREF=\"https://x" +
                       QByteArray::number(i) + ".example/\">x</A>\n";
        QTest::newRow("truncated export, nested folders") << folders << 8000;
    }

    void deeply_nested_pages_stay_small()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, links);
        const int expected = links;
        QVERIFY(test::run_in_limited_child(400u << 20, 60, [&page, expected]() {
            return _read_html(page).size() == expected;
        }));
    }

    // One U+FFFD for each maximal invalid sequence, in every reader.
    void invalid_utf8_is_replaced_once_per_sequence_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("cut-off three-byte sequence") << QByteArray("a\xE4\xB8z") << s("a\uFFFDz");
        QTest::newRow("cut-off four-byte sequence") << QByteArray("a\xF0\x9F\x98z") << s("a\uFFFDz");
        QTest::newRow("lone continuation bytes") << QByteArray("a\x80\x80z") << s("a\uFFFD\uFFFDz");
        QTest::newRow("overlong lead") << QByteArray("a\xC0\xAFz") << s("a\uFFFD\uFFFDz");
        QTest::newRow("surrogate") << QByteArray("a\xED\xA0\x80z") << s("a\uFFFD\uFFFD\uFFFDz");
        QTest::newRow("at the end") << QByteArray("a\xE4\xB8") << s("a\uFFFD");
        QTest::newRow("valid Chinese") << QByteArray("\xE4\xB8\xAD\xE6\x96\x87") << s("中文");
    }

    void invalid_utf8_is_replaced_once_per_sequence()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decode_utf8_lossy(bytes), text);
        const auto from_text = _read_txt(bytes + " https://t.example/");
        QCOMPARE(from_text.size(), 1);
        QCOMPARE(from_text.at(0).title, text);
        const auto from_json = _read_json("[{\"title\": \"" + bytes + "\", \"url\": \"https://j.example/\"}]");
        QCOMPARE(from_json.size(), 1);
        QCOMPARE(from_json.at(0).title, text);
        const auto from_chromium = _read_chromium_json_bytes(
            "{\"roots\": {\"r\": {\"type\": \"folder\", \"name\": \"f\", \"children\": [{\"type\": \"url\", "
            "\"name\": \"" + bytes + "\", \"url\": \"https://c.example/\"}]}}}");
        QCOMPARE(from_chromium.size(), 1);
        QCOMPARE(from_chromium.at(0).title, text);
        const auto from_html = _read_html("<DT><A HREF=\"https://h.example/\">" + bytes + "</A>");
        QCOMPARE(from_html.size(), 1);
        QCOMPARE(from_html.at(0).title, text);
    }

    // Script addresses a browser would run are refused in every format, however
    // they are dressed, and counted for the import's message.
    void script_addresses_are_refused_and_counted_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        // Each list as the format can carry it: controls as JSON escapes, as
        // character references in HTML, raw in a text file (where a tab or a
        // newline already ends the address).
        const QList<QByteArray> in_json{" javascript:alert('http://x/')", "\\u0001javascript:alert('http://x/')",
                                        "java\\tscript:alert('http://x/')", "java\\nscript:alert('http://x/')",
                                        "\\u001f data:text/html,http://x/", "vbscript:msgbox('http://x/')",
                                        "JAVASCRIPT:alert('http://x/')"};
        const QList<QByteArray> in_html{" javascript:alert('http://x/')", "&#1;javascript:alert('http://x/')",
                                        "java&#9;script:alert('http://x/')", "java&#10;script:alert('http://x/')",
                                        "&#x1F; data:text/html,http://x/", "vbscript:msgbox('http://x/')",
                                        "JAVASCRIPT:alert('http://x/')"};
        const QList<QByteArray> in_text{" javascript:alert('http://x/')", "\x01javascript:alert('http://x/')",
                                        "\x05\x06javascript:alert('http://x/')", "\x1f data:text/html,http://x/",
                                        "vbscript:msgbox('http://x/')", "JAVASCRIPT:alert('http://x/')",
                                        "\x02\x03" "DaTa:text/html,http://x/"};
        QByteArray html = "<DL><p>\n";
        for (const QByteArray& url : in_html)
            html += "<DT><A HREF=\"" + url + "\">x</A>\n";
        html += "<DT><A HREF=\"https://ok.example/\">ok</A>\n</DL>";
        QByteArray json = "[";
        QStringList chromium;
        for (const QByteArray& url : in_json) {
            json += "{\"url\": \"" + url + "\"},";
            chromium << QString::fromUtf8(url);
        }
        json += "{\"url\": \"https://ok.example/\"}]";
        chromium << s("https://ok.example/");
        QByteArray text;
        for (const QByteArray& url : in_text)
            text += "x\t" + url + "\n";
        text += "https://ok.example/\n";
        QTest::newRow("html") << html << s("a.html");
        QTest::newRow("json") << json << s("a.json");
        QTest::newRow("chromium") << chromium_file(chromium) << s("Bookmarks.json");
        QTest::newRow("text") << text << s("a.txt");
    }

    void script_addresses_are_refused_and_counted()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        test::write_file(path, file);
        const ScriptAddressTally tally;
        const QList<BookmarkItem> items = load_from_file(path);
        QCOMPARE(urls_of(items), QStringList{s("https://ok.example/")});
        QCOMPARE(tally.count(), 7);
    }

    // Outside JSON never recurses per level: a small stack reads any depth.
    void deep_json_files_need_no_deep_stack()
    {
        const QByteArray deep = QByteArray("[").repeated(100000) + "{\"url\": \"https://deep.example/\"}" +
                                QByteArray("]").repeated(100000);
        qsizetype count = -1;
        test::run_with_stack(256 * 1024, [&]() { count = _read_json(deep).size(); });
        QCOMPARE(count, 1);
    }

    // A Firefox backup nested 100,000 folders deep (7 MiB) costs memory linear in
    // the file, once it was gigabytes; deeper than any real file, a clear refusal.
    void deep_firefox_backups_stay_small_or_are_refused()
    {
        const auto nested = [](int levels) {
            QByteArray deep;
            for (int i = 0; i < levels; ++i)
                deep += "{\"type\": \"text/x-moz-place-container\", \"title\": \"f\", \"children\": [";
            deep += "{\"uri\": \"https://deep.example/\"}";
            return deep + QByteArray("]}").repeated(levels);
        };
        const QByteArray deep = nested(STORE_DEPTH_LIMIT / 2 - 1);
        QVERIFY(test::run_in_limited_child(250u << 20, 60, [&deep]() {
            const QList<BookmarkItem> items = _read_json(deep);
            return items.size() == 1 && items.at(0).folder.startsWith(s("…/f/"));
        }));
        const QByteArray beyond = nested(STORE_DEPTH_LIMIT / 2 + 1);
        QVERIFY(test::run_in_limited_child(400u << 20, 60, [&beyond]() {
            try {
                _read_json(beyond);
            } catch (const ReadError& error) {
                return error.message() == STORE_TOO_DEEP;
            }
            return false;
        }));
    }

    // A JSON backup as Firefox writes it: "uri" addresses, folders from the containers'
    // titles, Firefox's top folders by their Chinese names.
    void firefox_json_backup()
    {
        const QList<BookmarkItem> items = load_from_file(test::fixture(s("firefox_backup.json")));
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0), (BookmarkItem{s("Mozilla 中文"), s("https://www.mozilla.org/zh-CN/"), s("书签菜单")}));
        QCOMPARE(items.at(1), (BookmarkItem{s("周报"), s("https://intranet.example/weekly"), s("书签菜单/工作")}));
        QCOMPARE(items.at(2),
                 (BookmarkItem{s("https://untitled.example/"), s("https://untitled.example/"), s("书签工具栏")}));
        // "url" still wins over "uri", and other shapes keep no folder.
        const auto both =
            _read_json("[{\"title\": \"t\", \"url\": \"https://url.example/\", \"uri\": \"https://uri.example/\"}]");
        QCOMPARE(both.size(), 1);
        QCOMPARE(both.at(0).url, s("https://url.example/"));
        QCOMPARE(both.at(0).folder, QString());
    }

    void json_shapes()
    {
        const auto flat = _read_json(JSON_HREF_ARRAY);
        QCOMPARE(urls_of(flat), test::strings({"https://a.example/", "https://b.example/", "https://c.example/"}));
        QCOMPARE(flat.at(0).title, s("甲"));
        QCOMPARE(flat.at(1).title, s("https://b.example/"));
        QCOMPARE(flat.at(2).title, s("丙"));
        QCOMPARE(flat.at(0).folder, QString());

        const auto nested = _read_json(JSON_NESTED);
        QCOMPARE(urls_of(nested), test::strings({"https://x.example/", "https://y.example/", "https://z.example/",
                                                 "https://after.example/"}));
        QCOMPARE(nested.at(2).title, s("Z"));

        const auto chromium = _read_json(JSON_CHROMIUM);
        QCOMPARE(chromium.size(), 1);
        QCOMPARE(chromium.at(0).folder, s("栏"));

        QCOMPARE(_read_json("not json {").size(), 0);
        QCOMPARE(_read_json("\xEF\xBB\xBF[{\"url\": \"https://bom.example/\"}]").size(), 1);
    }

    void text_lines()
    {
        const auto items = _read_txt(TEXT_LINES);
        QCOMPARE(items.size(), 5);
        QCOMPARE(items.at(0), (BookmarkItem{s("https://alone.example/"), s("https://alone.example/"), QString()}));
        QCOMPARE(items.at(1), (BookmarkItem{s("标题"), s("https://tab.example/"), QString()}));
        QCOMPARE(items.at(2), (BookmarkItem{s("https://last.example/"), s("https://last.example/"), QString()}));
        QCOMPARE(items.at(3), (BookmarkItem{s("Word"), s("https://word.example/"), QString()}));
        // Split at the first blank: the address part keeps the rest of the title, and fails.
        QCOMPARE(items.at(4).title, s("Two"));
        QCOMPARE(items.at(4).url, s("words https://two.example/"));
    }

    void file_types_by_extension()
    {
        QTemporaryDir dir;
        QCOMPARE(load_from_file(write(dir, "b.HTML", CHROME_EXPORT)).size(), 5);
        QCOMPARE(load_from_file(write(dir, "b.htm", CHROME_EXPORT)).size(), 5);
        QCOMPARE(load_from_file(write(dir, "b.json", JSON_HREF_ARRAY)).size(), 3);
        // Read as plain text lines: a comma is no separator.
        const auto csv = load_from_file(write(dir, "b.csv", "名,https://csv.example/\n名\thttps://tab.example/\n"));
        QCOMPARE(urls_of(csv), test::strings({"名,https://csv.example/", "https://tab.example/"}));
        QCOMPARE(load_from_file(write(dir, "b.txt", "\xEF\xBB\xBFhttps://bom.example/\n")).at(0).url,
                 s("https://bom.example/"));
        // Unknown extension: HTML first, then plain text when HTML found nothing.
        QCOMPARE(load_from_file(write(dir, "b.dat", "https://plain.example/\n")).size(), 1);
        QCOMPARE(load_from_file(write(dir, "b.bak", CHROME_EXPORT)).size(), 5);
        QCOMPARE(load_from_file(write(dir, "empty.html", "")).size(), 0);

        const QString missing = dir.filePath(s("missing.html"));
        try {
            load_from_file(missing);
            QFAIL("a missing file must fail");
        } catch (const ReadError& error) {
            QCOMPARE(error.message(), missing);
        }
        QVERIFY_THROWS_EXCEPTION(ReadError, load_from_file(dir.path())); // a directory is no file
    }

    void sync_adds_what_is_new()
    {
        test::TempDatabase db;
        QTemporaryDir dir;
        const qint64 elsewhere = db->add_category(s("别处"));
        const qint64 target = db->add_category(s("同步"));
        QStringList urls;
        for (int i = 0; i < 50; ++i)
            urls << s("https://site%1.example/").arg(i);
        for (int i = 0; i < 45; ++i)
            db->add_bookmark(elsewhere, QString(), urls.at(i));
        urls << urls.at(47) << s(" https://spaced.example/ ");
        const QString file = write(dir, "Bookmarks", chromium_file(urls));
        const Browser chrome{s("chrome"), s("Chrome"), s("chromium"), QString(), file};
        const auto detect = [&] { return QList<Browser>{chrome}; };

        SyncResult first = sync_once(*db, s("chrome"), target, detect);
        QCOMPARE(first.error, QString());
        QCOMPARE(first.total, 52);
        QCOMPARE(first.added, 6); // five new ones, the repeated one once, and the trimmed one
        QCOMPARE(db->list_bookmarks(target).size(), 6);
        QVERIFY(db->url_exists(s("https://spaced.example/")));

        SyncResult second = sync_once(*db, s("chrome"), target, detect);
        QCOMPARE(second.added, 0);
        QCOMPARE(second.total, 52);
    }

    // ---- true folder paths ----

    // A real Chrome export: each item's path follows the nesting of the lists,
    // while the status line's folder keeps the latest heading.
    void netscape_page_paths()
    {
        const QList<BookmarkItem> items = load_from_file(test::fixture(s("chrome_export.html")));
        struct Expected {
            const char* title;
            const char* folder;
            QStringList path;
        };
        const QList<Expected> expected = {
            {"Facebook", "Social", test::strings({"书签栏", "Social"})},
            {"Twitter", "Social", test::strings({"书签栏", "Social"})},
            {"Outlook", "Social", test::strings({"书签栏"})},
            {"Hacker News", "News/Tech", test::strings({"书签栏", "Web Services", "News/Tech"})},
            {"Google", "News/Tech", test::strings({"书签栏", "Web Services"})},
            {"Yahoo", "News/Tech", test::strings({"书签栏", "Web Services"})},
            {"Flickr", "Cars", test::strings({"书签栏"})},
            {"Other bookmark", "Cars", QStringList()},
            {"二期文档", "项目/二期", test::strings({"工作", "项目/二期"})},
        };
        QCOMPARE(items.size(), expected.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            QCOMPARE(items.at(i).title, s(expected.at(i).title));
            QCOMPARE(items.at(i).folder, s(expected.at(i).folder));
            QCOMPARE(items.at(i).path, expected.at(i).path);
        }
        // Items of one folder share one list.
        QCOMPARE(items.at(0).path.constData(), items.at(1).path.constData());
    }

    void netscape_roots_and_odd_pages_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QStringList>("paths"); // one per item, names joined with "|"
        QTest::newRow("firefox export") << QByteArray(
            "<TITLE>Bookmarks</TITLE><H1>Bookmarks Menu</H1><DL><p>"
            "<DT><A HREF=\"https://menu.example/\">m</A>"
            "<DT><H3 PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks Toolbar</H3><DL><p>"
            "<DT><A HREF=\"https://bar.example/\">b</A></DL><p>"
            "<DT><H3 UNFILED_BOOKMARKS_FOLDER=\"true\">Other Bookmarks</H3><DL><p>"
            "<DT><H3>Sub</H3><DL><p><DT><A HREF=\"https://sub.example/\">s</A></DL><p></DL><p></DL>")
                                        << test::strings({"书签菜单", "书签工具栏", "其他书签|Sub"});
        QTest::newRow("empty folder has no list") << QByteArray(
            "<DL><p><DT><H3>Empty</H3>\n<DT><A HREF=\"https://after.example/\">a</A></DL>")
                                                  << test::strings({""});
        QTest::newRow("unclosed lists") << QByteArray("<DL><DT><H3>A</H3><DL><DT><H3>B</H3><DL><DT><A HREF=\"https://x.example/\">x</A>")
                                        << test::strings({"A|B"});
        QTest::newRow("blank heading adds no level")
            << QByteArray("<DL><DT><H3> </H3><DL><DT><A HREF=\"https://x.example/\">x</A></DL></DL>") << test::strings({""});
    }

    void netscape_roots_and_odd_pages()
    {
        QFETCH(QByteArray, page);
        QFETCH(QStringList, paths);
        QStringList got;
        for (const BookmarkItem& item : _read_html(page))
            got << item.path.join(QLatin1Char('|'));
        QCOMPARE(got, paths);
    }

    void json_and_firefox_backup_paths()
    {
        const QList<BookmarkItem> items = load_from_file(test::fixture(s("firefox_backup.json")));
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0).path, test::strings({"书签菜单"}));
        QCOMPARE(items.at(1).path, test::strings({"书签菜单", "工作"}));
        QCOMPARE(items.at(2).path, test::strings({"书签工具栏"}));
        // A Chromium file read as JSON: the roots by their keys, whatever the file calls them.
        QByteArray file = "{'roots': {'bookmark_bar': {'type': 'folder', 'name': 'Bookmarks bar', 'children': ["
                          "{'type': 'folder', 'name': 'a/b', 'children': [{'type': 'url', 'name': 'x', 'url': 'https://x.example/'}]}]},"
                          "'other': {'type': 'folder', 'name': 'Other', 'children': [{'type': 'url', 'name': 'o', 'url': 'https://o.example/'}]},"
                          "'synced': {'type': 'folder', 'name': 'Mobile', 'children': [{'type': 'url', 'name': 'm', 'url': 'https://m.example/'}]},"
                          "'custom': {'type': 'folder', 'name': 'Mine', 'children': [{'type': 'url', 'name': 'c', 'url': 'https://c.example/'}]}}}";
        const QList<BookmarkItem> chromium = _read_json(file.replace('\'', '"'));
        QCOMPARE(chromium.size(), 4);
        QCOMPARE(chromium.at(0).path, test::strings({"书签栏", "a/b"}));
        QCOMPARE(chromium.at(0).folder, s("Bookmarks bar/a/b"));
        QCOMPARE(chromium.at(1).path, test::strings({"其他书签"}));
        QCOMPARE(chromium.at(2).path, test::strings({"移动设备书签"}));
        QCOMPARE(chromium.at(3).path, test::strings({"Mine"}));
        // Other shapes have no folders.
        QCOMPARE(_read_json(JSON_HREF_ARRAY).first().path, QStringList());
    }

    // ---- Firefox's compressed backups ----
    void firefox_jsonlz4_backup_reads_like_its_json()
    {
        const QList<BookmarkItem> plain = load_from_file(test::fixture(s("firefox_backup.json")));
        const QList<BookmarkItem> packed = load_from_file(test::fixture(s("firefox_backup.jsonlz4")));
        QCOMPARE(packed, plain);
        for (qsizetype i = 0; i < plain.size(); ++i)
            QCOMPARE(packed.at(i).path, plain.at(i).path);
        // By its content, whatever the file is called.
        QTemporaryDir dir;
        QCOMPARE(load_from_file(write(dir, "backup.json", test::read_file(test::fixture(s("firefox_backup.jsonlz4"))))),
                 plain);
        QVERIFY(FILE_FILTER.contains(s("*.jsonlz4")));
    }

    void damaged_jsonlz4_data()
    {
        const QByteArray good = test::read_file(test::fixture(s("firefox_backup.jsonlz4")));
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text named like a backup") << QByteArray("https://a.example/\nhttps://b.example/\n");
        QTest::newRow("mark only") << QByteArray("mozLz40\0", 8);
        QTest::newRow("cut short") << good.left(good.size() / 2);
        QByteArray huge = good;
        huge[11] = '\x7f'; // claims about 2 GB
        QTest::newRow("size past the limit") << huge;
        QByteArray smaller = good;
        smaller[8] = '\x10';
        smaller[9] = '\0'; // claims 16 bytes: the block does not fit
        QTest::newRow("size too small") << smaller;
    }

    void damaged_jsonlz4()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = write(dir, "bookmarks-2024-01-01.jsonlz4", bytes);
        try {
            load_from_file(path);
            QFAIL("a damaged backup was read");
        } catch (const ReadError& error) {
            QVERIFY(!error.message().isEmpty());
        }
    }

    // A Firefox backup that unpacks to far more than a real profile holds is
    // refused before it takes the memory: by the size it claims, or, inside the
    // size, by the number of its items.
    void mozlz4_bombs_are_refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QByteArray spaces(100 << 20, ' ');
        QTest::newRow("100 MB of blanks") << mozlz4(spaces, quint32(spaces.size()))
                                          << s("书签备份文件太大（解压后 100 MB，最多 64 MB），无法读取");
        QByteArray many = "{\"type\": \"text/x-moz-place-container\", \"children\": [";
        const QByteArray item = "{\"uri\": \"https://a.example/\"},";
        many += item.repeated(int(STORE_OBJECT_LIMIT) + 1);
        many.chop(1);
        many += "]}";
        QTest::newRow("half a million items") << mozlz4(many, quint32(many.size())) << STORE_TOO_MANY;
        QByteArray values = "[" + QByteArray("1,").repeated(int(STORE_VALUE_LIMIT)) + "1]";
        QTest::newRow("ten million values") << mozlz4(values, quint32(values.size())) << STORE_TOO_MANY;
    }

    void mozlz4_bombs_are_refused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QVERIFY(bytes.size() < (1 << 20)); // small on disk
        QTemporaryDir dir;
        const QString path = write(dir, "bookmarks-2024-01-01.jsonlz4", bytes);
        QVERIFY(test::run_in_limited_child(200u << 20, 60, [&path, &message]() {
            try {
                load_from_file(path);
            } catch (const ReadError& error) {
                return error.message() == message;
            }
            return false;
        }));
    }

    // Names and titles of every file format lose control and invisible characters.
    void file_names_are_cleaned_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("stored");
        const QString line_breaks = s("\t\n\r\x0b\x0c\x1c\x1d\x1e") + QChar(0x85) + QChar(0x2028) + QChar(0x2029);
        for (const char* format : {"html", "chromium", "firefox", "txt"}) {
            for (const test::HostileName& name : test::hostile_names()) {
                // A text file's lines and fields end at these: no title holds them.
                const bool splits = std::any_of(line_breaks.begin(), line_breaks.end(),
                                                [&](QChar c) { return name.raw.contains(c); });
                if (QLatin1String(format) == QLatin1String("txt") && splits)
                    continue;
                QTest::newRow((QByteArray(format) + ": " + name.label).constData()) << s(format) << name.raw << name.stored;
            }
        }
    }

    void file_names_are_cleaned()
    {
        QFETCH(QString, format);
        QFETCH(QString, raw);
        QFETCH(QString, stored);
        const QByteArray bytes = file_named(format, raw);
        const QList<BookmarkItem> items = format == QLatin1String("html") ? _read_html(bytes)
                                          : format == QLatin1String("txt") ? _read_txt(bytes)
                                                                           : _read_json(bytes);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).title, stored.isEmpty() ? s("https://t.example/") : stored);
        if (format == QLatin1String("txt"))
            return;
        QVERIFY2(items.at(0).folder.endsWith(s("夹") + stored), qPrintable(items.at(0).folder));
        QCOMPARE(items.at(0).path.last(), s("夹") + stored);
    }

    void newest_firefox_backup_of_a_profile()
    {
        QTemporaryDir dir;
        const QString places = write(dir, "places.sqlite", "x");
        QCOMPARE(newest_firefox_backup(places), QString());
        QVERIFY(QDir(dir.path()).mkdir(s("bookmarkbackups")));
        const QString older = write(dir, "bookmarkbackups/bookmarks-2024-01-01_3_a.jsonlz4", "old");
        const QString newer = write(dir, "bookmarkbackups/bookmarks-2024-01-02_3_b.jsonlz4", "new");
        write(dir, "bookmarkbackups/notes.txt", "not a backup");
        for (const auto& [path, days] : {std::pair{older, -2}, std::pair{newer, -1}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(days), QFileDevice::FileModificationTime));
        }
        QCOMPARE(newest_firefox_backup(places), newer);
        QCOMPARE(newest_firefox_backup(QString()), QString());
    }

    void sync_failures()
    {
        test::TempDatabase db;
        QTemporaryDir dir;
        const qint64 target = db->add_category(s("同步"));
        const QString broken = write(dir, "Bookmarks", "{ not json");
        const auto detect = [&] {
            return QList<Browser>{Browser{s("chrome"), s("Chrome"), s("chromium"), QString(), broken}};
        };
        QCOMPARE(sync_once(*db, s("chrome"), target + 100, detect).error, s("目标分类不存在"));
        QCOMPARE(sync_once(*db, s("firefox"), target, detect).error, s("未找到该浏览器"));
        const SyncResult unreadable = sync_once(*db, s("chrome"), target, detect);
        QVERIFY(unreadable.error.startsWith(s("读取失败：")));
        QVERIFY(unreadable.error.size() > 5);
        QCOMPARE(unreadable.total, 0);
        QVERIFY(db->list_bookmarks(target).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestBookmarkFiles)
#include "test_bookmark_files.moc"

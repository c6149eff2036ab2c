// The texts of the hotkey: its key sequence, and the address in captured text.
#include "core/hotkey/extract_url.h"
#include "ui/hotkey/key_sequence.h"

#include "support/test_support.h"

#include <QTest>

using namespace linkory;
using test::s;

// Checks two text functions against tables: parse_sequence, which turns a key sequence into
// modifier bits and a key code, and extract_url, which finds one address in free text. Qt Test
// pairs each slot ending in _data with the slot of the same name without it, fills the table
// first, then runs the test once per row. The column names and types must match the QFETCH lines,
// which look the values up by name at run time. Rows share no state, so a new case needs only a
// new row.
class TestHotkeyText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_sequence_table_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<unsigned>("modifiers");
        QTest::addColumn<unsigned>("key");
        // Modifier bits add up: the rows give Alt 1, Ctrl 2, Shift 4 and Meta 8, so Ctrl+Alt is 2
        // + 1 = 3. The u suffix is needed because the columns hold unsigned.
        QTest::newRow("Ctrl+Alt+D") << s("Ctrl+Alt+D") << 3u << 68u;
        QTest::newRow("Ctrl+Shift+F12") << s("Ctrl+Shift+F12") << 6u << 123u;
        QTest::newRow("Meta+Space") << s("Meta+Space") << 8u << 32u;
        QTest::newRow("Alt+5") << s("Alt+5") << 1u << 53u;
        QTest::newRow("Ctrl+PgDown") << s("Ctrl+PgDown") << 2u << 34u;
        QTest::newRow("first combination only") << s("Ctrl+K, Ctrl+L") << 2u << 75u;
        // From here on the text is refused, which shows as zero for both values: a key without a
        // modifier is no hotkey.
        QTest::newRow("F5 alone") << s("F5") << 0u << 0u;
        QTest::newRow("Ctrl+F13") << s("Ctrl+F13") << 0u << 0u;
        QTest::newRow("Ctrl+punctuation") << s("Ctrl+;") << 0u << 0u;
        QTest::newRow("empty") << QString() << 0u << 0u;
        QTest::newRow("blanks") << s("   ") << 0u << 0u;
        QTest::newRow("garbage") << s("Ctrl+Nonsense") << 0u << 0u;
    }

    void parse_sequence_table()
    {
        QFETCH(QString, text);
        QFETCH(unsigned, modifiers);
        QFETCH(unsigned, key);
        // Modifiers come first, then the key. Both are unsigned, so swapping the names would still
        // compile.
        const auto [bits, code] = parse_sequence(text);
        QCOMPARE(bits, modifiers);
        QCOMPARE(code, key);
    }

    void extract_url_table_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::newRow("among words") << s("看这里 https://a.example/x?y=1 很好") << s("https://a.example/x?y=1");
        // The scheme matches in either case, and the address keeps its spelling.
        QTest::newRow("upper case") << s("HTTP://UPPER.example/P") << s("HTTP://UPPER.example/P");
        QTest::newRow("trailing punctuation") << s("see https://b.example/page.,;") << s("https://b.example/page");
        QTest::newRow("full-width parenthesis") << s("（https://c.example/中文）后面") << s("https://c.example/中文");
        QTest::newRow("lenticular bracket") << s("【https://d.example/】") << s("https://d.example/");
        QTest::newRow("parenthesis") << s("(https://e.example/a)") << s("https://e.example/a");
        QTest::newRow("quotes") << s("href=\"https://f.example/\" x") << s("https://f.example/");
        QTest::newRow("angle bracket") << s("<https://g.example/>") << s("https://g.example/");
        QTest::newRow("first of two") << s("https://one.example/ https://two.example/") << s("https://one.example/");
        // Chinese sentences around an address: it ends at their punctuation and characters.
        QTest::newRow("full stop, then words") << s("请看 https://example.com/hotkey-test。谢谢") << s("https://example.com/hotkey-test");
        QTest::newRow("comma") << s("网址是https://a.example/b，请收藏") << s("https://a.example/b");
        QTest::newRow("semicolon and colon") << s("一：https://a.example/；二：https://b.example/") << s("https://a.example/");
        QTest::newRow("exclamation and question") << s("快看https://a.example/x！真的？") << s("https://a.example/x");
        QTest::newRow("enumeration comma") << s("https://a.example/、https://b.example/") << s("https://a.example/");
        QTest::newRow("corner brackets") << s("「https://a.example/p」和『https://b.example/』") << s("https://a.example/p");
        QTest::newRow("title marks") << s("《https://a.example/book》") << s("https://a.example/book");
        QTest::newRow("curly quotes") << s("“https://a.example/q”") << s("https://a.example/q");
        // Chinese characters straight after a Latin path letter end the address; in the rows where
        // they follow "/" or "=" they belong to it.
        QTest::newRow("characters right after it") << s("打开https://a.example/page就好") << s("https://a.example/page");
        QTest::newRow("Chinese path segment") << s("https://zh.example/wiki/北京 是首都") << s("https://zh.example/wiki/北京");
        QTest::newRow("Chinese query value") << s("https://s.example/?q=墨檐。") << s("https://s.example/?q=墨檐");
        // This closer stays because its opener is inside the address; only the full stop after it
        // goes.
        QTest::newRow("balanced parentheses stay") << s("见https://w.example/wiki/A_(b)。") << s("https://w.example/wiki/A_(b)");
        QTest::newRow("unbalanced closers go") << s("[https://a.example/x] and {https://b.example/}") << s("https://a.example/x");
        QTest::newRow("closer in the middle") << s("https://a.example/x)more") << s("https://a.example/x");
        QTest::newRow("English question") << s("Did you see https://a.example/?") << s("https://a.example/");
        // A scheme with nothing usable behind it must not end the search: the later address is
        // still found.
        QTest::newRow("scheme alone, then an address") << s("http://。https://a.example/") << s("https://a.example/");
        QTest::newRow("bare domain with a path") << s("  www.example.com/路径_1?a=b#c ") << s("https://www.example.com/路径_1?a=b#c");
        QTest::newRow("bare domain") << s("example.org") << s("https://example.org");
        QTest::newRow("no dot") << s("localhost") << QString();
        QTest::newRow("words") << s("没有网址的文字") << QString();
        QTest::newRow("empty") << s("  \n ") << QString();
        QTest::newRow("domain among words") << s("go to example.org now") << QString();
    }

    void extract_url_table()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        // A null and an empty QString compare equal, so the rows expecting QString() accept
        // either.
        QCOMPARE(extract_url(text), url);
    }
};

QTEST_MAIN(TestHotkeyText)
#include "test_hotkey_text.moc"

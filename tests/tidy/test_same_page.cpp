// When two addresses are the same page: the identity keys, pair by pair.
#include "core/tidy/same_page.h"

#include "support/test_support.h"

#include <QTest>

using namespace linkory;
using test::s;

class TestSamePage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pairs_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::addColumn<bool>("similar");
        const auto row = [](const char* name, const QString& a, const QString& b, bool same, bool similar) {
            QTest::newRow(name) << a << b << same << similar;
        };
        // Spellings of one page.
        row("scheme case", s("HTTPS://example.com/a"), s("https://example.com/a"), true, true);
        row("host case", s("https://Example.COM/a"), s("https://example.com/a"), true, true);
        row("default port", s("https://example.com:443/a"), s("https://example.com/a"), true, true);
        row("default http port", s("http://example.com:80/"), s("http://example.com/"), true, true);
        row("leading zeros of the port", s("http://example.com:0080/"), s("http://example.com/"), true, true);
        row("empty path", s("https://example.com"), s("https://example.com/"), true, true);
        row("empty path before a query", s("https://example.com?q=1"), s("https://example.com/?q=1"), true, true);
        row("escaped Chinese", s("https://example.com/%E4%B8%AD"), s("https://example.com/中"), true, true);
        row("small escape digits", s("https://example.com/%e4%b8%ad"), s("https://example.com/中"), true, true);
        row("escaped Chinese in the query", s("https://example.com/s?wd=%E4%B8%AD%E6%96%87"), s("https://example.com/s?wd=中文"),
            true, true);
        row("escaped unreserved", s("https://example.com/%7Euser/a%2Db"), s("https://example.com/~user/a-b"), true, true);
        row("space", s("https://example.com/a b"), s("https://example.com/a%20b"), true, true);
        row("punycode host", s("https://xn--fiqs8s.example/"), s("https://中国.example/"), true, true);
        row("punycode host, capitals", s("https://XN--FIQS8S.example/"), s("https://中国.example/"), true, true);
        row("escaped Unicode host", s("https://%E4%B8%AD%E5%9B%BD.example/"), s("https://中国.example/"), true, true);
        row("trailing #", s("https://example.com/a#"), s("https://example.com/a"), true, true);
        row("backslash", s("https://example.com\\a\\b"), s("https://example.com/a/b"), true, true);
        row("exact text without a scheme", s("example.com/a"), s("example.com/a"), true, true);
        // Only similar: tracking and "www.".
        row("utm", s("https://example.com/a?utm_source=x&utm_medium=y"), s("https://example.com/a"), false, true);
        row("utm among others", s("https://example.com/a?id=3&utm_campaign=z"), s("https://example.com/a?id=3"), false, true);
        row("spm", s("https://item.example.cn/item.htm?id=42&spm=a1z10.1"), s("https://item.example.cn/item.htm?id=42"), false, true);
        row("from", s("https://example.com/a?from=timeline"), s("https://example.com/a"), false, true);
        row("fbclid", s("https://example.com/a?fbclid=IwAR0"), s("https://example.com/a"), false, true);
        row("gclid, capitals", s("https://example.com/a?GCLID=1"), s("https://example.com/a"), false, true);
        row("www", s("https://www.example.com/a"), s("https://example.com/a"), false, true);
        row("www and tracking", s("https://WWW.example.com/a?utm_source=x"), s("https://example.com/a"), false, true);
        // Different pages, by either key.
        row("path case", s("https://example.com/A"), s("https://example.com/a"), false, false);
        row("query value", s("https://example.com/a?id=1"), s("https://example.com/a?id=2"), false, false);
        row("http and https", s("http://example.com/a"), s("https://example.com/a"), false, false);
        row("http and https with www", s("http://www.example.com/a"), s("https://example.com/a"), false, false);
        row("another port", s("https://example.com:8443/a"), s("https://example.com/a"), false, false);
        row("trailing slash", s("https://example.com/a/"), s("https://example.com/a"), false, false);
        row("escaped slash", s("https://example.com/a%2Fb"), s("https://example.com/a/b"), false, false);
        row("escaped question mark", s("https://example.com/a%3Fb"), s("https://example.com/a?b"), false, false);
        row("escaped ampersand", s("https://example.com/?a=1%262"), s("https://example.com/?a=1&2"), false, false);
        row("escaped equals", s("https://example.com/?a%3D1"), s("https://example.com/?a=1"), false, false);
        row("escaped hash", s("https://example.com/a%23b"), s("https://example.com/a#b"), false, false);
        row("escaped plus", s("https://example.com/?q=a%2Bb"), s("https://example.com/?q=a+b"), false, false);
        row("a fragment", s("https://example.com/a#top"), s("https://example.com/a"), false, false);
        row("another host", s("https://example.org/a"), s("https://example.com/a"), false, false);
        row("a sub-domain is no www", s("https://m.example.com/a"), s("https://example.com/a"), false, false);
        row("a parameter named like tracking", s("https://example.com/a?fromage=1"), s("https://example.com/a"), false, false);
        row("another user", s("https://ann@example.com/"), s("https://bob@example.com/"), false, false);
        row("text without a scheme", s("example.com/a"), s("https://example.com/a"), false, false);
        row("www alone is a host", s("https://www.com/"), s("https://com/"), false, false);
    }

    void pairs()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QFETCH(bool, similar);
        const PageKeys ka = page_keys(a);
        const PageKeys kb = page_keys(b);
        QVERIFY2((ka.same == kb.same) == same, (ka.same + " | " + kb.same).constData());
        QVERIFY2((ka.similar == kb.similar) == similar, (ka.similar + " | " + kb.similar).constData());
    }

    // Hostile text ends in a key, never a crash, and a key is stable.
    void odd_addresses()
    {
        for (const QString& url : {s("https://"), s("https://[::1]:443/"), s("https://a.example:99999/"), s("https://a.example:x/"),
                                   s("https://example.com/%"), s("https://example.com/%4"), s("mailto:Ann@Example.com"),
                                   s("https://xn--/"), s("https://\u00ad.example/"), s(":"), QString()}) {
            const PageKeys keys = page_keys(url);
            QCOMPARE(page_keys(url).same, keys.same);
            QCOMPARE(same_page_key(QString::fromUtf8(keys.same)), QString::fromUtf8(keys.same)); // a key is its own key
        }
        QCOMPARE(same_page_key(s("https://[::1]:443/")), s("https://[::1]/"));
        QCOMPARE(same_page_key(s("https://example.com/%4")), s("https://example.com/%4"));
        QVERIFY(is_tracking_parameter(u"utm_term"));
        QVERIFY(!is_tracking_parameter(u"id"));
    }
};

QTEST_GUILESS_MAIN(TestSamePage)
#include "test_same_page.moc"

/*
 * Checks the small shell and UI helpers against exact expected values: settings defaults and their
 * typed reading and writing, the home page address, panel sizes, directory creation, cleaning of
 * outside names, tile and icon drawing, and the log file. Larger inputs come as table rows: a slot
 * whose name ends in _data fills columns, and the slot of the same name without that ending
 * fetches one row at a time. The class holds no fields, so what tests could pass to one another is
 * process state: environment variables, the umask, the logger's open file and a logo beside the
 * executable. Tests that touch these put them back, and databases and log files live in temporary
 * places made per run.
 */
#include "core/shell/config.h"
#include "core/shell/log.h"
#include "core/shell/outside_input.h"
#include "core/shell/settings.h"
#include "core/store/db.h"
#include "ui/shell/icons.h"
#include "ui/shell/metrics.h"

#include "support/hostile_names.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLoggingCategory>
#include <QSet>
#include <QTest>
#include <limits>

#include <sys/stat.h>

using namespace linkory;
using test::s;

namespace {

// Turns the text key of a data row into the enum id by a linear search of the table. qFatal ends
// the process, so a mistyped key in a row stops the run instead of quietly reading some other
// setting. It does not return, which is why no value follows it.
Setting setting_of(const QString& key)
{
    for (const settings::Entry& entry : settings::table()) {
        if (QString::fromLatin1(entry.key) == key)
            return entry.id;
    }
    qFatal("no setting %s", qPrintable(key));
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in order of declaration,
// except that a _data slot runs just before its partner and is not a test itself. A failed
// QCOMPARE or QVERIFY returns from the slot at once, so statements after it are skipped; cleanup
// that must happen has to come before the checks or sit in a scope guard.
class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What a new database is seeded with, and in which order.
    void default_settings()
    {
        // The order of this list matters as much as its content, because it is compared with the
        // seeding order at the end. A new seeded key has to be added here at its own position.
        const QList<std::pair<QString, QString>> expected = {
            {s("columns"), s("2")},          {s("nav_len"), s("0.7")},         {s("nav_width"), s("0.8")},
            {s("start_maximized"), s("0")},  {s("preload_nav"), s("0")},       {s("default_browser"), QString()},
            {s("ad_a_image"), QString()},    {s("ad_a_link"), QString()},      {s("ad_b_image"), QString()},
            {s("ad_b_link"), QString()},     {s("autostart"), s("0")},         {s("hidden_timeout_sec"), s("180")},
            {s("float_edge"), s("right")},   {s("float_ratio"), s("0.5")},     {s("hotkey"), QString()},
            {s("sync_enabled"), s("0")},     {s("sync_browser"), QString()},   {s("sync_category_id"), QString()},
            {s("sync_interval_min"), s("60")}, {s("webdav_url"), QString()},   {s("webdav_user"), QString()},
            {s("webdav_password"), QString()}, {s("webdav_interval_min"), s("0")}, {s("webdav_enabled"), s("0")},
        };
        // The hash answers lookups by key but keeps no order, so the keys are gathered in a list
        // beside it.
        QHash<QString, QString> seeded;
        QStringList order;
        for (const auto& [key, value] : DEFAULT_SETTINGS()) {
            // Checked before the insert, since inserting an equal key would replace the first
            // value and hide the duplicate.
            QVERIFY2(!seeded.contains(key), qPrintable(key));
            seeded.insert(key, value);
            order << key;
        }
        QStringList expected_order;
        for (const auto& [key, value] : expected) {
            QVERIFY2(seeded.contains(key), qPrintable(key));
            QCOMPARE(seeded.value(key), value);
            expected_order << key;
        }
        // The loop above proves that the expected keys are seeded; comparing the whole lists also
        // catches an extra seeded key, which would make the left list longer, and a changed order.
        QCOMPARE(order, expected_order);
        // Keys added later are read with their defaults but never seeded.
        for (const char* later : {"search_hotkey", "cloud_phone", "webdav_passphrase", "webdav_keep"})
            QVERIFY2(!seeded.contains(s(later)), later);
    }

    // ---- the settings table ----
    void settings_table_is_whole()
    {
        QSet<QString> keys;
        for (const settings::Entry& entry : settings::table()) {
            // Addresses are compared, not contents: looking up an id must lead back to this very
            // element of the table. Two elements with the same id would fail here, because one
            // lookup cannot return both addresses.
            QCOMPARE(&settings::entry(entry.id), &entry);
            QVERIFY2(!keys.contains(s(entry.key)), entry.key);
            keys.insert(s(entry.key));
            // A default is a value of its own setting, inside its range.
            if (entry.type == settings::Type::Whole || entry.type == settings::Type::Decimal) {
                // Both number types are brought to double so that one comparison with low and high
                // serves them; a Whole setting still has to be read as qint64 first.
                const double value = entry.type == settings::Type::Whole
                                         ? double(settings::fallback<qint64>(entry.id))
                                         : settings::fallback<double>(entry.id);
                // A number whose fallback text is empty is exempt from the range, so its default
                // may lie outside low..high.
                QVERIFY2(QString::fromLatin1(entry.fallback).isEmpty() || (entry.low <= value && value <= entry.high),
                         entry.key);
                QVERIFY2(entry.low <= entry.high, entry.key);
            }
        }
    }

    void settings_read_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored"); // invalid: no row at all
        QTest::addColumn<QVariant>("read");
        // An invalid QVariant makes settings_read() skip the write, so the row reads what a new
        // database gives for that key.
        const QVariant none;
        // Defaults, seeded or not.
        QTest::newRow("columns seeded") << s("columns") << none << QVariant(2LL);
        QTest::newRow("keep without a row") << s("webdav_keep") << none << QVariant(30LL);
        QTest::newRow("search hotkey without a row") << s("search_hotkey") << none << QVariant(QString());
        QTest::newRow("edge seeded") << s("float_edge") << none << QVariant(s("right"));
        // QVariant(QString()) is valid although its text is null, so this row does write an empty
        // value, unlike none. The empty text must read as the default "right".
        QTest::newRow("edge empty") << s("float_edge") << QVariant(QString()) << QVariant(s("right"));
        QTest::newRow("phone") << s("cloud_phone") << QVariant(s("138 0000")) << QVariant(s("138 0000"));
        // Flags: "1" and nothing else.
        QTest::newRow("flag 1") << s("sync_enabled") << QVariant(s("1")) << QVariant(true);
        QTest::newRow("flag 0") << s("sync_enabled") << QVariant(s("0")) << QVariant(false);
        QTest::newRow("flag true") << s("preload_nav") << QVariant(s("true")) << QVariant(false);
        QTest::newRow("flag blank 1") << s("preload_nav") << QVariant(s(" 1")) << QVariant(false);
        QTest::newRow("flag without a row") << s("webdav_enabled") << none << QVariant(false);
        // Whole numbers: trimmed, held to the range, garbage and blanks the default.
        QTest::newRow("columns trimmed") << s("columns") << QVariant(s(" 3 ")) << QVariant(3LL);
        // Numbers outside the range move to the nearest bound: 0 becomes 1 and 9 becomes 4. Text
        // that is no number gives the default 2 instead. The LL suffix makes the expected value a
        // long long, the type behind qint64.
        QTest::newRow("columns 0") << s("columns") << QVariant(s("0")) << QVariant(1LL);
        QTest::newRow("columns 9") << s("columns") << QVariant(s("9")) << QVariant(4LL);
        QTest::newRow("columns words") << s("columns") << QVariant(s("three")) << QVariant(2LL);
        QTest::newRow("interval 5") << s("sync_interval_min") << QVariant(s("5")) << QVariant(10LL);
        QTest::newRow("interval huge") << s("sync_interval_min") << QVariant(s("99999")) << QVariant(1440LL);
        QTest::newRow("interval empty") << s("sync_interval_min") << QVariant(QString()) << QVariant(60LL);
        // A fraction is not a whole number, so it is neither rounded nor held to the lower bound:
        // the result is the default 60, not 1 or 10.
        QTest::newRow("interval 1.5") << s("sync_interval_min") << QVariant(s("1.5")) << QVariant(60LL);
        QTest::newRow("relock 3") << s("hidden_timeout_sec") << QVariant(s("3")) << QVariant(5LL);
        // The value does not fit 32 bits but does fit qint64. It must therefore be parsed as a
        // large number and lowered to the bound 2147483647, not be taken for garbage and replaced
        // by the default.
        QTest::newRow("relock past int")
            << s("hidden_timeout_sec") << QVariant(s("99999999999")) << QVariant(qint64(std::numeric_limits<int>::max()));
        QTest::newRow("category empty") << s("sync_category_id") << QVariant(QString()) << QVariant(0LL);
        QTest::newRow("category") << s("sync_category_id") << QVariant(s("12")) << QVariant(12LL);
        // For this key a number below the range means the default, not the lower bound: 0 and -2
        // both read as 30, whereas 0 columns reads as 1. A number that is too large is still
        // lowered, here to 9999.
        QTest::newRow("keep 0 is the default") << s("webdav_keep") << QVariant(s("0")) << QVariant(30LL);
        QTest::newRow("keep -2 is the default") << s("webdav_keep") << QVariant(s("-2")) << QVariant(30LL);
        QTest::newRow("keep huge") << s("webdav_keep") << QVariant(s("100000")) << QVariant(9999LL);
        QTest::newRow("backup interval -5") << s("webdav_interval_min") << QVariant(s("-5")) << QVariant(0LL);
        // There is a lower bound of 0 but none above that 5000000 would meet, so it comes back
        // unchanged.
        QTest::newRow("backup interval unbounded")
            << s("webdav_interval_min") << QVariant(s("5000000")) << QVariant(5000000LL);
        // Decimals: the same, and no infinity.
        QTest::newRow("nav len 3") << s("nav_len") << QVariant(s("3")) << QVariant(1.5);
        QTest::newRow("nav len words") << s("nav_len") << QVariant(s("tall")) << QVariant(0.7);
        // The text "inf" parses as a double. Holding it to the range would give the upper bound,
        // so it has to be refused before that step for the default 0.8 to appear.
        QTest::newRow("nav width inf") << s("nav_width") << QVariant(s("inf")) << QVariant(0.8);
        QTest::newRow("ratio -1") << s("float_ratio") << QVariant(s("-1")) << QVariant(0.0);
        QTest::newRow("ratio trimmed") << s("float_ratio") << QVariant(s(" 0.25 ")) << QVariant(0.25);
    }

    void settings_read()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, read);
        // A new database for every row keeps the value written by one row from reaching the next.
        test::TempDatabase db;
        const Setting setting = setting_of(key);
        if (stored.isValid())
            db->set_setting(key, stored);
        QVariant value;
        // get() takes its type as a template argument, fixed at compile time, while the row names
        // its setting at run time. The switch joins the two by calling the instance that matches
        // the entry's type.
        switch (settings::entry(setting).type) {
        case settings::Type::Flag:
            value = settings::get<bool>(*db, setting);
            break;
        case settings::Type::Whole:
            value = settings::get<qint64>(*db, setting);
            break;
        case settings::Type::Decimal:
            value = settings::get<double>(*db, setting);
            break;
        case settings::Type::Text:
            value = settings::get<QString>(*db, setting);
            break;
        }
        // Keeping the result in a QVariant lets one column hold flags, numbers and texts.
        QCOMPARE(value, read);
    }

    void settings_written_forms()
    {
        test::TempDatabase db;
        // Reads the raw stored text, past the typed get(), so the checks see the exact form in the
        // database and not a value already converted back.
        const auto written = [&](Setting setting) { return db->get_setting(settings::key(setting)); };
        settings::set(*db, Setting::StartMaximized, true);
        QCOMPARE(written(Setting::StartMaximized), s("1"));
        settings::set(*db, Setting::StartMaximized, false);
        QCOMPARE(written(Setting::StartMaximized), s("0"));
        settings::set(*db, Setting::SyncIntervalMin, 25);
        QCOMPARE(written(Setting::SyncIntervalMin), s("25"));
        // Navigation sizes are written with no more digits than needed: 1.234 is shortened to
        // "1.23" and 1.0 becomes "1", without a trailing ".0".
        settings::set(*db, Setting::NavLen, 1.234);
        QCOMPARE(written(Setting::NavLen), s("1.23"));
        settings::set(*db, Setting::NavWidth, 1.0);
        QCOMPARE(written(Setting::NavWidth), s("1"));
        // The ratio has a fixed form with four decimals, so 0.5 is stored as "0.5000", unlike the
        // navigation sizes above.
        settings::set(*db, Setting::FloatRatio, 0.5);
        QCOMPARE(written(Setting::FloatRatio), s("0.5000"));
        settings::set(*db, Setting::FloatEdge, s("left"));
        QCOMPARE(written(Setting::FloatEdge), s("left"));
    }

    void nav_home_url_data()
    {
        // The inputs are variants because the function accepts a missing value, a text or a
        // number, and the rows use all three.
        QTest::addColumn<QVariant>("length");
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<QString>("query");
        QTest::newRow("defaults") << QVariant() << QVariant() << QStringLiteral("?len=0.7&width=0.8");
        // Texts are parsed and then held to the range: "3" goes down to 1.5 for the length, "0.1"
        // goes up to 0.5 for the width.
        QTest::newRow("clamped texts") << QVariant(QStringLiteral("3")) << QVariant(QStringLiteral("0.1"))
                                       << QStringLiteral("?len=1.5&width=0.5");
        QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << QVariant(1.0)
                                      << QStringLiteral("?len=0.7&width=1");
        // The width 2.0 is inside its range although the length ends at 1.5: the two have separate
        // bounds. It is written as "2".
        QTest::newRow("numbers") << QVariant(1.25) << QVariant(2.0) << QStringLiteral("?len=1.25&width=2");
        QTest::newRow("empty text") << QVariant(QString()) << QVariant(QStringLiteral(" 1.5 "))
                                    << QStringLiteral("?len=0.7&width=1.5");
        // Qt parses "inf" and "nan" successfully, so a check of the parse result alone would let
        // them through. NaN also compares false with both bounds. Each must give its default.
        QTest::newRow("infinity") << QVariant(QStringLiteral("inf")) << QVariant(QStringLiteral("nan"))
                                  << QStringLiteral("?len=0.7&width=0.8");
    }

    void nav_home_url()
    {
        QFETCH(QVariant, length);
        QFETCH(QVariant, width);
        QFETCH(QString, query);
        // The namespace is needed: inside this class the plain name finds the test slot, which
        // hides the function under test.
        QCOMPARE(linkory::nav_home_url(length, width), NAV_BASE_URL + query);
        QVERIFY(NAV_BASE_URL.startsWith(QStringLiteral("https://")));
        QVERIFY(NAV_BASE_URL.endsWith(QStringLiteral("/nav")));
    }

    void layout_formulas_data()
    {
        // Each column holds 7 slots and adds 118 to the width, on top of a fixed 8: three columns
        // give 21 slots and 3 * 118 + 8 = 362. The count is held to 1..4 first, which is why 0
        // matches 1 and 9 matches 4.
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("width");
        QTest::newRow("0 as 1") << 0 << 7 << 126;
        QTest::newRow("1") << 1 << 7 << 126;
        QTest::newRow("2") << 2 << 14 << 244;
        QTest::newRow("3") << 3 << 21 << 362;
        QTest::newRow("4") << 4 << 28 << 480;
        QTest::newRow("9 as 4") << 9 << 28 << 480;
    }

    void layout_formulas()
    {
        QFETCH(int, columns);
        QFETCH(int, capacity);
        QFETCH(int, width);
        QCOMPARE(slots_capacity(columns), capacity);
        QCOMPARE(panel_width(columns), width);
    }

    void kind_names()
    {
        QCOMPARE(kind_name(KIND_NORMAL), QStringLiteral("普通分类"));
        QCOMPARE(kind_name(KIND_LOCKED), QStringLiteral("加密分类"));
        QCOMPARE(kind_name(KIND_HIDDEN), QStringLiteral("隐藏分类"));
        // A number that is no known kind gives an empty name, not one of the three above.
        QCOMPARE(kind_name(7), QString());
    }

    void data_dir_override_is_used_directly()
    {
        QTemporaryDir base;
        // None of the levels below the temporary directory exist yet, so app_data_dir() has to
        // make the whole chain. An overriding path is used as it stands, with no program name
        // appended, and the database and log paths follow from it.
        const QString dir = QDir(base.path()).filePath(QStringLiteral("a/b/data"));
        qputenv("LINKORY_DATA_DIR", dir.toUtf8());
        QCOMPARE(app_data_dir(), dir);
        QVERIFY(QFileInfo(dir).isDir());
        QCOMPARE(db_path(), dir + QStringLiteral("/fav.db"));
        QCOMPARE(log_path(), dir + QStringLiteral("/linkory.log"));
        qunsetenv("LINKORY_DATA_DIR");
    }

    // Every directory the program makes is this user's alone, whatever the umask:
    // missing parents of the data directory (overridden or default) and the web
    // engine's folders, which the engine would otherwise make after the umask.
    void new_directories_are_private_data()
    {
        // The masks are octal. Without explicit permissions a directory made with mode 0777 would
        // end as 0777 under mask 000 and as 0755 under 022, so a result of 0700 in both rows
        // cannot come from the umask.
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("overridden");
        QTest::newRow("umask 000, overridden") << 0 << true;
        QTest::newRow("umask 022, overridden") << 022 << true;
        QTest::newRow("umask 000, default path") << 0 << false;
        QTest::newRow("umask 022, default path") << 022 << false;
    }

    void new_directories_are_private()
    {
        QFETCH(int, mask);
        QFETCH(bool, overridden);
        QTemporaryDir base;
        const QString top = base.filePath(QStringLiteral("a"));
        // Both cases end three levels below base, so the same list of paths can be checked. In the
        // default case the program adds the last level, "Linkory", to XDG_DATA_HOME.
        const QString data = overridden ? top + QStringLiteral("/b/data") : top + QStringLiteral("/b/Linkory");
        if (overridden) {
            qputenv("LINKORY_DATA_DIR", data.toUtf8());
        } else {
            qputenv("XDG_DATA_HOME", (top + QStringLiteral("/b")).toUtf8());
            // An empty override counts as none. Setting it also covers a value that the
            // surrounding environment might have passed to the test.
            qputenv("LINKORY_DATA_DIR", QByteArray());
        }
        // The umask belongs to the whole process. It is changed just around the two calls that
        // make directories, and it is restored with the environment before the first check, since
        // a failed check leaves the slot at once.
        const mode_t before = ::umask(static_cast<mode_t>(mask));
        const QString dir = app_data_dir();
        const QString engine = webengine_dir();
        ::umask(before);
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("LINKORY_DATA_DIR");
        QCOMPARE(dir, data);
        // Returns -1 when stat() fails, so a missing directory fails the comparison with 0700 too.
        // The mask 0777 drops the file type bits, which st_mode also carries.
        const auto mode = [](const QString& path) {
            struct stat info {};
            return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
        };
        for (const QString& path : {top, top + QStringLiteral("/b"), data, engine, engine + QStringLiteral("/cache"),
                                    engine + QStringLiteral("/storage")})
            QCOMPARE(mode(path), 0700);
        // A web engine folder left wide by an older version is narrowed.
        QVERIFY(QFile::setPermissions(engine + QStringLiteral("/cache"), QFile::Permissions(0x7777)));
        // The override names the same data directory in the default rows as well, so the next call
        // meets the cache folder that was just widened. That call is made for its effect on the
        // folder; its result is already known.
        qputenv("LINKORY_DATA_DIR", data.toUtf8());
        webengine_dir();
        qunsetenv("LINKORY_DATA_DIR");
        QCOMPARE(mode(engine + QStringLiteral("/cache")), 0700);
    }

    // Names and titles from outside lose what would take effect instead of showing:
    // controls, bidirectional controls, zero-width characters; emoji stay whole.
    void outside_names_are_cleaned_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("stored");
        for (const test::HostileName& name : test::hostile_names())
            QTest::newRow(name.label) << name.raw << name.stored;
    }

    void outside_names_are_cleaned()
    {
        QFETCH(QString, raw);
        QFETCH(QString, stored);
        // Removing characters can leave blanks at the ends, and the stored column holds the
        // trimmed form, so the result is trimmed before the comparison.
        QCOMPARE(clean_outside_name(raw).trimmed(), stored);
    }

    void clean_names_come_back_shared()
    {
        const QString name = QStringLiteral("书签栏 ") + QString::fromUtf8("\xF0\x9F\x98\x80");
        // Compares the buffer pointers, not the texts. A name with nothing to remove must come
        // back as the same implicitly shared string; a copy with equal characters would fail.
        // constData() does not detach, so asking for the pointer does not itself cause a copy.
        QCOMPARE(clean_outside_name(name).constData(), name.constData());
    }

    void data_dir_default_ends_in_app_name()
    {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        // An empty override must fall through to XDG_DATA_HOME, where, in contrast to an
        // overriding path, the program's name is appended.
        qputenv("LINKORY_DATA_DIR", QByteArray());
        QCOMPARE(app_data_dir(), home.path() + QStringLiteral("/Linkory"));
        QVERIFY(QFileInfo(home.path() + QStringLiteral("/Linkory")).isDir());
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("LINKORY_DATA_DIR");
    }

    // CRC-32 of the UTF-8 bytes, modulo the eight colours; an empty text is "?".
    void colors_of_texts_data()
    {
        // The rows together reach all eight colours. Modulo eight keeps the low three bits of the
        // checksum: CRC-32 of "a" is 0xE8B7BE43, which leaves 3. Changing the palette, its order
        // or the text encoding would give existing tiles other colours and fail here.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::newRow("empty") << QString() << s("#4C8DF6");
        QTest::newRow("?") << s("?") << s("#4C8DF6");
        QTest::newRow("b") << s("b") << s("#F2545B");
        QTest::newRow("e") << s("e") << s("#34A853");
        QTest::newRow("a") << s("a") << s("#F7A325");
        QTest::newRow("d") << s("d") << s("#8B5CF6");
        QTest::newRow("chinese") << s("百度") << s("#00A3A3");
        QTest::newRow("Linkory") << s("Linkory") << s("#E0559F");
        QTest::newRow("GitHub") << s("GitHub") << s("#5B8DEF");
    }

    void colors_of_texts()
    {
        QFETCH(QString, text);
        QFETCH(QString, color);
        QCOMPARE(linkory::color_for(text), QColor(color));
    }

    void tile_letters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("letter");
        // Leading blanks are skipped before the first character is taken, so a text of blanks is
        // treated like an empty one and shows "?".
        QTest::newRow("blanks") << QStringLiteral("   ") << QStringLiteral("?");
        QTest::newRow("empty") << QString() << QStringLiteral("?");
        QTest::newRow("lower latin") << QStringLiteral("  github") << QStringLiteral("G");
        QTest::newRow("chinese") << QStringLiteral("百度一下") << QStringLiteral("百");
        // This character takes two UTF-16 units. Taking a single QChar would yield half a
        // surrogate pair, so the letter must be cut by whole code points.
        QTest::newRow("astral") << QStringLiteral("😀 smile") << QStringLiteral("😀");
    }

    void tile_letters()
    {
        QFETCH(QString, text);
        QFETCH(QString, letter);
        QCOMPARE(tile_letter(text), letter);
    }

    void letter_pixmap_paints_gradient_tile()
    {
        const QPixmap pixmap = letter_pixmap(QStringLiteral("   "), 30, 8);
        QCOMPARE(pixmap.size(), QSize(30, 30));
        const QImage image = pixmap.toImage();
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0); // rounded corner stays transparent
        // The tile was drawn for a text of blanks but is compared with the colour of the empty
        // text, so both must lead to the same colour.
        const QColor base = color_for(QString());
        // The two sample points mirror each other through the centre of the 30 pixel tile, (8, 3)
        // against (22, 27), so their lightness shows the direction of the gradient: lighter at the
        // top left.
        const QColor near_top_left = image.pixelColor(8, 3);
        const QColor near_bottom_right = image.pixelColor(22, 27);
        QVERIFY(near_top_left.lightness() > near_bottom_right.lightness());
        // The gradient changes lightness, so the hue is compared instead of the whole colour, with
        // three degrees of room for rounding to 8-bit channels.
        QVERIFY(qAbs(image.pixelColor(15, 2).hue() - base.hue()) <= 3);
    }

    void app_icon_without_logo_is_drawn()
    {
        // States the precondition: with a logo file present, app_icon() would not draw its own
        // tile and the pixel checks below would mean nothing.
        QVERIFY(!logo_path().has_value());
        const QIcon icon = app_icon(64);
        const QImage image = icon.pixmap(64, 64).toImage();
        QCOMPARE(image.size(), QSize(64, 64));
        QCOMPARE(image.pixelColor(32, 30), QColor(Qt::white));   // the ribbon
        QCOMPARE(image.pixelColor(32, 56).blue() > 150, true); // the tile below it
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    void app_icon_uses_logo_sizes()
    {
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("logo.png"));
        // The image is not square on purpose: fitting 100x50 into 48 must give 48x24, while a
        // scaler that ignores the aspect ratio would give 48x48.
        QImage logo(100, 50, QImage::Format_ARGB32);
        logo.fill(Qt::red);
        QVERIFY(logo.save(path));
        // Runs on every return from the slot, including that of a failed check. A logo left beside
        // the executable would break app_icon_without_logo_is_drawn() in the next run.
        const auto cleanup = qScopeGuard([&] { QFile::remove(path); });
        QCOMPARE(logo_path().value_or(QString()), path);
        const auto scaled = logo_pixmap(48);
        QVERIFY(scaled.has_value());
        QCOMPARE(scaled->size(), QSize(48, 24)); // aspect ratio kept
        QCOMPARE(app_icon().availableSizes().size(), 7);
    }

    void log_line_form()
    {
        // The 6 milliseconds must appear as three digits after a comma, "006".
        const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
        QCOMPARE(log::format_line(when, QStringLiteral("INFO"), QStringLiteral("启动")),
                 QStringLiteral("2026-01-02 03:04:05,006 INFO 启动"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("linkory.log"));
        // Gives the file content before setup(), so that the first line read back shows whether
        // the logger appends.
        test::write_file(path, "old line\n");
        QVERIFY(log::setup(path));
        // mark() writes the time passed since start_clock(), so the clock is started first. The
        // elapsed number varies from run to run, hence a pattern instead of a fixed text; the
        // blanks after the name pad it to a column.
        log::start_clock();
        log::mark("qapp");
        log::error(QStringLiteral("坏了"), QStringLiteral("detail one"));
        log::shutdown();
        const QStringList lines = QString::fromUtf8(test::read_file(path)).split(QLatin1Char('\n'));
        QCOMPARE(lines.at(0), QStringLiteral("old line")); // appended, never truncated
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO startup qapp             \+\d+ ms$)"))
                     .match(lines.at(1))
                     .hasMatch(),
                 qPrintable(lines.at(1)));
        QVERIFY(lines.at(2).endsWith(QStringLiteral(" ERROR 坏了")));
        // Details follow on lines of their own that begin with blanks.
        QCOMPARE(lines.at(3), QStringLiteral("  detail one"));
    }

    // What Qt's platform cannot do (wine's missing calls, reported by Qt as critical)
    // is a warning to this program, logged once however many windows repeat it; the
    // program's own critical messages stay errors.
    void qt_platform_messages_are_warnings_once_each()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("linkory.log"));
        QVERIFY(log::setup(path));
        qCritical("EnableNonClientDpiScaling() failed for HWND 0x%x (120): 调用尚未实现。", 0x1a2b);
        // Differs from the message before it in the handle alone. As numbers are left aside when
        // messages are compared, it counts as a repeat, and the entry in the file keeps the first
        // handle, 0x1a2b.
        qCritical("EnableNonClientDpiScaling() failed for HWND 0x%x (120): 调用尚未实现。", 0x3c4d);
        QLoggingCategory xcb("qt.qpa.xcb");
        qCWarning(xcb, "无法设置窗口属性 %d", 1);
        qCWarning(xcb, "无法设置窗口属性 %d", 2);
        // Sent with the same qCritical() and no category, just like the DPI messages above. The
        // level therefore has to be decided from the text: this one stays an error, those become
        // warnings.
        qCritical("创建持久化 WebEngine Profile 失败");
        // Numbers (decimal, hexadecimal, with 0x) are left aside; the words are not.
        qCWarning(xcb, "QWidget::setGeometry: Unable to set geometry 640x480+10+20 on QWidgetWindow/'a'");
        qCWarning(xcb, "QWidget::setGeometry: Unable to set geometry 1366x768+0+0 on QWidgetWindow/'a'");
        qCWarning(xcb, "This plugin does not support raise()");
        qCWarning(xcb, "This plugin does not support lower()");
        log::shutdown();
        const QString logged = QString::fromUtf8(test::read_file(path));
        QCOMPARE(logged.count(QStringLiteral("EnableNonClientDpiScaling")), 1);
        QVERIFY(logged.contains(QStringLiteral(" WARNING EnableNonClientDpiScaling() failed for HWND 0x1a2b")));
        QCOMPARE(logged.count(QStringLiteral(" WARNING 无法设置窗口属性")), 1);
        QVERIFY(logged.contains(QStringLiteral(" ERROR 创建持久化 WebEngine Profile 失败")));
        QCOMPARE(logged.count(QStringLiteral("Unable to set geometry")), 1);
        // The two messages differ in a word, raise() against lower(), not in a number, so both are
        // kept.
        QCOMPARE(logged.count(QStringLiteral("This plugin does not support")), 2);
    }

    // What a message holds never makes a line that could pass for an entry.
    void log_escapes_and_cuts_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("written");
        // Shaped exactly like the start of a real entry. After a line end it must be pushed in by
        // two blanks, so a reader can tell entries, which start in the first column, from
        // continued text.
        const QString forged = QStringLiteral("2026-01-01 00:00:00,000 ERROR forged");
        QTest::newRow("plain") << QStringLiteral("启动") << QStringLiteral("启动");
        QTest::newRow("line end starts an indented line")
            << QStringLiteral("a\n") + forged << QStringLiteral("a\n  ") + forged;
        // A line that already begins with blanks is left alone, not indented a second time.
        QTest::newRow("indented line kept") << QStringLiteral("a\n  at x.cpp:1") << QStringLiteral("a\n  at x.cpp:1");
        QTest::newRow("empty lines indented too") << QStringLiteral("a\n\nb") << QStringLiteral("a\n  \n  b");
        QTest::newRow("trailing line ends dropped") << QStringLiteral("a\r\n\n") << QStringLiteral("a");
        // A lone carriage return is not a line end here; written raw, it would let a terminal
        // print the rest over the start of the line.
        QTest::newRow("carriage return") << QStringLiteral("a\rb") << QStringLiteral("a\\rb");
        QTest::newRow("tab, escape, NUL, DEL")
            << QStringLiteral("a\tb") + QChar(0x1b) + QStringLiteral("[2J") + QChar(0) + QChar(0x7f)
            << QStringLiteral("a\\tb\\x1b[2J\\x00\\x7f");
        QTest::newRow("C1 next line") << QStringLiteral("a") + QChar(0x85) + QStringLiteral("b")
                                      << QStringLiteral("a\\x85b");
        QTest::newRow("line and paragraph separators")
            << QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b") + QChar(0x2029)
            << QStringLiteral("a\\u2028b\\u2029");
        QTest::newRow("right-to-left override and isolates")
            << QStringLiteral("a") + QChar(0x202E) + QStringLiteral("b") + QChar(0x2066) + QChar(0x2067) + QChar(0x2068) +
                   QChar(0x2069)
            << QStringLiteral("a\\u202eb\\u2066\\u2067\\u2068\\u2069");
        QTest::newRow("zero-width space and byte-order mark")
            << QStringLiteral("a") + QChar(0x200B) + QStringLiteral("b") + QChar(0xFEFF)
            << QStringLiteral("a\\u200bb\\ufeff");
        // Ten characters too many: the first MAX_MESSAGE_CHARS stay, and the note gives the
        // original length. The note is added after the cut, so a shortened message ends up longer
        // than the limit.
        const QString long_text(log::MAX_MESSAGE_CHARS + 10, QLatin1Char('x'));
        QTest::newRow("cut") << long_text
                             << QString(log::MAX_MESSAGE_CHARS, QLatin1Char('x')) +
                                    QStringLiteral("…（已截断，原有 %1 个字符）").arg(long_text.size());
        // Cut at a pair of surrogates: the pair goes whole or not at all.
        const QString emoji = QString(log::MAX_MESSAGE_CHARS - 1, QLatin1Char('x')) + QStringLiteral("😀😀");
        // The first pair starts at the last allowed unit, so a cut at the limit would keep its
        // first half. The cut moves back by one instead, leaving MAX_MESSAGE_CHARS - 1 characters,
        // and the note still counts all units of the original.
        QTest::newRow("cut before a surrogate pair")
            << emoji
            << QString(log::MAX_MESSAGE_CHARS - 1, QLatin1Char('x')) +
                   QStringLiteral("…（已截断，原有 %1 个字符）").arg(emoji.size());
        // Escapes that make a message longer than the cut are cut as well.
        const QString controls(log::MAX_MESSAGE_CHARS, QChar(1));
        // Each control character grows to the four characters \x01, so the limit holds a quarter
        // as many of them, all whole. The note reports controls.size(), the length before
        // escaping, not the fourfold length after it.
        QString expanded;
        for (int i = 0; i < log::MAX_MESSAGE_CHARS / 4; ++i)
            expanded += QStringLiteral("\\x01");
        QTest::newRow("escapes cut") << controls
                                     << expanded + QStringLiteral("…（已截断，原有 %1 个字符）").arg(controls.size());
    }

    void log_escapes_and_cuts()
    {
        QFETCH(QString, message);
        QFETCH(QString, written);
        const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
        QCOMPARE(log::format_line(when, QStringLiteral("INFO"), message),
                 QStringLiteral("2026-01-02 03:04:05,006 INFO ") + written);
    }

    void log_rotates_keeping_one_old_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("linkory.log"));
        const QString old = dir.filePath(QStringLiteral("linkory.log.1"));
        QCOMPARE(log::rotated_path(path), old);
        test::write_file(old, "the oldest\n");
        // A file already past the limit (written by an older version) goes aside at the first entry.
        test::write_file(path, QByteArray(log::ROTATE_BYTES, 'o') + '\n');
        QVERIFY(log::setup(path));
        log::info(QStringLiteral("first"));
        // One byte over the limit is the length of the file written above, so it was moved aside
        // whole, replacing the older file, and before the first entry was written rather than
        // after.
        QCOMPARE(QFileInfo(old).size(), log::ROTATE_BYTES + 1);
        QVERIFY(QString::fromUtf8(test::read_file(path)).endsWith(QStringLiteral(" INFO first\n")));
        // Entries as long as an entry can be: the file never passes the limit, one old file stays.
        const QString big(log::MAX_MESSAGE_CHARS, QLatin1Char('b'));
        // The message texts of ROTATE_BYTES / MAX_MESSAGE_CHARS entries alone nearly fill the
        // limit, without their prefixes and line ends. Ten more make sure that a second move
        // happens inside the loop.
        const qint64 entries = log::ROTATE_BYTES / log::MAX_MESSAGE_CHARS + 10;
        for (qint64 i = 0; i < entries; ++i)
            log::warning(big);
        log::info(QStringLiteral("last"));
        log::shutdown();
        QVERIFY(QFileInfo(path).size() <= log::ROTATE_BYTES);
        // The file moved aside first was one byte too long, so meeting the limit here shows that a
        // later move replaced it.
        QVERIFY(QFileInfo(old).size() <= log::ROTATE_BYTES);
        // A move should wait until the next entry no longer fits, which leaves the old file almost
        // full. One less than half full would mean the log rotates too early.
        QVERIFY(QFileInfo(old).size() > log::ROTATE_BYTES / 2);
        QVERIFY(QString::fromUtf8(test::read_file(path)).endsWith(QStringLiteral(" INFO last\n")));
        // Entries start with the year, while both earlier files started with letters.
        QVERIFY(QString::fromUtf8(test::read_file(old)).startsWith(QStringLiteral("20"))); // the oldest went
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
        // The file started after the move is this user's only, like the first.
        const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        // The mask picks the read and write bits of group and others; an empty set means that none
        // of them is granted.
        QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
    }

    void log_setup_failure_is_harmless()
    {
        // setup() must report the failure through its result. The calls after it check that
        // logging and shutting down without an open file do no harm.
        QVERIFY(!log::setup(QStringLiteral("/nonexistent-dir/x/linkory.log")));
        log::info(QStringLiteral("goes nowhere"));
        log::shutdown();
    }
};

// Makes the application object before any slot runs; QPixmap and applicationDirPath() depend on
// it. The moc file is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestConfig)
#include "test_config.moc"

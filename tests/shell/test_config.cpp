#include "core/shell/config.h"
#include "core/shell/log.h"
#include "ui/shell/icons.h"

#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <zlib.h>

using namespace linkory;

class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void default_settings_order()
    {
        const auto& settings = DEFAULT_SETTINGS();
        QCOMPARE(settings.size(), size_t(24));
        QCOMPARE(settings.front().first, QStringLiteral("columns"));
        QCOMPARE(settings.front().second, QStringLiteral("2"));
        QCOMPARE(settings.at(11).first, QStringLiteral("hidden_timeout_sec"));
        QCOMPARE(settings.at(11).second, QStringLiteral("180"));
        QCOMPARE(settings.at(12).second, QStringLiteral("right"));
        QCOMPARE(settings.back().first, QStringLiteral("webdav_enabled"));
    }

    void nav_home_url_data()
    {
        QTest::addColumn<QVariant>("length");
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<QString>("query");
        QTest::newRow("defaults") << QVariant() << QVariant() << QStringLiteral("?len=0.7&width=0.8");
        QTest::newRow("clamped texts") << QVariant(QStringLiteral("3")) << QVariant(QStringLiteral("0.1"))
                                       << QStringLiteral("?len=1.5&width=0.5");
        QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << QVariant(1.0)
                                      << QStringLiteral("?len=0.7&width=1");
        QTest::newRow("numbers") << QVariant(1.25) << QVariant(2.0) << QStringLiteral("?len=1.25&width=2");
        QTest::newRow("empty text") << QVariant(QString()) << QVariant(QStringLiteral(" 1.5 "))
                                    << QStringLiteral("?len=0.7&width=1.5");
        QTest::newRow("infinity") << QVariant(QStringLiteral("inf")) << QVariant(QStringLiteral("nan"))
                                  << QStringLiteral("?len=0.7&width=0.8");
    }

    void nav_home_url()
    {
        QFETCH(QVariant, length);
        QFETCH(QVariant, width);
        QFETCH(QString, query);
        QCOMPARE(linkory::nav_home_url(length, width), NAV_BASE_URL + query);
        QVERIFY(NAV_BASE_URL.startsWith(QStringLiteral("https://")));
        QVERIFY(NAV_BASE_URL.endsWith(QStringLiteral("/nav")));
    }

    void layout_formulas_data()
    {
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
        QCOMPARE(panel_height(), 507);
    }

    void kind_names()
    {
        QCOMPARE(kind_name(KIND_NORMAL), QStringLiteral("普通分类"));
        QCOMPARE(kind_name(KIND_LOCKED), QStringLiteral("加密分类"));
        QCOMPARE(kind_name(KIND_HIDDEN), QStringLiteral("隐藏分类"));
        QCOMPARE(kind_name(7), QString());
    }

    void data_dir_override_is_used_directly()
    {
        QTemporaryDir base;
        const QString dir = QDir(base.path()).filePath(QStringLiteral("a/b/data"));
        qputenv("LINKORY_DATA_DIR", dir.toUtf8());
        QCOMPARE(app_data_dir(), dir);
        QVERIFY(QFileInfo(dir).isDir());
        QCOMPARE(db_path(), dir + QStringLiteral("/fav.db"));
        QCOMPARE(log_path(), dir + QStringLiteral("/linkory.log"));
        qunsetenv("LINKORY_DATA_DIR");
    }

    void data_dir_default_ends_in_app_name()
    {
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        qputenv("LINKORY_DATA_DIR", QByteArray());
        QCOMPARE(app_data_dir(), home.path() + QStringLiteral("/Linkory"));
        QVERIFY(QFileInfo(home.path() + QStringLiteral("/Linkory")).isDir());
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("LINKORY_DATA_DIR");
    }

    void color_for_uses_crc32()
    {
        QCOMPARE(color_for(QString()), color_for(QStringLiteral("?")));
        QCOMPARE(color_for(QStringLiteral("百度")), color_for(QStringLiteral("百度")));
        const QByteArray bytes = QStringLiteral("GitHub").toUtf8();
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size()));
        static const char* palette[] = {"#4C8DF6", "#F2545B", "#34A853", "#F7A325",
                                        "#8B5CF6", "#00A3A3", "#E0559F", "#5B8DEF"};
        QCOMPARE(color_for(QStringLiteral("GitHub")), QColor(QString::fromLatin1(palette[crc % 8])));
    }

    void tile_letters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("letter");
        QTest::newRow("blanks") << QStringLiteral("   ") << QStringLiteral("?");
        QTest::newRow("empty") << QString() << QStringLiteral("?");
        QTest::newRow("lower latin") << QStringLiteral("  github") << QStringLiteral("G");
        QTest::newRow("chinese") << QStringLiteral("百度一下") << QStringLiteral("百");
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
        const QColor base = color_for(QString());
        const QColor near_top_left = image.pixelColor(8, 3);
        const QColor near_bottom_right = image.pixelColor(22, 27);
        QVERIFY(near_top_left.lightness() > near_bottom_right.lightness());
        QVERIFY(qAbs(image.pixelColor(15, 2).hue() - base.hue()) <= 3);
    }

    void app_icon_without_logo_is_drawn()
    {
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
        QImage logo(100, 50, QImage::Format_ARGB32);
        logo.fill(Qt::red);
        QVERIFY(logo.save(path));
        const auto cleanup = qScopeGuard([&] { QFile::remove(path); });
        QCOMPARE(logo_path().value_or(QString()), path);
        const auto scaled = logo_pixmap(48);
        QVERIFY(scaled.has_value());
        QCOMPARE(scaled->size(), QSize(48, 24)); // aspect ratio kept
        QCOMPARE(app_icon().availableSizes().size(), 7);
    }

    void log_line_form()
    {
        const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
        QCOMPARE(log::format_line(when, QStringLiteral("INFO"), QStringLiteral("启动")),
                 QStringLiteral("2026-01-02 03:04:05,006 INFO 启动"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("linkory.log"));
        test::write_file(path, "old line\n");
        QVERIFY(log::setup(path));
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
        QCOMPARE(lines.at(3), QStringLiteral("detail one"));
    }

    void log_setup_failure_is_harmless()
    {
        QVERIFY(!log::setup(QStringLiteral("/nonexistent-dir/x/linkory.log")));
        log::info(QStringLiteral("goes nowhere"));
        log::shutdown();
    }
};

QTEST_MAIN(TestConfig)
#include "test_config.moc"

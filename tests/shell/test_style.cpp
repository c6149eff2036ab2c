// The one style sheet: colours only in the style place, one look for the
// panels' menus, and a disabled look for every kind of control.
#include "core/store/db.h"
#include "support/test_support.h"
#include "ui/dialogs/dialogs.h"
#include "ui/panels/category_bar.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/shell/style.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>

using namespace linkory;
using test::s;

namespace {

QImage picture(QWidget& widget) { return widget.grab().toImage(); }

// The widget drawn enabled, then disabled.
std::pair<QImage, QImage> both_states(QWidget& widget)
{
    widget.setEnabled(true);
    const QImage enabled = picture(widget);
    widget.setEnabled(false);
    const QImage disabled = picture(widget);
    widget.setEnabled(true);
    return {enabled, disabled};
}

using Factory = std::function<QWidget*(QWidget* host)>;

template <typename T>
Factory with_text(const char* text)
{
    return [text](QWidget* host) {
        auto* widget = new T(host);
        widget->setText(s(text));
        return widget;
    };
}

} // namespace

Q_DECLARE_METATYPE(Factory)

class TestStyle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Colours belong in style.qss and palette.h; anywhere else they drift apart.
    void no_colour_outside_the_style_place()
    {
        const QList<QRegularExpression> colour_forms = {
            QRegularExpression(s("#[0-9A-Fa-f]{6}\\b")),                       // #RRGGBB
            QRegularExpression(s("QColor\\(\\s*\\d")),                          // QColor(255, ...)
            QRegularExpression(s("Qt::(white|black|red|green|blue|gray|darkGray|lightGray)\\b")),
        };
        const QStringList style_place = {s("ui/shell/style.qss"), s("ui/shell/palette.h")};
        const QString root = s(LINKORY_SOURCE_DIR) + s("/src");
        QStringList found;
        int scanned = 0;
        QDirIterator files(root + s("/ui"), {s("*.cpp"), s("*.h"), s("*.qss")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString relative = QDir(root).relativeFilePath(path);
            if (style_place.contains(relative))
                continue;
            ++scanned;
            const QStringList lines = QString::fromUtf8(test::read_file(path)).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                for (const QRegularExpression& form : colour_forms) {
                    if (form.match(lines.at(i)).hasMatch())
                        found << s("%1:%2: %3").arg(relative).arg(i + 1).arg(lines.at(i).trimmed());
                }
            }
        }
        QVERIFY2(scanned > 20, qPrintable(s("only %1 files under %2/ui").arg(scanned).arg(root)));
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void the_sheet_is_the_applications()
    {
        test::TempDatabase db;
        PanelA panel(*db);
        // Built hidden, as at start-up, a panel leaves the sheet alone: parsing it
        // and styling the first widgets would cost the start its memory.
        QVERIFY(qApp->styleSheet().isEmpty());
        panel.show();
        QCOMPARE(qApp->styleSheet(), style::sheet());
        QVERIFY(style::sheet().contains(s("#panelA")));
        // Applying it again changes nothing (it is not re-parsed per widget).
        style::install();
        QCOMPARE(qApp->styleSheet(), style::sheet());
        // Every text names Latin and Chinese faces of both systems, and on this one
        // resolves to a face without serifs that draws Chinese.
        const QStringList families = QApplication::font().families();
        for (const char* face : {"Microsoft YaHei", "Segoe UI", "Noto Sans CJK SC"})
            QVERIFY2(families.contains(s(face)), face);
        QLabel label(s("Latin 中文"));
        const QFontInfo resolved(label.font());
        QVERIFY2(!resolved.family().contains(s("Serif")) || resolved.family().contains(s("Sans")),
                 qPrintable(resolved.family()));
        QVERIFY(QFontMetrics(label.font()).inFont(QChar(0x4E2D)));
    }

    // The status lines carry the palette's colours.
    void status_tones()
    {
        QLabel label;
        const struct {
            style::Tone tone;
            const char* colour;
        } cases[] = {{style::Tone::Success, "#16A34A"}, {style::Tone::Failure, "#E5484D"},
                     {style::Tone::Secondary, "#5A5A67"}};
        for (const auto& item : cases) {
            style::set_status(&label, s("x"), item.tone);
            QCOMPARE(label.styleSheet(), s("color: %1; font-size: 11px;").arg(s(item.colour)));
            QCOMPARE(label.text(), s("x"));
        }
    }

    // The panels' menus are one rule: the same menu looks the same in both, and
    // it is styled (not the plain menu a widget elsewhere gets).
    void one_menu_look_for_both_panels()
    {
        style::install(); // as before the panels first show
        test::TempDatabase db;
        PanelA panel_a(*db);
        PanelB panel_b(*db);
        const auto fill = [](QMenu& menu) {
            menu.addAction(s("打开"));
            menu.addAction(s("复制网址"));
            menu.addSeparator();
            menu.addAction(s("删除"))->setEnabled(false);
        };
        QMenu in_a(&panel_a);
        QMenu in_b(&panel_b);
        QMenu elsewhere;
        fill(in_a);
        fill(in_b);
        fill(elsewhere);
        in_a.setActiveAction(in_a.actions().at(0));
        in_b.setActiveAction(in_b.actions().at(0));
        elsewhere.setActiveAction(elsewhere.actions().at(0));
        for (QMenu* menu : {&in_a, &in_b, &elsewhere})
            menu->resize(menu->sizeHint());
        const QImage a = picture(in_a);
        QCOMPARE(a.size(), picture(in_b).size());
        QVERIFY(a == picture(in_b));
        QVERIFY(a != picture(elsewhere));
    }

    void disabled_controls_look_disabled_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<Factory>("make");
        // In a dialog built with prepare_dialog.
        QTest::newRow("dialog push button") << s("dialog") << with_text<QPushButton>("确定");
        QTest::newRow("dialog tool button") << s("dialog") << with_text<QToolButton>("…");
        QTest::newRow("dialog radio button") << s("dialog") << with_text<QRadioButton>("合并");
        QTest::newRow("dialog check box") << s("dialog") << with_text<QCheckBox>("开机启动");
        QTest::newRow("dialog line edit") << s("dialog") << Factory([](QWidget* host) {
            auto* edit = new QLineEdit(host);
            edit->setText(s("https://example.com/"));
            return edit;
        });
        QTest::newRow("dialog combo box") << s("dialog") << Factory([](QWidget* host) {
            auto* box = new QComboBox(host);
            box->addItems({s("默认浏览器"), s("其他")});
            return box;
        });
        QTest::newRow("dialog spin box") << s("dialog") << Factory([](QWidget* host) {
            auto* box = new QSpinBox(host);
            box->setValue(42);
            return box;
        });
        // In the panels.
        QTest::newRow("panel A tool button") << s("panelA") << with_text<QToolButton>("★");
        QTest::newRow("panel A combo box") << s("panelA") << Factory([](QWidget* host) {
            auto* box = new QComboBox(host);
            box->addItem(s("默认浏览器"));
            return box;
        });
        QTest::newRow("panel B tool button") << s("panelB") << with_text<QToolButton>("设置");
        QTest::newRow("category button") << s("categoryBar") << Factory([](QWidget* host) {
            auto* button = new QPushButton(s("常用"), host);
            button->setCheckable(true);
            return button;
        });
    }

    void disabled_controls_look_disabled()
    {
        QFETCH(QString, host);
        QFETCH(Factory, make);
        test::TempDatabase db;
        std::unique_ptr<QWidget> parent;
        if (host == s("dialog")) {
            auto* dialog = new QDialog;
            prepare_dialog(dialog);
            parent.reset(dialog);
        } else if (host == s("panelA")) {
            parent = std::make_unique<PanelA>(*db);
        } else if (host == s("panelB")) {
            parent = std::make_unique<PanelB>(*db);
        } else {
            parent = std::make_unique<CategoryBar>();
        }
        QWidget* widget = make(parent.get());
        widget->resize(widget->sizeHint());
        const auto [enabled, disabled] = both_states(*widget);
        QCOMPARE(enabled.size(), disabled.size());
        QVERIFY2(enabled != disabled, "a disabled control is drawn as an enabled one");
    }

    // A disabled default button is no longer the blue one that takes Enter.
    void disabled_default_button_is_grey()
    {
        QDialog dialog;
        prepare_dialog(&dialog);
        auto* button = new QPushButton(s("确定"), &dialog);
        button->setDefault(true);
        button->resize(120, 32);
        const auto [enabled, disabled] = both_states(*button);
        const QPoint inside(6, 16); // beside the text
        QCOMPARE(enabled.pixelColor(inside), QColor(s("#1668DC")));
        QCOMPARE(disabled.pixelColor(inside), QColor(s("#F7F7F9")));
    }

    // A drop-down of Qt's own in one of our dialogs (the file dialog's "查找范围")
    // keeps its arrow; ours paint theirs.
    void qt_drop_downs_keep_their_arrow()
    {
        QDialog dialog;
        prepare_dialog(&dialog);
        auto* box = new QComboBox(&dialog);
        box->addItem(s("文档"));
        box->resize(160, 30);
        box->ensurePolished();
        const QImage image = box->grab().toImage();
        int darkest = 255;
        for (int x = image.width() - 20; x < image.width() - 3; ++x) {
            for (int y = 4; y < image.height() - 4; ++y)
                darkest = std::min(darkest, image.pixelColor(x, y).lightness());
        }
        QVERIFY2(darkest < 160, qPrintable(s("no arrow drawn (darkest %1)").arg(darkest)));
    }
};

QTEST_MAIN(TestStyle)
#include "test_style.moc"

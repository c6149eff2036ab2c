#include "ui/shell/style.h"

#include "ui/shell/palette.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QLabel>

namespace linkory::style {

const QString& sheet()
{
    static const QString text = [] {
        QFile file(QStringLiteral(":/linkory/style.qss"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("The style sheet resource is missing");
        return QString::fromUtf8(file.readAll());
    }();
    return text;
}

const QStringList& font_families()
{
    static const QStringList families = {
        QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Segoe UI"),
        QStringLiteral("Noto Sans CJK SC"),   QStringLiteral("Source Han Sans SC"), QStringLiteral("Noto Sans SC"),
        QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans"),        QStringLiteral("DejaVu Sans"),
        QStringLiteral("Tahoma"),              QStringLiteral("Arial"),            QStringLiteral("sans-serif")};
    return families;
}

void install()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || app->styleSheet() == sheet())
        return;
    QFont font = QApplication::font();
    if (font.families() != font_families()) {
        font.setFamilies(font_families());
        QApplication::setFont(font);
    }
    app->setStyleSheet(sheet());
}

namespace {

class InstallOnShow : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            install();
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void install_when_shown(QWidget* widget) { widget->installEventFilter(new InstallOnShow(widget)); }

QString status_sheet(Tone tone)
{
    QColor color = palette::TEXT_SECONDARY;
    if (tone == Tone::Success)
        color = palette::SUCCESS;
    else if (tone == Tone::Failure)
        color = palette::FAILURE;
    return QStringLiteral("color: %1; font-size: 11px;").arg(palette::name(color));
}

void set_status(QLabel* label, const QString& text, Tone tone)
{
    label->setStyleSheet(status_sheet(tone));
    label->setText(text);
}

} // namespace linkory::style

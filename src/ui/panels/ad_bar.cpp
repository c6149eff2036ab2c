/*
 * Shows an image or one line of text in a strip of fixed height and opens its link on a left
 * click. configure picks the content; an image arrives later over the network, and if it can't be
 * decoded the text takes its place. Both ways end in fit, which resizing calls again, and then in
 * the loaded signal.
 */
#include "ui/panels/ad_bar.h"
#include "ui/shell/literal_text.h"

#include "core/browsers/launcher.h"
#include "ui/shell/notes.h"
#include "ui/shell/style.h"

#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QVBoxLayout>

namespace linkory {

AdBar::AdBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("adBar"));
    setFixedHeight(44);
    style::install_when_shown(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(false);
    // With an ignored width, a long text or a wide image can't push the panel wider.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_label->setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(m_label);
    hide();
}

void AdBar::configure(const QString& image_url, const QString& link)
{
    ++m_generation; // a reply of an earlier configuration no longer applies
    m_link = link.trimmed();
    const QString image = image_url.trimmed();
    if (image.isEmpty() && m_link.isEmpty()) {
        hide();
        return;
    }
    if (!image.isEmpty()) {
        _load_image(image);
        return;
    }
    show_text();
}

void AdBar::show_text()
{
    // Dropping the old image first makes fit() take its text branch.
    m_image = QPixmap();
    m_label->setPixmap(QPixmap());
    m_text = m_link.isEmpty() ? QStringLiteral("广告位") : m_link.left(60);
    fit();
    show();
    Q_EMIT loaded();
}

void AdBar::fit()
{
    // The 12 covers the layout's side margins of 4 each and 4 to spare: a bar 300 wide leaves 288.
    // The original image is scaled anew each time, so repeated resizing doesn't blur it.
    const int room = std::max(0, width() - 12);
    if (!m_image.isNull()) {
        m_label->setPixmap(m_image.scaled(room, 44 - 8, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return;
    }
    m_label->setText(m_label->fontMetrics().elidedText(m_text, Qt::ElideRight, room));
    m_label->setToolTip(plain_tooltip(m_text));
}

void AdBar::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (!m_image.isNull() || !m_text.isEmpty())
        fit();
}

void AdBar::_load_image(const QString& image_url)
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkReply* reply = m_network->get(QNetworkRequest(QUrl(image_url)));
    // Captured by value: if configure runs again before the reply arrives, the numbers differ and
    // the late image is dropped.
    const int generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation]() {
        reply->deleteLater();
        if (generation != m_generation)
            return;
        QPixmap image;
        // A failed request usually brings no image data, so it ends in the text branch too,
        // without a separate error check.
        if (image.loadFromData(reply->readAll())) {
            m_label->setText(QString());
            m_text.clear();
            m_image = image;
            fit();
            show();
            Q_EMIT loaded();
        } else {
            show_text();
        }
    });
}

void AdBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Only addresses go to the default handler; a bare path or switch never does.
    if (event->button() == Qt::LeftButton && !m_link.isEmpty() && has_url_scheme(m_link)) {
        if (const Outcome<> launched = launch_url(LaunchPlan{true, {}, {}}, m_link); !launched)
            show_note(this, QStringLiteral("无法打开：%1").arg(launched.message()));
    }
    QFrame::mouseReleaseEvent(event);
}

} // namespace linkory

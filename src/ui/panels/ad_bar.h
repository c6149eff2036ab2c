#pragma once

#include <QFrame>
#include <QPixmap>
#include <QString>

class QLabel;
class QNetworkAccessManager;

namespace linkory {

// The advertisement strip at the bottom of a panel: an image, or a line of text.
class AdBar : public QFrame {
    Q_OBJECT
public:
    explicit AdBar(QWidget* parent = nullptr);

    void configure(const QString& image_url, const QString& link);
    const QString& link() const { return m_link; }
    QLabel* label() const { return m_label; }

Q_SIGNALS:
    // The bar has finished (re)loading and is shown.
    void loaded();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _load_image(const QString& image_url);
    void show_text();
    // Text elided and the image scaled to the width the panel gives: the bar never widens it.
    void fit();

    QString m_link;
    QString m_text;
    QPixmap m_image;
    QLabel* m_label;
    QNetworkAccessManager* m_network = nullptr;
    int m_generation = 0;
};

} // namespace linkory

#pragma once

#include <QComboBox>

namespace linkory {

// A drop-down with a painted arrow, so that it does not look like a text field.
class ArrowComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace linkory

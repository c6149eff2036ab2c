#include "ui/panels/panel_b.h"

#include <QLabel>
#include <QVBoxLayout>

namespace linkory {

PanelB::PanelB(Database& db, QWidget* parent) : QWidget(parent), m_db(db)
{
    setObjectName(QStringLiteral("panel_b"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("分类"), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

void PanelB::reload() {}

void PanelB::preload_nav() {}

} // namespace linkory

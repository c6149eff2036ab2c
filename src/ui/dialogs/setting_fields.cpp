#include "ui/dialogs/setting_fields.h"

#include "core/store/db.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QSpinBox>

namespace linkory {

void SettingFields::bind(QCheckBox* box, Setting setting)
{
    m_fields.push_back({[this, box, setting] { box->setChecked(settings::get<bool>(m_db, setting)); },
                        [this, box, setting] { settings::set(m_db, setting, box->isChecked()); }});
}

void SettingFields::bind(QSpinBox* box, Setting setting)
{
    const settings::Entry& entry = settings::entry(setting);
    box->setRange(static_cast<int>(entry.low), static_cast<int>(entry.high));
    box->setValue(settings::fallback<int>(setting));
    m_fields.push_back({[this, box, setting] { box->setValue(settings::get<int>(m_db, setting)); },
                        [this, box, setting] { settings::set(m_db, setting, box->value()); }});
}

void SettingFields::bind(QDoubleSpinBox* box, Setting setting)
{
    const settings::Entry& entry = settings::entry(setting);
    box->setDecimals(entry.decimals);
    box->setRange(entry.low, entry.high);
    box->setValue(settings::fallback<double>(setting));
    m_fields.push_back({[this, box, setting] { box->setValue(settings::get<double>(m_db, setting)); },
                        [this, box, setting] { settings::set(m_db, setting, box->value()); }});
}

void SettingFields::bind(QComboBox* box, Setting setting)
{
    const auto load = [this, box, setting] {
        const QVariant value = settings::entry(setting).type == settings::Type::Whole
                                   ? QVariant(settings::get<qint64>(m_db, setting))
                                   : QVariant(settings::get<QString>(m_db, setting));
        const int index = box->findData(value);
        if (index >= 0)
            box->setCurrentIndex(index);
    };
    const auto save = [this, box, setting] {
        // An empty list offered no choice: the stored one stays (a browser not found today may be back tomorrow).
        if (box->count() > 0)
            settings::store(m_db, setting, box->currentData().toString());
    };
    m_fields.push_back({load, save});
}

void SettingFields::bind(QKeySequenceEdit* edit, Setting setting)
{
    const auto load = [this, edit, setting] {
        const QString sequence = settings::get<QString>(m_db, setting);
        if (!sequence.isEmpty())
            edit->setKeySequence(QKeySequence::fromString(sequence, QKeySequence::PortableText));
    };
    const auto save = [this, edit, setting] {
        settings::set(m_db, setting, edit->keySequence().toString(QKeySequence::PortableText));
    };
    m_fields.push_back({load, save});
}

void SettingFields::bind(QLineEdit* edit, Setting setting)
{
    m_fields.push_back({[this, edit, setting] { edit->setText(settings::stored(m_db, setting)); },
                        [this, edit, setting] { settings::store(m_db, setting, entered(edit, setting)); }});
}

QString SettingFields::entered(const QLineEdit* edit, Setting setting)
{
    const QString text = edit->text().trimmed();
    return text.isEmpty() ? QString::fromLatin1(settings::entry(setting).fallback) : text;
}

void SettingFields::load() const
{
    for (const Field& field : m_fields)
        field.load();
}

void SettingFields::save() const
{
    for (const Field& field : m_fields)
        field.save();
}

} // namespace linkory

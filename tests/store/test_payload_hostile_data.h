#pragma once

// Payload texts of the hostile restore tests, kept apart because moc cannot read raw strings holding "//".

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

struct HostilePayload {
    const char* label;
    QByteArray payload; // "$S" and "$H" stand for a password record
    bool clear;
    QString error; // a part of the refusal; empty when it restores
    QStringList categories;
    QStringList bookmarks;
};

// The user's own categories as the tests show them, before a restore.
extern const QStringList STORED;
std::vector<HostilePayload> hostile_payload_table();
extern const char* const NAMED_PAYLOAD;

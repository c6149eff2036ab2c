#pragma once

// HTTP authentication as a WebDAV server asks for it: Basic (UTF-8, so that a
// Chinese password arrives as typed) or Digest (MD5, SHA-256 and their -sess
// forms, qop "auth"). Nothing is sent before the server has named its scheme.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace linkory {

struct AuthChallenge {
    QByteArray scheme; // lower case: "basic", "digest", …
    QMap<QByteArray, QByteArray> params; // names in lower case, values unquoted
};

// The challenges of one or more WWW-Authenticate values (several may share a line).
QList<AuthChallenge> parse_auth_challenges(const QByteArray& header);

class DavAuth {
public:
    DavAuth() = default;
    DavAuth(QString user, QString password) : m_user(std::move(user)), m_password(std::move(password)) {}

    bool has_account() const { return !m_user.isEmpty() || !m_password.isEmpty(); }
    // Takes the server's challenge after a 401; false when asking again is no use
    // (the account was refused, or no scheme offered is one we speak).
    bool answer(const QByteArray& www_authenticate, bool sent_credentials);
    // The Authorization value for this request, empty before any challenge.
    QByteArray header(const QByteArray& method, const QByteArray& uri);
    bool active() const { return m_scheme != Scheme::None; }

    // For tests: the client nonce of the next Digest answer.
    void set_cnonce(const QByteArray& cnonce) { m_fixed_cnonce = cnonce; }

private:
    enum class Scheme { None, Basic, Digest };
    QString m_user;
    QString m_password;
    Scheme m_scheme = Scheme::None;
    QByteArray m_realm;
    QByteArray m_nonce;
    QByteArray m_opaque;
    QByteArray m_algorithm; // as the server wrote it
    bool m_sha256 = false;
    bool m_sess = false;
    bool m_qop_auth = false;
    quint32 m_nc = 0;
    QByteArray m_fixed_cnonce;
};

} // namespace linkory

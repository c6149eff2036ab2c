/*
 * Reads WWW-Authenticate text into challenges and answers one of them with Authorization values. A
 * cursor walks the header for parse_auth_challenges(); answer() picks a challenge, a usable Digest
 * before Basic, and copies what it needs into the members; header() then computes the value for
 * one request from them. Until answer() has accepted a challenge, header() gives an empty value. A
 * false from answer() tells the caller to stop trying.
 */
#include "core/backup/webdav_auth.h"

#include "core/backup/crypto.h"

#include <QCryptographicHash>

namespace linkory {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Wider than HTTP's own token: '/' and ':' pass, so unquoted values come through whole. '=' has to
// end a token because param_ahead() looks for it next.
bool is_token_char(char c)
{
    return c > ' ' && c < 127 && c != ',' && c != '=' && c != '"' && c != ';';
}

// Keeps a reference, so the text must outlive the cursor. peek() gives '\0' at the end, which lets
// callers compare a character without testing the bounds first.
class Cursor {
public:
    explicit Cursor(const QByteArray& text) : m_text(text) {}
    bool at_end() const { return m_pos >= m_text.size(); }
    char peek() const { return at_end() ? '\0' : m_text.at(m_pos); }
    void skip_spaces()
    {
        while (!at_end() && is_space(peek()))
            ++m_pos;
    }
    void skip_separators()
    {
        while (!at_end() && (is_space(peek()) || peek() == ','))
            ++m_pos;
    }
    QByteArray token()
    {
        const qsizetype start = m_pos;
        while (!at_end() && is_token_char(peek()))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }
    // Undoes the escapes of a quoted string: "a\"b" becomes a"b. Without a closing quote the rest
    // of the header is taken.
    QByteArray value()
    {
        if (peek() != '"')
            return token();
        ++m_pos;
        QByteArray out;
        while (!at_end() && peek() != '"') {
            if (peek() == '\\' && m_pos + 1 < m_text.size())
                ++m_pos;
            out += m_text.at(m_pos++);
        }
        if (!at_end())
            ++m_pos; // the closing quote
        return out;
    }
    // Whether a parameter ("name =") starts here, without moving.
    bool param_ahead() const
    {
        qsizetype p = m_pos;
        while (p < m_text.size() && is_token_char(m_text.at(p)))
            ++p;
        if (p == m_pos)
            return false;
        while (p < m_text.size() && is_space(m_text.at(p)))
            ++p;
        // "abc==" is a token68 (base64 padding), not a parameter.
        return p < m_text.size() && m_text.at(p) == '=' && (p + 1 >= m_text.size() || m_text.at(p + 1) != '=');
    }
    qsizetype pos() const { return m_pos; }
    void advance() { ++m_pos; }

private:
    const QByteArray& m_text;
    qsizetype m_pos = 0;
};

// Gives lower-case hex, not raw bytes, because Digest feeds the hex text of one hash into the
// next.
QByteArray hash(const QByteArray& text, bool sha256)
{
    return QCryptographicHash::hash(text, sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Md5).toHex();
}

QByteArray quoted(const QByteArray& value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

QList<AuthChallenge> parse_auth_challenges(const QByteArray& header)
{
    QList<AuthChallenge> out;
    Cursor cursor(header);
    // A hostile header cannot make this loop longer than the header itself.
    while (true) {
        cursor.skip_separators();
        if (cursor.at_end())
            break;
        const qsizetype before = cursor.pos();
        AuthChallenge challenge;
        challenge.scheme = cursor.token().toLower();
        // No token starts here, for instance at a stray quote or '='. Stepping over one character
        // keeps the outer loop moving.
        if (challenge.scheme.isEmpty()) {
            cursor.advance();
            continue;
        }
        cursor.skip_spaces();
        // A comma separates parameters as well as challenges. After realm="a", Basic realm="b" the
        // cursor stands at Basic, which is not followed by '=', so this loop ends and the outer
        // one begins a new challenge.
        while (cursor.param_ahead()) {
            const QByteArray name = cursor.token().toLower();
            cursor.skip_spaces();
            cursor.advance(); // '='
            cursor.skip_spaces();
            challenge.params.insert(name, cursor.value());
            cursor.skip_spaces();
            if (cursor.peek() != ',')
                break;
            cursor.advance();
            cursor.skip_spaces();
        }
        // In "Negotiate abc==" the doubled '=' makes param_ahead() false. The text and its padding
        // are passed over here, or else abc would be read as the next scheme.
        if (!cursor.param_ahead() && !cursor.at_end() && cursor.peek() != ',' && challenge.params.isEmpty()) {
            cursor.token(); // a token68: nothing we use
            while (cursor.peek() == '=')
                cursor.advance();
        }
        out.append(std::move(challenge));
        if (cursor.pos() == before)
            cursor.advance();
    }
    return out;
}

bool DavAuth::answer(const QByteArray& www_authenticate, bool sent_credentials)
{
    if (!has_account())
        return false;
    const QList<AuthChallenge> challenges = parse_auth_challenges(www_authenticate);
    const AuthChallenge* digest = nullptr;
    const AuthChallenge* basic = nullptr;
    for (const AuthChallenge& challenge : challenges) {
        // A Digest challenge with an unknown algorithm, no nonce or only "auth-int" is passed
        // over, so that a later one or Basic can still be chosen.
        if (challenge.scheme == "digest" && !digest) {
            const QByteArray algorithm = challenge.params.value("algorithm", "MD5").toUpper();
            const bool known = algorithm == "MD5" || algorithm == "MD5-SESS" || algorithm == "SHA-256" ||
                               algorithm == "SHA-256-SESS";
            QByteArray qop = challenge.params.value("qop");
            qop.replace(' ', "");
            // Only "auth-int" offered would need the body's hash: not spoken.
            const bool qop_ok = qop.isEmpty() || qop.split(',').contains("auth");
            if (known && qop_ok && challenge.params.contains("nonce"))
                digest = &challenge;
        } else if (challenge.scheme == "basic" && !basic) {
            basic = &challenge;
        }
    }
    if (digest) {
        // "stale" says that only the nonce has run out, so the same password is worth sending
        // again with the new one.
        const bool stale = digest->params.value("stale").toLower() == "true";
        // The same account refused once more: asking again cannot help.
        if (sent_credentials && m_scheme == Scheme::Digest && !stale)
            return false;
        m_scheme = Scheme::Digest;
        m_realm = digest->params.value("realm");
        m_nonce = digest->params.value("nonce");
        m_opaque = digest->params.value("opaque");
        m_algorithm = digest->params.value("algorithm");
        const QByteArray algorithm = m_algorithm.toUpper();
        m_sha256 = algorithm.startsWith("SHA-256");
        m_sess = algorithm.endsWith("-SESS");
        QByteArray qop = digest->params.value("qop");
        qop.replace(' ', "");
        m_qop_auth = qop.split(',').contains("auth");
        // The count belongs to the nonce: after a new challenge the first request carries 00000001
        // again.
        m_nc = 0;
        return true;
    }
    if (basic) {
        if (sent_credentials && m_scheme == Scheme::Basic)
            return false;
        m_scheme = Scheme::Basic;
        return true;
    }
    return false;
}

// In Digest mode each call raises m_nc, and the result is bound to this method and URI. Make a
// value for each request sent, with the URI exactly as it stands in the request.
QByteArray DavAuth::header(const QByteArray& method, const QByteArray& uri)
{
    switch (m_scheme) {
    case Scheme::None:
        return {};
    case Scheme::Basic:
        // UTF-8, as RFC 7617's charset asks and as every current server reads it.
        return "Basic " + (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64();
    case Scheme::Digest:
        break;
    }
    const QByteArray cnonce = m_fixed_cnonce.isEmpty() ? crypto::random_bytes(12).toHex() : m_fixed_cnonce;
    // Eight hex digits, counted from 1: the tenth request under a nonce sends 0000000a.
    const QByteArray nc = QByteArray::number(++m_nc, 16).rightJustified(8, '0');
    QByteArray ha1 = hash(m_user.toUtf8() + ':' + m_realm + ':' + m_password.toUtf8(), m_sha256);
    if (m_sess)
        ha1 = hash(ha1 + ':' + m_nonce + ':' + cnonce, m_sha256);
    const QByteArray ha2 = hash(method + ':' + uri, m_sha256);
    // A server that offered no qop expects the older formula, without count and client nonce, and
    // the matching fields are then left out below.
    const QByteArray response = m_qop_auth ? hash(ha1 + ':' + m_nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2, m_sha256)
                                           : hash(ha1 + ':' + m_nonce + ':' + ha2, m_sha256);
    QByteArray out = "Digest username=" + quoted(m_user.toUtf8()) + ", realm=" + quoted(m_realm) +
                     ", nonce=" + quoted(m_nonce) + ", uri=" + quoted(uri) + ", response=" + quoted(response);
    // Sent back as the server wrote it. If it named none, none is sent, and the hashes above were
    // MD5.
    if (!m_algorithm.isEmpty())
        out += ", algorithm=" + m_algorithm;
    if (!m_opaque.isEmpty())
        out += ", opaque=" + quoted(m_opaque);
    if (m_qop_auth)
        out += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
    return out;
}

} // namespace linkory

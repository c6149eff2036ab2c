#include "core/tidy/same_page.h"

#include <QByteArray>
#include <QUrl>

#include <array>
#include <string_view>

namespace linkory {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_unreserved(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Characters a browser escapes before it sends them, in any part.
bool must_escape(unsigned char c)
{
    return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
           c == '{' || c == '|' || c == '}';
}

void append_escape(QByteArray& out, unsigned char c)
{
    out += '%';
    out += HEX[c >> 4];
    out += HEX[c & 15];
}

// One spelling of a part: unreserved characters plain, everything else that a
// server reads differently (reserved characters) as given, the rest escaped
// with capital digits, so that 中, %E4%B8%AD and %e4%b8%ad are one text and
// %2F stays apart from "/".
void append_part(QByteArray& out, std::string_view part)
{
    for (size_t i = 0; i < part.size(); ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        if (c == '%' && i + 2 < part.size() && hex_value(part[i + 1]) >= 0 && hex_value(part[i + 2]) >= 0) {
            const auto decoded = static_cast<unsigned char>(hex_value(part[i + 1]) * 16 + hex_value(part[i + 2]));
            if (is_unreserved(decoded))
                out += static_cast<char>(decoded);
            else
                append_escape(out, decoded);
            i += 2;
        } else if (must_escape(c)) {
            append_escape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
}

QByteArray percent_decoded(std::string_view text)
{
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The host as a browser resolves it: letters small, an internationalised name in its punycode form.
QByteArray host_key(std::string_view host)
{
    if (!host.empty() && host.front() == '[')
        return QByteArray(host.data(), static_cast<qsizetype>(host.size())).toLower();
    QByteArray bytes = host.find('%') != std::string_view::npos
                           ? percent_decoded(host)
                           : QByteArray(host.data(), static_cast<qsizetype>(host.size()));
    bool ascii = true;
    for (const char c : bytes)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
        const QByteArray ace = QUrl::toAce(QString::fromUtf8(bytes));
        if (!ace.isEmpty())
            return ace.toLower();
    }
    return bytes.toLower();
}

int default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return -1;
}

// The schemes whose empty path is "/" and whose "\" is "/".
bool is_special(std::string_view scheme) { return default_port(scheme) > 0; }

constexpr std::array<std::string_view, 24> TRACKING{
    "spm",        "spm_id_from", "scm",       "from",      "fbclid",       "gclid",        "gclsrc",    "dclid",
    "msclkid",    "yclid",       "igshid",    "mc_cid",    "mc_eid",       "_hsenc",       "_hsmi",     "vd_source",
    "share_source", "share_medium", "share_from", "share_plat", "ttclid", "wbraid", "gbraid", "_gl",
};

bool tracking_name(std::string_view name)
{
    QByteArray lower = QByteArray(name.data(), static_cast<qsizetype>(name.size())).toLower();
    const std::string_view view(lower.constData(), static_cast<size_t>(lower.size()));
    if (view.substr(0, 4) == "utm_")
        return true;
    for (const std::string_view known : TRACKING) {
        if (view == known)
            return true;
    }
    return false;
}

// The query without its tracking parameters ("a=1&utm_source=x" → "a=1").
QByteArray without_tracking(std::string_view query, bool* removed)
{
    QByteArray out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        const std::string_view name = pair.substr(0, pair.find('='));
        if (tracking_name(name)) {
            *removed = true;
        } else {
            if (!out.isEmpty())
                out += '&';
            out.append(pair.data(), static_cast<qsizetype>(pair.size()));
        }
        start = end + 1;
    }
    return out;
}

} // namespace

bool is_tracking_parameter(QStringView name) { return tracking_name(name.toUtf8().toStdString()); }

PageKeys page_keys(const QString& url)
{
    const QByteArray bytes = url.toUtf8();
    const std::string_view text(bytes.constData(), static_cast<size_t>(bytes.size()));
    size_t colon = 0;
    while (colon < text.size() && (is_alpha(static_cast<unsigned char>(text[colon])) ||
                                   (colon > 0 && (is_digit(static_cast<unsigned char>(text[colon])) ||
                                                  text[colon] == '+' || text[colon] == '-' || text[colon] == '.'))))
        ++colon;
    if (colon == 0 || colon >= text.size() || text[colon] != ':')
        return {url, url}; // no scheme: only the same text is the same address

    const QByteArray scheme = QByteArray(text.data(), static_cast<qsizetype>(colon)).toLower();
    const std::string_view scheme_view(scheme.constData(), static_cast<size_t>(scheme.size()));
    const bool special = is_special(scheme_view);
    std::string_view rest = text.substr(colon + 1);

    // The fragment, then the query, come off the end.
    std::string_view fragment;
    bool has_fragment = false;
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        has_fragment = !fragment.empty(); // an empty fragment is no fragment
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    bool has_query = false;
    if (const size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        has_query = true;
        rest = rest.substr(0, question);
    }

    QByteArray head = scheme;
    head += ':';
    QByteArray host;
    qsizetype host_at = 0;
    std::string_view path = rest;
    const bool has_authority = rest.substr(0, 2) == "//";
    if (has_authority) {
        rest = rest.substr(2);
        size_t end = 0;
        while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\'))
            ++end;
        std::string_view authority = rest.substr(0, end);
        path = rest.substr(end);
        QByteArray userinfo;
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
            append_part(userinfo, authority.substr(0, at));
            userinfo += '@';
            authority = authority.substr(at + 1);
        }
        std::string_view port;
        const size_t bracket = authority.rfind(']');
        const size_t port_colon = authority.rfind(':');
        if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
            port = authority.substr(port_colon + 1);
            authority = authority.substr(0, port_colon);
        }
        host = host_key(authority);
        head += "//";
        head += userinfo;
        host_at = head.size();
        head += host;
        bool digits = true;
        for (const char c : port)
            digits = digits && is_digit(static_cast<unsigned char>(c));
        while (digits && port.size() > 1 && port.front() == '0')
            port.remove_prefix(1);
        if (!port.empty() && !(digits && port.size() <= 5 && std::stoi(std::string(port)) == default_port(scheme_view))) {
            head += ':';
            head.append(port.data(), static_cast<qsizetype>(port.size()));
        }
    }

    QByteArray tail;
    if (path.empty() && has_authority && special) {
        tail += '/';
    } else if (special && path.find('\\') != std::string_view::npos) {
        QByteArray slashed(path.data(), static_cast<qsizetype>(path.size()));
        slashed.replace('\\', '/');
        append_part(tail, std::string_view(slashed.constData(), static_cast<size_t>(slashed.size())));
    } else {
        append_part(tail, path);
    }
    QByteArray query_key;
    if (has_query)
        append_part(query_key, query);
    QByteArray fragment_key;
    if (has_fragment) {
        fragment_key += '#';
        append_part(fragment_key, fragment);
    }

    QByteArray same = head + tail;
    if (has_query)
        same += '?' + query_key;
    same += fragment_key;

    // The similar key: tracking parameters and a leading "www." left out.
    bool differs = false;
    QByteArray similar_head = head;
    if (has_authority && host.startsWith("www.") && host.indexOf('.', 4) > 4) {
        similar_head = head.left(host_at) + host.mid(4) + head.mid(host_at + host.size());
        differs = true;
    }
    QByteArray similar_query = query_key;
    bool query_kept = has_query;
    if (has_query) {
        bool removed = false;
        similar_query = without_tracking(std::string_view(query_key.constData(), static_cast<size_t>(query_key.size())), &removed);
        if (removed) {
            differs = true;
            query_kept = !similar_query.isEmpty();
        }
    }
    const QString same_text = QString::fromUtf8(same);
    if (!differs)
        return {same_text, same_text};
    QByteArray similar = similar_head + tail;
    if (query_kept)
        similar += '?' + similar_query;
    similar += fragment_key;
    return {same_text, QString::fromUtf8(similar)};
}

} // namespace linkory

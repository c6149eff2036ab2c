/*
 * Stores encrypted backups in a WebDAV folder, lists and fetches them and deletes old ones.
 * WebDavSession runs an operation as a chain of asynchronous requests: start() keeps the caller's
 * callback, list_folder() finds what is there and where the folder now lives, and finish(),
 * directly or through fail(), hands over the outcome. An upload lists, creates the folder if
 * needed, puts a temporary file, moves it to its name and then deletes. File names carry time and
 * computer, which listing and pruning rely on. The functions at the end encrypt or decrypt on a
 * pool thread around that.
 */
#include "core/backup/webdav_backup.h"

#include "core/backup/backup_string.h"
#include "core/backup/crypto.h"
#include "core/backup/webdav_cli.h"
#include "core/shell/background.h"
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/shell/log.h"
#include "core/shell/secrets.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>

#include <algorithm>

namespace linkory {

namespace {

// What was being done when a reply came. describe() words the same status differently by it: a 404
// is a vanished backup for Get, but a missing folder for Probe or List.
enum class Step { Probe, List, Mkcol, Put, Move, Get, Delete };

const QByteArray DEPTH = QByteArrayLiteral("Depth");

// Units of 1024 with one decimal from KB on: 1023 stays in bytes, 1536 reads 1.5 KB.
QString size_text(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(QString::number(bytes / 1024.0, 'f', 1));
    return QStringLiteral("%1 MB").arg(QString::number(bytes / (1024.0 * 1024.0), 'f', 1));
}

QString step_name(Step step)
{
    switch (step) {
    case Step::Probe:
        return QStringLiteral("检查文件夹");
    case Step::List:
        return QStringLiteral("读取备份列表");
    case Step::Mkcol:
        return QStringLiteral("创建文件夹");
    case Step::Put:
        return QStringLiteral("上传备份");
    case Step::Move:
        return QStringLiteral("移动到正式文件名");
    case Step::Get:
        return QStringLiteral("下载备份");
    case Step::Delete:
        return QStringLiteral("删除文件");
    }
    return {};
}

// "/" or "/dav/": the very top of a drive, where some cloud drives keep no files.
bool top_level(const QUrl& url)
{
    // Empty parts are dropped, so "/" has no segment, "/dav/" has one and "/dav/backup/" has two
    // and is no longer the top.
    const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.size() <= 1;
}

QString certificate_text(const DavCertificate& certificate)
{
    // All five values go into a single arg() call. With chained calls, a "%1" inside a
    // certificate's name would be taken for a placeholder.
    const QString format = QStringLiteral("yyyy-MM-dd");
    return QStringLiteral("指纹（SHA-256）%1；颁发给“%2”，颁发者“%3”；有效期 %4 至 %5")
        .arg(webdav_fingerprint_display(certificate.sha256), webdav_console_text(certificate.subject),
             webdav_console_text(certificate.issuer),
             certificate.valid_from.toLocalTime().toString(format), certificate.valid_until.toLocalTime().toString(format));
}

// What went wrong, for the user: the step, the cause in words and the address concerned.
QString describe(const DavReply& reply, Step step, const QUrl& url, qint64 size = -1)
{
    const QString where = webdav_display(url);
    // Transport failures are worded first; the HTTP status is looked at only when the exchange
    // itself succeeded.
    switch (reply.failure) {
    case DavFailure::Timeout:
        return QStringLiteral("WebDAV 服务器长时间没有响应（超时）：%1").arg(where);
    case DavFailure::Tls:
        // Three cases: a certificate that differs from the one trusted before, one the system does
        // not trust, and a failure without a certificate at hand, where there is nothing the user
        // could confirm.
        if (!reply.certificate.sha256.isEmpty() && reply.certificate.changed)
            return QStringLiteral("WebDAV 服务器 %1 的证书和之前信任的不一样，为安全起见已拒绝连接（新证书：%2）。"
                                  "如果确实是服务器换了证书，请在设置里点“测试连接”重新确认：%3")
                .arg(reply.certificate.host_port, certificate_text(reply.certificate), where);
        if (!reply.certificate.sha256.isEmpty())
            return QStringLiteral("WebDAV 服务器的证书不受系统信任（%1）。要信任这台服务器，请在设置里点“测试连接”，"
                                  "或运行 linkory --webdav-trust-certificate %2：%3")
                .arg(certificate_text(reply.certificate), QString::fromLatin1(reply.certificate.sha256), where);
        return QStringLiteral("无法与 WebDAV 服务器建立安全连接（证书无效或 TLS 错误）：%1").arg(where);
    case DavFailure::Refused:
        return QStringLiteral("无法连接 WebDAV 服务器（连接被拒绝）：%1").arg(where);
    case DavFailure::HostNotFound:
        return QStringLiteral("找不到 WebDAV 服务器 %1，请检查地址和网络：%2").arg(url.host(), where);
    case DavFailure::Dropped:
        return QStringLiteral("%1时与 WebDAV 服务器的连接中断：%2").arg(step_name(step), where);
    case DavFailure::OffHostRedirect:
        return QStringLiteral("WebDAV 服务器要求转到另一台主机（%1），为保护密码已停止：%2")
            .arg(webdav_display(reply.redirect_target), where);
    case DavFailure::TooLarge:
        return QStringLiteral("WebDAV 服务器返回的内容过大，已停止读取：%1").arg(where);
    case DavFailure::Cancelled:
        return QStringLiteral("已取消。");
    case DavFailure::Network:
        return QStringLiteral("%1时连接 WebDAV 服务器失败：%2").arg(step_name(step), where);
    case DavFailure::None:
        break;
    }
    const int status = reply.status;
    // Has to come before the switch, which would report 403 as missing rights and 409 as a folder
    // that cannot be made. For Put the callers pass the folder, not the file: a file name would
    // count as a segment and hide the top level.
    if (step == Step::Put && top_level(url) && (status == 403 || status == 405 || status == 409))
        return QStringLiteral("WebDAV 服务器不允许在最顶层的文件夹里存放文件（%1时 HTTP %2）：请在地址后面加一个子文件夹，"
                              "例如 %3")
            .arg(step_name(step))
            .arg(status)
            .arg(webdav_display(webdav_child(url, QStringLiteral("墨檐备份"))) + QLatin1Char('/'));
    switch (status) {
    case 401:
        return QStringLiteral("WebDAV 账号或密码错误：%1").arg(where);
    case 403:
        return QStringLiteral("WebDAV 服务器拒绝了这个操作（%1时没有权限，HTTP 403）：%2").arg(step_name(step), where);
    case 404:
        if (step == Step::Get)
            return QStringLiteral("这份备份在服务器上已不存在：%1").arg(where);
        if (step == Step::Mkcol)
            return QStringLiteral("WebDAV 文件夹不存在，也无法创建：%1").arg(where);
        return QStringLiteral("WebDAV 文件夹不存在：%1").arg(where);
    case 405:
    case 501:
        if (step == Step::Probe || step == Step::List)
            return QStringLiteral("这个地址不是 WebDAV 服务（服务器不接受目录查询）：%1").arg(where);
        if (step == Step::Move)
            return QStringLiteral("移动到正式文件名时服务器拒绝（HTTP %1）：服务器可能不支持 MOVE：%2").arg(status).arg(where);
        return QStringLiteral("%1时服务器拒绝（HTTP %2）：WebDAV 服务器不允许这个操作：%3")
            .arg(step_name(step))
            .arg(status)
            .arg(where);
    case 409:
        return QStringLiteral("WebDAV 文件夹不存在，也无法创建：%1").arg(where);
    case 412:
        return QStringLiteral("服务器上已有同名的备份：%1").arg(where);
    case 413:
        if (size >= 0)
            return QStringLiteral("备份文件（%1）超过了 WebDAV 服务器允许的大小（HTTP 413）：%2").arg(size_text(size), where);
        return QStringLiteral("备份文件超过了 WebDAV 服务器允许的大小（HTTP 413）：%1").arg(where);
    case 423:
        return QStringLiteral("WebDAV 服务器上的文件被锁定：%1").arg(where);
    case 429:
    case 503: {
        // Rounded up to whole minutes, so 61 seconds reads as 2 and the user is not told to come
        // back too early.
        const QString after = reply.retry_after_secs > 0
                                  ? QStringLiteral("，约 %1 分钟后").arg((reply.retry_after_secs + 59) / 60)
                                  : QString();
        return QStringLiteral("WebDAV 服务器正在限制请求次数（%1时 HTTP %2）：请稍后再试%3，自动备份会稍后重试：%4")
            .arg(step_name(step))
            .arg(status)
            .arg(after, where);
    }
    case 507:
        return QStringLiteral("WebDAV 服务器空间不足：%1").arg(where);
    default:
        break;
    }
    if (status >= 500)
        return QStringLiteral("%1时 WebDAV 服务器出错（HTTP %2）：%3").arg(step_name(step)).arg(status).arg(where);
    return QStringLiteral("%1时 WebDAV 服务器的回答无法理解（HTTP %2）：%3").arg(step_name(step)).arg(status).arg(where);
}

bool success(const DavReply& reply)
{
    return reply.failure == DavFailure::None && reply.status >= 200 && reply.status <= 299;
}

// The folder above `folder` ("/a/b/" → "/a/"); nullopt at the top.
std::optional<QUrl> parent_folder(const QUrl& folder)
{
    // Works on the encoded path, so that an encoded slash inside a name does not split it. "/a/"
    // gives "/", and "/" itself becomes empty and gives nothing, which ends the climb in
    // ensure_folder().
    QString path = folder.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (path.isEmpty() || cut < 0)
        return std::nullopt;
    QUrl parent = folder;
    parent.setPath(path.left(cut + 1), QUrl::TolerantMode);
    return parent;
}

QString decoded_dir(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// The name decides between equal times, so two computers' backups of the same second keep a fixed
// order.
bool newer_first(const WebDavBackupEntry& a, const WebDavBackupEntry& b)
{
    return a.time != b.time ? a.time > b.time : a.name > b.name;
}

QString random_suffix() { return QString::fromLatin1(crypto::random_bytes(6).toHex()); }

} // namespace

// ---- names ----

QString webdav_backup_name(const QDateTime& when, const QString& computer)
{
    // Times are written in UTC, so that names from computers in different time zones can be
    // compared with each other.
    return QStringLiteral("linkory-%1-%2.lkr")
        .arg(when.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")), webdav_computer_name(computer));
}

std::optional<WebDavBackupEntry> parse_webdav_backup_name(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^linkory-(\\d{8})-(\\d{6})-(.+)\\.lkr$"));
    // Longer than what webdav_backup_name() makes: 24 characters up to the computer, at most 40
    // for it and 4 for the ending give 68.
    if (name.size() > 80)
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(match.captured(1) + match.captured(2), QStringLiteral("yyyyMMddHHmmss"));
    if (!time.isValid())
        return std::nullopt;
    // Changes only the label, not the digits: they are now read as UTC, as webdav_backup_name()
    // wrote them.
    time.setTimeSpec(Qt::UTC);
    const QString computer = match.captured(3);
    // Only a name the program writes: a computer part it would not make (a blank, a
    // dot, a control or direction mark) is somebody else's file.
    if (webdav_computer_name(computer) != computer || webdav_backup_name(time, computer) != name)
        return std::nullopt;
    WebDavBackupEntry entry;
    entry.name = name;
    entry.computer = computer;
    entry.time = time;
    return entry;
}

std::optional<WebDavBackupEntry> parse_webdav_temporary_name(const QString& name)
{
    // The 12 hex digits are the 6 bytes of random_suffix(). Time and computer come from the final
    // name inside, while the entry keeps the temporary name, because that is the one to delete.
    static const QRegularExpression pattern(QStringLiteral("^(.+\\.lkr)\\.part-[0-9a-f]{12}$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    std::optional<WebDavBackupEntry> entry = parse_webdav_backup_name(match.captured(1));
    if (entry)
        entry->name = name;
    return entry;
}

// An empty name means this machine. Applying it twice changes nothing more ("my.pc" gives "my_pc",
// which stays "my_pc"), and parse_webdav_backup_name() relies on that to recognise the program's
// own names.
QString webdav_computer_name(const QString& host_name)
{
    const QString host = host_name.isEmpty() ? QSysInfo::machineHostName() : host_name;
    QString out;
    for (const QChar c : host) {
        if (out.size() >= 40)
            break;
        out += c.isLetterOrNumber() || c == u'-' || c == u'_' ? c : QChar(u'_');
    }
    return out.isEmpty() ? QStringLiteral("computer") : out;
}

// Gives the backups to delete: those of this computer, newest first, less the first `keep`. With
// five of them and keep 3 these are the two oldest. A keep of 0 or less still spares the newest,
// and other computers' backups are not touched.
QList<WebDavBackupEntry> webdav_prune_candidates(QList<WebDavBackupEntry> backups, const QString& computer, int keep,
                                                 const QDateTime& now)
{
    // Names up to a day ahead are still believed, so a clock that runs somewhat fast does not
    // change how its backups are ordered.
    const QDateTime horizon = now.toUTC().addSecs(24 * 3600);
    // A name dated in the future says nothing about its age: the server's time does.
    const auto age = [&horizon](const WebDavBackupEntry& entry) {
        return entry.time > horizon && entry.modified.isValid() ? entry.modified : entry.time;
    };
    backups.removeIf([&computer](const WebDavBackupEntry& entry) { return entry.computer != computer; });
    std::stable_sort(backups.begin(), backups.end(), [&age](const WebDavBackupEntry& a, const WebDavBackupEntry& b) {
        const QDateTime ta = age(a);
        const QDateTime tb = age(b);
        return ta != tb ? ta > tb : a.name > b.name;
    });
    return backups.mid(std::max(keep, 1));
}

// ---- settings ----

int webdav_keep_setting(const QString& text) { return settings::parse<int>(Setting::WebdavKeep, text); }

WebDavSettings read_webdav_settings(const Database& db)
{
    WebDavSettings values;
    values.url = settings::get<QString>(db, Setting::WebdavUrl).trimmed();
    values.user = settings::get<QString>(db, Setting::WebdavUser).trimmed();
    // A secret that was never set is fine and leaves its field empty. One that is stored but
    // cannot be opened sets `problem`, which webdav_target() turns into its error; the first
    // failure writes the text and a second one adds nothing.
    const auto secret = [&](Setting setting, QString* into) {
        const QString sealed = settings::get<QString>(db, setting);
        if (sealed.isEmpty())
            return;
        const std::optional<QString> opened = unprotect_secret(sealed);
        if (opened)
            *into = *opened;
        else if (values.problem.isEmpty())
            values.problem = QStringLiteral("保存的 WebDAV 密码或备份口令无法在这个用户下读取（可能来自别的用户或电脑），"
                                            "请在设置里重新填写。");
    };
    secret(Setting::WebdavPassword, &values.password);
    secret(Setting::WebdavPassphrase, &values.passphrase);
    values.keep = settings::get<int>(db, Setting::WebdavKeep);
    values.interval_min = settings::get<qint64>(db, Setting::WebdavIntervalMin);
    values.pinned = webdav_parse_pins(settings::get<QString>(db, Setting::WebdavCertificates));
    return values;
}

// Reads the whole set, replaces the entry of this host and port and writes everything back, so the
// other servers' pins remain. Lower case on both parts keeps one server from getting two entries.
void pin_webdav_certificate(Database& db, const QString& host_port, const QByteArray& sha256_hex)
{
    QHash<QString, QByteArray> pins = webdav_parse_pins(settings::get<QString>(db, Setting::WebdavCertificates));
    pins.insert(host_port.toLower(), sha256_hex.toLower());
    settings::set(db, Setting::WebdavCertificates, webdav_pins_text(pins));
    log::info(QStringLiteral("WebDAV：已信任 %1 的证书 %2").arg(host_port, QString::fromLatin1(sha256_hex)));
}

QString webdav_certificate_text(const DavCertificate& certificate) { return certificate_text(certificate); }

std::optional<DavTarget> webdav_target(const WebDavSettings& settings, QString* error)
{
    // Stops here so that no session is made with an empty password standing in for one that could
    // not be opened. `error` may be null in this case.
    if (!settings.problem.isEmpty()) {
        if (error)
            *error = settings.problem;
        return std::nullopt;
    }
    const std::optional<QUrl> folder = webdav_folder_url(settings.url, error);
    if (!folder)
        return std::nullopt;
    DavTarget target;
    target.folder = *folder;
    target.user = settings.user;
    target.password = settings.password;
    target.pinned = settings.pinned;
    return target;
}

// ---- session ----

namespace {

// An unfinished upload older than any request may run belongs to no live run.
constexpr qint64 LEFTOVER_AGE_SECS = 15 * 60;

// The failure of a listing that came without a usable multistatus.
QString listing_failure(const DavReply& reply, Step step, const QUrl& folder)
{
    // A success status arrives here only when list_folder() could not use the reply: a 207 whose
    // type or body is not the expected XML, or for example a plain 200 from an ordinary web
    // server.
    if (reply.failure == DavFailure::None && reply.status >= 200 && reply.status <= 299) {
        if (reply.status == 207)
            return QStringLiteral("WebDAV 服务器返回的目录列表无法解析：%1").arg(webdav_display(folder));
        return QStringLiteral("这个地址不是 WebDAV 服务（服务器不接受目录查询）：%1").arg(webdav_display(folder));
    }
    return describe(reply, step, folder);
}

} // namespace

// The target has been moved into m_client, so the folder is read back from there. Members are
// initialised in the order of their declaration, which means m_client has to be declared before
// m_folder.
WebDavSession::WebDavSession(DavTarget target, QObject* parent)
    : QObject(parent), m_client(std::move(target)), m_folder(m_client.target().folder)
{
    connect(&m_client, &WebDavClient::transferred, this, &WebDavSession::transferred);
}

// The flag covers the moments when no request is under way, such as the parsing of a listing on a
// pool thread; list_folder() and remove_leftovers() look at it. start() clears it for the next
// operation.
void WebDavSession::cancel()
{
    m_cancelled = true;
    m_client.cancel();
}

// Callers run one operation at a time: m_done holds a single callback, and a second start() before
// finish() would replace it.
void WebDavSession::start(Done done)
{
    m_busy = true;
    m_cancelled = false;
    m_done = std::move(done);
}

QString WebDavSession::moved_note() const
{
    return m_moved ? QStringLiteral("（服务器把文件夹移到了 %1）").arg(webdav_display(m_folder)) : QString();
}

void WebDavSession::finish(WebDavOutcome outcome)
{
    m_busy = false;
    // The callback is taken out and m_busy cleared before it is called, so it may start the next
    // operation on this session without that one's callback being lost on return.
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(outcome);
}

// A cancel is not an error: it is not logged and its message gets no note about a moved folder.
// The certificate and the server's wait travel with the outcome, so that the caller can act on
// them.
void WebDavSession::fail(const QString& message, const DavReply& reply)
{
    if (reply.failure != DavFailure::Cancelled)
        log::error(QStringLiteral("WebDAV：%1").arg(message), reply.detail);
    WebDavOutcome outcome;
    outcome.message = reply.failure == DavFailure::Cancelled ? message : message + moved_note();
    outcome.certificate = reply.certificate;
    outcome.retry_after_secs = reply.retry_after_secs;
    finish(std::move(outcome));
}

// Sorts a listing into finished backups and unfinished uploads. Collections, deeper paths and
// names that fit neither pattern are dropped, so files of other programs do not come up for
// deletion.
WebDavSession::Listing WebDavSession::entries_of(const QList<DavResource>& resources) const
{
    const QString folder_path = decoded_dir(m_folder.path(QUrl::FullyDecoded));
    Listing listing;
    for (const DavResource& resource : resources) {
        if (resource.collection)
            continue;
        // An href may be a full URL or just a path, and servers encode it differently. Resolving
        // it against the folder and comparing decoded paths evens that out: for "/dav/b/" the file
        // "/dav/b/x.lkr" counts, "/dav/b/c/x.lkr" does not.
        const QString path = m_folder.resolved(QUrl(resource.href, QUrl::TolerantMode)).path(QUrl::FullyDecoded);
        const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
        // Only what lies directly in the folder, whatever a server sends beyond it.
        if (cut < 0 || path.left(cut + 1) != folder_path)
            continue;
        const QString name = path.mid(cut + 1);
        std::optional<WebDavBackupEntry> entry = parse_webdav_backup_name(name);
        QList<WebDavBackupEntry>* into = &listing.backups;
        if (!entry) {
            entry = parse_webdav_temporary_name(name);
            into = &listing.temporaries;
        }
        if (!entry)
            continue;
        entry->size = resource.size;
        entry->modified = resource.modified;
        into->append(std::move(*entry));
    }
    std::sort(listing.backups.begin(), listing.backups.end(), newer_first);
    return listing;
}

// Calls listed() with the entries, or with nothing and the reply, from which the callers tell a
// missing folder (404) from a real failure. m_folder may have changed by then, so callers should
// read it inside the callback, not before.
void WebDavSession::list_folder(Listed listed)
{
    const QUrl asked = m_folder;
    const int parse_ms = m_client.target().timeouts.total_ms;
    m_client.send(
        QByteArrayLiteral("PROPFIND"), asked,
        {{DEPTH, QByteArrayLiteral("1")},
         {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/xml; charset=utf-8")}},
        propfind_body(), WEBDAV_MAX_LISTING_BYTES, [this, listed, asked, parse_ms](const DavReply& reply) {
            // A redirected 404 counts too: upload() then creates the folder where the server
            // pointed, not at the old address.
            if (reply.failure == DavFailure::None && (reply.status == 207 || reply.status == 404) && reply.moved &&
                reply.url.isValid()) {
                // Where the server keeps the folder now: later requests go there directly.
                QUrl moved = reply.url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
                // Relative addresses resolve against the folder only if it ends with a slash: from
                // "/dav/b" the name x would lead to "/dav/x".
                const QString path = moved.path(QUrl::FullyEncoded);
                if (!path.endsWith(QLatin1Char('/')))
                    moved.setPath(path + QLatin1Char('/'), QUrl::TolerantMode);
                if (moved != asked) {
                    m_folder = moved;
                    m_moved = true;
                }
            }
            if (reply.failure != DavFailure::None || reply.status != 207) {
                listed(std::nullopt, reply);
                return;
            }
            // A reply that names no type is left to the parser to judge; one that names something
            // other than XML, such as an HTML page, is turned down unparsed.
            const QByteArray type = reply.content_type.toLower();
            if (!type.isEmpty() && !type.contains("xml")) {
                listed(std::nullopt, reply);
                return;
            }
            // Off the GUI thread, with the request's overall limit as its own.
            run_in_background(
                this,
                [body = reply.body, parse_ms]() {
                    return parse_multistatus(body, QDeadlineTimer(parse_ms));
                },
                [this, listed, reply](std::optional<QList<DavResource>> resources) {
                    // The request had already succeeded when cancel() came during the parsing, so
                    // the good reply is marked as cancelled here; otherwise the operation would go
                    // on.
                    if (m_cancelled) {
                        DavReply cancelled = reply;
                        cancelled.failure = DavFailure::Cancelled;
                        listed(std::nullopt, cancelled);
                        return;
                    }
                    if (!resources) {
                        listed(std::nullopt, reply);
                        return;
                    }
                    listed(entries_of(*resources), reply);
                });
        });
}

// Sends only the listing request, so a test leaves nothing behind on the server. A 404 passes as
// well, since the server understood the question and upload() creates the folder itself.
void WebDavSession::test_connection(Done done)
{
    start(std::move(done));
    Q_EMIT progress(QStringLiteral("正在连接 %1 …").arg(webdav_display(m_folder)));
    list_folder([this](std::optional<Listing> listing, const DavReply& reply) {
        WebDavOutcome outcome;
        if (listing) {
            outcome.ok = true;
            outcome.backups = listing->backups;
            outcome.message = QStringLiteral("连接成功：%1 中有 %2 份本程序的备份。")
                                  .arg(webdav_display(m_folder))
                                  .arg(listing->backups.size()) +
                              moved_note();
        } else if (reply.failure == DavFailure::None && reply.status == 404) {
            outcome.ok = true;
            outcome.message =
                QStringLiteral("连接成功，文件夹 %1 还不存在，第一次备份时会自动创建。").arg(webdav_display(m_folder));
        } else {
            fail(listing_failure(reply, Step::Probe, m_folder), reply);
            return;
        }
        finish(std::move(outcome));
    });
}

// Unlike test_connection() and upload(), this treats a missing folder as a failure. An existing
// folder without backups is a success with an empty list.
void WebDavSession::list(Done done)
{
    start(std::move(done));
    Q_EMIT progress(QStringLiteral("正在读取备份列表…"));
    list_folder([this](std::optional<Listing> listing, const DavReply& reply) {
        if (!listing) {
            fail(listing_failure(reply, Step::List, m_folder), reply);
            return;
        }
        WebDavOutcome outcome;
        outcome.ok = true;
        outcome.backups = listing->backups;
        outcome.message = listing->backups.isEmpty() ? QStringLiteral("文件夹里还没有本程序的备份。")
                                                     : QStringLiteral("共有 %1 份备份。").arg(listing->backups.size());
        outcome.message += moved_note();
        finish(std::move(outcome));
    });
}

// Tries the wanted folder first and climbs only on a 409, so one request is enough when the folder
// above exists. For "/a/b/c/" with only "/a/" there: c is refused, b is made, c is made. `then`
// gets an empty text on success and the description of the failure otherwise.
void WebDavSession::ensure_folder(const QUrl& folder, int depth, std::function<void(const QString&)> then)
{
    m_client.send(QByteArrayLiteral("MKCOL"), folder, {}, QByteArray(), 1024 * 1024,
                  [this, folder, depth, then](const DavReply& reply) {
                      // 405: the folder is there already.
                      if (success(reply) || (reply.failure == DavFailure::None && reply.status == 405)) {
                          then(QString());
                          return;
                      }
                      const std::optional<QUrl> parent = parent_folder(folder);
                      // The depth limit ends the climb after 16 levels if a server answers 409 to
                      // everything, and parent_folder() ends it at the top.
                      if (reply.failure == DavFailure::None && reply.status == 409 && parent && depth < 16) {
                          // The folder above is missing too: make it, then this one once more.
                          ensure_folder(*parent, depth + 1, [this, folder, then](const QString& error) {
                              if (!error.isEmpty()) {
                                  then(error);
                                  return;
                              }
                              // This second try does not climb again: the folder above has just
                              // been made, so another refusal is final.
                              m_client.send(QByteArrayLiteral("MKCOL"), folder, {}, QByteArray(), 1024 * 1024,
                                            [folder, then](const DavReply& again) {
                                                const bool made = success(again) || (again.failure == DavFailure::None &&
                                                                                     again.status == 405);
                                                then(made ? QString() : describe(again, Step::Mkcol, folder));
                                            });
                          });
                          return;
                      }
                      then(describe(reply, Step::Mkcol, folder));
                  });
}

// Deletes one file per call and goes on from the reply, so the requests follow one another. A
// failure is only logged and `then` is called in the end regardless, since the backup is stored by
// now and tidying up must not turn it into an error.
void WebDavSession::remove_leftovers(QStringList names, std::function<void()> then)
{
    if (names.isEmpty() || m_cancelled) {
        then();
        return;
    }
    const QString name = names.takeFirst();
    m_client.send(QByteArrayLiteral("DELETE"), webdav_child(m_folder, name), {}, QByteArray(), 1024 * 1024,
                  [this, names, name, then](const DavReply& reply) {
                      if (!success(reply) && !(reply.failure == DavFailure::None && reply.status == 404))
                          log::warning(QStringLiteral("WebDAV：未完成的上传 %1 删除失败（HTTP %2）").arg(name).arg(reply.status));
                      remove_leftovers(names, then);
                  });
}

// The content goes up under a temporary name and gets its real one only after the server has
// confirmed the whole PUT. Written directly, a broken upload could leave a partial file that
// listing and pruning count as a backup.
void WebDavSession::upload(const QByteArray& content, int keep, Done done, const QDateTime& when,
                           const QString& computer)
{
    start(std::move(done));
    Q_EMIT progress(QStringLiteral("正在检查 WebDAV 文件夹…"));
    list_folder([=, this](std::optional<Listing> listed, const DavReply& reply) {
        // A missing folder is the one listing failure that does not end the upload. The steps
        // below then work with an empty listing, and the folder is created before the PUT.
        const bool missing = !listed && reply.failure == DavFailure::None && reply.status == 404;
        if (!listed && !missing) {
            fail(listing_failure(reply, Step::Probe, m_folder), reply);
            return;
        }
        // Taken only now, because the listing may have replaced m_folder after a redirect.
        const QUrl folder = m_folder;
        const Listing existing = listed.value_or(Listing());
        const QString own = webdav_computer_name(computer);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QStringList leftovers;
        for (const WebDavBackupEntry& temporary : existing.temporaries) {
            // The server's time is preferred, as the name only tells what the uploading computer's
            // clock said. Other computers' files and recent ones stay, since their upload may
            // still be running.
            const QDateTime age = temporary.modified.isValid() ? temporary.modified : temporary.time;
            if (temporary.computer == own && age.secsTo(now) > LEFTOVER_AGE_SECS)
                leftovers << temporary.name;
        }
        // A name of its own, even for two backups within one second.
        QDateTime moment = when.toUTC();
        QString name = webdav_backup_name(moment, computer);
        const auto taken = [&existing](const QString& candidate) {
            return std::any_of(existing.backups.begin(), existing.backups.end(),
                               [&](const WebDavBackupEntry& entry) { return entry.name == candidate; });
        };
        // Moves on second by second: with 10:00:00 and 10:00:01 taken, the backup is named
        // 10:00:02. A name taken after the listing is caught by "Overwrite: F" in the MOVE, which
        // the server answers with 412.
        while (taken(name)) {
            moment = moment.addSecs(1);
            name = webdav_backup_name(moment, computer);
        }
        // The random part keeps two uploads that chose the same final name from writing into one
        // temporary file.
        const QString temporary = name + QStringLiteral(".part-") + random_suffix();
        const QUrl final_url = webdav_child(folder, name);
        const QUrl temporary_url = webdav_child(folder, temporary);
        const qint64 size = content.size();

        // A broken upload leaves at most its temporary file: it goes before the answer does.
        const auto give_up = [=, this](const QString& message, const DavReply& failed) {
            // After a cancel no further request is sent. The temporary file may stay behind, and a
            // later upload from this computer removes it as a leftover.
            if (failed.failure == DavFailure::Cancelled) {
                fail(message, failed);
                return;
            }
            // The answer to this DELETE is ignored: the user is told about the failure that
            // stopped the upload, not about the tidying.
            m_client.send(QByteArrayLiteral("DELETE"), temporary_url, {}, QByteArray(), 1024 * 1024,
                          [=, this](const DavReply&) { fail(message, failed); });
        };
        // Kept as a function object because it is reached in two ways, at once or after the folder
        // has been created. It captures copies, since it runs its later steps when the surrounding
        // callback has long returned.
        const auto put = [=, this]() {
            Q_EMIT progress(QStringLiteral("正在上传 %1（%2）…").arg(name, size_text(size)));
            m_client.send(
                QByteArrayLiteral("PUT"), temporary_url,
                {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream")}}, content,
                1024 * 1024, [=, this](const DavReply& stored) {
                    if (!success(stored)) {
                        give_up(describe(stored, Step::Put, folder, size), stored);
                        return;
                    }
                    Q_EMIT progress(QStringLiteral("正在保存为 %1 …").arg(name));
                    m_client.send(
                        QByteArrayLiteral("MOVE"), temporary_url,
                        {{QByteArrayLiteral("Destination"), final_url.toEncoded()},
                         {QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F")}},
                        QByteArray(), 1024 * 1024, [=, this](const DavReply& moved) {
                            if (!success(moved)) {
                                give_up(describe(moved, Step::Move, folder), moved);
                                return;
                            }
                            WebDavBackupEntry made = *parse_webdav_backup_name(name);
                            made.size = size;
                            made.modified = now;
                            // The new backup is added to the earlier listing by hand, which spares
                            // a second PROPFIND; the start of the upload stands in for its
                            // modification time.
                            QList<WebDavBackupEntry> all = existing.backups;
                            all.append(made);
                            std::sort(all.begin(), all.end(), newer_first);
                            QList<WebDavBackupEntry> doomed = webdav_prune_candidates(all, own, keep, now);
                            // Sorted by time, the new backup need not be the newest: with keep 1
                            // and an older file dated two hours ahead, it would itself be chosen.
                            // It is taken off the list in any case.
                            doomed.removeIf([&name](const WebDavBackupEntry& entry) { return entry.name == name; });
                            WebDavOutcome outcome;
                            outcome.ok = true;
                            outcome.name = name;
                            outcome.backups = all;
                            outcome.message = QStringLiteral("备份完成：%1（%2）").arg(name, size_text(size));
                            log::info(QStringLiteral("WebDAV：已备份到 %1").arg(webdav_display(final_url)));
                            // Old files are deleted only from here on, after the MOVE has
                            // succeeded, so a failed backup does not cost an earlier one.
                            remove_leftovers(leftovers, [this, doomed, outcome]() { prune(doomed, outcome); });
                        });
                });
        };
        if (!missing) {
            put();
            return;
        }
        Q_EMIT progress(QStringLiteral("正在创建文件夹 %1 …").arg(webdav_display(folder)));
        ensure_folder(folder, 0, [=, this](const QString& error) {
            if (!error.isEmpty()) {
                log::error(QStringLiteral("WebDAV：%1").arg(error));
                // ensure_folder() passes on only a text, so the outcome is built here instead of
                // in fail(), without a certificate or a time to wait.
                WebDavOutcome outcome;
                outcome.message = error + moved_note();
                finish(std::move(outcome));
                return;
            }
            put();
        });
    });
}

// Deletes one backup per call and carries the outcome from reply to reply. Its `ok` stays true
// even when a deletion fails, because the new backup is stored. The first failure ends the round
// with a remark in the message; what remains is a candidate again at the next upload.
void WebDavSession::prune(QList<WebDavBackupEntry> doomed, WebDavOutcome outcome)
{
    if (doomed.isEmpty()) {
        if (outcome.pruned > 0)
            outcome.message += QStringLiteral("，已删除 %1 份较旧的备份").arg(outcome.pruned);
        outcome.message += QStringLiteral("。") + moved_note();
        finish(std::move(outcome));
        return;
    }
    if (outcome.pruned == 0)
        Q_EMIT progress(QStringLiteral("正在删除较旧的备份…"));
    const WebDavBackupEntry next = doomed.takeFirst();
    const QUrl url = webdav_child(m_folder, next.name);
    m_client.send(QByteArrayLiteral("DELETE"), url, {}, QByteArray(), 1024 * 1024,
                  [this, doomed, outcome, next, url](const DavReply& reply) mutable {
                      // 404: someone else took it away already.
                      if (!success(reply) && !(reply.failure == DavFailure::None && reply.status == 404)) {
                          const QString why = describe(reply, Step::Delete, url);
                          log::error(QStringLiteral("WebDAV：删除旧备份失败：%1").arg(why), reply.detail);
                          if (reply.failure == DavFailure::Cancelled) {
                              outcome.message += QStringLiteral("；删除旧备份已取消。");
                          } else {
                              outcome.message += QStringLiteral("；但删除旧备份失败：%1").arg(why);
                          }
                          finish(std::move(outcome));
                          return;
                      }
                      // Keeps the returned list in step with the folder. A file that was already
                      // gone is counted as pruned too.
                      outcome.backups.removeIf([&](const WebDavBackupEntry& e) { return e.name == next.name; });
                      ++outcome.pruned;
                      prune(std::move(doomed), std::move(outcome));
                  });
}

// Goes straight to the file without a listing, under the folder as this session knows it. A name
// that has disappeared since the list was shown ends in the Step::Get wording of a 404.
void WebDavSession::fetch(const QString& name, Done done)
{
    start(std::move(done));
    const QUrl url = webdav_child(m_folder, name);
    Q_EMIT progress(QStringLiteral("正在下载 %1 …").arg(name));
    m_client.send(QByteArrayLiteral("GET"), url, {}, QByteArray(), WEBDAV_MAX_BACKUP_BYTES,
                  [this, url, name](const DavReply& reply) {
                      if (!success(reply)) {
                          fail(describe(reply, Step::Get, url), reply);
                          return;
                      }
                      // Catches pages that a server sends with status 200 in place of the file.
                      // Only the beginning is looked at, with blanks around the text allowed;
                      // damage further on shows when the content is decrypted.
                      if (!reply.body.trimmed().startsWith(BACKUP_PREFIX.toLatin1())) {
                          fail(QStringLiteral("下载的文件不是本程序的备份：%1").arg(webdav_display(url)), reply);
                          return;
                      }
                      WebDavOutcome outcome;
                      outcome.ok = true;
                      outcome.name = name;
                      outcome.content = reply.body;
                      outcome.message = QStringLiteral("已下载 %1（%2）。").arg(name, size_text(reply.body.size()));
                      finish(std::move(outcome));
                  });
}

// ---- whole operations ----

namespace {

// What the pool thread hands back. Exceptions are turned into `error` there, and an empty `error`
// means that `content` can be uploaded.
struct Encrypted {
    QByteArray content;
    QString error;
};

// Encrypts on a pool thread what `text()` gives there, then uploads it.
template <typename Text>
void encrypt_and_upload(Text text, const WebDavSettings& settings, WebDavSession& session, WebDavSession::Done done)
{
    // Ends before any text is produced. In this case `done` is called before the function returns,
    // not later from the event loop.
    if (settings.passphrase.isEmpty()) {
        WebDavOutcome outcome;
        outcome.message = QStringLiteral("请先设置备份口令（设置 → 云备份（WebDAV））。");
        done(outcome);
        return;
    }
    Q_EMIT session.progress(QStringLiteral("正在加密备份…"));
    // Session and settings are the caller's and may be gone when the encryption ends. The pointer
    // notices a deleted session, while keep and passphrase are copied for the two callbacks.
    QPointer<WebDavSession> target(&session);
    const int keep = settings.keep;
    run_in_background(
        &session,
        [text = std::move(text), passphrase = settings.passphrase]() mutable -> Encrypted {
            try {
                return {encrypt_payload_text(text(), passphrase), {}};
            } catch (const std::exception& error) {
                return {{}, QString::fromUtf8(error.what())};
            }
        },
        [target, keep, done](Encrypted encrypted) {
            if (!encrypted.error.isEmpty() || !target) {
                WebDavOutcome outcome;
                outcome.message = QStringLiteral("生成备份失败：%1").arg(encrypted.error);
                done(outcome);
                return;
            }
            target->upload(encrypted.content, keep, done);
        });
}

} // namespace

void run_webdav_backup(Database& db, const WebDavSettings& settings, WebDavSession& session,
                       WebDavSession::Done done)
{
    // The export runs on the calling thread, where `db` is in use; only the finished text goes to
    // the pool thread. A failed export is reported through `done`, like any other failure.
    QByteArray text;
    try {
        // Written row by row from the store: no tree of every bookmark in memory.
        text = db.export_text();
    } catch (const MessageError& error) {
        WebDavOutcome outcome;
        outcome.message = QStringLiteral("生成备份失败：%1").arg(error.message());
        done(outcome);
        return;
    }
    upload_text(std::move(text), settings, session, std::move(done));
}

void upload_text(QByteArray text, const WebDavSettings& settings, WebDavSession& session, WebDavSession::Done done)
{
    // The closure gives its buffer away instead of copying it, so a large text is not held twice.
    // It can therefore be called only once, as encrypt_and_upload() does.
    encrypt_and_upload([text = std::move(text)]() mutable { return std::move(text); }, settings, session,
                       std::move(done));
}

void upload_payload(Payload payload, const WebDavSettings& settings, WebDavSession& session, WebDavSession::Done done)
{
    // Turning the tree into text happens inside the closure, so that work is done on the pool
    // thread as well and not on the caller's.
    encrypt_and_upload(
        [payload = std::move(payload)]() mutable {
            QByteArray text = payload_text(payload);
            payload = Payload(); // the tree goes before the cipher text comes
            return text;
        },
        settings, session, std::move(done));
}

void decrypt_in_background(QObject* context, const QByteArray& content, const QString& passphrase,
                           std::function<void(DecryptedBackup)> done)
{
    // Token and passphrase are captured by value, so the work does not depend on the caller's
    // variables. `context` is handed to run_in_background() in the same way as the session is for
    // encrypting.
    run_in_background(
        context,
        [token = QString::fromLatin1(content), passphrase]() -> DecryptedBackup {
            // Failures come back as a text beside an empty backup, so `done` hears of them too.
            // MessageError is caught first so that its own message is passed on as it is, without
            // the detour through what().
            try {
                return {decrypt_payload(token, passphrase), {}};
            } catch (const MessageError& error) {
                return {std::nullopt, error.message()};
            } catch (const std::exception& error) {
                return {std::nullopt, QString::fromUtf8(error.what())};
            }
        },
        std::move(done));
}

} // namespace linkory

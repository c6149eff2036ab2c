#include "core/imports/bookmark_files.h"

#include "core/shell/errors.h"
#include "core/shell/outside_input.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QDir>

#include <gumbo.h>
#include <lz4.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>


namespace linkory {

using json = nlohmann::ordered_json;

namespace {

// Users' exported files often begin with a UTF-8 byte-order mark.
QByteArray without_bom(const QByteArray& bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
}

QString decode_utf8(const QByteArray& bytes) { return decode_utf8_lossy(without_bom(bytes)); }

// The Netscape bookmark page. The status line's folder is the text of the latest
// closed H3; the path follows the nesting of the lists: a DL right after an H3 is
// that folder's list.
class NetscapeParser {
public:
    void start_tag(const GumboElement& element)
    {
        switch (element.tag) {
        case GUMBO_TAG_H1:
            m_in_h1 = true;
            m_text.clear();
            break;
        case GUMBO_TAG_H3:
            m_in_h3 = true;
            m_text.clear();
            m_pending.reset();
            m_root = root_of(element);
            break;
        case GUMBO_TAG_A: {
            m_in_a = true;
            const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href");
            m_href = href ? QString::fromUtf8(href->value) : QString();
            m_text.clear();
            m_pending.reset(); // a heading with no list of its own is an empty folder
            break;
        }
        case GUMBO_TAG_DL: {
            int list = m_lists.empty() ? 0 : m_lists.back();
            if (m_pending)
                list = m_paths.child(m_pending->second ? 0 : list, m_pending->first);
            else if (m_lists.empty() && m_firefox)
                list = m_paths.child(0, root_name::MENU); // Firefox writes its menu as the page itself
            m_lists.push_back(list);
            m_pending.reset();
            break;
        }
        default:
            break;
        }
    }

    void end_tag(GumboTag tag)
    {
        if (tag == GUMBO_TAG_H1 && m_in_h1) {
            m_in_h1 = false;
            const QString heading = m_text.trimmed();
            m_firefox = heading == QLatin1String("Bookmarks Menu") || heading == root_name::MENU;
        } else if (tag == GUMBO_TAG_H3 && m_in_h3) {
            m_in_h3 = false;
            m_folder = clean_outside_name(m_text).trimmed();
            m_pending = std::make_pair(m_root.isEmpty() ? m_folder : m_root, !m_root.isEmpty());
        } else if (tag == GUMBO_TAG_A && m_in_a) {
            m_in_a = false;
            const QString url = m_href.trimmed();
            const QString title = clean_outside_name(m_text).trimmed();
            if (_valid_url(url))
                items.append({title.isEmpty() ? url : title, url, m_folder, m_paths.names(m_lists.empty() ? 0 : m_lists.back())});
        } else if (tag == GUMBO_TAG_DL && !m_lists.empty()) {
            m_lists.pop_back();
        }
    }

    void text(const char* data)
    {
        if (m_in_h3 || m_in_a || m_in_h1)
            m_text += QString::fromUtf8(data);
    }

    QList<BookmarkItem> items;

private:
    // The browsers mark their own top folders; their names are the file's language.
    QString root_of(const GumboElement& element) const
    {
        const auto marked = [&](const char* name) {
            const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
            return attribute && QByteArray(attribute->value).toLower() == "true";
        };
        if (marked("personal_toolbar_folder"))
            return m_firefox ? root_name::TOOLBAR : root_name::BOOKMARKS_BAR;
        if (marked("unfiled_bookmarks_folder"))
            return root_name::OTHER;
        return {};
    }

    QString m_folder;
    bool m_in_h1 = false;
    bool m_in_h3 = false;
    bool m_in_a = false;
    bool m_firefox = false;
    QString m_href;
    QString m_text;
    QString m_root;
    FolderNames m_paths;
    std::vector<int> m_lists;                       // the path of each open DL
    std::optional<std::pair<QString, bool>> m_pending; // the heading a next DL belongs to; whether a top folder
};

// gumbo turns control characters into U+FFFD, which clean_outside_name can no
// longer tell from a real replacement: they go before parsing, as the cleaning
// would treat them (C0 and C1 dropped, vertical tab and next line read as blanks;
// tabs, line ends and form feeds are the page's own blanks). In UTF-8 these bytes
// never belong to another character.
QByteArray without_controls(const QByteArray& utf8)
{
    const auto control = [&](qsizetype i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20)
            return c != '\t' && c != '\n' && c != '\r' && c != '\f';
        if (c == 0x7F)
            return true;
        return c == 0xC2 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80;
    };
    qsizetype i = 0;
    while (i < utf8.size() && !control(i))
        ++i;
    if (i == utf8.size())
        return utf8;
    QByteArray out = utf8.left(i);
    out.reserve(utf8.size());
    for (; i < utf8.size(); ++i) {
        if (!control(i)) {
            out += utf8[i];
            continue;
        }
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool two = c == 0xC2;
        if (c == 0x0B || (two && static_cast<unsigned char>(utf8[i + 1]) == 0x85))
            out += ' ';
        if (two)
            ++i;
    }
    return out;
}

QList<BookmarkItem> parse_html(const QByteArray& raw)
{
    const QByteArray utf8 = without_controls(raw);
    // gumbo keeps every parse error with a copy of the open elements: with deep
    // nesting that grows with the square of the depth. The errors are never read.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    struct Output {
        const GumboOptions* options;
        GumboOutput* output;
        ~Output() { gumbo_destroy_output(options, output); }
    } parsed{&options, gumbo_parse_with_options(&options, utf8.constData(), static_cast<size_t>(utf8.size()))};

    // Document order without recursion: an element's end comes after its children,
    // where the parser closed it, whether the file closed it or not.
    NetscapeParser parser;
    struct Step {
        const GumboNode* node;
        bool closing;
    };
    std::vector<Step> stack{{parsed.output->document, false}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const GumboNode* node = step.node;
        if (step.closing) {
            parser.end_tag(node->v.element.tag);
            continue;
        }
        switch (node->type) {
        case GUMBO_NODE_DOCUMENT:
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboVector* children =
                node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children : &node->v.element.children;
            // Copies the tree builder makes of unclosed links are no tags of the file.
            const bool copy = node->type != GUMBO_NODE_DOCUMENT &&
                              (node->parse_flags & (GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                                                    GUMBO_INSERTION_ADOPTION_AGENCY_CLONED));
            if (node->type != GUMBO_NODE_DOCUMENT && !copy) {
                parser.start_tag(node->v.element);
                stack.push_back({node, true});
            }
            for (unsigned i = children->length; i > 0; --i)
                stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), false});
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            parser.text(node->v.text.text);
            break;
        default:
            break;
        }
    }
    return parser.items;
}

bool has_link_tag(const QByteArray& bytes)
{
    for (qsizetype at = bytes.indexOf('<'); at >= 0 && at + 2 < bytes.size(); at = bytes.indexOf('<', at + 1)) {
        if ((bytes[at + 1] == 'a' || bytes[at + 1] == 'A') && bytes[at + 2] == ' ')
            return true;
    }
    return false;
}

// The Chinese name of a Firefox top folder by its "root" member; the root of
// all adds no level.
std::optional<QString> firefox_root_name(const QString& root)
{
    if (root.isEmpty())
        return std::nullopt;
    if (root == QLatin1String("placesRoot"))
        return QString();
    if (root == QLatin1String("bookmarksMenuFolder"))
        return root_name::MENU;
    if (root == QLatin1String("toolbarFolder"))
        return root_name::TOOLBAR;
    if (root == QLatin1String("unfiledBookmarksFolder"))
        return root_name::OTHER;
    if (root == QLatin1String("mobileFolder"))
        return root_name::MOBILE;
    if (root == QLatin1String("tagsFolder"))
        return root_name::TAGS;
    return std::nullopt;
}

constexpr char MOZLZ4_MAGIC[] = "mozLz40"; // and its terminating zero: 8 bytes

bool is_mozlz4(const QByteArray& bytes) { return bytes.startsWith(QByteArray(MOZLZ4_MAGIC, 8)); }

QString member_text(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

QList<BookmarkItem> _read_html(const QByteArray& bytes)
{
    // gumbo replaces invalid UTF-8 itself, so the bytes go to it as they are; "<a "
    // is plain ASCII, so the bytes hold it exactly when the decoded text does.
    const QByteArray utf8 = without_bom(bytes);
    if (!has_link_tag(utf8)) {
        // Older exports in Chinese were saved as GBK (code page 936). The platform
        // decodes it: Qt's own GBK codec exists only in builds with ICU.
        const std::optional<std::string> decoded =
            platform::current().decode_gbk(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
        if (decoded)
            return parse_html(QByteArray(decoded->data(), static_cast<qsizetype>(decoded->size())));
    }
    return parse_html(utf8);
}

QList<BookmarkItem> _read_json(const QByteArray& bytes)
{
    if (!json_depth_within(bytes, STORE_DEPTH_LIMIT))
        throw ReadError(STORE_TOO_DEEP);
    if (!json_counts_within(bytes))
        throw ReadError(STORE_TOO_MANY);
    const QByteArray utf8 = decode_utf8(bytes).toUtf8();
    const json document = json::parse(utf8.begin(), utf8.end(), nullptr, false);
    if (document.is_discarded())
        return {};
    if (document.is_object()) {
        const auto roots = document.find("roots");
        if (roots != document.end() && roots->is_object())
            return _read_chromium_json_bytes(utf8);
    }
    QList<BookmarkItem> items;
    // Folders are the containers of Firefox's JSON backups, named by their "title";
    // its own top folders are known by their "root" member.
    FolderChain folders;
    FolderNames paths;
    struct Pending {
        const json* node;
        int folder;
        int path;
    };
    std::vector<Pending> stack{{&document, 0, 0}};
    const auto empty_text = [](const json::const_iterator& it, const json& node) {
        return it == node.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty());
    };
    while (!stack.empty()) {
        const Pending current = stack.back();
        stack.pop_back();
        const json& node = *current.node;
        if (node.is_array()) {
            for (auto it = node.rbegin(); it != node.rend(); ++it)
                stack.push_back({&*it, current.folder, current.path});
            continue;
        }
        if (!node.is_object())
            continue;
        // The address: "url", else "href", else Firefox's "uri".
        auto address = node.find("url");
        if (empty_text(address, node))
            address = node.find("href");
        if (empty_text(address, node))
            address = node.find("uri");
        if (address != node.end() && address->is_string()) {
            const QString url = QString::fromStdString(address->get<std::string>());
            if (_valid_url(url)) {
                QString title = clean_outside_name(member_text(node, "title")).trimmed();
                if (title.isEmpty())
                    title = clean_outside_name(member_text(node, "name")).trimmed();
                items.append({title.isEmpty() ? url : title, url, folders.path(current.folder), paths.names(current.path)});
                continue;
            }
        }
        int folder = current.folder;
        int path = current.path;
        if (member_text(node, "type") == QLatin1String("text/x-moz-place-container")) {
            const QString title = member_text(node, "title");
            // Firefox's own top folders by their Chinese names, in the folder text too.
            const std::optional<QString> root = firefox_root_name(member_text(node, "root"));
            folder = folders.child(current.folder, root ? *root : title);
            path = paths.child(current.path, root ? *root : title);
        }
        for (const char* member : {"items", "children", "bookmarks"}) { // pushed in reverse
            const auto it = node.find(member);
            if (it != node.end())
                stack.push_back({&*it, folder, path});
        }
    }
    return items;
}

QList<BookmarkItem> _read_txt(const QByteArray& bytes)
{
    static const QRegularExpression line_breaks(QStringLiteral("[\\r\\n\\x0b\\x0c\\x1c\\x1d\\x1e\\x85\\x{2028}\\x{2029}]"));
    QList<BookmarkItem> items;
    for (const QString& raw : decode_utf8(bytes).split(line_breaks)) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QStringList parts;
        if (line.contains(QLatin1Char('\t'))) {
            parts = line.split(QLatin1Char('\t'));
        } else {
            const qsizetype blank = line.indexOf(QLatin1Char(' '));
            parts = blank < 0 ? QStringList{line} : QStringList{line.left(blank), line.mid(blank + 1)};
        }
        QString title;
        QString url;
        if (parts.size() == 2 && parts.at(1).contains(QLatin1String("://"))) {
            title = clean_outside_name(parts.at(0)).trimmed();
            url = parts.at(1).trimmed();
        } else {
            title = url = parts.last().trimmed();
        }
        if (_valid_url(url))
            items.append({title.isEmpty() ? url : title, url, QString()});
    }
    return items;
}

QByteArray _unpack_mozlz4(const QByteArray& bytes)
{
    if (!is_mozlz4(bytes) || bytes.size() < 12)
        throw ReadError(QStringLiteral("不是火狐浏览器的书签备份文件"));
    const auto* size_bytes = reinterpret_cast<const unsigned char*>(bytes.constData() + 8);
    const quint32 size = quint32(size_bytes[0]) | quint32(size_bytes[1]) << 8 | quint32(size_bytes[2]) << 16 |
                         quint32(size_bytes[3]) << 24;
    if (size > MOZLZ4_SIZE_LIMIT)
        throw ReadError(QStringLiteral("书签备份文件太大（解压后 %1 MB，最多 %2 MB），无法读取")
                            .arg((size + (1024 * 1024 - 1)) / (1024 * 1024))
                            .arg(MOZLZ4_SIZE_LIMIT / (1024 * 1024)));
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    const int written = LZ4_decompress_safe(bytes.constData() + 12, out.data(), static_cast<int>(bytes.size() - 12),
                                            static_cast<int>(size));
    if (written < 0)
        throw ReadError(QStringLiteral("书签备份文件已损坏，无法解压"));
    out.truncate(written);
    return out;
}

QString newest_firefox_backup(const QString& places_path)
{
    if (places_path.isEmpty())
        return {};
    const QDir backups(QFileInfo(places_path).dir().filePath(QStringLiteral("bookmarkbackups")));
    const QFileInfoList found = backups.entryInfoList({QStringLiteral("*.jsonlz4"), QStringLiteral("*.json")},
                                                      QDir::Files | QDir::Readable, QDir::Time);
    return found.isEmpty() ? QString() : found.first().filePath();
}

QList<BookmarkItem> load_from_file(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw ReadError(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReadError(QStringLiteral("%1：%2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    const QString extension = info.suffix().toLower();
    // Firefox's daily backups, by their content whatever they are called; a file
    // named like one that is none is refused rather than read as text.
    if (is_mozlz4(bytes) || extension == QLatin1String("jsonlz4") || extension == QLatin1String("baklz4"))
        return _read_json(_unpack_mozlz4(bytes));
    if (extension == QLatin1String("html") || extension == QLatin1String("htm"))
        return _read_html(bytes);
    if (extension == QLatin1String("json"))
        return _read_json(bytes);
    if (extension == QLatin1String("txt") || extension == QLatin1String("csv"))
        return _read_txt(bytes);
    QList<BookmarkItem> items = _read_html(bytes);
    return items.isEmpty() ? _read_txt(bytes) : items;
}

} // namespace linkory

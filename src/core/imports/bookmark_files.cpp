#include "core/imports/bookmark_files.h"

#include "core/shell/errors.h"
#include "core/shell/outside_input.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gumbo.h>
#include <nlohmann/json.hpp>


namespace linkory {

using json = nlohmann::ordered_json;

namespace {

// Users' exported files often begin with a UTF-8 byte-order mark.
QByteArray without_bom(const QByteArray& bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
}

QString decode_utf8(const QByteArray& bytes) { return decode_utf8_lossy(without_bom(bytes)); }

// The Netscape bookmark page: the folder is the text of the latest closed H3.
class NetscapeParser {
public:
    void start_tag(const GumboElement& element)
    {
        if (element.tag == GUMBO_TAG_H3) {
            m_in_h3 = true;
            m_text.clear();
        } else if (element.tag == GUMBO_TAG_A) {
            m_in_a = true;
            const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href");
            m_href = href ? QString::fromUtf8(href->value) : QString();
            m_text.clear();
        }
    }

    void end_tag(GumboTag tag)
    {
        if (tag == GUMBO_TAG_H3 && m_in_h3) {
            m_in_h3 = false;
            m_folder = m_text.trimmed();
        } else if (tag == GUMBO_TAG_A && m_in_a) {
            m_in_a = false;
            const QString url = m_href.trimmed();
            const QString title = m_text.trimmed();
            if (_valid_url(url))
                items.append({title.isEmpty() ? url : title, url, m_folder});
        }
    }

    void text(const char* data)
    {
        if (m_in_h3 || m_in_a)
            m_text += QString::fromUtf8(data);
    }

    QList<BookmarkItem> items;

private:
    QString m_folder;
    bool m_in_h3 = false;
    bool m_in_a = false;
    QString m_href;
    QString m_text;
};

QList<BookmarkItem> parse_html(const QByteArray& utf8)
{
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
    // Folders are the containers of Firefox's JSON backups, named by their "title".
    FolderChain folders;
    struct Pending {
        const json* node;
        int folder;
    };
    std::vector<Pending> stack{{&document, 0}};
    const auto empty_text = [](const json::const_iterator& it, const json& node) {
        return it == node.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty());
    };
    while (!stack.empty()) {
        const Pending current = stack.back();
        stack.pop_back();
        const json& node = *current.node;
        if (node.is_array()) {
            for (auto it = node.rbegin(); it != node.rend(); ++it)
                stack.push_back({&*it, current.folder});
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
                QString title = member_text(node, "title");
                if (title.isEmpty())
                    title = member_text(node, "name");
                items.append({title.isEmpty() ? url : title, url, folders.path(current.folder)});
                continue;
            }
        }
        const int folder = member_text(node, "type") == QLatin1String("text/x-moz-place-container")
                               ? folders.child(current.folder, member_text(node, "title"))
                               : current.folder;
        for (const char* member : {"items", "children", "bookmarks"}) { // pushed in reverse
            const auto it = node.find(member);
            if (it != node.end())
                stack.push_back({&*it, folder});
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
            title = parts.at(0).trimmed();
            url = parts.at(1).trimmed();
        } else {
            title = url = parts.last().trimmed();
        }
        if (_valid_url(url))
            items.append({title.isEmpty() ? url : title, url, QString()});
    }
    return items;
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
    if (extension == QLatin1String("html") || extension == QLatin1String("htm"))
        return _read_html(bytes);
    if (extension == QLatin1String("json"))
        return _read_json(bytes);
    if (extension == QLatin1String("txt") || extension == QLatin1String("csv"))
        return _read_txt(bytes);
    QList<BookmarkItem> items = _read_html(bytes);
    return items.isEmpty() ? _read_txt(bytes) : items;
}

QList<BookmarkItem> load_from_browser(const Browser& browser) { return read_bookmarks(browser); }

} // namespace linkory

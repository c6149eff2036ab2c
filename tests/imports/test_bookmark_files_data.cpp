/*
 * Gives the import tests their sample inputs: an exported bookmark page, three JSON shapes and
 * plain text lines. They are constant strings without logic, and each mixes usable entries with
 * odd ones.
 */
#include "test_bookmark_files_data.h"

// A page as Chrome exports it: folder B nested in folder A.
const char* const CHROME_EXPORT = R"HTML(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file. -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1" PERSONAL_TOOLBAR_FOLDER="true">书签栏</H3>
    <DL><p>
        <DT><A HREF="https://top.example/" ADD_DATE="1">顶层 &amp; 首页</A>
        <DT><H3>A</H3>
        <DL><p>
            <DT><A HREF="https://a1.example/">A1</A>
            <DT><H3>B</H3>
            <DL><p>
                <DT><A HREF="https://b1.example/">B1</A>
                <DT><A HREF="javascript:void(0)">bookmarklet</A>
            </DL><p>
            <DT><A HREF=" https://a2.example/ "></A>
        </DL><p>
        <DT><a href="mailto:x@y.z">mail</a>
        <DT><A HREF="https://unclosed.example/">unclosed
    </DL><p>
</DL><p>
)HTML";

// The addresses sit under "href", once beside an empty "url", and the array also holds a bare
// number, a bare string and an address without slashes.
const char* const JSON_HREF_ARRAY = R"([{"href": "https://a.example/", "name": "甲"},
 {"href": "https://b.example/"}, {"url": "", "href": "https://c.example/", "title": "丙"},
 {"href": "ftp:no-slashes"}, 5, "https://string.example/"])";

// Folders nest under "children" as well as "items", and one entry has both a "url" and "children".
// The last address comes after the nested list has closed.
const char* const JSON_NESTED = R"({"bookmarks": [{"title": "folder", "children": [
  {"url": "https://x.example/", "title": "X"},
  {"url": "https://y.example/", "title": "Y", "children": [{"url": "https://hidden.example/"}]},
  {"name": "sub", "items": [{"url": "https://z.example/", "name": "Z"}]}]}],
 "items": [{"url": "https://after.example/"}]})";

const char* const JSON_CHROMIUM = R"({"roots": {"bookmark_bar": {"type": "folder", "name": "栏", "children": [
  {"type": "url", "name": "c", "url": "https://chromium.example/"}]}}})";

// Adjacent literals join into one text of eight lines, one of them ending in \r\n. Titles come
// before the address, parted by tabs or blanks.
const char* const TEXT_LINES = "https://alone.example/\n"
                               "标题\thttps://tab.example/\n"
                               "a\tb\thttps://last.example/\n"
                               "  Word https://word.example/  \r\n"
                               "Two words https://two.example/\n"
                               "\n"
                               "not an address\n"
                               "mailto:a@b.c\n";

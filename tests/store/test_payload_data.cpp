/*
 * Defines JSON payload texts for the restore tests. The header has to be included here: its extern
 * declarations give these constants external linkage, which a const at namespace scope would
 * otherwise lack.
 */
#include "test_payload_data.h"

const char* const REPEATED_URLS_PAYLOAD = R"({"categories": [{"id": 7, "name": "新"}],
            "bookmarks": [{"id": 1, "category_id": 7, "url": "https://have.example/"},
                          {"id": 2, "category_id": 7, "url": " https://new.example/ ", "title": ""},
                          {"id": 3, "category_id": 7, "url": "https://new.example/"},
                          {"id": 4, "category_id": 99, "url": "https://orphan.example/"},
                          {"id": 5, "category_id": 7, "url": "   "}],
            "favorites": [{"bookmark_id": 1, "slot": 0}, {"bookmark_id": 3, "slot": 1}, {"bookmark_id": 2, "slot": 2}]})";

const char* const RESTORED_FAVORITES_PAYLOAD = R"({"categories": [{"id": 1, "name": "R"}],
            "bookmarks": [{"id": 10, "category_id": 1, "url": "https://R/"}, {"id": 11, "category_id": 1, "url": "https://S/"}],
            "favorites": [{"bookmark_id": 10, "slot": 0}, {"bookmark_id": 11, "slot": 1}]})";

// The category is valid and just the bookmark's id is not a number, so the bad value comes after
// data that could be restored.
const char* const LETTERS_AS_ID_PAYLOAD = R"({"categories": [{"id": 1, "name": "N"}], "bookmarks": [{"id": "abc", "category_id": 1, "url": "https://n/"}]})";

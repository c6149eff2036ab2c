#pragma once

// Files of the import tests, kept apart because moc cannot read raw strings holding "//".
extern const char* const CHROME_EXPORT;
extern const char* const JSON_HREF_ARRAY;
extern const char* const JSON_NESTED;
extern const char* const JSON_CHROMIUM;
extern const char* const TEXT_LINES;

#pragma once

// Payload texts of the restore tests, kept apart because moc cannot read raw strings holding "//".

extern const char* const REPEATED_URLS_PAYLOAD;
extern const char* const RESTORED_FAVORITES_PAYLOAD;
extern const char* const LETTERS_AS_ID_PAYLOAD;

#pragma once

// The wall clock of the store's synchronisation stamps. The schema's triggers and
// defaults read it in SQL as julianday('now'); the store's C++ side reads the
// same value through store_now_us, so a store whose clock is shifted is shifted
// everywhere alike.

#include <QtGlobal>

namespace linkory {

class Database;

// Microseconds since the epoch as this store's connection sees them (milliseconds
// exact, as julianday keeps them).
qint64 store_now_us(const Database& db);

// For tests only (the program never calls it): from now on this store's
// connection sees a wall clock `offset_us` away from the real one, to play a
// computer whose clock is wrong. It replaces julianday on that connection alone,
// so triggers, column defaults and store_now_us all see the shifted time; a
// second call replaces the shift. Throws DbError when the connection is not
// SQLite's.
void shift_store_clock_for_tests(Database& db, qint64 offset_us);

} // namespace linkory

#include "core/store/store_clock.h"

#include "core/shell/errors.h"
#include "core/store/db.h"
#include "core/store/db_query.h"

#include <QSqlDriver>

#include <sqlite3.h>

#include <memory>
#include <string>

namespace linkory {

using namespace detail;

qint64 store_now_us(const Database& db)
{
    // The same expression as the schema's stamps, so both sides agree to the millisecond.
    QSqlQuery q = run(db.connection(), "SELECT CAST((julianday('now') - 2440587.5) * 86400000000.0 AS INTEGER)");
    if (!q.next())
        throw DbError(QStringLiteral("无法读取数据库的时钟"));
    return q.value(0).toLongLong();
}

namespace {

constexpr double US_PER_DAY = 86400000000.0;

// The shift and a connection of its own that still has the built-in julianday,
// for every argument but 'now'.
struct Shift {
    double offset_days = 0;
    sqlite3* plain = nullptr;
    ~Shift() { sqlite3_close(plain); }
};

void destroy_shift(void* data) { delete static_cast<Shift*>(data); }

bool is_now(sqlite3_value* value)
{
    if (sqlite3_value_type(value) != SQLITE_TEXT)
        return false;
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text && sqlite3_stricmp(text, "now") == 0;
}

void shifted_julianday(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    const Shift* shift = static_cast<const Shift*>(sqlite3_user_data(context));
    // SQLite's own 'now': the default file system's clock, in milliseconds of the Julian day.
    sqlite3_int64 now_ms = 0;
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 2 || !vfs->xCurrentTimeInt64 || vfs->xCurrentTimeInt64(vfs, &now_ms) != SQLITE_OK) {
        sqlite3_result_error(context, "no clock", -1);
        return;
    }
    const double now = double(now_ms) / 86400000.0 + shift->offset_days;
    if (argc == 1 && is_now(argv[0])) {
        sqlite3_result_double(context, now);
        return;
    }
    // Anything else (modifiers, other dates) goes to the built-in, with 'now' replaced.
    std::string sql = "SELECT julianday(";
    for (int i = 0; i < argc; ++i)
        sql += i == 0 ? "?" : ", ?";
    sql += ")";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(shift->plain, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_result_error(context, sqlite3_errmsg(shift->plain), -1);
        return;
    }
    for (int i = 0; i < argc; ++i) {
        if (is_now(argv[i]))
            sqlite3_bind_double(statement, i + 1, now);
        else
            sqlite3_bind_value(statement, i + 1, argv[i]);
    }
    if (sqlite3_step(statement) == SQLITE_ROW)
        sqlite3_result_value(context, sqlite3_column_value(statement, 0));
    else
        sqlite3_result_error(context, sqlite3_errmsg(shift->plain), -1);
    sqlite3_finalize(statement);
}

} // namespace

void shift_store_clock_for_tests(Database& db, qint64 offset_us)
{
    const QVariant handle = db.connection().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw DbError(QStringLiteral("不是 SQLite 的连接"));
    sqlite3* conn = *static_cast<sqlite3* const*>(handle.constData());
    auto shift = std::make_unique<Shift>();
    shift->offset_days = double(offset_us) / US_PER_DAY;
    if (sqlite3_open_v2(":memory:", &shift->plain, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw DbError(QStringLiteral("无法打开内存数据库"));
    // Every number of arguments, as the built-in: statements prepared before are
    // made again, so none keeps the real clock.
    // SQLite owns the shift from here, also when the call fails.
    const int status = sqlite3_create_function_v2(conn, "julianday", -1, SQLITE_UTF8, shift.release(),
                                                  shifted_julianday, nullptr, nullptr, destroy_shift);
    if (status != SQLITE_OK)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(conn)));
}

} // namespace linkory

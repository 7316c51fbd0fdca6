#include "db/netfault.h"

#include "vcl/exceptions.h"

#include <ibase.h>

namespace db {

bool IsNetworkErrorCode(intptr_t code) {
    switch (code) {
    case isc_network_error: // unable to complete network request
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_conn_lost:
    case isc_net_server_shutdown:
    case isc_shutdown:     // database shut down
    case isc_shutinprog:   // database shutdown in progress
    case isc_att_shutdown: // connection shut down by the server
    case isc_cancelled:    // cancelled by the watchdog
        return true;
    default:
        return false;
    }
}

bool IsNetworkError(const intptr_t* errors) {
    if (!errors)
        return false;
    for (const intptr_t* p = errors; *p != isc_arg_end;) {
        const intptr_t kind = *p++;
        const intptr_t value = *p++;
        if (kind == isc_arg_gds && IsNetworkErrorCode(value))
            return true;
        // isc_arg_cstring carries a length before its text.
        if (kind == isc_arg_cstring)
            ++p;
    }
    return false;
}

bool IsLockConflict(const vcl::EDatabaseError& error) {
    switch (error.ErrorCode()) {
    case isc_deadlock: // a wait with a lock timeout reports its end so
    case isc_lock_conflict:
    case isc_lock_timeout:
    case isc_update_conflict:
        return true;
    case isc_random: // the server's text, with no code of its own
        return error.Message().startsWith(QStringLiteral("cannot update erased record"));
    default:
        return false;
    }
}

} // namespace db

#include "db/netfault.h"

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

} // namespace db

#pragma once
// Errors that mean the link to the server is gone or no longer usable: the
// client's network codes, the server or database shutting down, and a call
// cancelled from outside (the watchdog cancels calls that hang on the link).
// After one of them the attachment is dropped and the next use reconnects.
#include <cstdint>

namespace vcl {
class EDatabaseError;
}

namespace db {

bool IsNetworkErrorCode(intptr_t code);

// errors: a client status vector (isc_arg_gds code pairs and their
// arguments, ended by isc_arg_end). True when any of its codes is one of the
// network class, primary or secondary: the client often reports a lost link
// as a general network error followed by the read or write that failed.
bool IsNetworkError(const intptr_t* errors);

// Another transaction holds the rows that a write meets (a lock conflict,
// or the wait for it ran out), or deleted them while the write waited for
// it ("cannot update erased record"). Nothing is wrong with the write or
// the link: the rows are another's for now.
bool IsLockConflict(const vcl::EDatabaseError& error);

} // namespace db

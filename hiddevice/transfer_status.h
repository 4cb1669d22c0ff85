// The signed 32-bit status of the searches, the report transfers and the
// download: 0 is success, a positive value is a Win32 error code passed on
// unchanged (WAIT_TIMEOUT, 258, when a device did not answer in time), and
// the loader's own failures are negative. driver/exit_status.cpp turns each
// into the program's exit status.
#pragma once

#include <cstdint>

constexpr std::int32_t TRANSFER_INCOMPLETE = -13;      // a report moved only in part, or with an error
constexpr std::int32_t IMAGE_SIZE_NOT_SENDABLE = -21;  // download refused: empty, or 4 GiB and more
constexpr std::int32_t REPORT_TOO_SHORT = -22;         // download refused: the command block does not fit
constexpr std::int32_t NO_KNOWN_HID_DEVICE = -70;      // search: no known device present

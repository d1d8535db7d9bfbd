#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace corvalen::avifile {

// Result codes of the AVI file services. The values are those that callers
// written against Video for Windows expect, so their messages keep working.
using Result = std::uint32_t;

inline constexpr Result kOk = 0;
inline constexpr Result kErrClassNotRegistered = 0x80040154;  //< no handler for this kind of file
inline constexpr Result kErrBadFormat = 0x80044066;           //< corrupt or unrecognised content
inline constexpr Result kErrMemory = 0x80044067;
inline constexpr Result kErrInternal = 0x80044068;
inline constexpr Result kErrBadParam = 0x8004406A;
inline constexpr Result kErrFileRead = 0x8004406D;
inline constexpr Result kErrFileWrite = 0x8004406E;
inline constexpr Result kErrFileOpen = 0x8004406F;
inline constexpr Result kErrNoData = 0x80044073;     //< no such stream
inline constexpr Result kErrUserAbort = 0x800440C6;  //< the caller asked the save to stop

// A result with the library's own words about what went wrong.
struct Status {
  Result code = kOk;
  std::string detail;
  // The system's error behind a failed read or write (a full disk), when
  // there was one, so that callers can say which it was.
  std::error_code error = {};

  bool ok() const { return code == kOk; }
};

}  // namespace corvalen::avifile

// SPDX-License-Identifier: MIT
// Which names reach a file on a disk, decided from the name alone, before
// anything is opened.
//
// Windows takes a name that starts exactly with "\\?\" as it is written: no
// '/' becomes '\', no "." or ".." is resolved, no trailing dot or space is
// dropped. That is how files named "pic.raw." or "pic.raw " are reached.
// Every other name is first made into a full path the way GetFullPathNameW
// does, which is what Windows itself does with it.
#ifndef CART2POLAR_WINDOWS_NAMES_H
#define CART2POLAR_WINDOWS_NAMES_H

#include <string>
#include <string_view>

namespace cart2polar {

/// Whether a and b are the same but for the case of ASCII letters, as the
/// system compares the names of its namespace ("UNC", "Volume") and of
/// programs ("Explorer.EXE").
bool same_any_case(std::wstring_view a, std::wstring_view b);

/// Whether name is in the verbatim form, "\\?\" exactly (with backslashes:
/// "//?/" is made into a full path like any other name).
bool is_verbatim(std::wstring_view name);

/// Whether a verbatim name reaches a file on a disk: through a drive
/// ("\\?\C:\..."), a share ("\\?\UNC\server\share\...") or a volume
/// ("\\?\Volume{...}\..."). Everything else in that namespace is a device or
/// leads to one: "\\?\pipe\name", "\\?\NUL", "\\?\COM1", "\\?\CON", a whole
/// drive ("\\?\C:"), "\\?\GLOBALROOT\...". A server alone
/// ("\\?\UNC\server", "\\?\UNC\server\") and a share without its root's
/// '\' ("\\?\UNC\server\share") name no file either.
bool names_disk_file(std::wstring_view verbatim);

/// The verbatim form of a full path as GetFullPathNameW gives it: "C:\t\p"
/// becomes "\\?\C:\t\p", "\\server\share\p" "\\?\UNC\server\share\p", and
/// the device namespace's "\\.\C:\p", "\\.\UNC\server\share\p" and
/// "\\.\Volume{...}\p" their "\\?\" forms. Gives an empty string for a
/// device ("\\.\NUL", "\\.\pipe\p", "\\?\COM1" ...) and for what
/// names_disk_file() refuses: "\\server" alone (also "\\127.OUT", what
/// "\\127.0.0.1\share\pic.raw" is cut to), "\\server\share" alone, and
/// "\\.\" or "\\.OUT".
std::wstring verbatim_of_full_path(std::wstring_view full);

}  // namespace cart2polar

#endif  // CART2POLAR_WINDOWS_NAMES_H

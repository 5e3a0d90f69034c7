// SPDX-License-Identifier: MIT
// Tests of which names reach a file on a disk (windows/names.h).
#include "windows/names.h"

#include <gtest/gtest.h>

#include <string>

namespace cart2polar {
namespace {

TEST(names_disk_file, takes_drives_shares_and_volumes_and_nothing_else) {
  struct case_ {
    const wchar_t *name;
    bool verbatim;
    bool disk;
  };
  const case_ cases[] = {
      {L"\\\\?\\C:\\t\\pic.raw.", true, true},
      {L"\\\\?\\z:\\pic.raw ", true, true},
      {L"\\\\?\\C:\\", true, true},
      {L"\\\\?\\UNC\\server\\share\\pic.raw", true, true},
      {L"\\\\?\\unc\\server\\share\\pic.raw", true, true},
      {L"\\\\?\\Volume{6c8f0a5e-0000-0000-0000-100000000000}\\pic.raw", true, true},
      {L"\\\\?\\VOLUME{6c8f0a5e-0000-0000-0000-100000000000}\\t\\pic.raw", true, true},
      // The device namespace.
      {L"\\\\?\\pipe\\pic.raw", true, false},
      {L"\\\\?\\NUL", true, false},
      {L"\\\\?\\COM1", true, false},
      {L"\\\\?\\CON", true, false},
      {L"\\\\?\\C:", true, false},
      {L"\\\\?\\C:pic.raw", true, false},
      {L"\\\\?\\UNC\\", true, false},
      {L"\\\\?\\UNC\\\\share", true, false},
      // A server alone, or a share without its root, names no file.
      {L"\\\\?\\UNC\\server", true, false},
      {L"\\\\?\\UNC\\server\\", true, false},
      {L"\\\\?\\UNC\\127.OUT", true, false},
      {L"\\\\?\\UNC\\server\\share", true, false},
      {L"\\\\?\\UNC\\server\\\\pic.raw", true, false},
      {L"\\\\?\\UNC\\server\\share\\", true, true},
      // Another machine's named pipes and mailslots, in any case, are devices too.
      {L"\\\\?\\UNC\\host\\pipe\\pic.raw", true, false},
      {L"\\\\?\\unc\\host\\PIPE\\pic.raw", true, false},
      {L"\\\\?\\UNC\\host\\pipe", true, false},
      {L"\\\\?\\UNC\\host\\mailslot\\box\\pic.raw", true, false},
      {L"\\\\?\\UNC\\host\\MailSlot\\pic.raw", true, false},
      {L"\\\\?\\UNC\\host\\pipes\\pic.raw", true, true},  // shares of their own
      {L"\\\\?\\UNC\\host\\pipe.d\\pic.raw", true, true},
      {L"\\\\?\\UNC\\pipe\\share\\pic.raw", true, true},  // a server called pipe
      {L"\\\\?\\Volume{6c8f0a5e-0000-0000-0000-100000000000}", true, false},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\pic.raw", true, false},
      {L"\\\\?\\1:\\pic.raw", true, false},
      {L"\\\\?\\", true, false},
      // Not verbatim: these are made into full paths first.
      {L"//?/C:/t/pic.raw.", false, false},
      {L"\\\\?/C:\\pic.raw", false, false},
      {L"\\\\.\\C:\\pic.raw", false, false},
      {L"C:\\t\\pic.raw", false, false},
      {L"pic.raw", false, false},
      {L"", false, false},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(std::wstring(c.name).c_str());
    EXPECT_EQ(is_verbatim(c.name), c.verbatim);
    EXPECT_EQ(names_disk_file(c.name), c.disk);
  }
}

TEST(verbatim_of_full_path, keeps_files_on_disks_and_refuses_devices) {
  struct case_ {
    const wchar_t *full;  // as GetFullPathNameW gives it
    const wchar_t *verbatim;
  };
  const case_ cases[] = {
      {L"C:\\t\\pic.raw", L"\\\\?\\C:\\t\\pic.raw"},
      {L"\\\\server\\share\\pic.raw", L"\\\\?\\UNC\\server\\share\\pic.raw"},
      {L"\\\\.\\C:\\pic.raw", L"\\\\?\\C:\\pic.raw"},
      {L"\\\\?\\C:\\t\\pic.raw", L"\\\\?\\C:\\t\\pic.raw"},  // from "//?/C:/t/pic.raw."
      {L"\\\\host\\pipe\\pic.raw", L""},
      {L"\\\\host\\Pipe", L""},
      {L"\\\\host\\mailslot\\box", L""},
      {L"\\\\host\\pipes\\pic.raw", L"\\\\?\\UNC\\host\\pipes\\pic.raw"},
      {L"\\\\.\\NUL", L""},
      {L"\\\\.\\COM1", L""},
      {L"\\\\.\\pipe\\pic.raw", L""},
      {L"\\\\.\\C:", L""},
      {L"\\\\?\\pipe\\pic.raw", L""},  // from "//?/pipe/pic.raw"
      {L"\\\\?\\CON", L""},
      // The device namespace's drives, shares and volumes are their verbatim forms.
      {L"\\\\.\\UNC\\server\\share\\pic.raw", L"\\\\?\\UNC\\server\\share\\pic.raw"},
      {L"\\\\.\\unc\\server\\share\\pic.raw", L"\\\\?\\unc\\server\\share\\pic.raw"},
      {L"\\\\.\\Volume{6c8f0a5e-0000-0000-0000-100000000000}\\pic.raw",
       L"\\\\?\\Volume{6c8f0a5e-0000-0000-0000-100000000000}\\pic.raw"},
      {L"\\\\.\\UNC\\host\\pipe\\pic.raw", L""},
      {L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume1\\pic.raw", L""},
      {L"\\\\.\\Volume{6c8f0a5e-0000-0000-0000-100000000000}", L""},
      // What a first '.' in a server's name, or in the device namespace, leaves.
      {L"\\\\127.OUT", L""},
      {L"\\\\server", L""},
      {L"\\\\server\\share", L""},
      {L"\\\\.OUT", L""},
      {L"\\\\.\\", L""},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(std::wstring(c.full).c_str());
    EXPECT_EQ(verbatim_of_full_path(c.full), c.verbatim);
  }
}

}  // namespace
}  // namespace cart2polar

/*
 * Runs tables of literal paths through the Win32 path functions and compares what each is taken
 * for. The functions work on the text alone, so no drive, server or volume named here has to
 * exist. Accepted and refused spellings stand close together, often one unit apart, to pin where
 * each rule ends.
 */
#include "platform/paths_win32.h"

#include <gtest/gtest.h>

namespace {

// Upper and lower case hex digits are mixed because both must pass.
const std::u16string guid = u"Volume{0123abcd-4567-89ef-0123-456789ABCDEF}";

// After a prefix a drive needs its separator: "C:a.txt" passes, "\\?\C:a.txt" doesn't. "pipe" is
// refused only as a whole share name, so "pipes" passes. "\\?" is too short for a prefix and fails
// as a server without a share.
TEST(DiskPath, OnlyDrivesSharesAndVolumesAfterADevicePrefix) {
    const struct {
        std::u16string path;
        bool disk;
    } cases[] = {
        {u"C:\\dir\\a.txt", true},
        {u"C:a.txt", true},
        {u"\\dir\\a.txt", true},
        {u"a.txt", true},
        {u"", true},
        {u"\\\\server\\share\\a.txt", true},
        {u"\\\\server\\share", true},
        {u"//server/share/a.txt", true},
        {u"\\\\server", false},
        {u"\\\\server\\", false},
        {u"\\\\server\\pipe\\name", false},
        {u"\\\\server\\MailSlot\\name", false},
        {u"\\\\server\\pipes\\a.txt", true},
        {u"\\\\?\\C:\\a.txt", true},
        {u"\\\\.\\C:\\a.txt", true},
        {u"//?/C:/a.txt", true},
        {u"\\\\?\\C:\\", true},
        {u"\\\\?\\C:", false},
        {u"\\\\.\\C:", false},
        {u"\\\\?\\C:a.txt", false},
        {u"\\\\?\\UNC\\server\\share\\a.txt", true},
        {u"\\\\?\\unc\\server\\share", true},
        {u"\\\\?\\UNC\\server", false},
        {u"\\\\?\\UNC\\server\\PIPE\\name", false},
        {u"\\\\?\\" + guid + u"\\a.txt", true},
        {u"\\\\.\\" + guid + u"\\", true},
        {u"\\\\?\\" + guid, false},
        {u"\\\\?\\Volume{0123abcd}\\a.txt", false},
        {u"\\\\?\\Volume{0123abcd-4567-89ef-0123-456789ABCDEG}\\a.txt", false},
        {u"\\\\.\\pipe\\name", false},
        {u"\\\\?\\pipe\\name", false},
        {u"\\\\.\\PhysicalDrive0", false},
        {u"\\\\.\\CON", false},
        {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\a.txt", false},
        {u"\\\\.\\", false},
        {u"\\\\?", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(disk_path(c.path), c.disk) << testing::PrintToString(c.path);
}

// "\\?\" counts 4 and "UNC\" behind it 4 more, hence 8.
TEST(DevicePrefixLength, CoversThePrefixAndItsUnc) {
    EXPECT_EQ(device_prefix_length(u"\\\\?\\C:\\*.txt"), 4u);
    EXPECT_EQ(device_prefix_length(u"\\\\.\\C:\\"), 4u);
    EXPECT_EQ(device_prefix_length(u"\\\\?\\UNC\\server\\share"), 8u);
    EXPECT_EQ(device_prefix_length(u"\\\\server\\share"), 0u);
    EXPECT_EQ(device_prefix_length(u"C:\\?.txt"), 0u);
    EXPECT_EQ(device_prefix_length(u"\\\\?"), 0u);
}

// In "\\server\share\\" a second separator is left after the share's own, so it is no root.
TEST(RootPath, DrivesSharesAndVolumesWithOrWithoutThePrefix) {
    // Narrowing unit by unit loses nothing, as the text is ASCII.
    const std::string volume(guid.begin(), guid.end());
    const struct {
        std::string path;
        std::string query; // empty: no root
    } cases[] = {
        {"C:", "C:\\"},
        {"C:/", "C:\\"},
        {"\\\\server\\share", "\\\\server\\share\\"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"\\\\server\\share\\dir", ""},
        {"\\\\server\\share\\\\", ""},
        {"\\\\?\\C:\\", "\\\\?\\C:\\"},
        {"\\\\.\\C:\\", "\\\\.\\C:\\"},
        {"\\\\?\\C:", ""},
        {"\\\\?\\C:\\dir", ""},
        {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share\\"},
        {"\\\\?\\UNC\\server\\share\\", "\\\\?\\UNC\\server\\share\\"},
        {"\\\\?\\UNC\\server", ""},
        {"\\\\?\\" + volume + "\\", "\\\\?\\" + volume + "\\"},
        {"\\\\?\\" + volume, ""},
        {"\\\\.\\pipe\\", ""},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a refused path must also leave it empty.
        std::string query;
        EXPECT_EQ(root_path(c.path, query), !c.query.empty()) << c.path;
        EXPECT_EQ(query, c.query) << c.path;
    }
}

} // namespace

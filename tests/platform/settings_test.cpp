// Settings, start-up and country information.

#include "fixture.h"
#include "platform/internal.h"

namespace {

using SettingsTest = PlatformTest;

// Settings are read here without startup having been run in the test. The mask default 0x6B is the
// 107 that the probe's settings lines show further down, so a changed default has to be changed
// there too.
TEST_F(SettingsTest, Defaults) {
    const plat::Settings& s = plat::settings();
    // The key is taken as exactly eight bytes, so the comparison does not depend on a terminating
    // zero after them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.scramble_key), 8), "GoqTzehW");
    EXPECT_EQ(s.admin_pw, "MAILROOM");
    EXPECT_EQ(s.support_dial_pw, "kelp");
    EXPECT_EQ(s.v1_mask, 0x6B);
    EXPECT_FALSE(s.v1_mask_set);
    EXPECT_FALSE(s.trace);
}

// update finds the mask itself unless it was given, even as the default.
TEST_F(SettingsTest, TheMaskSettingIsKnownToBeGiven) {
    // 0x6B is the same number as the default, so only v1_mask_set can tell that it was given; 90
    // is a plain decimal value.
    for (const char* value : {"0x6B", "90"}) {
        set_env("KORVANI_V1_MASK", value);
        plat::reload_settings();
        EXPECT_TRUE(plat::settings().v1_mask_set) << value;
    }
    // 0x100 is 256, one more than the largest mask accepted. A value out of range counts as not
    // given, so the flag goes back to false.
    set_env("KORVANI_V1_MASK", "0x100");
    plat::reload_settings();
    EXPECT_FALSE(plat::settings().v1_mask_set);
}

// Each row runs the probe in a process of its own with one variable set. The settings line shows
// the mask in decimal, the trace flag, the date order with its separator, and the admin password:
// 0x1f alone gives 31:0:0/:MAILROOM. The rows sit at the limits: 255 passes and 256 does not,
// eight password characters pass and nine do not, a key of eight passes and one of seven does not.
TEST_F(SettingsTest, ValuesAreCheckedAtStartup) {
    const struct {
        const char* name;
        const char* value;
        const char* shown;  // the probe's settings line, or nullptr when refused
    } cases[] = {
        {"KORVANI_V1_MASK", "200", "SETTINGS:200:0:0/:MAILROOM"},
        {"KORVANI_V1_MASK", "0x1f", "SETTINGS:31:0:0/:MAILROOM"},
        {"KORVANI_V1_MASK", "0XFF", "SETTINGS:255:0:0/:MAILROOM"},
        {"KORVANI_V1_MASK", "0", "SETTINGS:0:0:0/:MAILROOM"},
        {"KORVANI_V1_MASK", "256", nullptr},
        {"KORVANI_V1_MASK", "0x", nullptr},
        {"KORVANI_V1_MASK", "-1", nullptr},
        {"KORVANI_V1_MASK", " 7", nullptr},
        {"KORVANI_V1_MASK", "", nullptr},
        {"KORVANI_TRACE", "1", "SETTINGS:107:1:0/:MAILROOM"},
        {"KORVANI_TRACE", "yes", nullptr},
        {"KORVANI_ADMIN_PW", "secret", "SETTINGS:107:0:0/:secret"},
        {"KORVANI_ADMIN_PW", "12345678", "SETTINGS:107:0:0/:12345678"},
        {"KORVANI_ADMIN_PW", "123456789", nullptr},
        {"KORVANI_ADMIN_PW", "", nullptr},
        {"KORVANI_SCRAMBLE_KEY", "ABCDEFGH", "SETTINGS:107:0:0/:MAILROOM"},
        {"KORVANI_SCRAMBLE_KEY", "ABCDEFG", nullptr},
        {"KORVANI_SUPPORT_DIAL_PW", "", nullptr},
        {"KORVANI_SUPPORT_DIAL_PW", "a\tb", nullptr},
        {"KORVANI_DATE_FORMAT", "2", "SETTINGS:107:0:2/:MAILROOM"},
        {"KORVANI_DATE_FORMAT", "3", nullptr},
        {"KORVANI_DATE_SEP", ".", "SETTINGS:107:0:0.:MAILROOM"},
        {"KORVANI_DATE_SEP", "--", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // LC_ALL=C fixes the date order and separator at "0/" for the rows that do not set them;
        // the host's own locale could otherwise change the line.
        ts::RunResult r = ts::run(probe(), {"startup", "5", "settings"}, root,
                                  {{c.name, c.value}, {"LC_ALL", "C"}});
        if (c.shown) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, std::string(c.shown) + "\r\n");
        } else {
            // The 5 is the number handed to startup on the command line, which becomes the exit
            // code when a setting is refused.
            EXPECT_EQ(r.exit_code, 5);
            EXPECT_NE(r.err.find(std::string("Invalid setting ") + c.name), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            // A refused secret is not shown back.
            bool secret = std::string(c.name).find("_PW") != std::string::npos ||
                          std::string(c.name) == "KORVANI_SCRAMBLE_KEY";
            // An empty value is left out because find would match it at position 0 of any text and
            // the check would fail with nothing shown.
            if (secret && *c.value) {
                EXPECT_EQ(r.err.find(c.value), std::string::npos) << r.err;
            }
        }
    }
}

// A relative path is a refused setting and ends the program with startup's code 5. A path that is
// missing, is a file or is empty costs only the drive: the run goes on with exit code 0 and a
// warning.
TEST_F(SettingsTest, ADriveMappedToARelativePathIsRefusedAndToNoDirectoryWarnedAbout) {
    ts::make_dirs(host("f"));
    ts::write_text(host("file"), "x");
    const struct {
        std::string value;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {host("f"), 0, "DRIVE:C:", ""},
        {"f", 5, "", "Invalid setting KORVANI_DRIVE_F: f is not an absolute path"},
        {"./f", 5, "", "Invalid setting KORVANI_DRIVE_F: ./f is not an absolute path"},
        {host("missing"), 0, "DRIVE:C:",
         "Warning: KORVANI_DRIVE_F names " + host("missing") + ", which does not exist: drive F: is not available\n"},
        {host("file"), 0, "DRIVE:C:",
         "Warning: KORVANI_DRIVE_F names " + host("file") + ", which is not a directory: drive F: is not available\n"},
        {"", 0, "DRIVE:C:", "Warning: KORVANI_DRIVE_F is empty: drive F: is not available\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ts::RunResult r = ts::run(probe(), {"startup", "5", "drive"}, root, {{"KORVANI_DRIVE_F", c.value}});
        EXPECT_EQ(r.exit_code, c.exit_code);
        // A refused drive stops the program before it does anything.
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            // rfind with position 0 is a prefix test, so the drives that the probe lists after C:
            // are left open.
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        }
        // Only the start of stderr is compared, over the length of the expected text; a row with
        // an empty text therefore asks nothing of stderr.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    }
}

// Without startup nothing ends the process. Each setting falls back by itself: the mask of 256 and
// the password of fifteen characters keep their defaults, while the valid trace flag beside them
// still takes effect.
TEST_F(SettingsTest, WithoutStartupABadValueKeepsItsDefault) {
    set_env("KORVANI_V1_MASK", "0x100");
    set_env("KORVANI_ADMIN_PW", "toolongpassword");
    set_env("KORVANI_TRACE", "1");
    EXPECT_EQ(plat::settings().v1_mask, 0x6B);
    EXPECT_EQ(plat::settings().admin_pw, "MAILROOM");
    EXPECT_TRUE(plat::settings().trace);
}

// The code tells which part comes first: 0 the month, 1 the day, 2 the year. The separator is a
// single character even where more text stands between the parts, as in "%Y. %m. %d.", which gives
// ".". %D and %F stand for %m/%d/%y and %Y-%m-%d and give what those would.
TEST_F(SettingsTest, DateOrderAndSeparatorFromTheLocaleFormat) {
    const struct {
        const char* format;
        int code;
        const char* sep;
    } cases[] = {
        {"%m/%d/%y", 0, "/"}, {"%d.%m.%Y", 1, "."}, {"%Y-%m-%d", 2, "-"}, {"%d/%m/%y", 1, "/"},
        {"%D", 0, "/"},       {"%F", 2, "-"},       {"%Y. %m. %d.", 2, "."}, {"%e-%b-%Y", 1, "-"},
        {"%x", 9, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // 9 and "?" are results that no recognised format gives, so the %x row proves that an
        // unknown format leaves both variables as they were.
        int code = 9;
        std::string sep = "?";
        plat::detail::parse_date_format(c.format, code, sep);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(sep, c.sep);
    }
}

}  // namespace

/* identity: the unit's identity files under /var/lib/verdane, as tesk_app
 * reads them. */
#ifndef TESK_APP_IDENTITY_H
#define TESK_APP_IDENTITY_H

#ifdef __cplusplus
extern "C" {
#endif

#define TESK_APP_UNIT_NAME_FILE "/var/lib/verdane/unitname.txt"
#define TESK_APP_UNIQUE_ID_FILE "/var/lib/verdane/slid.txt"
#define TESK_APP_SERIAL_FILE "/var/lib/verdane/verdane_sn.txt"
#define TESK_APP_VERSION_FILE "/var/lib/verdane/avDirect_version.txt"

/* The unit name buffer holds up to 31 raw bytes and a NUL. */
#define TESK_APP_UNIT_NAME_SIZE 32
#define TESK_APP_DEFAULT_UNIT_NAME "AVQ-1"

/* The device id the room-correction server uses when slid.txt cannot give
 * one; tesk_app falls back to the same one so that both announce one unit.
 * It must stay equal to the server's built-in device UUID. */
#define TESK_APP_BUILTIN_DEVICE_UUID "3f9b2c1e-8a47-4d62-b5e0-7c1d9a3e6f24"

/* The file's first line without its line break, newly allocated (release
 * with free()); lines longer than 1023 bytes are cut there. NULL when the
 * file cannot be opened or the memory cannot be had. */
char* readFile(const char* path);

/* The text of an identity file as the unit shows it to peers (in its info
 * answer, as JSON, and its announcements): bytes that are not UTF-8 become
 * U+FFFD (one for each maximal ill-formed subsequence), and characters
 * XML 1.0 cannot carry (controls other than tab, line feed and carriage
 * return; U+FFFE, U+FFFF) are left out. The room-correction server treats
 * the unit name the same way. Newly allocated (release with free());
 * NULL when the memory cannot be had. */
char* identityText(const char* raw);

/* Up to 31 raw bytes of the file, a trailing line break included, in a
 * zeroed buffer; "AVQ-1" when the file cannot be opened. */
void readUnitName(const char* path, char name[TESK_APP_UNIT_NAME_SIZE]);

#ifdef __cplusplus
}
#endif

#endif

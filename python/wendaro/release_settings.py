"""The settings that scripts/release.sh reads from its environment, the one
list: its header and docs/release.md describe each of them, the release
tests take every one out of the environments they start a release in (a
caller's own must never leak into a test's release), and
tests/scripts/release_settings_test.py proves that release.sh reads no other
and that both documents name each."""

# What a user sets, as the documents name them.
USER_SETTINGS = (
    "WENDARO_RELEASE_WORK",
    "SOURCE_DATE_EPOCH",
    "WENDARO_SIGN_PKCS12",
    "WENDARO_SIGN_PASSWORD_FILE",
    "WENDARO_SIGN_PASSWORD",
    "WENDARO_SIGN_TIMESTAMP_URL",
    "WENDARO_GPG_KEY",
    "WENDARO_GPG_PASSPHRASE_FILE",
    "WENDARO_GPG_PASSPHRASE",
    "WENDARO_SIGN_REQUIRED",
    "WENDARO_MAVEN_GROUP",
    "WENDARO_PROJECT_URL",
    "WENDARO_REPORT_URL",
)

# The secrets themselves, which release.sh takes out of its environment by
# starting itself again: it names them in code that runs before any program
# may start, so it keeps its own copy, which the test compares with this.
# (The builds get none of the caller's environment: their sandbox clears it,
# scripts/release-lib.sh.)
SECRET_SETTINGS = ("WENDARO_SIGN_PASSWORD", "WENDARO_GPG_PASSPHRASE")

# release.sh's words to itself when it starts again to hold the secrets
# (python/wendaro/secret_hold.py): where they came from, which are held, and
# the files that held them. No user sets them.
RESTART_SETTINGS = ("WENDARO_RELEASE_SECRETS_FROM", "WENDARO_RELEASE_SECRETS_HELD",
                    "WENDARO_RELEASE_SECRET_FILE_8", "WENDARO_RELEASE_SECRET_FILE_9")

RELEASE_SETTINGS = USER_SETTINGS + RESTART_SETTINGS

# What the builds take from the caller's environment into their sandbox
# besides PATH and the locale: the set-up's folder (README.md), which the
# CMake code reads. Not a release setting: the release tests keep it.
BUILD_SETTINGS = ("WENDARO_CACHE",)


if __name__ == "__main__":
    # One per line, for the bash tests (tests/release/release_helpers.sh).
    print("\n".join(RELEASE_SETTINGS))

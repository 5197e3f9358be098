package wendaro.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.management.ManagementFactory;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;

import quallo.apps.dso.pelm.FBDIMM.model.SigTestIntegrator;

/**
 * What every JVM test shares: the class as a user holds it (creating it loads
 * libWendaro.so), a fresh winsim world for each test, and the check of what
 * every call must leave behind.
 *
 * <p>A run is made either under -Xcheck:jni, which stops the JVM when a null
 * string reaches GetStringUTFChars or a release hands back a text twice or
 * something GetStringUTFChars did not hand out, and reports other misuse of
 * JNI; or with -Dwendaro.watchTexts=true, which books every text that the
 * library obtains and releases, and so also sees a text never released or
 * released with another jstring. The two cannot share a run.
 */
abstract class LibraryTest {

    static final String USER = "HKEY_CURRENT_USER";
    static final long USER_ROOT = WinsimControl.HKEY_CURRENT_USER;

    static final boolean WATCHING_TEXTS = Boolean.getBoolean("wendaro.watchTexts");

    final SigTestIntegrator integrator = new SigTestIntegrator();

    @BeforeAll
    static void watchTheLibrarysTexts() {
        if (!WATCHING_TEXTS) {
            return;
        }
        assertFalse(ManagementFactory.getRuntimeMXBean().getInputArguments().contains("-Xcheck:jni"),
                "the text ledger cannot work under -Xcheck:jni");
        new SigTestIntegrator(); // loads libWendaro.so, whose code the ledger must know
        assertTrue(WinsimControl.watchLibraryTexts(), "the text ledger could not be installed");
    }

    @BeforeEach
    void freshWorld() {
        WinsimControl.reset();
    }

    /** Keys, message buffers and (when watched) Java texts: all given back. */
    static void assertNothingHeld(String context) {
        assertEquals(0, WinsimControl.openKeyCount(), context + ": registry keys left open");
        assertEquals(0, WinsimControl.outstandingMessageBuffers(), context + ": message buffers not freed");
        if (WATCHING_TEXTS) {
            assertEquals(0, WinsimControl.textsOutstanding(), context + ": Java texts not released");
            assertEquals(0, WinsimControl.mismatchedReleases(),
                    context + ": texts released that were not obtained, or with another jstring");
        }
    }

    static void assertStored(byte[] path, byte[] name, int type, byte[] bytes, String context) {
        assertEquals(type, WinsimControl.storedValueType(USER_ROOT, path, name), context + ": type");
        assertEquals(Bytes.show(bytes), Bytes.show(WinsimControl.storedValueBytes(USER_ROOT, path, name)),
                context + ": bytes");
    }
}

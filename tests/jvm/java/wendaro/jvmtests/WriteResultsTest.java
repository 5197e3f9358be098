package wendaro.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.charset.StandardCharsets;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The value kind arrives as the whole Java int, and the result comes back as
 * exactly 0 or 1.
 */
class WriteResultsTest extends LibraryTest {

    private static final String KEY = "Software\\Wendaro\\Kinds";
    private static final byte[] KEY_BYTES = Bytes.ascii(KEY);
    private static final byte[] VALUE = Bytes.ascii("Value");

    // A kind narrowed to 8 or 16 bits would turn 257 and 65537 into 1 and 258
    // and 65538 into 2; 0x80000001 and 0x80000002 would do the same.
    @ParameterizedTest(name = "kind {0} with \"{1}\" gives {2}")
    @CsvSource({
        "1, 300, 1, 4, 2C 00 00 00",
        "1, -1, 1, 4, FF 00 00 00",
        "2, abc, 1, 1, 61 62 63",
        "0, 7, 0, -1, ''",
        "3, 7, 0, -1, ''",
        "257, 7, 0, -1, ''",
        "258, abc, 0, -1, ''",
        "65537, 7, 0, -1, ''",
        "65538, abc, 0, -1, ''",
        "-1, 7, 0, -1, ''",
        "-2147483647, 7, 0, -1, ''",
        "-2147483646, abc, 0, -1, ''",
    })
    void theKindArrivesWholeAndTheResultIsExactlyZeroOrOne(int kind, String data, int result, int type,
            String bytes) {
        String context = "kind " + kind + " with \"" + data + "\"";
        WinsimControl.createKey(USER_ROOT, KEY_BYTES, true);

        assertEquals(result, integrator.writeRegistry(USER, KEY, "Value", kind, data), context);

        assertEquals(type, WinsimControl.storedValueType(USER_ROOT, KEY_BYTES, VALUE), context + ": type");
        if (type != WinsimControl.NO_VALUE) {
            assertEquals(bytes, Bytes.show(WinsimControl.storedValueBytes(USER_ROOT, KEY_BYTES, VALUE)),
                    context + ": bytes");
        } else {
            assertEquals(0, WinsimControl.writeCallCount(), context + ": a refused kind writes nothing");
        }
        assertEquals(1, WinsimControl.openedSubKeys().length, context + ": the key is opened once");
        assertEquals(0, WinsimControl.messageBoxCount(), context + ": nothing shown");
        assertNothingHeld(context);
    }

    @Test
    void aWriteTheRegistryRefusesShowsOneErrorBoxAndGivesZero() {
        byte[] systemText = Bytes.ascii("The registry said no.\r\n");
        WinsimControl.createKey(USER_ROOT, KEY_BYTES, true);
        WinsimControl.setSystemMessage(WinsimControl.ERROR_ACCESS_DENIED, systemText);
        WinsimControl.failWritesWith(WinsimControl.ERROR_ACCESS_DENIED);

        assertEquals(0, integrator.writeRegistry(USER, KEY, "Value", 2, "abc"));

        assertEquals(1, WinsimControl.messageBoxCount(), "boxes shown");
        assertEquals("Error", new String(WinsimControl.messageBoxCaption(0), StandardCharsets.US_ASCII),
                "caption");
        assertEquals(Bytes.show(systemText), Bytes.show(WinsimControl.messageBoxText(0)),
                "the system's text, unchanged");
        assertEquals(WinsimControl.MB_ICONINFORMATION, WinsimControl.messageBoxType(0),
                "OK button, information icon");
        assertEquals(0L, WinsimControl.messageBoxOwner(0), "no owner window");
        assertEquals(WinsimControl.NO_VALUE, WinsimControl.storedValueType(USER_ROOT, KEY_BYTES, VALUE));
        assertNothingHeld("refused write");
    }
}

package wendaro.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.charset.StandardCharsets;
import java.util.stream.IntStream;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The value kind arrives as the whole Java int, and the result comes back as
 * exactly 0 or 1. The kinds and the numbers are the tables that the host and
 * Wine tests run too, read through libwinsim_jni.so.
 */
class WriteResultsTest extends LibraryTest {

    private static final String KEY = "Software\\Wendaro\\Kinds";
    private static final byte[] KEY_BYTES = Bytes.ascii(KEY);
    private static final byte[] VALUE = Bytes.ascii("Value");

    static IntStream refusedKinds() {
        return IntStream.of(WinsimControl.refusedKinds());
    }

    static Stream<Arguments> numberCases() {
        String[] texts = WinsimControl.numberTexts();
        int[] numbers = WinsimControl.numbers();
        return IntStream.range(0, texts.length).mapToObj(index -> Arguments.of(texts[index], numbers[index]));
    }

    // A kind narrowed to 8 or 16 bits, or read without its sign, would turn
    // 257, 65537 and 0x80000001 into 1, and 258, 65538 and 0x80000002 into 2.
    @ParameterizedTest(name = "kind {0}")
    @MethodSource("refusedKinds")
    void aRefusedKindArrivesWholeAndGivesExactlyZero(int kind) {
        String context = "kind " + kind;
        WinsimControl.createKey(USER_ROOT, KEY_BYTES, true);

        assertEquals(0, integrator.writeRegistry(USER, KEY, "Value", kind, "7"), context);

        assertEquals(WinsimControl.NO_VALUE, WinsimControl.storedValueType(USER_ROOT, KEY_BYTES, VALUE),
                context + ": type");
        assertEquals(0, WinsimControl.writeCallCount(), context + ": a refused kind writes nothing");
        assertOpenedOnceAndNothingShown(context);
    }

    @ParameterizedTest(name = "kind 1 with \"{0}\"")
    @MethodSource("numberCases")
    void kindOneStoresTheLowEightBitsAndGivesExactlyOne(String text, int number) {
        String context = "kind 1 with \"" + text + "\"";
        WinsimControl.createKey(USER_ROOT, KEY_BYTES, true);

        assertEquals(1, integrator.writeRegistry(USER, KEY, "Value", 1, text), context);

        assertStored(KEY_BYTES, VALUE, WinsimControl.REG_DWORD, new byte[] {(byte) number, 0, 0, 0}, context);
        assertOpenedOnceAndNothingShown(context);
    }

    @Test
    void kindTwoStoresTheTextAndGivesExactlyOne() {
        WinsimControl.createKey(USER_ROOT, KEY_BYTES, true);

        assertEquals(1, integrator.writeRegistry(USER, KEY, "Value", 2, "abc"));

        assertStored(KEY_BYTES, VALUE, WinsimControl.REG_SZ, Bytes.ascii("abc"), "kind 2");
        assertOpenedOnceAndNothingShown("kind 2");
    }

    private static void assertOpenedOnceAndNothingShown(String context) {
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

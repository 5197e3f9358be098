package wendaro.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A null String in any position gives 0, shows nothing, touches nothing, and
 * the JVM goes on: the next call in the same JVM still writes.
 */
class NullArgumentTest extends LibraryTest {

    private static final String KEY = "Software\\Wendaro\\Nulls";
    private static final byte[] KEY_BYTES = Bytes.ascii(KEY);

    static Arguments[] nullPositions() {
        return new Arguments[] {
            Arguments.of("the root key name", new boolean[] {true, false, false, false}),
            Arguments.of("the sub key path", new boolean[] {false, true, false, false}),
            Arguments.of("the value name", new boolean[] {false, false, true, false}),
            Arguments.of("the data text", new boolean[] {false, false, false, true}),
            Arguments.of("all four", new boolean[] {true, true, true, true}),
        };
    }

    @ParameterizedTest(name = "null as {0}")
    @MethodSource("nullPositions")
    void aNullArgumentGivesZeroAndTheJvmStaysUp(String label, boolean[] isNull) {
        String[] texts = {USER, KEY, "Value", "abc"};
        for (int index = 0; index < texts.length; ++index) {
            if (isNull[index]) {
                texts[index] = null;
            }
        }
        WinsimControl.createKey(USER_ROOT, KEY_BYTES, true);

        assertEquals(0, integrator.writeRegistry(texts[0], texts[1], texts[2], 2, texts[3]), "null as " + label);
        assertEquals(0, WinsimControl.openedSubKeys().length, label + ": no key opened");
        assertEquals(0, WinsimControl.valueCount(USER_ROOT, KEY_BYTES), label + ": nothing written");
        assertEquals(0, WinsimControl.messageBoxCount(), label + ": nothing shown");
        assertNothingHeld("null as " + label);

        assertEquals(1, integrator.writeRegistry(USER, KEY, "After", 2, "abc"), "the call after it");
        assertStored(KEY_BYTES, Bytes.ascii("After"), WinsimControl.REG_SZ, Bytes.ascii("abc"), "the call after it");
        assertNothingHeld("the call after null as " + label);
    }
}

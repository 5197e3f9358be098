package wendaro.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.List;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Java strings reach the registry calls as the real JVM's modified UTF-8 bytes,
 * byte for byte, in each position whose bytes the registry keeps: the sub key
 * path, the value name and the data text.
 */
class TextBytesTest extends LibraryTest {

    private static final byte[] KEY = Bytes.ascii("Software\\Wendaro\\Texts");

    enum Position { SUB_KEY_PATH, VALUE_NAME, DATA_TEXT }

    static List<Arguments> textsInEachPosition() {
        StringBuilder ascii = new StringBuilder();
        byte[] asciiBytes = new byte[0x7F];
        for (int c = 0x01; c <= 0x7F; ++c) {
            ascii.append((char) c);
            asciiBytes[c - 1] = (byte) c;
        }
        Object[][] texts = {
            {"U+0001 to U+007F", ascii.toString(), asciiBytes},
            {"U+00E9", "caf\u00e9", Bytes.hex("63 61 66 C3 A9")},
            {"U+0000 inside", "a\u0000b", Bytes.hex("61 C0 80 62")},
            {"U+0080 and U+07FF", "\u0080\u07ff", Bytes.hex("C2 80 DF BF")},
            {"U+0800 and U+FFFF", "\u0800\uffff", Bytes.hex("E0 A0 80 EF BF BF")},
            {"U+1F600", "x" + new String(Character.toChars(0x1F600)) + "y",
                Bytes.hex("78 ED A0 BD ED B8 80 79")},
            {"the empty string", "", new byte[0]},
        };
        List<Arguments> cases = new ArrayList<>();
        for (Object[] text : texts) {
            for (Position position : Position.values()) {
                cases.add(Arguments.of(text[0], position, text[1], text[2]));
            }
        }
        return cases;
    }

    @ParameterizedTest(name = "{0} as the {1}")
    @MethodSource("textsInEachPosition")
    void reachesTheRegistryAsTheJvmsBytes(String label, Position position, String text, byte[] expected) {
        String context = label + " as the " + position;
        byte[] value = Bytes.ascii("x");
        switch (position) {
        case SUB_KEY_PATH:
            WinsimControl.createKey(USER_ROOT, expected, true);
            assertEquals(1, integrator.writeRegistry(USER, text, "Value", 2, "x"), context);
            byte[][] opened = WinsimControl.openedSubKeys();
            assertEquals(1, opened.length, context + ": keys opened");
            assertEquals(Bytes.show(expected), Bytes.show(opened[0]), context + ": path handed to the registry");
            assertStored(expected, Bytes.ascii("Value"), WinsimControl.REG_SZ, value, context);
            break;
        case VALUE_NAME:
            WinsimControl.createKey(USER_ROOT, KEY, true);
            assertEquals(1, integrator.writeRegistry(USER, "Software\\Wendaro\\Texts", text, 2, "x"), context);
            assertEquals(1, WinsimControl.valueCount(USER_ROOT, KEY), context + ": values under the key");
            assertStored(KEY, expected, WinsimControl.REG_SZ, value, context);
            break;
        case DATA_TEXT:
            WinsimControl.createKey(USER_ROOT, KEY, true);
            assertEquals(1, integrator.writeRegistry(USER, "Software\\Wendaro\\Texts", "Data", 2, text), context);
            assertStored(KEY, Bytes.ascii("Data"), WinsimControl.REG_SZ, expected, context);
            break;
        }
        assertNothingHeld(context);
    }
}

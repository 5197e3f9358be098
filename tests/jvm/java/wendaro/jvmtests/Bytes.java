package wendaro.jvmtests;

import java.nio.charset.StandardCharsets;

/** Byte strings as the tests write them: hex pairs ("C3 A9") or plain ASCII. */
final class Bytes {

    private Bytes() {
    }

    static byte[] hex(String pairs) {
        String digits = pairs.replace(" ", "");
        byte[] bytes = new byte[digits.length() / 2];
        for (int index = 0; index < bytes.length; ++index) {
            bytes[index] = (byte) Integer.parseInt(digits.substring(2 * index, 2 * index + 2), 16);
        }
        return bytes;
    }

    static byte[] ascii(String text) {
        return text.getBytes(StandardCharsets.US_ASCII);
    }

    /** The bytes as hex pairs, "(none)" when there are none, "(absent)" for null. */
    static String show(byte[] bytes) {
        if (bytes == null) {
            return "(absent)";
        }
        if (bytes.length == 0) {
            return "(none)";
        }
        StringBuilder text = new StringBuilder();
        for (byte b : bytes) {
            if (text.length() > 0) {
                text.append(' ');
            }
            text.append(String.format("%02X", b & 0xFF));
        }
        return text.toString();
    }
}

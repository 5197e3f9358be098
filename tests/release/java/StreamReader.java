import java.io.FileInputStream;
import java.io.InputStream;
import java.security.MessageDigest;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

/**
 * What java.util.zip.ZipInputStream reads of a zip, as a Java program that
 * streams a download would: a line "SHA-256 name" per entry, in order. Exit 0
 * when it read to the end, 1 when the stream threw (its message on stderr).
 *
 *   java StreamReader ZIP
 */
public final class StreamReader {
    public static void main(String[] arguments) throws Exception {
        try (InputStream file = new FileInputStream(arguments[0]); ZipInputStream zip = new ZipInputStream(file)) {
            byte[] buffer = new byte[65536];
            for (ZipEntry entry = zip.getNextEntry(); entry != null; entry = zip.getNextEntry()) {
                MessageDigest digest = MessageDigest.getInstance("SHA-256");
                for (int read = zip.read(buffer); read > 0; read = zip.read(buffer)) {
                    digest.update(buffer, 0, read);
                }
                StringBuilder hex = new StringBuilder();
                for (byte b : digest.digest()) {
                    hex.append(String.format("%02x", b));
                }
                System.out.println(hex + " " + entry.getName());
            }
        } catch (Exception error) {
            System.err.println(error);
            System.exit(1);
        }
    }
}

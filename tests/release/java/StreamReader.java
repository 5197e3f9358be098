import java.io.FileInputStream;
import java.io.InputStream;
import java.security.MessageDigest;
import java.util.Enumeration;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipInputStream;

/**
 * What java.util.zip reads of a zip, as a Java program would: a line
 * "SHA-256 name" per entry, in order. ZipInputStream streams the file from
 * its start, as a program that streams a download does; with --zipfile,
 * ZipFile reads the entries its central directory names, as a class loader
 * does. Exit 0 when it read to the end, 1 when the reader threw (its
 * message on stderr).
 *
 *   java StreamReader [--zipfile] ZIP
 */
public final class StreamReader {
    private static String hex(MessageDigest digest) {
        StringBuilder hex = new StringBuilder();
        for (byte b : digest.digest()) {
            hex.append(String.format("%02x", b));
        }
        return hex.toString();
    }

    private static MessageDigest digestOf(InputStream in, byte[] buffer) throws Exception {
        MessageDigest digest = MessageDigest.getInstance("SHA-256");
        for (int read = in.read(buffer); read > 0; read = in.read(buffer)) {
            digest.update(buffer, 0, read);
        }
        return digest;
    }

    public static void main(String[] arguments) throws Exception {
        byte[] buffer = new byte[65536];
        try {
            if (arguments[0].equals("--zipfile")) {
                try (ZipFile zip = new ZipFile(arguments[1])) {
                    for (Enumeration<? extends ZipEntry> entries = zip.entries(); entries.hasMoreElements();) {
                        ZipEntry entry = entries.nextElement();
                        try (InputStream in = zip.getInputStream(entry)) {
                            System.out.println(hex(digestOf(in, buffer)) + " " + entry.getName());
                        }
                    }
                }
                return;
            }
            try (InputStream file = new FileInputStream(arguments[0]); ZipInputStream zip = new ZipInputStream(file)) {
                for (ZipEntry entry = zip.getNextEntry(); entry != null; entry = zip.getNextEntry()) {
                    System.out.println(hex(digestOf(zip, buffer)) + " " + entry.getName());
                }
            }
        } catch (Exception error) {
            System.err.println(error);
            System.exit(1);
        }
    }
}

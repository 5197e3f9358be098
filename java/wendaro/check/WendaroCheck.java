package wendaro.check;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;

/**
 * Tells whether this JVM loads Wendaro.dll, run with the very JVM (and the JVM options) of the
 * application that will load it:
 *
 * <pre>
 *   java -jar wendaro-check.jar            the folders of java.library.path, as the application finds it
 *   java -jar wendaro-check.jar FOLDER     the Wendaro.dll in FOLDER
 *   java -jar wendaro-check.jar --help     this text and which DLL each JVM takes
 * </pre>
 *
 * <p>It prints the JVM's os.arch, data model and version, which of the release's DLLs this JVM
 * takes, where it finds Wendaro.dll, whether that file is for this JVM's processor (its PE header's
 * machine, read here), then loads it through the class
 * {@code quallo.apps.dso.pelm.FBDIMM.model.SigTestIntegrator} and calls {@code IsRunning}. Exit 0 when
 * the class loaded the library and {@code IsRunning} answered; 1 when anything failed, each failure
 * said in plain words with what mends it; 2 for a wrong command line.
 *
 * <p>The library's name is the platform's ({@code System.mapLibraryName}): {@code Wendaro.dll} on
 * Windows, {@code libWendaro.so} on Linux, where the project tests this program against its host
 * build of the library. Off Windows it says that the release's DLLs load only on Windows and which
 * of them this JVM would take there, and never offers a DLL as this system's library.
 */
public final class WendaroCheck {
    private static final String CLASS = "quallo.apps.dso.pelm.FBDIMM.model.SigTestIntegrator";
    private static final String LIBRARY = "Wendaro";
    private static final String TOOL = "wendaro-check";

    /** A DLL of the release and the JVMs that take it. */
    private static final class Dll {
        final String folder;
        final String machine;
        final int code;
        final String processor;
        final String[] arches;

        Dll(String folder, String machine, int code, String processor, String... arches) {
            this.folder = folder;
            this.machine = machine;
            this.code = code;
            this.processor = processor;
            this.arches = arches;
        }

        String shipped() {
            return folder + "/Wendaro.dll";
        }
    }

    // The release's DLLs: folder in the release, PE machine, and the os.arch of each JVM that takes
    // it, the first as OpenJDK on Windows names it. The release's one list of DLLs is
    // python/wendaro/release_dlls.py; tests/jvm/check_test.py compares this table with it.
    private static final Dll[] DLLS = {
        new Dll("x86", "i386", 0x14C, "32-bit x86", "x86", "i386", "i486", "i586", "i686"),
        new Dll("x64", "AMD64", 0x8664, "x64", "amd64", "x86_64"),
        new Dll("arm64", "ARM64", 0xAA64, "ARM64", "aarch64", "arm64"),
    };

    // ELF machines of the processors above, for the host build of the library (Linux).
    private static final int[][] ELF_MACHINES = {{3, 0x14C}, {62, 0x8664}, {183, 0xAA64}};

    private WendaroCheck() {
    }

    /**
     * Runs the check.
     *
     * @param arguments nothing, or the folder that holds Wendaro.dll
     */
    public static void main(String[] arguments) {
        System.exit(run(arguments));
    }

    private static int run(String[] arguments) {
        if (arguments.length == 1 && (arguments[0].equals("--help") || arguments[0].equals("-h"))) {
            usage();
            return 0;
        }
        if (arguments.length > 1 || (arguments.length == 1 && (arguments[0].startsWith("-") || arguments[0].isEmpty()))) {
            System.err.println(TOOL + ": usage: java -jar wendaro-check.jar [FOLDER]   (--help says more)");
            return 2;
        }
        String folderArgument = arguments.length == 1 ? arguments[0] : null;

        String osName = property("os.name");
        String arch = property("os.arch");
        boolean windows = osName.startsWith("Windows");
        say("JVM: " + property("java.vm.name") + " " + property("java.version") + " (" + property("java.vendor")
                + "), java.home " + property("java.home"));
        say("os.name " + osName + ", os.arch " + arch + ", data model " + property("sun.arch.data.model")
                + "-bit (sun.arch.data.model)");

        Dll wanted = dllFor(arch);
        if (wanted == null) {
            say("FAILED: os.arch " + arch + " is none of the JVMs the release serves (" + archList()
                    + "): no Wendaro.dll of the release loads in this JVM; run the application with a JVM of one of those");
            return 1;
        }
        String dataModel = property("sun.arch.data.model");
        String bits = wanted.code == 0x14C ? "32" : "64";
        if (!dataModel.equals(bits) && !dataModel.equals("unknown")) {
            say("note: os.arch " + arch + " is a " + bits + "-bit JVM, but sun.arch.data.model says " + dataModel);
        }
        String fileName = System.mapLibraryName(LIBRARY);
        String dllWords = wanted.shipped() + " of the release (" + wanted.processor + ", PE machine "
                + wanted.machine + ")";
        if (windows) {
            say("this JVM takes " + dllWords);
        } else {
            say("this JVM runs on " + osName + ": the release's DLLs load only on Windows, where this JVM would take "
                    + dllWords + "; here the library is " + fileName + ", a build for " + osName
                    + " that the release does not ship");
        }

        File found;
        boolean onPath;
        if (folderArgument != null) {
            File folder = new File(folderArgument);
            if (!folder.isDirectory()) {
                say("FAILED: " + shown(folderArgument) + " is not a folder: name the folder that holds " + fileName);
                return 1;
            }
            found = new File(folder, fileName);
            if (!found.isFile()) {
                say("FAILED: " + shown(folder.getAbsolutePath()) + " holds no " + fileName + ": "
                        + (windows ? "copy " + wanted.shipped() + " of the release into it"
                        : "no DLL of the release can stand in for it; name a folder that holds " + fileName
                        + " built for " + osName));
                return 1;
            }
            say("found " + shown(found.getAbsolutePath()));
            onPath = firstOnPath(fileName, false) != null && sameFile(firstOnPath(fileName, false), found);
        } else {
            say("looking for " + fileName + " where the JVM looks, in this order:");
            found = firstOnPath(fileName, true);
            if (found == null) {
                say("FAILED: no " + fileName + " in any folder of java.library.path: put "
                        + (windows ? wanted.shipped() + " of the release, named Wendaro.dll," : fileName + " built for it")
                        + " into one of them, or start the application's JVM with -Djava.library.path=FOLDER, FOLDER"
                        + " being the folder that holds it; java -jar wendaro-check.jar FOLDER checks that folder");
                return 1;
            }
            onPath = true;
        }

        byte[] head;
        try {
            head = readHead(found);
        } catch (IOException error) {
            say("FAILED: " + shown(found.getPath()) + " cannot be read (" + shown(String.valueOf(error.getMessage()))
                    + "): the JVM cannot load it either; give this user read access to it");
            return 1;
        }
        String problem = formatProblem(head, windows, osName, wanted, fileName);
        if (problem != null) {
            say("FAILED: " + shown(found.getPath()) + " " + problem);
            return 1;
        }
        say(shown(found.getPath()) + " " + describe(head) + ": it is for this JVM's processor");

        say("loading it through " + CLASS + (onPath ? "" : " (from " + shown(found.getParent()) + ")"));
        int loaded = loadAndCall(onPath ? null : found, wanted, windows, fileName);
        if (loaded != 0) {
            return loaded;
        }
        if (!onPath) {
            say("OK from that folder; your application finds it there only when its JVM starts with"
                    + " -Djava.library.path=" + shown(found.getAbsoluteFile().getParent())
                    + " (named before the JVM starts; setting the property at run time does not help)");
        } else {
            say("OK: this JVM loads " + shown(found.getPath()) + " through " + CLASS);
        }
        return 0;
    }

    /** The class, loaded from this program's own copy, initialised (which loads the library), then IsRunning. */
    private static int loadAndCall(File library, Dll wanted, boolean windows, String fileName) {
        ClassLoader loader = new ClassOnly(library);
        Class<?> type;
        try {
            type = Class.forName(CLASS, true, loader);
        } catch (UnsatisfiedLinkError error) {
            say("FAILED: the JVM did not load it: " + shown(String.valueOf(error.getMessage())));
            say("  " + (windows ? "Windows refused the file: replace it with " + wanted.shipped() + " of the release"
                    + " (a damaged or changed copy, or one that a security program blocks, fails so)"
                    : "this system's loader refused the file: replace it with " + fileName + " built for it"));
            return 1;
        } catch (ClassNotFoundException | LinkageError error) {
            say("FAILED: this program's copy of " + CLASS + " is damaged (" + shown(String.valueOf(error))
                    + "): unpack wendaro-check.jar from the release again");
            return 1;
        }
        try {
            Object instance = type.getConstructor().newInstance();
            Method isRunning = type.getMethod("IsRunning");
            Object running = isRunning.invoke(Modifier.isStatic(isRunning.getModifiers()) ? null : instance);
            say("IsRunning() = " + running + (Boolean.TRUE.equals(running)
                    ? " (a window titled \"Signal Test\" is open)" : " (no window titled \"Signal Test\" is open)"));
            return 0;
        } catch (InvocationTargetException error) {
            Throwable cause = error.getCause();
            if (cause instanceof UnsatisfiedLinkError) {
                say("FAILED: the library loaded, but has no IsRunning for " + CLASS + " ("
                        + shown(String.valueOf(cause.getMessage())) + "): "
                        + (windows ? "it is not the release's Wendaro.dll; replace it with " + wanted.shipped()
                        : "it is not a build of Wendaro; replace it with " + fileName + " built for this system"));
            } else {
                say("FAILED: IsRunning raised " + shown(String.valueOf(cause)));
            }
            return 1;
        } catch (ReflectiveOperationException error) {
            say("FAILED: this program's copy of " + CLASS + " is damaged (" + shown(String.valueOf(error))
                    + "): unpack wendaro-check.jar from the release again");
            return 1;
        }
    }

    /**
     * Loads the class alone, from this program's jar, so that it is the class users ship and not a
     * copy on the application's class path. Its library is the JVM's own search of
     * java.library.path, or, for a folder named on the command line, the file in it: the class
     * loader's findLibrary is where the JVM asks first.
     */
    private static final class ClassOnly extends ClassLoader {
        private final File library;

        ClassOnly(File library) {
            super(null);
            this.library = library;
        }

        @Override
        protected Class<?> findClass(String name) throws ClassNotFoundException {
            if (!name.equals(CLASS)) {
                throw new ClassNotFoundException(name);
            }
            try (InputStream in = WendaroCheck.class.getResourceAsStream("/" + CLASS.replace('.', '/') + ".class")) {
                if (in == null) {
                    throw new ClassNotFoundException(name);
                }
                ByteArrayOutputStream bytes = new ByteArrayOutputStream();
                byte[] buffer = new byte[8192];
                for (int count; (count = in.read(buffer)) > 0; ) {
                    bytes.write(buffer, 0, count);
                }
                return defineClass(name, bytes.toByteArray(), 0, bytes.size());
            } catch (IOException error) {
                throw new ClassNotFoundException(name, error);
            }
        }

        @Override
        protected String findLibrary(String name) {
            return library != null && name.equals(LIBRARY) ? library.getAbsolutePath() : null;
        }
    }

    /** The folders where the JVM looks for a library, in its order: its own, then java.library.path. */
    private static File firstOnPath(String fileName, boolean print) {
        File first = null;
        String[][] paths = {{"sun.boot.library.path", "the JVM's own folder"}, {"java.library.path", "java.library.path"}};
        for (String[] path : paths) {
            String value = System.getProperty(path[0], "");
            for (String entry : value.split(java.util.regex.Pattern.quote(File.pathSeparator), -1)) {
                if (entry.isEmpty() && path[0].equals("sun.boot.library.path")) {
                    continue;
                }
                File folder = new File(entry.isEmpty() ? "." : entry);
                File candidate = new File(folder, fileName);
                boolean there = candidate.isFile();
                if (print) {
                    say("  " + shown(folder.getPath()) + " (" + path[1] + "): "
                            + (there ? (first == null ? "found" : "found too, but the first one is what loads") : "no"));
                }
                if (there && first == null) {
                    first = candidate;
                }
            }
        }
        return first;
    }

    private static boolean sameFile(File a, File b) {
        try {
            return a.getCanonicalFile().equals(b.getCanonicalFile());
        } catch (IOException error) {
            return false;
        }
    }

    private static byte[] readHead(File file) throws IOException {
        try (InputStream in = new FileInputStream(file)) {
            byte[] head = new byte[4096];
            int total = 0;
            for (int count; total < head.length && (count = in.read(head, total, head.length - total)) > 0; ) {
                total += count;
            }
            byte[] exact = new byte[total];
            System.arraycopy(head, 0, exact, 0, total);
            return exact;
        }
    }

    private static int u16(byte[] data, int at) {
        return (data[at] & 0xFF) | (data[at + 1] & 0xFF) << 8;
    }

    private static long u32(byte[] data, int at) {
        return (u16(data, at) | (long) u16(data, at + 2) << 16) & 0xFFFFFFFFL;
    }

    /** The COFF header's offset of a PE image, or -1 for none. */
    private static int peHeader(byte[] head) {
        if (head.length < 0x40 || head[0] != 'M' || head[1] != 'Z') {
            return -1;
        }
        long at = u32(head, 0x3C);
        if (at + 24 > head.length || head[(int) at] != 'P' || head[(int) at + 1] != 'E' || head[(int) at + 2] != 0
                || head[(int) at + 3] != 0) {
            return -1;
        }
        return (int) at + 4;
    }

    /** The processor (as a PE machine code) of an ELF image, 0 for another, -1 for no ELF image. */
    private static int elfMachine(byte[] head) {
        if (head.length < 20 || head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F' || head[5] != 1) {
            return -1;
        }
        int machine = u16(head, 18);
        for (int[] pair : ELF_MACHINES) {
            if (pair[0] == machine) {
                return pair[1];
            }
        }
        return 0;
    }

    private static Dll dllOfCode(int code) {
        for (Dll dll : DLLS) {
            if (dll.code == code) {
                return dll;
            }
        }
        return null;
    }

    private static String describe(byte[] head) {
        int coff = peHeader(head);
        if (coff >= 0) {
            Dll dll = dllOfCode(u16(head, coff));
            String what = (u16(head, coff + 18) & 0x2000) != 0 ? "a Windows DLL" : "a Windows program (no DLL)";
            return dll == null ? "is " + what + String.format(" of PE machine 0x%04x, none of the release's", u16(head, coff))
                    : "is " + what + " for " + dll.processor + " (PE machine " + dll.machine + ", as the release's "
                    + dll.shipped() + ")";
        }
        int elf = elfMachine(head);
        if (elf >= 0) {
            Dll dll = dllOfCode(elf);
            return "is an ELF library " + (dll == null ? "for a processor none of the release's" : "for " + dll.processor);
        }
        return "is no library: neither a Windows DLL (PE) nor an ELF library";
    }

    /** Why this JVM cannot take the file, or null when it is for this JVM's processor. */
    private static String formatProblem(byte[] head, boolean windows, String osName, Dll wanted, String fileName) {
        String what = describe(head);
        int coff = peHeader(head);
        if (coff >= 0 && (u16(head, coff + 18) & 0x2000) == 0) {
            return what + ": a program is no library, and no JVM loads it; "
                    + (windows ? "replace it with " + wanted.shipped() + " of the release"
                    : "here the library is " + fileName + " built for this system");
        }
        if (windows) {
            if (coff < 0) {
                return what + ": replace it with " + wanted.shipped() + " of the release";
            }
            if (u16(head, coff) != wanted.code) {
                return what + ", but this JVM runs " + wanted.processor + " code and takes " + wanted.shipped()
                        + ": put " + wanted.shipped() + " of the release in its place, under the name Wendaro.dll";
            }
            return null;
        }
        if (coff >= 0) {
            return what + ", which loads only on Windows; this JVM runs on " + osName + ", where the library is "
                    + fileName + " built for it (" + wanted.shipped() + " is for the same JVM on Windows)";
        }
        int elf = elfMachine(head);
        if (elf >= 0 && elf != wanted.code) {
            return what + ", but this JVM runs " + wanted.processor + " code: build " + fileName + " for it";
        }
        if (elf < 0 && !osName.startsWith("Mac")) {
            return what + ": replace it with " + fileName + " built for this system";
        }
        return null;
    }

    private static Dll dllFor(String arch) {
        for (Dll dll : DLLS) {
            for (String name : dll.arches) {
                if (name.equals(arch)) {
                    return dll;
                }
            }
        }
        return null;
    }

    private static String archList() {
        List<String> names = new ArrayList<>();
        for (Dll dll : DLLS) {
            names.add(dll.arches[0]);
        }
        return String.join(", ", names);
    }

    private static void usage() {
        System.out.println("usage: java [the application's JVM options] -jar wendaro-check.jar [FOLDER]");
        System.out.println();
        System.out.println("Run it with the JVM that runs the application. It prints the JVM's os.arch, data model and");
        System.out.println("version, which DLL of the release this JVM takes, where it finds Wendaro.dll (the folders of");
        System.out.println("java.library.path, or FOLDER), whether that file is for this JVM's processor, then loads it");
        System.out.println("through " + CLASS + " and calls IsRunning.");
        System.out.println("Exit 0: it loaded and answered; 1: it failed, and what mends it is said; 2: a wrong command line.");
        System.out.println();
        System.out.println("Which DLL each JVM takes (os.arch):");
        for (Dll dll : DLLS) {
            System.out.println("  " + String.join(" ", dll.arches) + ": " + dll.shipped() + " (PE machine "
                    + dll.machine + String.format(" 0x%04x", dll.code) + ", " + dll.processor + ")");
        }
    }

    private static String property(String name) {
        return shown(System.getProperty(name, "unknown"));
    }

    private static void say(String line) {
        System.out.println(TOOL + ": " + line);
    }

    /** A text from outside (a folder, a property), with control characters and backslash-escapes shown. */
    private static String shown(String text) {
        StringBuilder out = new StringBuilder();
        for (int index = 0; index < text.length(); index++) {
            char c = text.charAt(index);
            if (Character.isISOControl(c) || c == '\u2028' || c == '\u2029') {
                out.append(String.format("\\u%04x", (int) c));
            } else {
                out.append(c);
            }
        }
        return out.toString();
    }
}

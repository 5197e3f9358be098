package wendaro.jvmtests;

import java.io.File;

import quallo.apps.dso.pelm.FBDIMM.model.SigTestIntegrator;

/**
 * What an application can do at run time to name the library's folder, and whether the class then
 * loads: {@code set-property FOLDER} sets java.library.path before the class is first touched,
 * {@code load-first FOLDER} loads the library by its absolute path first, {@code none} does neither
 * (for a JVM started with -Djava.library.path). Prints {@code loaded} or the error the class's
 * initialisation raised; tests/jvm/check_test.py reads it.
 */
public final class LateLibraryPath {
    private LateLibraryPath() {
    }

    /**
     * Runs one way.
     *
     * @param arguments the way, and the folder
     */
    public static void main(String[] arguments) {
        if (arguments[0].equals("set-property")) {
            System.setProperty("java.library.path", arguments[1]);
        } else if (arguments[0].equals("load-first")) {
            System.load(new File(arguments[1], System.mapLibraryName("Wendaro")).getAbsolutePath());
        }
        try {
            new SigTestIntegrator();
            System.out.println("loaded");
        } catch (UnsatisfiedLinkError error) {
            System.out.println("UnsatisfiedLinkError: " + error.getMessage());
        }
    }
}

package wendaro.jvmtests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** IsRunning and ExitSigtest through the JVM, against desktops seeded from Java. */
class DesktopTest extends LibraryTest {

    /** Top-level windows by name, added in the window manager's order. */
    static final class Desktop {
        private final Map<String, Long> handles = new HashMap<>();
        private final Map<Long, String> names = new HashMap<>();

        Desktop add(String name, String title, String owner, int onClose) {
            long handle = WinsimControl.addWindow(title, owner == null ? 0 : handles.get(owner), onClose);
            handles.put(name, handle);
            names.put(handle, name);
            return this;
        }

        Desktop add(String name, String title, String owner) {
            return add(name, title, owner, WinsimControl.CLOSES);
        }

        boolean exists(String name) {
            return WinsimControl.windowExists(handles.get(name));
        }

        /** The windows sent WM_CLOSE, by name, in order; anything else fails. */
        List<String> closeRequests() {
            long[] sent = WinsimControl.sentMessages();
            List<String> requests = new ArrayList<>();
            for (int at = 0; at < sent.length; at += 4) {
                String name = names.get(sent[at]);
                assertEquals(WinsimControl.WM_CLOSE, sent[at + 1], "message sent to " + name);
                assertEquals(0L, sent[at + 2], "wParam of the request to " + name);
                assertEquals(0L, sent[at + 3], "lParam of the request to " + name);
                requests.add(name);
            }
            return requests;
        }
    }

    interface Seed {
        void into(Desktop desktop);
    }

    static Arguments[] desktops() {
        return new Arguments[] {
            Arguments.of("an empty desktop", (Seed) d -> { }, false, 0, "", false, false),
            Arguments.of("only near titles", (Seed) d -> d
                    .add("N1", "Signal Tes", null)
                    .add("N2", "Signal Test 2", null)
                    .add("N3", "Signal  Test", null),
                    false, 0, "", false, false),
            // X has no owner and D belongs to S, not to S's owner O: neither is asked.
            Arguments.of("SigTest with its owner's other windows", (Seed) d -> d
                    .add("X", "Other", null)
                    .add("O", "Owner", null)
                    .add("S", "Signal Test", "O")
                    .add("D", "Dialog", "S")
                    .add("A", "Panel", "O")
                    .add("B", "Signal Test 2", "O"),
                    true, 0, "S A B O", false, false),
            Arguments.of("an unowned SigTest window", (Seed) d -> d
                    .add("X", "Other", null)
                    .add("S", "Signal Test", null),
                    true, 0, "S", false, false),
            Arguments.of("two SigTests with different owners", (Seed) d -> d
                    .add("O1", "Owner one", null)
                    .add("O2", "Owner two", null)
                    .add("S2", "Signal Test", "O2")
                    .add("S1", "Signal Test", "O1"),
                    true, 0, "S2 O2 S1 O1", false, false),
            Arguments.of("a SigTest that ignores every close", (Seed) d -> d
                    .add("O", "Owner", null, WinsimControl.IGNORES_CLOSE)
                    .add("S", "Signal Test", "O", WinsimControl.IGNORES_CLOSE),
                    true, 1, "S O", true, true),
        };
    }

    /**
     * @param requests the windows asked to close, in order, by one pass
     * @param repeated whether passes keep repeating that pass until the limit
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("desktops")
    void isRunningAndExitSigtestSeeTheDesktop(String label, Seed seed, boolean runningBefore, int exitResult,
            String requests, boolean repeated, boolean runningAfter) {
        Desktop desktop = new Desktop();
        seed.into(desktop);

        assertEquals(runningBefore, integrator.IsRunning(), label + ": IsRunning before");
        assertEquals(0, WinsimControl.sentMessages().length, label + ": IsRunning sends nothing");
        assertEquals(exitResult, integrator.ExitSigtest(), label + ": ExitSigtest");
        assertEquals(runningAfter, integrator.IsRunning(), label + ": IsRunning after");

        List<String> onePass = requests.isEmpty() ? new ArrayList<String>() : Arrays.asList(requests.split(" "));
        List<String> sent = desktop.closeRequests();
        if (!repeated) {
            assertEquals(onePass, sent, label + ": close requests");
        } else {
            assertTrue(sent.size() >= 2 * onePass.size() && sent.size() % onePass.size() == 0,
                    label + ": whole passes, more than one: " + sent.size() + " requests");
            for (int at = 0; at < sent.size(); at += onePass.size()) {
                assertEquals(onePass, sent.subList(at, at + onePass.size()), label + ": pass from request " + at);
            }
        }
        if (desktop.handles.containsKey("X")) {
            assertTrue(desktop.exists("X"), label + ": a window of another owner stays");
        }
    }
}
